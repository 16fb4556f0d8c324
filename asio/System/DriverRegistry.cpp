/*
 * Reads the driver's settings from one key under HKEY_LOCAL_MACHINE: the driver name, two program
 * paths each joined from a folder value and a file value, and each device's last path. The shared
 * DriverRegistry caches the name and both paths under its mutex and rereads them while a cached
 * value is empty. Forget empties the caches, while device paths are read anew on each call. Every
 * read goes through ReadRegistryString, which succeeds only for zero-terminated REG_SZ text.
 */
#include "System/DriverRegistry.h"

#include <cstdio>
#include <cstring>

namespace sorrel {

const char kClassIdText[] = "{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
const char kSharedKeyPath[] = "Software\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";

bool ReadRegistryString(const char* keyPath, REGSAM view, const char* name, char* destination, size_t bytes) {
    if (bytes == 0) {
        return false;
    }
    destination[0] = '\0';
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(bytes);
    const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(destination), &size);
    RegCloseKey(key);
    // The stored bytes need not end with a zero: one must fit after them.
    const bool terminated = size != 0 && size <= bytes && destination[size - 1] == '\0';
    if (result != ERROR_SUCCESS || type != REG_SZ || (!terminated && size >= bytes)) {
        destination[0] = '\0';
        return false;
    }
    if (!terminated) {
        destination[size] = '\0';
    }
    return true;
}

std::string InstanceKeyPath(const DeviceId& id) {
    char digits[65];
    for (int i = 0; i < 32; ++i) {
        // Each of the 32 bytes gives two uppercase hex digits. With room for 3, snprintf writes
        // the two digits and a zero, so the last zero lands at index 64.
        std::snprintf(digits + 2 * i, 3, "%02X", id.m_Bytes[i]);
    }
    std::string path = kSharedKeyPath;
    path += "\\";
    // The first 32 digits, from bytes 0 to 15, name one subkey, and the next 32, from bytes 16 to
    // 31, name the subkey under Instances.
    path.append(digits, 32);
    path += "\\Instances\\";
    path.append(digits + 32, 32);
    return path;
}

DriverRegistry& DriverRegistry::Shared() {
    static DriverRegistry registry;
    return registry;
}

std::string DriverRegistry::DriverName() {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_DriverName.empty()) {
        char value[kPathBytes];
        if (ReadRegistryString(kSharedKeyPath, KEY_WOW64_32KEY, "DriverName", value, sizeof(value))) {
            // Example: a stored name X becomes "X ASIO", cut to kDriverNameChars characters when
            // longer.
            m_DriverName = std::string(value) + " ASIO";
            if (m_DriverName.size() > kDriverNameChars) {
                m_DriverName.resize(kDriverNameChars);
            }
        }
    }
    return m_DriverName;
}

std::string DriverRegistry::JoinedPath(REGSAM view, const char* secondValue) {
    char folder[kPathBytes];
    char file[kPathBytes];
    if (!ReadRegistryString(kSharedKeyPath, view, "SoftwarePath", folder, sizeof(folder)) ||
        !ReadRegistryString(kSharedKeyPath, view, secondValue, file, sizeof(file))) {
        return std::string();
    }
    const std::string joined = std::string(folder) + "\\" + file;
    // A join of kPathBytes characters or more gives an empty string, as does a missing value.
    return joined.size() < kPathBytes ? joined : std::string();
}

std::string DriverRegistry::LibraryPath() {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_LibraryPath.empty()) {
        // This is read in the process's own registry view, while the name, the control panel path
        // and the device paths use the 32-bit view.
        m_LibraryPath = JoinedPath(0, "DeviceInterfaceLib");
    }
    return m_LibraryPath;
}

std::string DriverRegistry::ControlPanelPath() {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_ControlPanelPath.empty()) {
        m_ControlPanelPath = JoinedPath(KEY_WOW64_32KEY, "ControlPanelApp");
    }
    return m_ControlPanelPath;
}

bool DriverRegistry::ReadDevicePath(const DeviceId& id, char path[kPathBytes]) {
    return ReadRegistryString(InstanceKeyPath(id).c_str(), KEY_WOW64_32KEY, "LastPath", path, kPathBytes);
}

void DriverRegistry::Forget() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_DriverName.clear();
    m_LibraryPath.clear();
    m_ControlPanelPath.clear();
}

}  // namespace sorrel
