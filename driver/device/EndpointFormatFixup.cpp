#include "device/EndpointFormatFixup.h"

#include <ntstrsafe.h>

#include "core/DeviceWorkItem.h"
#include "core/PoolTags.h"

namespace {

constexpr ULONG kStringPoolTag = PoolTag("Unic");
constexpr ULONG kEnumerationPoolTag = PoolTag("TSEL");
constexpr ULONG kStringBufferBytes = 351;
constexpr USHORT kDeviceStringBytes = 350;
constexpr ULONG kEnumerationBytes = 536;
constexpr ULONG kFormatBufferBytes = 64;
// The device string names the device from its fifth character on.
constexpr ULONG kDeviceStringSkip = 4;

const WCHAR* const kRoots[] = {
    u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture",
    u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render",
};
const WCHAR kDeviceValue[] = u"{b3f8fa53-0004-438e-9003-51a46e139bfc},2";
const WCHAR kFormatValue[] = u"{e4870e26-3cc5-4cd2-ba46-ca0a9a70ed04},0";
const WCHAR kFormatValue2[] = u"{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0";

// The data of a format value: an 8-byte header, then a WAVEFORMATEXTENSIBLE
// of which the driver reads and writes the fields up to the valid bits.
constexpr ULONG kWaveOffset = 8;
constexpr ULONG kFormatBytesNeeded = kWaveOffset + 20;  // through wValidBitsPerSample

struct FormatBuffer {
    ULONG Length;  // set to the buffer's size before the query
    ULONG Type;
    UCHAR Data[kFormatBufferBytes - 2 * sizeof(ULONG)];
};
static_assert(sizeof(FormatBuffer) == kFormatBufferBytes, "the query's buffer");

struct FixupWork {
    DeviceWorkItem Item;
    const WCHAR* Prefix;
    ULONG Rate;
};

void FixupRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<FixupWork*>(context);
    if (work->Item.Device->IsPnpStarted()) {
        FixEndpointFormats(work->Item.Device, work->Prefix, work->Rate);
    }
    DeviceWorkItem::Finish(&work->Item);
}

// Letters match regardless of case: the low bytes are compared with bit
// 0x20 ignored.
bool MatchesPrefix(const UNICODE_STRING& device, const WCHAR* prefix) {
    const ULONG length = device.Length / sizeof(WCHAR);
    ULONG at = kDeviceStringSkip;
    for (ULONG i = 0; prefix[i] != 0; ++i, ++at) {
        if (at >= length) {
            return false;
        }
        if (((device.Buffer[at] ^ prefix[i]) & 0xDF) != 0) {
            return false;
        }
    }
    return true;
}

// Rewrites one format value to the rate with 32-bit samples unless it
// already has them (or has no rate at all).
void FixFormat(PWSTR path, const WCHAR* name, FormatBuffer& buffer, ULONG rate, USHORT validBits) {
    // A value of four bytes or less is stored in place of the header; a
    // value too short for the fields is not a format.
    if (buffer.Type != REG_BINARY || buffer.Length < kFormatBytesNeeded || buffer.Length > sizeof(buffer.Data)) {
        return;
    }
    UCHAR* wave = buffer.Data + kWaveOffset;
    USHORT channels;
    ULONG samplesPerSecond;
    USHORT bitsPerSample;
    RtlCopyMemory(&channels, wave + 2, sizeof(channels));
    RtlCopyMemory(&samplesPerSecond, wave + 4, sizeof(samplesPerSecond));
    RtlCopyMemory(&bitsPerSample, wave + 14, sizeof(bitsPerSample));
    if (samplesPerSecond == 0 || (samplesPerSecond == rate && bitsPerSample == 32)) {
        return;
    }
    const USHORT blockAlign = static_cast<USHORT>(channels * 4);
    const ULONG averageBytes = blockAlign * rate;
    const USHORT bits = 32;
    RtlCopyMemory(wave + 4, &rate, sizeof(rate));
    RtlCopyMemory(wave + 8, &averageBytes, sizeof(averageBytes));
    RtlCopyMemory(wave + 12, &blockAlign, sizeof(blockAlign));
    RtlCopyMemory(wave + 14, &bits, sizeof(bits));
    RtlCopyMemory(wave + 18, &validBits, sizeof(validBits));
    // Write failures are ignored; the walk goes on.
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, name, buffer.Type, buffer.Data, buffer.Length);
}

