/*
 * Brings a machine DLL, named by an environment variable, into the process and records what
 * reached its driver. The module, the plugged device's number and whether it runs are kept in one
 * process-wide Machine behind its own lock. Ensure loads, starts and plugs once; WriteRecord opens
 * a filter handle of its own, reads three properties and appends one line; Stop stops the machine
 * but keeps the module loaded, so a later Ensure starts it again from the same module.
 */
#include "MachineHost.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include <machine/SelkieMachine.h>

#include "Binding/CriticalSectionLock.h"
#include "ControlRequests.h"

namespace quillon {

namespace {

// Empty when unset, and when the value does not fit MAX_PATH, since the call then returns the size
// it needs instead of a length.
std::wstring Variable(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Null when the module has no export of that name.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The process's machine, once brought in; guarded by its own lock.
struct Machine {
    CRITICAL_SECTION m_Lock;
    HMODULE m_Module = nullptr;
    bool m_Started = false;
    // The number plug gives the device; WriteRecord turns it into a path.
    uint32_t m_Device = 0;
    Machine() { InitializeCriticalSection(&m_Lock); }
};

Machine& TheMachine() {
    static Machine machine;
    return machine;
}

// One property of the device set, read through the given handle.
bool Read(HMODULE module, SelkieMachineHandle filter, uint32_t id, void* data, uint32_t size) {
    // A property get on the device set; a non-negative result counts as success.
    control::Property property = {control::kDeviceSet, id, control::kGet};
    uint32_t returned = 0;
    return Export<decltype(&SelkieMachine_DeviceIoControl)>(module, "SelkieMachine_DeviceIoControl")(
               filter, IOCTL_KS_PROPERTY, &property, sizeof property, data, size, &returned, sizeof(void*) * 8) >= 0;
}

bool Start(Machine& machine, const std::wstring& path);

}  // namespace

bool MachineHost::Ensure() {
    const std::wstring path = Variable(L"SELKIE_QUILLON_MACHINE");
    if (path.empty())
        return true;
    Machine& machine = TheMachine();
    {
        CriticalSectionLock lock(machine.m_Lock);
        if (machine.m_Started)
            return true;
        if (!Start(machine, path))
            return false;
    }
    // Reached only by the call that started the machine; later calls return earlier, so the first
    // record is written once.
    WriteRecord(nullptr, 0);
    return true;
}

namespace {

bool Start(Machine& machine, const std::wstring& path) {
    // The module is loaded once and kept after a failed start, so a later Ensure retries with it.
    if (!machine.m_Module)
        machine.m_Module = LoadLibraryW(path.c_str());
    if (!machine.m_Module)
        return false;
    const auto start = Export<decltype(&SelkieMachine_Start)>(machine.m_Module, "SelkieMachine_Start");
    const auto plug = Export<decltype(&SelkieMachine_PlugSelkie)>(machine.m_Module, "SelkieMachine_PlugSelkie");
    const auto stop = Export<decltype(&SelkieMachine_Stop)>(machine.m_Module, "SelkieMachine_Stop");
    // A missing export or a failed start leaves m_Started false, so the next Ensure tries again.
    if (!start || !plug || !stop || start(SELKIE_MACHINE_REAL_TIME) < 0)
        return false;
    if (plug(&machine.m_Device) < 0) {
        // Stopped so a machine without its device is not left running.
        stop();
        return false;
    }
    machine.m_Started = true;
    return true;
}

}  // namespace

void MachineHost::WriteRecord(const int* paramId, int result) {
    const std::wstring record = Variable(L"SELKIE_QUILLON_RECORD");
    if (record.empty())
        return;
    Machine& machine = TheMachine();
    CriticalSectionLock lock(machine.m_Lock);
    if (!machine.m_Started)
        return;
    char path[512] = {};
    if (Export<decltype(&SelkieMachine_GetDevicePath)>(machine.m_Module, "SelkieMachine_GetDevicePath")(
            machine.m_Device, path, sizeof path) < 0)
        return;
    SelkieMachineHandle filter = nullptr;
    if (Export<decltype(&SelkieMachine_OpenDevice)>(machine.m_Module, "SelkieMachine_OpenDevice")(path, &filter) < 0 ||
        !filter)
        return;
    uint32_t bufferSize = 0;
    uint32_t sampleRate = 0;
    control::ClockInfo clock = {};
    // Stops at the first failed read; then nothing is written.
    const bool read = Read(machine.m_Module, filter, control::kBufferSize, &bufferSize, sizeof bufferSize) &&
                      Read(machine.m_Module, filter, control::kSampleRate, &sampleRate, sizeof sampleRate) &&
                      Read(machine.m_Module, filter, control::kClockSource, &clock, sizeof clock);
    // Closed before the line is written, so no handle of the record outlives this call.
    Export<decltype(&SelkieMachine_CloseHandle)>(machine.m_Module, "SelkieMachine_CloseHandle")(filter);
    if (!read)
        return;
    // One write of a whole line, so a reader sees complete lines and at most a partial last one.
    char line[160];
    const std::string set = paramId ? std::to_string(*paramId) : std::string("none");
    const int length =
        std::snprintf(line, sizeof line, "set=%s result=%d buffer_size=%u sample_rate=%u clock_source=%u\n",
                      set.c_str(), result, bufferSize, sampleRate, clock.SelectedSource);
    // Binary append: the newline is written as is, and each line goes out in one write.
    FILE* file = _wfopen(record.c_str(), L"ab");
    if (!file)
        return;
    std::fwrite(line, 1, static_cast<size_t>(length), file);
    std::fclose(file);
}

void MachineHost::Stop() {
    Machine& machine = TheMachine();
    CriticalSectionLock lock(machine.m_Lock);
    if (!machine.m_Started)
        return;
    Export<decltype(&SelkieMachine_Stop)>(machine.m_Module, "SelkieMachine_Stop")();
    machine.m_Started = false;
}

}  // namespace quillon
