// RtlQueryRegistryValues and RtlWriteRegistryValue, built on the Zw calls as
// the run-time library is.
#include "MachineState.h"

using namespace kernel::detail;

namespace kernel::detail {

// Joins the root for a relative-to value with the path, ignoring the OPTIONAL bit. ABSOLUTE has an
// empty root, so the path stands alone, and a null path gives the root alone. Any other value,
// including one with RTL_REGISTRY_HANDLE set, matches no case and returns false. Example: CONTROL
// with MediaCategories\{0} yields
// \Registry\Machine\System\CurrentControlSet\Control\MediaCategories\{0}.
bool RtlRegistryPath(ULONG relativeTo, PCWSTR path, std::u16string* full) {
    const char16_t* root = nullptr;
    switch (relativeTo & ~ULONG(RTL_REGISTRY_OPTIONAL)) {
        case RTL_REGISTRY_ABSOLUTE:
            root = u"";
            break;
        case RTL_REGISTRY_SERVICES:
            root = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
            break;
        case RTL_REGISTRY_CONTROL:
            root = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
            break;
        case RTL_REGISTRY_WINDOWS_NT:
            root = u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
            break;
        case RTL_REGISTRY_DEVICEMAP:
            root = u"\\Registry\\Machine\\Hardware\\DeviceMap\\";
            break;
        case RTL_REGISTRY_USER:
            root = u"\\Registry\\User\\.Default\\";
            break;
    }
    if (root == nullptr)
        return false;
    *full = std::u16string(root) + (path ? std::u16string(path) : std::u16string());
    return true;
}

}  // namespace kernel::detail

namespace {

// Opens the key a relative-to/path pair names; `*owned` tells whether the
// caller must close it (not for RTL_REGISTRY_HANDLE).
NTSTATUS OpenPath(ULONG relativeTo, PCWSTR path, ACCESS_MASK access, PHANDLE key, bool* owned) {
    // With RTL_REGISTRY_HANDLE the path argument carries an open key handle, which stays the
    // caller's and is never closed here.
    if (relativeTo & RTL_REGISTRY_HANDLE) {
        *key = const_cast<PWSTR>(path);
        *owned = false;
        return STATUS_SUCCESS;
    }
    std::u16string full;
    if (!RtlRegistryPath(relativeTo, path, &full))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, full.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    *owned = true;
    // A failed open returns before any close, so `owned` only matters on success.
    return ZwOpenKey(key, access, &attributes);
}

bool IsString(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Writes one value into the entry's EntryContext in direct mode. Strings go into a UNICODE_STRING,
// and other data of at most four bytes goes straight into the target. Longer data is sized by the
// target's first LONG, which the result then overwrites.
NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG type, const UCHAR* data, ULONG length) {
    if (IsString(type)) {
        auto* target = static_cast<PUNICODE_STRING>(entry.EntryContext);
        ULONG text = length;
        // REG_SZ and REG_EXPAND_SZ drop one trailing NUL from the counted length, while
        // REG_MULTI_SZ keeps its terminators.
        if (type != REG_MULTI_SZ && text >= sizeof(WCHAR) &&
            reinterpret_cast<const WCHAR*>(data)[text / sizeof(WCHAR) - 1] == 0) {
            text -= sizeof(WCHAR);
        }
        // The cap keeps the text plus a terminator within a USHORT: 0xFFFC + 2 = 0xFFFE.
        if (text > 0xFFFC)
            return STATUS_BUFFER_TOO_SMALL;
        // With no caller buffer, one is allocated from paged pool with room for a terminator and
        // handed over through the target.
        if (!target->Buffer) {
            auto* buffer =
                static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, text + sizeof(WCHAR), kTagRegistryString));
            if (!buffer)
                return STATUS_INSUFFICIENT_RESOURCES;
            target->Buffer = buffer;
            target->MaximumLength = USHORT(text + sizeof(WCHAR));
        } else if (text > target->MaximumLength) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(target->Buffer, data, text);
        target->Length = USHORT(text);
        // A caller buffer exactly as large as the text gets no terminator.
        if (text + sizeof(WCHAR) <= target->MaximumLength)
            target->Buffer[text / sizeof(WCHAR)] = 0;
        return STATUS_SUCCESS;
    }
    // Covers a DWORD and shorter values, which are copied into the target as they are.
    if (length <= sizeof(ULONG)) {
        std::memcpy(entry.EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    LONG size;
    std::memcpy(&size, entry.EntryContext, sizeof size);
    auto* out = static_cast<PUCHAR>(entry.EntryContext);
    // A negative size means a data-only buffer of -size bytes; negating in 64 bits keeps the
    // smallest LONG from overflowing. Example: -32 holds 20 bytes.
    if (size < 0) {
        if (ULONG(-LONG64(size)) < length)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out, data, length);
        return STATUS_SUCCESS;
    }
    // A positive size must hold the length, the type and the data. Example: 20 data bytes need 28,
    // so 64 passes and 16 fails.
    if (ULONG(size) < length + 2 * sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out, &length, sizeof(ULONG));
    std::memcpy(out + sizeof(ULONG), &type, sizeof(ULONG));
    std::memcpy(out + 2 * sizeof(ULONG), data, length);
    return STATUS_SUCCESS;
}

