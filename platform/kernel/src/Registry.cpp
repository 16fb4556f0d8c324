// The in-memory registry: a tree of keys with case-insensitive names, key
// handles with their granted access, and the kernel's size rules for queries.
#include <map>
#include <memory>

#include "MachineState.h"

namespace kernel::detail {
namespace {

// One named value; the name keeps the case it was first set with.
struct Value {
    std::u16string name;
    ULONG type;
    std::vector<UCHAR> data;
};

// Children own keys through shared_ptr, while parent is a plain back pointer. A deleted key is
// unlinked from its parent but may live on through open handles, where the deleted flag makes
// calls answer STATUS_KEY_DELETED. lastWrite comes from kernel::Now at creation and at each value
// write.
struct Key {
    std::u16string name;
    Key* parent = nullptr;
    bool deleted = false;
    std::vector<Value> values;
    std::vector<std::shared_ptr<Key>> children;
    LONGLONG lastWrite = 0;
};

// A handle's key, together with the access granted at open time after generic bits are expanded.
struct OpenKey {
    std::shared_ptr<Key> key;
    ACCESS_MASK access;
};

struct RegistryState {
    std::shared_ptr<Key> root;
    std::map<HANDLE, OpenKey> handles;
    ULONG_PTR nextHandle = 0;
};

void Populate(RegistryState& state);

// Built and populated on first use; allocated once and never deleted.
RegistryState& Registry() {
    static auto* state = [] {
        auto* fresh = new RegistryState;
        Populate(*fresh);
        return fresh;
    }();
    return *state;
}

// Compares case-insensitively by upcasing both names.
bool SameName(const std::u16string& a, const std::u16string& b) {
    return Upcase(a) == Upcase(b);
}

std::vector<std::u16string> Split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Returns the first child whose name matches ignoring case, or null when none does.
std::shared_ptr<Key> Child(const std::shared_ptr<Key>& key, const std::u16string& name) {
    for (const auto& child : key->children) {
        if (SameName(child->name, name))
            return child;
    }
    return nullptr;
}

// The new child keeps the case given and is appended, so ZwEnumerateKey lists children in creation
// order.
std::shared_ptr<Key> AddChild(const std::shared_ptr<Key>& key, const std::u16string& name) {
    auto child = std::make_shared<Key>();
    child->name = name;
    child->parent = key.get();
    child->lastWrite = kernel::Now();
    key->children.push_back(child);
    return child;
}

// Prefixes each ancestor's name until a key with no parent. Under the root the path therefore
// starts with \REGISTRY, while for an unlinked key it is just its own name.
std::u16string PathOf(const Key* key) {
    std::u16string path;
    for (; key; key = key->parent)
        path = u"\\" + key->name + path;
    return path;
}

// Walks an absolute path from the root; creates missing keys when asked.
std::shared_ptr<Key> Walk(const std::u16string& path, bool create) {
    // The first component must be REGISTRY, in any case. Each later component is looked up and,
    // when create is set, each missing one is added. ZwCreateKey, by contrast, adds only the last.
    std::vector<std::u16string> parts = Split(path);
    if (parts.empty() || !SameName(parts[0], u"REGISTRY"))
        return nullptr;
    std::shared_ptr<Key> key = Registry().root;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::shared_ptr<Key> next = Child(key, parts[i]);
        if (!next) {
            if (!create)
                return nullptr;
            next = AddChild(key, parts[i]);
        }
        key = next;
    }
    return key;
}

// Looks the name up case-insensitively. The pointer becomes invalid once values is modified.
Value* FindValue(Key& key, const std::u16string& name) {
    for (Value& value : key.values) {
        if (SameName(value.name, name))
            return &value;
    }
    return nullptr;
}

// An existing value keeps its name's case and takes the new type and bytes; a new value is
// appended. Size 0 stores empty data. Either way the key's lastWrite moves to now.
void SetValue(Key& key, const std::u16string& name, ULONG type, const void* data, size_t size) {
    Value* value = FindValue(key, name);
    if (!value) {
        key.values.push_back(Value{name, type, {}});
        value = &key.values.back();
    }
    value->type = type;
    const auto* bytes = static_cast<const UCHAR*>(data);
    value->data.assign(bytes, bytes + size);
    key.lastWrite = kernel::Now();
}

// Expands the generic and maximum-allowed bits into key rights and keeps the original bits;
// nothing is refused here.
ACCESS_MASK Granted(ACCESS_MASK desired) {
    if (desired & 0x02000000)
        desired |= KEY_ALL_ACCESS;  // MAXIMUM_ALLOWED
    if (desired & 0x80000000)
        desired |= KEY_READ;  // GENERIC_READ
    if (desired & 0x40000000)
        desired |= KEY_WRITE;  // GENERIC_WRITE
    if (desired & 0x10000000)
        desired |= KEY_ALL_ACCESS;  // GENERIC_ALL
    return desired;
}

// Handles start at 0x80000004 and grow by 4, and are not reused within one registry state. The
// open key keeps its Key alive even after deletion.
HANDLE NewHandle(std::shared_ptr<Key> key, ACCESS_MASK access) {
    RegistryState& registry = Registry();
    registry.nextHandle += 4;
    auto handle = reinterpret_cast<HANDLE>(ULONG_PTR(0x80000000) + registry.nextHandle);
    registry.handles[handle] = OpenKey{std::move(key), Granted(access)};
    return handle;
}

// An unknown handle faults instead of returning a status, so callers get either an entry or a
// KernelFault.
OpenKey& HandleEntry(HANDLE handle, const char* call) {
    auto found = Registry().handles.find(handle);
    if (found == Registry().handles.end())
        Fault(kernel::kFaultBadHandle, std::string(call) + " on an invalid handle");
    return found->second;
}

// Resolves an OBJECT_ATTRIBUTES to (parent key, last name) or the key itself.
NTSTATUS Resolve(POBJECT_ATTRIBUTES attributes, std::shared_ptr<Key>* parent, std::u16string* last) {
    // Length must equal sizeof(OBJECT_ATTRIBUTES).
    if (!attributes || attributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return STATUS_INVALID_PARAMETER;
    std::u16string name = FromUnicodeString(attributes->ObjectName);
    std::shared_ptr<Key> start;
    // Relative names start from the handle's key, and any leading backslashes drop out in Split.
    if (attributes->RootDirectory) {
        start = HandleEntry(attributes->RootDirectory, "registry open relative to a key").key;
        if (start->deleted)
            return STATUS_KEY_DELETED;
    } else {
        // Absolute names must begin with a backslash and name REGISTRY first. The rest is rebuilt
        // without that component and walked from the root.
        if (name.empty() || name[0] != u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        std::vector<std::u16string> parts = Split(name);
        if (parts.empty() || !SameName(parts[0], u"REGISTRY"))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        parts.erase(parts.begin());
        start = Registry().root;
        name.clear();
        for (const auto& part : parts)
            name += u"\\" + part;
    }
    std::vector<std::u16string> parts = Split(name);
    // An empty remainder names the start key itself, which is signalled by an empty last.
    if (parts.empty()) {
        *parent = start;
        last->clear();
        return STATUS_SUCCESS;
    }
    std::shared_ptr<Key> key = start;
    // Every component but the last must exist. For \REGISTRY\MACHINE\SYSTEM\Foo, parent is SYSTEM
    // and last is Foo, whether or not Foo exists.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        key = Child(key, parts[i]);
        if (!key)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *parent = key;
    *last = parts.back();
    return STATUS_SUCCESS;
}

// Copies `full` into the caller's buffer under the kernel's size rules.
NTSTATUS Emit(PVOID buffer, ULONG length, PULONG resultLength, ULONG fixed, const std::vector<UCHAR>& full,
              const char* call) {
    // ResultLength is required and always gets the full size. Below the fixed header nothing is
    // copied and the answer is STATUS_BUFFER_TOO_SMALL. Between header and full size, only the
    // header is copied, with STATUS_BUFFER_OVERFLOW. For a basic record with a 12-byte header and
    // a 6-byte name, length 8 is too small, 12 overflows, and 18 or more succeeds.
    if (!resultLength)
        Fault(kernel::kFaultMisuse, std::string(call) + " without ResultLength");
    *resultLength = ULONG(full.size());
    if (length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    if (length < full.size()) {
        std::memcpy(buffer, full.data(), fixed);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, full.data(), full.size());
    return STATUS_SUCCESS;
}

// Writes a field by memcpy at a byte offset, so out needs no alignment.
template <typename T>
void Put(std::vector<UCHAR>& out, size_t offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof value);
}

// Builds the whole record for one value in a zero-filled vector, leaving TitleIndex zero, and
// hands it to Emit. An unknown class gives STATUS_INVALID_PARAMETER.
NTSTATUS DescribeValue(const Value& value, KEY_VALUE_INFORMATION_CLASS infoClass, PVOID buffer, ULONG length,
                       PULONG resultLength, const char* call) {
    ULONG nameBytes = ULONG(value.name.size() * sizeof(WCHAR));
    ULONG dataBytes = ULONG(value.data.size());
    std::vector<UCHAR> out;
    switch (infoClass) {
        case KeyValueBasicInformation: {
            ULONG fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
            out.assign(fixed + nameBytes, 0);
            Put<ULONG>(out, offsetof(KEY_VALUE_BASIC_INFORMATION, Type), value.type);
            Put<ULONG>(out, offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), nameBytes);
            std::memcpy(out.data() + fixed, value.name.data(), nameBytes);
            return Emit(buffer, length, resultLength, fixed, out, call);
        }
        case KeyValueFullInformation: {
            ULONG fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
            ULONG align = value.type == REG_QWORD ? 8 : 4;
            // Data follows the name, rounded up to 8 bytes for REG_QWORD and to 4 otherwise. A
            // 20-byte header plus a 6-byte name ends at 26, so data goes at 28, or at 32 for a
            // QWORD.
            ULONG dataOffset = (fixed + nameBytes + align - 1) / align * align;
            out.assign(dataOffset + dataBytes, 0);
            Put<ULONG>(out, offsetof(KEY_VALUE_FULL_INFORMATION, Type), value.type);
            Put<ULONG>(out, offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), dataOffset);
            Put<ULONG>(out, offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), dataBytes);
            Put<ULONG>(out, offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), nameBytes);
            std::memcpy(out.data() + fixed, value.name.data(), nameBytes);
            if (dataBytes)
                std::memcpy(out.data() + dataOffset, value.data.data(), dataBytes);
            return Emit(buffer, length, resultLength, fixed, out, call);
        }
        case KeyValuePartialInformation: {
            ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
            out.assign(fixed + dataBytes, 0);
            Put<ULONG>(out, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), value.type);
            Put<ULONG>(out, offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), dataBytes);
            if (dataBytes)
                std::memcpy(out.data() + fixed, value.data.data(), dataBytes);
            return Emit(buffer, length, resultLength, fixed, out, call);
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// The key behind a handle, when it grants `needed` and still exists.
NTSTATUS Usable(HANDLE handle, ACCESS_MASK needed, const char* call, std::shared_ptr<Key>* key) {
    // Callers must be at PASSIVE_LEVEL. An unknown handle faults. A deleted key answers before
    // access is checked. Otherwise the handle's granted rights must include every needed bit.
    RequireIrqlAtMost(PASSIVE_LEVEL, call);
    OpenKey& entry = HandleEntry(handle, call);
    if (entry.key->deleted)
        return STATUS_KEY_DELETED;
    if ((entry.access & needed) != needed)
        return STATUS_ACCESS_DENIED;
    *key = entry.key;
    return STATUS_SUCCESS;
}

