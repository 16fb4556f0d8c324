/*
 * Routes user-mode device I/O either to the simulated machine or to kernel32. FindMachine looks up
 * the machine DLL already loaded in the process and resolves its three entry points. Each public
 * call repeats this lookup, so loading or unloading the DLL changes routing on the next call.
 * Answer turns the machine's status codes into a BOOL and a last error, as kernel32 would.
 */
#include "deviceio/DeviceIo.h"

#include <machine/SelkieMachine.h>

namespace deviceio {
namespace {

// The machine's door, when the machine is in the process.
struct Machine {
    decltype(&SelkieMachine_OpenDevice) m_Open;
    decltype(&SelkieMachine_DeviceIoControl) m_Control;
    decltype(&SelkieMachine_CloseHandle) m_Close;
};

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
    // GetProcAddress returns a generic function pointer, which is passed through void* to reach
    // the exact function type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool FindMachine(Machine* machine) {
    // GetModuleHandleW only finds a module already loaded; it never loads the DLL itself.
    const HMODULE module = GetModuleHandleW(L"SelkieMachine.dll");
    if (!module)
        return false;
    machine->m_Open = Resolve<decltype(machine->m_Open)>(module, "SelkieMachine_OpenDevice");
    machine->m_Control = Resolve<decltype(machine->m_Control)>(module, "SelkieMachine_DeviceIoControl");
    machine->m_Close = Resolve<decltype(machine->m_Close)>(module, "SelkieMachine_CloseHandle");
    // The machine is used only if all three entry points resolve; otherwise the system calls
    // serve.
    return machine->m_Open && machine->m_Control && machine->m_Close;
}

// The machine answers as the kernel does; a caller sees what kernel32 would make of it.
BOOL Answer(int32_t status) {
    using ToDosError = ULONG(WINAPI*)(LONG);
    // Resolved once per process; if the lookup fails, callers get ERROR_GEN_FAILURE instead.
    static const auto toDosError = Resolve<ToDosError>(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError");
    // Negative statuses fail. STATUS_PENDING also counts as failure, because these calls are
    // synchronous and a pending request has not finished.
    if (status >= 0 && status != 0x103)  // STATUS_PENDING
        return TRUE;
    SetLastError(toDosError ? toDosError(status) : ERROR_GEN_FAILURE);
    return FALSE;
}

}  // namespace

bool ReachesMachine() {
    Machine machine;
    return FindMachine(&machine);
}

HANDLE OpenDevice(const char* path) {
    Machine machine;
    if (!FindMachine(&machine))
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SelkieMachineHandle handle = nullptr;
    // Success needs both a successful status and a non-null handle.
    return Answer(machine.m_Open(path, &handle)) && handle ? reinterpret_cast<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

BOOL DeviceControl(HANDLE device, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                   DWORD* returned, unsigned callerBits) {
    Machine machine;
    if (!FindMachine(&machine)) {
        // Without an OVERLAPPED the system needs somewhere to put the count.
        DWORD count = 0;
        // Passing a local count keeps the call valid when the caller passes no returned pointer.
        const BOOL answer = DeviceIoControl(device, code, input, inputLength, output, outputLength, &count, nullptr);
        if (returned)
            *returned = count;
        return answer;
    }
    uint32_t bytes = 0;
    const BOOL answer = Answer(machine.m_Control(reinterpret_cast<SelkieMachineHandle>(device), code, input,
                                                 inputLength, output, outputLength, &bytes, callerBits));
    if (returned)
        *returned = bytes;
    return answer;
}

BOOL CloseDevice(HANDLE device) {
    Machine machine;
    if (!FindMachine(&machine))
        return CloseHandle(device);
    return Answer(machine.m_Close(reinterpret_cast<SelkieMachineHandle>(device)));
}

}  // namespace deviceio
