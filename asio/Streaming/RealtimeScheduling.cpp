/*
 * Keeps a process-wide count of streaming threads under one mutex and ties two resources to it:
 * avrt.dll with its three entry points, and the 1 ms timer period. Enter loads the library if none
 * is held, counts the thread in and raises its priority outside the lock. Leave counts the thread
 * out and, at zero, frees the library and ends the period. The count only falls to zero if each
 * Enter is paired with a Leave.
 */
#include "Streaming/RealtimeScheduling.h"

#include <mmsystem.h>

#include <mutex>
#include <string>

namespace sorrel {
namespace {

typedef HANDLE(WINAPI* AvSetCharacteristicsFn)(LPCSTR task, LPDWORD taskIndex);
typedef BOOL(WINAPI* AvRevertFn)(HANDLE task);
typedef BOOL(WINAPI* AvSetPriorityFn)(HANDLE task, int priority);
constexpr int kAvrtPriorityCritical = 2;

struct Shared {
    std::mutex m_Lock;
    unsigned m_Threads = 0;
    HMODULE m_Avrt = nullptr;
    AvSetCharacteristicsFn m_SetCharacteristics = nullptr;
    AvRevertFn m_Revert = nullptr;
    AvSetPriorityFn m_SetPriority = nullptr;
};

Shared& State() {
    static Shared* state = new Shared;  // outlives every thread, also at process end
    return *state;
}

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
    // The FARPROC goes through void* to become the typed pointer, and a missing export yields
    // null.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// By full path: a DLL of that name beside the host or in its current folder
// is not loaded into a real-time thread's process.
HMODULE LoadSystemAvrt() {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    // Zero means failure, and a value of MAX_PATH or more is the size needed when the buffer was
    // too small; both give no library.
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    const std::string path = std::string(folder, length) + "\\avrt.dll";
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void RealtimeScheduling::Enter() {
    Shared& state = State();
    AvSetCharacteristicsFn setCharacteristics = nullptr;
    AvSetPriorityFn setPriority = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.m_Lock);
        if (state.m_Avrt == nullptr) {
            state.m_Avrt = LoadSystemAvrt();
            if (state.m_Avrt != nullptr) {
                state.m_SetCharacteristics =
                    Resolve<AvSetCharacteristicsFn>(state.m_Avrt, "AvSetMmThreadCharacteristicsA");
                state.m_Revert = Resolve<AvRevertFn>(state.m_Avrt, "AvRevertMmThreadCharacteristics");
                state.m_SetPriority = Resolve<AvSetPriorityFn>(state.m_Avrt, "AvSetMmThreadPriority");
            }
        }
        // Only the thread that takes the count from 0 to 1 begins the 1 ms period.
        if (state.m_Threads++ == 0) {
            timeBeginPeriod(1);
        }
        // These pointers are copied under the lock and stay valid after it is released. This
        // thread's place in the count keeps Leave from freeing the library until this thread
        // leaves too.
        setCharacteristics = state.m_SetCharacteristics;
        setPriority = state.m_SetPriority;
    }
    if (setCharacteristics != nullptr) {
        DWORD taskIndex = 0;
        const HANDLE task = setCharacteristics("Pro Audio", &taskIndex);
        if (task != nullptr && setPriority != nullptr) {
            setPriority(task, kAvrtPriorityCritical);
        }
    } else {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
}

void RealtimeScheduling::Leave() {
    Shared& state = State();
    std::lock_guard<std::mutex> guard(state.m_Lock);
    // A Leave with nothing counted does nothing. Otherwise only the Leave that brings the count
    // from 1 to 0 goes on; for example, 2 to 1 returns here.
    if (state.m_Threads == 0 || --state.m_Threads != 0) {
        return;
    }
    if (state.m_Avrt != nullptr) {
        FreeLibrary(state.m_Avrt);
    }
    state.m_Avrt = nullptr;
    state.m_SetCharacteristics = nullptr;
    state.m_Revert = nullptr;
    state.m_SetPriority = nullptr;
    timeEndPeriod(1);
}

unsigned RealtimeScheduling::ThreadCount() {
    std::lock_guard<std::mutex> guard(State().m_Lock);
    return State().m_Threads;
}

bool RealtimeScheduling::SchedulerLoaded() {
    std::lock_guard<std::mutex> guard(State().m_Lock);
    return State().m_Avrt != nullptr;
}

}  // namespace sorrel
