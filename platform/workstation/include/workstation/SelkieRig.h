#pragma once
// A workstation's machine with Selkies plugged in, as the installation leaves
// it for the ASIO driver: the simulated machine loaded and started, each
// Selkie's LastPath in the registry, the device-parameter library beside the
// program listing them, and the driver name set. The registry's machine key is
// redirected to a private key of this process, which goes when the rig goes.
//
// Beside the program: SelkieMachine.dll, Sorrel.dll and a Quillon.dll that
// lists what it is told (DeviceList_SetBytes).
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "workstation/DriverModule.h"
#include "workstation/MachineDll.h"

namespace workstation {

class SelkieRig {
public:
    SelkieRig() = default;
    ~SelkieRig();
    SelkieRig(const SelkieRig&) = delete;
    SelkieRig& operator=(const SelkieRig&) = delete;

    // False with a reason when a part is missing.
    bool Start(bool realTime, std::string* error);
    // Plugs a Selkie in (its line out looped to its line in when asked) and lists it.
    bool Plug(bool loopback, uint32_t* device);
    bool Unplug(uint32_t device);
    // A new driver object from Sorrel.dll, as a workstation creates one; null on failure.
    IASIO* CreateDriver();
    // Stops the machine; what it was left with (empty when clean).
    std::string Stop();

    MachineDll& Machine() { return m_Machine; }
    DriverModule& Module() { return m_Module; }

private:
    void ListDevices();

    MachineDll m_Machine;
    DriverModule m_Module;
    HMODULE m_Library = nullptr;
    bool m_Started = false;
    bool m_Redirected = false;
    std::string m_PrivateKey;
    std::vector<uint32_t> m_Devices;
};

}  // namespace workstation
