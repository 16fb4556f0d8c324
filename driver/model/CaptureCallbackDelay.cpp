/*
 * Reads and writes one REG_DWORD value under a fixed machine registry key. A helper builds the key
 * path into a fixed buffer, and a handle holder closes the key on every return path. A read opens
 * the key, asks for the value's size, allocates exactly that much, queries again and accepts only
 * a four-byte DWORD. A write creates the key if it is missing and then sets the value.
 */
#include "model/CaptureCallbackDelay.h"

#include "core/PoolTags.h"

namespace {

constexpr ULONG kKeyPathChars = 256;
const WCHAR kValueName[] = u"ExpectedCaptureCallbackDelay";

// The key path, built in a 256-character buffer.
class DelayKeyPath {
public:
    DelayKeyPath() {
        Append(u"\\Registry\\Machine\\");
        Append(u"Software\\Wow6432Node\\Halvard\\Audio\\Drivers");
        Append(u"\\");
        Append(u"{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}");
        m_String.Buffer = m_Buffer;
        // Length counts bytes without the terminating zero; MaximumLength is the whole 512-byte
        // buffer.
        m_String.Length = static_cast<USHORT>(m_Length * sizeof(WCHAR));
        m_String.MaximumLength = sizeof(m_Buffer);
    }
    PUNICODE_STRING Get() { return &m_String; }

private:
    void Append(const WCHAR* text) {
        // Stops one character short of the end so the terminating zero always fits. A longer path
        // is cut off rather than written past the buffer.
        while (*text != 0 && m_Length + 1 < kKeyPathChars) {
            m_Buffer[m_Length++] = *text++;
        }
        m_Buffer[m_Length] = 0;
    }
    WCHAR m_Buffer[kKeyPathChars] = {};
    ULONG m_Length = 0;
    UNICODE_STRING m_String;
};

// Closes a registry key handle at scope exit.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (m_Handle != nullptr) {
            ZwClose(m_Handle);
        }
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    PHANDLE Address() { return &m_Handle; }
    HANDLE Get() const { return m_Handle; }

private:
    HANDLE m_Handle = nullptr;
};

}  // namespace

NTSTATUS ReadCaptureCallbackDelay(ULONG* value) {
    DelayKeyPath path;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path.Get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    KeyHandle key;
    NTSTATUS status = ZwOpenKey(key.Address(), KEY_READ, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    UNICODE_STRING name = RTL_CONSTANT_STRING(kValueName);
    ULONG size = 0;
    // The first query passes no buffer and only learns the size. Any other status, such as a
    // missing value, is returned as it is.
    status = ZwQueryValueKey(key.Get(), &name, KeyValueFullInformation, nullptr, 0, &size);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
        return status;
    }
    auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kDevicePoolTag));
    if (info == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(info, size);
    ULONG returned = 0;
    status = ZwQueryValueKey(key.Get(), &name, KeyValueFullInformation, info, size, &returned);
    if (NT_SUCCESS(status)) {
        // Rejects a value whose size changed between the two queries, any type or length other
        // than four bytes, and a data offset that would put the four bytes past the buffer.
        if (returned != size || info->Type != REG_DWORD || info->DataLength != sizeof(ULONG) ||
            info->DataOffset > size || size - info->DataOffset < sizeof(ULONG)) {
            status = STATUS_OBJECT_TYPE_MISMATCH;
        } else {
            RtlCopyMemory(value, reinterpret_cast<PUCHAR>(info) + info->DataOffset, sizeof(ULONG));
        }
    }
    // The buffer is freed on every path after the allocation; *value is written only on success.
    ExFreePoolWithTag(info, kDevicePoolTag);
    return status;
}

NTSTATUS WriteCaptureCallbackDelay(ULONG value) {
    DelayKeyPath path;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path.Get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    KeyHandle key;
    // Opens the key, or creates it as non-volatile when it is missing, asking only for set-value
    // access.
    NTSTATUS status =
        ZwCreateKey(key.Address(), KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name = RTL_CONSTANT_STRING(kValueName);
    return ZwSetValueKey(key.Get(), &name, 0, REG_DWORD, &value, sizeof(value));
}
