/*
 * Binds the simulated machine's DLL at run time. Load loads it once and resolves all eight
 * exports. If any export is missing it frees the DLL again, so a non-null m_Module means every
 * function pointer is set. Each wrapper passes its call through and returns the DLL's status, or
 * kNotLoaded when Load has not succeeded. The destructor frees the DLL.
 */
#include "workstation/MachineDll.h"

#include <machine/SelkieMachine.h>

namespace workstation {

namespace {
// This value is negative as an int32_t, so callers that treat only 0 as success see it as a
// failure.
constexpr int32_t kNotLoaded = static_cast<int32_t>(0xC0000135);  // STATUS_DLL_NOT_FOUND

template <class Fn>
bool Resolve(HMODULE module, Fn& fn, const char* name) {
    // GetProcAddress gives a generic function pointer. It is cast through void* to the exact type
    // of the field being set.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}
}  // namespace

MachineDll::~MachineDll() {
    if (m_Module != nullptr) {
        FreeLibrary(m_Module);
    }
}

bool MachineDll::Load() {
    // Load does not reload: once the DLL is loaded, later calls return true at once.
    if (m_Module != nullptr) {
        return true;
    }
    m_Module = LoadLibraryW(L"SelkieMachine.dll");
    if (m_Module == nullptr) {
        return false;
    }
    // The && chain stops at the first missing export and leaves the later pointers unset. The DLL
    // is then freed below, so no wrapper ever reaches them.
    const bool all = Resolve(m_Module, m_Start, "SelkieMachine_Start") &&
                     Resolve(m_Module, m_Stop, "SelkieMachine_Stop") &&
                     Resolve(m_Module, m_Plug, "SelkieMachine_PlugSelkie") &&
                     Resolve(m_Module, m_Unplug, "SelkieMachine_UnplugSelkie") &&
                     Resolve(m_Module, m_GetId, "SelkieMachine_GetDeviceId") &&
                     Resolve(m_Module, m_Advance, "SelkieMachine_AdvanceTime") &&
                     Resolve(m_Module, m_SetLoopback, "SelkieMachine_SetLoopback") &&
                     Resolve(m_Module, m_Problems, "SelkieMachine_Problems");
    if (!all) {
        FreeLibrary(m_Module);
        m_Module = nullptr;
    }
    return all;
}

int32_t MachineDll::Start(bool realTime) {
    // Real time passes SELKIE_MACHINE_REAL_TIME, and anything else passes 0.
    return m_Module != nullptr ? m_Start(realTime ? SELKIE_MACHINE_REAL_TIME : 0) : kNotLoaded;
}
int32_t MachineDll::Stop() {
    return m_Module != nullptr ? m_Stop() : kNotLoaded;
}
int32_t MachineDll::Plug(uint32_t* device) {
    return m_Module != nullptr ? m_Plug(device) : kNotLoaded;
}
int32_t MachineDll::Unplug(uint32_t device) {
    return m_Module != nullptr ? m_Unplug(device) : kNotLoaded;
}
int32_t MachineDll::DeviceId(uint32_t device, uint8_t id[32]) {
    return m_Module != nullptr ? m_GetId(device, id) : kNotLoaded;
}
int32_t MachineDll::AdvanceTime(uint64_t hundredNs) {
    return m_Module != nullptr ? m_Advance(hundredNs) : kNotLoaded;
}
int32_t MachineDll::SetLoopback(uint32_t device, bool on) {
    return m_Module != nullptr ? m_SetLoopback(device, on ? 1 : 0) : kNotLoaded;
}
std::string MachineDll::Problems() {
    if (m_Module == nullptr) {
        return "SelkieMachine.dll is not loaded";
    }
    // The first call, with no buffer, gives the length to allocate. The second fills it, and the
    // last byte is cut off on the assumption that the length counts a terminating NUL.
    std::string text(m_Problems(nullptr, 0), '\0');
    m_Problems(&text[0], static_cast<uint32_t>(text.size()));
    text.resize(text.size() - 1);
    return text;
}

}  // namespace workstation
