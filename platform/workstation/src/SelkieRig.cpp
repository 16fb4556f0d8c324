/*
 * Builds a private test setup inside one process. It redirects HKEY_LOCAL_MACHINE to a per-process
 * key under HKEY_CURRENT_USER and writes the driver's name value there. It then loads the machine
 * DLL and the device-listing DLL, starts the machine, and loads the ASIO driver DLL through
 * DriverModule. Start stops at its first failure and leaves the undoing to Stop, which the
 * destructor also calls. Plug and Unplug keep m_Devices and send the listing DLL the full set of
 * 32-byte device ids after every change.
 */
#include "workstation/SelkieRig.h"

#include <algorithm>

namespace workstation {

namespace {

// The ASIO driver's class identifier.
const CLSID kSorrelClassId = {0x5C1A7E20, 0x93B4, 0x4D6F, {0xA2, 0xE8, 0x0B, 0x7D, 0x4C, 0x9F, 0x1E, 0x36}};
constexpr char kSharedKey[] = "Software\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
constexpr char kDriverName[] = "Vantor Selkie";

typedef void(__cdecl* SetBytesFn)(const void* bytes, uint32_t size);

}  // namespace

SelkieRig::~SelkieRig() {
    Stop();
}

bool SelkieRig::Start(bool realTime, std::string* error) {
    // The process id makes the key unique to this process, and Stop deletes this tree again.
    m_PrivateKey = "Software\\SelkieRig-" + std::to_string(GetCurrentProcessId());
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, m_PrivateKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        *error = "cannot create the private registry key";
        return false;
    }
    // From here on, HKEY_LOCAL_MACHINE in this process resolves to the private key, so the writes
    // below and any registry access by the loaded DLLs through that root stay out of the real
    // machine key.
    m_Redirected = RegOverridePredefKey(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
    RegCloseKey(key);
    // Steps that already succeeded are not undone here. Stop undoes them according to
    // m_Redirected, m_Started and the held handles.
    if (!m_Redirected) {
        *error = "cannot redirect the machine's registry key";
        return false;
    }
    HKEY shared = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                        &shared, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(shared, "DriverName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDriverName),
                       sizeof(kDriverName));
        RegCloseKey(shared);
    }
    if (!m_Machine.Load()) {
        *error = "SelkieMachine.dll cannot be loaded";
        return false;
    }
    m_Library = LoadLibraryW(L"Quillon.dll");
    // ListDevices looks this export up again and calls it without a null check, relying on this
    // check having passed.
    if (m_Library == nullptr || GetProcAddress(m_Library, "DeviceList_SetBytes") == nullptr) {
        *error = "the device-listing Quillon.dll cannot be loaded";
        return false;
    }
    if (m_Machine.Start(realTime) != 0) {
        *error = "the simulated machine does not start";
        return false;
    }
    // m_Started is set as soon as the machine runs, so Stop shuts the machine down even if loading
    // the driver below fails.
    m_Started = true;
    if (!m_Module.Load(L"Sorrel.dll", kSorrelClassId)) {
        *error = "Sorrel.dll: " + m_Module.Error();
        return false;
    }
    return true;
}

void SelkieRig::ListDevices() {
    // The ids are packed back to back, 32 bytes each. Two devices whose id query succeeds give 64
    // bytes, and devices whose query fails are left out.
    std::vector<uint8_t> ids;
    for (uint32_t device : m_Devices) {
        uint8_t id[32];
        if (m_Machine.DeviceId(device, id) == 0) {
            ids.insert(ids.end(), id, id + sizeof(id));
        }
    }
    auto setBytes =
        reinterpret_cast<SetBytesFn>(reinterpret_cast<void*>(GetProcAddress(m_Library, "DeviceList_SetBytes")));
    // An empty list is passed as a null pointer with size 0.
    setBytes(ids.empty() ? nullptr : ids.data(), static_cast<uint32_t>(ids.size()));
}

bool SelkieRig::Plug(bool loopback, uint32_t* device) {
    if (!m_Started || m_Machine.Plug(device) != 0) {
        return false;
    }
    if (loopback && m_Machine.SetLoopback(*device, true) != 0) {
        return false;
    }
    m_Devices.push_back(*device);
    ListDevices();
    return true;
}

bool SelkieRig::Unplug(uint32_t device) {
    // The erase-remove pair drops every entry equal to `device`. The listing is updated before the
    // machine itself unplugs it.
    m_Devices.erase(std::remove(m_Devices.begin(), m_Devices.end(), device), m_Devices.end());
    ListDevices();
    return m_Machine.Unplug(device) == 0;
}

IASIO* SelkieRig::CreateDriver() {
    return m_Module.CreateInstance();
}

std::string SelkieRig::Stop() {
    std::string problems;
    // The driver is released before the machine it streams through is stopped.
    m_Module.Unload();
    if (m_Started) {
        m_Devices.clear();
        // The listing DLL is told there are no devices before the machine stops.
        ListDevices();
        m_Machine.Stop();
        // The problems are read after Stop, so they cover the whole run. They stay empty when the
        // machine never started.
        problems = m_Machine.Problems();
        m_Started = false;
    }
    if (m_Library != nullptr) {
        FreeLibrary(m_Library);
        m_Library = nullptr;
    }
    if (m_Redirected) {
        // Passing null restores the normal HKEY_LOCAL_MACHINE before the private key tree is
        // deleted.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_PrivateKey.c_str());
        m_Redirected = false;
    }
    return problems;
}

}  // namespace workstation