// Builds the fixed tree of default keys under a root named REGISTRY, sharing common prefixes. The
// REGISTRY component is skipped because the root stands for it.
void Populate(RegistryState& state) {
    auto root = std::make_shared<Key>();
    root->name = u"REGISTRY";
    state.root = root;
    for (const char16_t* path :
         {u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
          u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node", u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control",
          u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services", u"\\REGISTRY\\USER"}) {
        std::shared_ptr<Key> key = root;
        for (const std::u16string& part : Split(path)) {
            if (SameName(part, u"REGISTRY"))
                continue;
            std::shared_ptr<Key> next = Child(key, part);
            key = next ? next : AddChild(key, part);
        }
    }
}

// Takes a key out of its parent's children; the caller marks it deleted.
void Unlink(const std::shared_ptr<Key>& key) {
    // Needs a parent; ZwDeleteKey and DeleteRegistryTree both rule out the root before calling.
    auto& siblings = key->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (*it == key) {
            siblings.erase(it);
            break;
        }
    }
    // Clearing parent makes PathOf of the removed key give only its own name.
    key->parent = nullptr;
}

}  // namespace

// Replacing the state drops every open handle without a report and rebuilds the default tree.
void ResetRegistry() {
    Registry() = RegistryState{};
    Populate(Registry());
}

