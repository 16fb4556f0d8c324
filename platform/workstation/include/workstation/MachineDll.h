#pragma once
// The simulated machine (SelkieMachine.dll) as a program loads it: once loaded,
// the ASIO driver's device I/O in this process reaches it.
#include <windows.h>

#include <cstdint>
#include <string>

namespace workstation {

class MachineDll {
public:
    MachineDll() = default;
    ~MachineDll();
    MachineDll(const MachineDll&) = delete;
    MachineDll& operator=(const MachineDll&) = delete;

    // Loads the DLL from beside the program (or the search path) and resolves it.
    bool Load();
    bool Loaded() const { return m_Module != nullptr; }

    // NTSTATUS-style results: 0 is success.
    int32_t Start(bool realTime);
    int32_t Stop();
    int32_t Plug(uint32_t* device);
    int32_t Unplug(uint32_t device);
    int32_t DeviceId(uint32_t device, uint8_t id[32]);
    int32_t AdvanceTime(uint64_t hundredNs);
    int32_t SetLoopback(uint32_t device, bool on);
    std::string Problems();

private:
    HMODULE m_Module = nullptr;
    int32_t(__cdecl* m_Start)(uint32_t) = nullptr;
    int32_t(__cdecl* m_Stop)() = nullptr;
    int32_t(__cdecl* m_Plug)(uint32_t*) = nullptr;
    int32_t(__cdecl* m_Unplug)(uint32_t) = nullptr;
    int32_t(__cdecl* m_GetId)(uint32_t, uint8_t*) = nullptr;
    int32_t(__cdecl* m_Advance)(uint64_t) = nullptr;
    int32_t(__cdecl* m_SetLoopback)(uint32_t, uint32_t) = nullptr;
    uint32_t(__cdecl* m_Problems)(char*, uint32_t) = nullptr;
};

}  // namespace workstation
