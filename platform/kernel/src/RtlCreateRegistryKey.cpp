// RtlCreateRegistryKey: the key named by a relative-to/path pair, created
// when missing. Like ZwCreateKey, only the last component of the path is
// created; its parent must exist.
#include "MachineState.h"

using namespace kernel::detail;

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlCreateRegistryKey");
    std::u16string full;
    if ((RelativeTo & RTL_REGISTRY_HANDLE) || !RtlRegistryPath(RelativeTo, Path, &full)) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, full.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (NT_SUCCESS(status))
        ZwClose(key);
    return status;
}