// One endpoint's "Properties" key.
void FixEndpoint(PWSTR path, PWCHAR deviceString, const WCHAR* prefix, ULONG rate) {
    UNICODE_STRING device{0, kDeviceStringBytes, deviceString};
    FormatBuffer first{};
    FormatBuffer second{};
    first.Length = sizeof(first);
    second.Length = sizeof(second);
    // Type checks keep a value of another type out of a buffer laid out for
    // this one.
    RTL_QUERY_REGISTRY_TABLE table[4] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
    table[0].Name = const_cast<PWSTR>(kDeviceValue);
    table[0].EntryContext = &device;
    table[0].DefaultType = REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    table[1].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
    table[1].Name = const_cast<PWSTR>(kFormatValue);
    table[1].EntryContext = &first;
    table[1].DefaultType = REG_BINARY << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    table[2] = table[1];
    table[2].Name = const_cast<PWSTR>(kFormatValue2);
    table[2].EntryContext = &second;
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, table, nullptr, nullptr))) {
        return;
    }
    if (!MatchesPrefix(device, prefix)) {
        return;
    }
    FixFormat(path, kFormatValue, first, rate, 32);
    FixFormat(path, kFormatValue2, second, rate, 24);
}

// Walks one root; the status of its last enumeration.
NTSTATUS FixRoot(const WCHAR* root, PWCHAR path, PWCHAR deviceString, const WCHAR* prefix, ULONG rate) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, root);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* information =
        static_cast<PKEY_BASIC_INFORMATION>(ExAllocatePoolWithTag(PagedPool, kEnumerationBytes, kEnumerationPoolTag));
    if (information == nullptr) {
        ZwClose(key);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG index = 0;; ++index) {
        ULONG length = 0;
        status = ZwEnumerateKey(key, index, KeyBasicInformation, information, kEnumerationBytes, &length);
        if (!NT_SUCCESS(status)) {
            break;
        }
        // The subkey's name is counted, not terminated; a path that does not
        // fit the buffer is skipped.
        WCHAR subkey[(kEnumerationBytes - sizeof(KEY_BASIC_INFORMATION)) / sizeof(WCHAR) + 2];
        const ULONG chars = information->NameLength / sizeof(WCHAR);
        if (chars >= sizeof(subkey) / sizeof(WCHAR)) {
            continue;
        }
        RtlCopyMemory(subkey, information->Name, chars * sizeof(WCHAR));
        subkey[chars] = 0;
        NTSTATUS built = RtlStringCbCopyW(path, kStringBufferBytes - 1, root);
        if (NT_SUCCESS(built)) {
            built = RtlStringCbCatW(path, kStringBufferBytes - 1, u"\\");
        }
        if (NT_SUCCESS(built)) {
            built = RtlStringCbCatW(path, kStringBufferBytes - 1, subkey);
        }
        if (NT_SUCCESS(built)) {
            built = RtlStringCbCatW(path, kStringBufferBytes - 1, u"\\Properties");
        }
        if (NT_SUCCESS(built)) {
            FixEndpoint(path, deviceString, prefix, rate);
        }
    }
    ExFreePoolWithTag(information, kEnumerationPoolTag);
    ZwClose(key);
    return status;
}

}  // namespace

NTSTATUS FixEndpointFormats(DeviceServices* device, const WCHAR* hardwareIdPrefix, ULONG rate) {
    if (hardwareIdPrefix == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        FixupWork* work = nullptr;
        if (NT_SUCCESS(AllocateDeviceWork(device, kDevicePoolTag, &work))) {
            work->Prefix = hardwareIdPrefix;
            work->Rate = rate;
            work->Item.Queue(FixupRoutine);
        }
        return STATUS_SUCCESS;
    }
    auto* path = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, kStringBufferBytes, kStringPoolTag));
    auto* deviceString = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, kStringBufferBytes, kStringPoolTag));
    if (path == nullptr || deviceString == nullptr) {
        if (path != nullptr) {
            ExFreePoolWithTag(path, kStringPoolTag);
        }
        if (deviceString != nullptr) {
            ExFreePoolWithTag(deviceString, kStringPoolTag);
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (const WCHAR* root : kRoots) {
        status = FixRoot(root, path, deviceString, hardwareIdPrefix, rate);
    }
    ExFreePoolWithTag(path, kStringPoolTag);
    ExFreePoolWithTag(deviceString, kStringPoolTag);
    return status;
}
