// RtlCreateRegistryKey: the key named by a relative-to/path pair, created
// when missing. Like ZwCreateKey, only the last component of the path is
// created; its parent must exist.
#include "MachineState.h"

using namespace kernel::detail;

namespace {

// Maps the base in RelativeTo, with the OPTIONAL flag masked off, to the prefix put before Path.
// ABSOLUTE gives an empty prefix, so Path must then be a full path. Any other value gives nullptr.
const char16_t* CreateRoot(ULONG relativeTo) {
  switch (relativeTo & ~ULONG(RTL_REGISTRY_OPTIONAL)) {
    case RTL_REGISTRY_ABSOLUTE: return u"";
    case RTL_REGISTRY_SERVICES: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    case RTL_REGISTRY_CONTROL: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
    case RTL_REGISTRY_WINDOWS_NT: return u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    case RTL_REGISTRY_DEVICEMAP: return u"\\Registry\\Machine\\Hardware\\DeviceMap\\";
    case RTL_REGISTRY_USER: return u"\\Registry\\User\\.Default\\";
  }
  return nullptr;
}

}  // namespace

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
  // This check comes first, so a call at raised IRQL is caught even when its arguments are also
  // bad.
  RequireIrqlAtMost(PASSIVE_LEVEL, "RtlCreateRegistryKey");
  const char16_t* root = CreateRoot(RelativeTo);
  // An unknown base or the HANDLE flag ends in STATUS_INVALID_PARAMETER before any key is touched.
  if (root == nullptr || (RelativeTo & RTL_REGISTRY_HANDLE)) return STATUS_INVALID_PARAMETER;
  // SERVICES with Path "MyDrv" gives "\Registry\Machine\System\CurrentControlSet\Services\MyDrv".
  // A null Path leaves the root alone.
  std::u16string full = std::u16string(root) + (Path ? std::u16string(Path) : std::u16string());
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, full.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  // A missing parent makes this fail, and that status is returned as it stands.
  NTSTATUS status = ZwCreateKey(&key, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
  // The handle serves only to create the key; the caller gets the status, never the handle. On
  // failure key stays null and nothing is closed.
  if (NT_SUCCESS(status)) ZwClose(key);
  return status;
}
