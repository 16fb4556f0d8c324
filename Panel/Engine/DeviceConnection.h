#pragma once
// The process's one engine root module, the current root module: made, connected to
// the first device of the device-parameter library and filled by Connect, released by
// Release. Connect and Release run on the user-interface thread; the first identifier
// may be read from any thread (the library's reports).
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "Engine/RootModule.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// Where the installed driver package names its device-parameter library: string values
// "SoftwarePath" (a folder) and "DeviceInterfaceLib" (a file name), in the program's own
// registry view.
constexpr wchar_t kDriverRegistryPath[] = L"Software\\Halvard\\Audio\\Drivers";
constexpr wchar_t kDriverRegistryKey[] = L"{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";

// "SoftwarePath\DeviceInterfaceLib" when both are there; otherwise empty (the
// binding's default file).
StringT<wchar_t, char> ReadDeviceInterfaceLibraryPath();

// Makes the current root module, sets up its tree from the first identifier, hands it
// the announce function and connects its device. E_FAIL when a current root module
// exists already; otherwise 0, whatever the library did (the root then works offline).
int ConnectRootModule(AnnounceCallback announce, void* context, int32_t first);
// Disconnects the current root module's device and drops it; its destructor unloads
// the library. No report reaches the root once this has returned. 0.
int ReleaseRootModule();

// The current root module, or null.
RCPtr<LRootModule> GetCurrentRootModule();
// The current root module's first identifier; false when there is none. Any thread:
// it takes no reference, so it never becomes the root's last holder.
bool GetCurrentFirstParamID(int32_t* first);

}  // namespace TS
