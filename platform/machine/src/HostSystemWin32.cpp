// The system's side of SelkieMachine.dll in win64: the real registry and the
// process's Win32 events.
#include <windows.h>

#include "HostSystem.h"

namespace machine {

// Opens or creates HKLM\keyPath in the 32-bit view with set-value access only; the stored size
// counts the NUL, so "ab" takes 3 bytes.
bool WriteRegistryString32(const std::string& keyPath, const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LONG result = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The DLL always resolves user handles to the process's own events.
bool HostHasProcessEvents() {
    return true;
}

// The duplicate may only be set, reset and waited on, and is not inheritable; null on failure.
void* DuplicateHostEvent(void* handle) {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, EVENT_MODIFY_STATE | SYNCHRONIZE,
                         FALSE, 0)) {
        return nullptr;
    }
    return duplicate;
}

void SetHostEvent(void* handle, bool signalled) {
    if (signalled) {
        SetEvent(handle);
    } else {
        ResetEvent(handle);
    }
}

void CloseHostEvent(void* handle) {
    CloseHandle(handle);
}

}  // namespace machine
