#pragma once
// The ASIO driver's view of the shared registry key
//   HKEY_LOCAL_MACHINE\Software\Halvard\Audio\Drivers\{class identifier}
// which the installation writes and the driver only reads: the driver name, the
// device-parameter library's path, the control panel's path, and each device's
// control-filter path under its Instances subkey.
//
// Strings are read within their stored size: a value that is missing, not a
// string, or longer than its destination counts as missing.
#include <windows.h>

#include <mutex>
#include <string>

#include "Binding/QuillonApi.h"

namespace sorrel {

// The ASIO class identifier as text, and the shared key under HKLM.
extern const char kClassIdText[];
extern const char kSharedKeyPath[];

constexpr size_t kPathBytes = 260;  // a path with its zero
constexpr size_t kDriverNameChars = 31;

// Reads a string value of `keyPath` under HKLM in the given view (0 for the
// process's own, KEY_WOW64_32KEY for the 32-bit one) into `destination`, zero
// terminated. False, with `destination` empty, when it is missing, not REG_SZ, or
// does not fit with its zero.
bool ReadRegistryString(const char* keyPath, REGSAM view, const char* name, char* destination, size_t bytes);

// The device's key: the shared key, the 32 upper-case hexadecimal digits of
// identifier bytes 0 to 15, "Instances", and the digits of bytes 16 to 31.
std::string InstanceKeyPath(const DeviceId& id);

// The process-wide values, each read once it is found: what is missing is
// looked up again on the next call. Any thread may ask.
class DriverRegistry {
public:
    static DriverRegistry& Shared();

    // DriverName (32-bit view) followed by " ASIO", at most 31 characters (a
    // longer one is cut); empty while the value is missing.
    std::string DriverName();
    // SoftwarePath and DeviceInterfaceLib (the process's own view) joined by
    // "\"; empty while unknown (the binding then uses its default file).
    std::string LibraryPath();
    // SoftwarePath and ControlPanelApp (32-bit view) joined by "\"; empty while
    // unknown.
    std::string ControlPanelPath();
    // LastPath of the device's key (32-bit view) into `path` (260 bytes).
    static bool ReadDevicePath(const DeviceId& id, char path[kPathBytes]);

    // Forgets what was found, so that the registry is read again. For tests.
    void Forget();

private:
    static std::string JoinedPath(REGSAM view, const char* secondValue);

    std::mutex m_Lock;
    std::string m_DriverName;
    std::string m_LibraryPath;
    std::string m_ControlPanelPath;
};

}  // namespace sorrel
