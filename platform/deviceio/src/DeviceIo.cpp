#include "deviceio/DeviceIo.h"

#include <cstdint>

namespace deviceio {
namespace {

// The machine's C interface, resolved from the loaded DLL by name.
typedef int32_t(__cdecl* OpenDeviceFn)(const char* path, void** handle);
typedef int32_t(__cdecl* DeviceIoControlFn)(void* handle, uint32_t code, const void* input, uint32_t inputLength,
                                            void* output, uint32_t outputLength, uint32_t* returned,
                                            uint32_t callerBits);
typedef int32_t(__cdecl* CloseHandleFn)(void* handle);

constexpr int32_t kStatusPending = 0x103;

struct Machine {
    OpenDeviceFn m_Open = nullptr;
    DeviceIoControlFn m_Control = nullptr;
    CloseHandleFn m_Close = nullptr;
};

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The machine when its DLL is in the process. Looked up on every call: a test
// may load and unload it between objects.
bool FindMachine(Machine* machine) {
    const HMODULE module = GetModuleHandleW(L"SelkieMachine.dll");
    if (module == nullptr) {
        return false;
    }
    machine->m_Open = Resolve<OpenDeviceFn>(module, "SelkieMachine_OpenDevice");
    machine->m_Control = Resolve<DeviceIoControlFn>(module, "SelkieMachine_DeviceIoControl");
    machine->m_Close = Resolve<CloseHandleFn>(module, "SelkieMachine_CloseHandle");
    return machine->m_Open != nullptr && machine->m_Control != nullptr && machine->m_Close != nullptr;
}

}  // namespace

HANDLE Open(const char* path) {
    Machine machine;
    if (FindMachine(&machine)) {
        void* handle = nullptr;
        if (path == nullptr || machine.m_Open(path, &handle) < 0 || handle == nullptr) {
            return INVALID_HANDLE_VALUE;
        }
        return static_cast<HANDLE>(handle);
    }
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Control(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
             DWORD* returned, unsigned callerBits) {
    Machine machine;
    if (FindMachine(&machine)) {
        uint32_t bytes = 0;
        const int32_t status =
            machine.m_Control(handle, code, input, inputLength, output, outputLength, &bytes, callerBits);
        if (returned != nullptr) {
            *returned = bytes;
        }
        return status >= 0 && status != kStatusPending;
    }
    DWORD bytes = 0;
    const BOOL ok =
        DeviceIoControl(handle, code, const_cast<void*>(input), inputLength, output, outputLength, &bytes, nullptr);
    if (returned != nullptr) {
        *returned = bytes;
    }
    return ok != FALSE;
}

bool Close(HANDLE handle) {
    Machine machine;
    if (FindMachine(&machine)) {
        return machine.m_Close(handle) >= 0;
    }
    return CloseHandle(handle) != FALSE;
}

}  // namespace deviceio