// With TYPECHECK, the expected type sits in DefaultType's bits above
// RTL_QUERY_REGISTRY_TYPECHECK_SHIFT and must equal the delivered type. Direct entries are stored,
// and all others go to QueryRoutine.
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, PWSTR name, ULONG type, const UCHAR* data, ULONG length,
                 PVOID context) {
    if ((entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) &&
        (entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) != type) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(entry, type, data, length);
    return entry.QueryRoutine(name, type, const_cast<UCHAR*>(data), length, context, entry.EntryContext);
}

// Reads one named value in two calls: a zero-length probe for the size, then a fetch into a buffer
// of that size.
NTSTATUS QueryOne(HANDLE key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, entry.Name);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    // For a missing value, REQUIRED fails. Otherwise the entry's default is delivered as if it
    // were stored, typed by DefaultType's low 24 bits, and REG_NONE means the entry is skipped.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        if (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED)
            return status;
        ULONG defaultType = entry.DefaultType & 0x00FFFFFF;
        if (defaultType == REG_NONE)
            return STATUS_SUCCESS;
        ULONG length = entry.DefaultLength;
        // A string default with DefaultLength 0 is measured with its terminator included: a
        // 5-character default gives 12 bytes.
        if (length == 0 && IsString(defaultType) && entry.DefaultData) {
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, static_cast<PCWSTR>(entry.DefaultData));
            length = text.Length + sizeof(WCHAR);
        }
        return Deliver(entry, entry.Name, defaultType, static_cast<const UCHAR*>(entry.DefaultData), length, context);
    }
    // The probe is expected to answer STATUS_BUFFER_TOO_SMALL; other failures, such as denied
    // access, end the query here.
    if (status != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(status))
        return status;
    std::vector<UCHAR> buffer(needed);
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), needed, &needed);
    if (!NT_SUCCESS(status))
        return status;
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
    status = Deliver(entry, entry.Name, info->Type, info->Data, info->DataLength, context);
    // DELETE removes the value only after a successful delivery.
    if (NT_SUCCESS(status) && (entry.Flags & RTL_QUERY_REGISTRY_DELETE))
        ZwDeleteValueKey(key, &name);
    return status;
}

// Delivers every value of the key in index order until STATUS_NO_MORE_ENTRIES, stopping at the
// first failing delivery.
NTSTATUS QueryAll(HANDLE key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
    for (ULONG index = 0;; ++index) {
        ULONG needed = 0;
        NTSTATUS status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, nullptr, 0, &needed);
        if (status == STATUS_NO_MORE_ENTRIES)
            return STATUS_SUCCESS;
        if (status != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(status))
            return status;
        std::vector<UCHAR> buffer(needed + sizeof(WCHAR));
        status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, buffer.data(), needed, &needed);
        if (!NT_SUCCESS(status))
            return status;
        auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer.data());
        // The structure's name is counted, not terminated; copying it into a string gives the
        // routine a NUL-terminated name.
        std::u16string name(info->Name, info->NameLength / sizeof(WCHAR));
        status = Deliver(entry, name.data(), info->Type, buffer.data() + info->DataOffset, info->DataLength, context);
        if (!NT_SUCCESS(status))
            return status;
    }
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues");
    HANDLE top;
    bool ownsTop;
    NTSTATUS status = OpenPath(RelativeTo, Path, KEY_READ, &top, &ownsTop);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE current = top;
    bool ownsCurrent = false;
    // The table ends at the first entry that has neither a routine nor a name.
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine || entry->Name; ++entry) {
        // SUBKEY and TOPKEY entries first return to the top key, and a named SUBKEY then opens
        // that name relative to top. An entry without a routine only switches keys, so the entries
        // after it read from the new key.
        if (entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) {
            if (ownsCurrent)
                ZwClose(current);
            current = top;
            ownsCurrent = false;
            if ((entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) && entry->Name) {
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, entry->Name);
                OBJECT_ATTRIBUTES attributes;
                InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, top, nullptr);
                status = ZwOpenKey(&current, KEY_READ, &attributes);
                // A failed subkey open ends the walk with that open's status.
                if (!NT_SUCCESS(status))
                    break;
                ownsCurrent = true;
            }
            if (!entry->QueryRoutine)
                continue;
        }
        // NOVALUE calls the routine once with no data. A named entry reads that one value, and an
        // unnamed entry reads every value of the current key.
        if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            status = entry->QueryRoutine(entry->Name, REG_NONE, nullptr, 0, Context, entry->EntryContext);
        } else if (entry->Name) {
            status = QueryOne(current, *entry, Context);
        } else {
            status = QueryAll(current, *entry, Context);
        }
        if (!NT_SUCCESS(status))
            break;
    }
    // Handles are closed on every way out of the loop, including a failed entry.
    if (ownsCurrent)
        ZwClose(current);
    if (ownsTop)
        ZwClose(top);
    // An empty table returns the status of the successful open.
    return status;
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlWriteRegistryValue");
    HANDLE key;
    bool owned;
    // This only opens the key, so a missing key returns the open's failure and nothing is created.
    NTSTATUS status = OpenPath(RelativeTo, Path, KEY_SET_VALUE, &key, &owned);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, ValueName);
    status = ZwSetValueKey(key, &name, 0, ValueType, ValueData, ValueLength);
    if (owned)
        ZwClose(key);
    return status;
}

NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlCheckRegistryKey");
    HANDLE key;
    bool owned;
    // Success means the key opens for reading; the handle is closed at once unless it belongs to
    // the caller.
    NTSTATUS status = OpenPath(RelativeTo, Path, KEY_READ, &key, &owned);
    if (NT_SUCCESS(status) && owned)
        ZwClose(key);
    return status;
}