void ReportRegistry(std::vector<std::string>& out) {
    // Every handle not yet passed to ZwClose is reported, including handles to deleted keys.
    for (const auto& entry : Registry().handles) {
        out.push_back("registry key handle still open: " + Narrow(PathOf(entry.second.key.get())));
    }
}

}  // namespace kernel::detail

using namespace kernel::detail;

namespace {

// ZwOpenKey and ZwCreateKey: the named key, added when `create` and missing.
NTSTATUS OpenOrCreateKey(PHANDLE keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, bool create,
                         PULONG disposition) {
    // Only the last component can be created, and an empty last opens the start key itself.
    // Disposition is optional. The requested access is not checked here; it only limits later
    // calls made through the handle.
    Guard guard(MachineLock());
    std::shared_ptr<Key> parent;
    std::u16string last;
    NTSTATUS status = Resolve(attributes, &parent, &last);
    if (!NT_SUCCESS(status))
        return status;
    std::shared_ptr<Key> key = last.empty() ? parent : Child(parent, last);
    ULONG opened = REG_OPENED_EXISTING_KEY;
    if (!key) {
        if (!create)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Only the last component is created, as the kernel does.
        key = AddChild(parent, last);
        opened = REG_CREATED_NEW_KEY;
    }
    if (disposition)
        *disposition = opened;
    *keyHandle = NewHandle(key, access);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
    return OpenOrCreateKey(KeyHandle, DesiredAccess, ObjectAttributes, false, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey");
    return OpenOrCreateKey(KeyHandle, DesiredAccess, ObjectAttributes, true, Disposition);
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key;
    NTSTATUS status = Usable(KeyHandle, DELETE, "ZwDeleteKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    // A key with subkeys cannot be deleted, and neither can the root.
    if (!key->children.empty() || !key->parent)
        return STATUS_CANNOT_DELETE;
    // The key leaves the tree at once, so a new key of the same name can be created. Open handles
    // keep the old key alive and get STATUS_KEY_DELETED from then on.
    Unlink(key);
    key->deleted = true;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key;
    NTSTATUS status = Usable(KeyHandle, KEY_QUERY_VALUE, "ZwQueryValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    Value* value = FindValue(*key, FromUnicodeString(ValueName));
    if (!value)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return DescribeValue(*value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength,
                         "ZwQueryValueKey");
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key;
    NTSTATUS status = Usable(KeyHandle, KEY_SET_VALUE, "ZwSetValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    // Zero size with null Data stores an empty value.
    if (DataSize && !Data)
        return STATUS_INVALID_PARAMETER;
    SetValue(*key, FromUnicodeString(ValueName), Type, Data, DataSize);
    return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key;
    NTSTATUS status = Usable(KeyHandle, KEY_SET_VALUE, "ZwDeleteValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    std::u16string name = FromUnicodeString(ValueName);
    // Needs KEY_SET_VALUE, as ZwSetValueKey does, and erases only the first match.
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (SameName(it->name, name)) {
            key->values.erase(it);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                        ULONG Length, PULONG ResultLength) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key;
    NTSTATUS status = Usable(KeyHandle, KEY_ENUMERATE_SUB_KEYS, "ZwEnumerateKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    // Index counts children in creation order; deleting one shifts the later ones down.
    if (Index >= key->children.size())
        return STATUS_NO_MORE_ENTRIES;
    const Key& child = *key->children[Index];
    ULONG nameBytes = ULONG(child.name.size() * sizeof(WCHAR));
    LARGE_INTEGER written;
    written.QuadPart = child.lastWrite;
    std::vector<UCHAR> out;
    ULONG fixed;
    switch (KeyInformationClass) {
        case KeyBasicInformation:
            fixed = offsetof(KEY_BASIC_INFORMATION, Name);
            out.assign(fixed + nameBytes, 0);
            Put(out, offsetof(KEY_BASIC_INFORMATION, LastWriteTime), written);
            Put<ULONG>(out, offsetof(KEY_BASIC_INFORMATION, NameLength), nameBytes);
            break;
        case KeyNodeInformation:
            fixed = offsetof(KEY_NODE_INFORMATION, Name);
            out.assign(fixed + nameBytes, 0);
            Put(out, offsetof(KEY_NODE_INFORMATION, LastWriteTime), written);
            // ClassLength stays zero from the fill.
            Put<ULONG>(out, offsetof(KEY_NODE_INFORMATION, ClassOffset), 0xFFFFFFFF);
            Put<ULONG>(out, offsetof(KEY_NODE_INFORMATION, NameLength), nameBytes);
            break;
        default:
            return STATUS_INVALID_INFO_CLASS;
    }
    // The name follows the fixed header in both classes.
    std::memcpy(out.data() + fixed, child.name.data(), nameBytes);
    return Emit(KeyInformation, Length, ResultLength, fixed, out, "ZwEnumerateKey");
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key;
    NTSTATUS status = Usable(KeyHandle, KEY_QUERY_VALUE, "ZwEnumerateValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    if (Index >= key->values.size())
        return STATUS_NO_MORE_ENTRIES;
    return DescribeValue(key->values[Index], KeyValueInformationClass, KeyValueInformation, Length, ResultLength,
                         "ZwEnumerateValueKey");
}

// Only checks the handle: a bad one faults, any other succeeds.
NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
    Guard guard(MachineLock());
    HandleEntry(KeyHandle, "ZwFlushKey");
    return STATUS_SUCCESS;
}

// Closes registry handles only, so any other handle, event handles included, faults. The key lives
// on while another handle holds it.
NTSTATUS ZwClose(HANDLE Handle) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
    Guard guard(MachineLock());
    HandleEntry(Handle, "ZwClose");
    Registry().handles.erase(Handle);
    return STATUS_SUCCESS;
}

namespace kernel {

// Creates every missing key on the path and needs no handle or access. Faults if the path does not
// start at REGISTRY.
void SetRegistryValue(const std::u16string& keyPath, const std::u16string& name, ULONG type, const void* data,
                      size_t size) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key = Walk(keyPath, true);
    if (!key)
        Fault(kFaultMisuse, "SetRegistryValue: not an absolute registry path: " + Narrow(keyPath));
    SetValue(*key, name, type, data, size);
}

// Stores the 4 bytes of value as REG_DWORD.
void SetRegistryDword(const std::u16string& keyPath, const std::u16string& name, ULONG value) {
    SetRegistryValue(keyPath, name, REG_DWORD, &value, sizeof value);
}

// Returns false when the key or the value is missing. type and data are optional out parameters.
bool GetRegistryValue(const std::u16string& keyPath, const std::u16string& name, ULONG* type,
                      std::vector<UCHAR>* data) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key = Walk(keyPath, false);
    if (!key)
        return false;
    Value* value = FindValue(*key, name);
    if (!value)
        return false;
    if (type)
        *type = value->type;
    if (data)
        *data = value->data;
    return true;
}

bool RegistryKeyExists(const std::u16string& keyPath) {
    Guard guard(MachineLock());
    return Walk(keyPath, false) != nullptr;
}

// Creates every missing key along the path.
void CreateRegistryKey(const std::u16string& keyPath) {
    Guard guard(MachineLock());
    if (!Walk(keyPath, true))
        Fault(kFaultMisuse, "CreateRegistryKey: not an absolute registry path");
}

// A missing path or the root does nothing. Every key in the subtree is marked deleted, so open
// handles to any of them answer STATUS_KEY_DELETED, while only the top key is unlinked.
void DeleteRegistryTree(const std::u16string& keyPath) {
    Guard guard(MachineLock());
    std::shared_ptr<Key> key = Walk(keyPath, false);
    if (!key || !key->parent)
        return;
    std::function<void(Key&)> mark = [&](Key& k) {
        k.deleted = true;
        for (auto& child : k.children)
            mark(*child);
    };
    mark(*key);
    Unlink(key);
}

}  // namespace kernel
