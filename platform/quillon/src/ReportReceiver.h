#pragma once
// The tests' receiver of the library's reports, as the panel's engine receives them.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Binding/CriticalSectionLock.h"
#include "Variant/Variant.h"

constexpr DWORD kPatience = 60000;  // ms; only reached when something is broken

// The receiving side of the panel's engine: reports are taken under the engine's
// critical section and kept, with the thread they came on.
class Receiver {
public:
    struct Received {
        int32_t m_Id;
        Variant m_Value;
        DWORD m_Thread;
    };

    Receiver() {
        InitializeCriticalSection(&m_Section);
        InitializeCriticalSection(&m_HookSection);
        InitializeConditionVariable(&m_Arrived);
    }
    ~Receiver() {
        DeleteCriticalSection(&m_HookSection);
        DeleteCriticalSection(&m_Section);
    }

    static void __cdecl Callback(void* context, int32_t, int32_t id, Variant* value) {
        static_cast<Receiver*>(context)->Receive(id, *value);
    }

    // Runs before a report is taken, outside the section (on the report's thread).
    void SetBefore(std::function<void(int32_t)> before) {
        CriticalSectionLock lock(m_HookSection);
        m_Before = std::move(before);
    }

    bool WaitFor(int32_t id, Variant* value = nullptr, DWORD* thread = nullptr) {
        return WaitForValue(id, nullptr, value, thread);
    }

    // Waits for a report of the parameter whose value passes `accept` (any: null).
    bool WaitForValue(int32_t id, std::function<bool(const Variant&)> accept, Variant* value = nullptr,
                      DWORD* thread = nullptr) {
        CriticalSectionLock lock(m_Section);
        for (;;) {
            for (const Received& r : m_Received) {
                if (r.m_Id == id && (!accept || accept(r.m_Value))) {
                    if (value)
                        *value = r.m_Value;
                    if (thread)
                        *thread = r.m_Thread;
                    return true;
                }
            }
            if (!SleepConditionVariableCS(&m_Arrived, &m_Section, kPatience))
                return false;
        }
    }

    std::vector<int32_t> Ids() {
        CriticalSectionLock lock(m_Section);
        std::vector<int32_t> ids;
        for (const Received& r : m_Received)
            ids.push_back(r.m_Id);
        return ids;
    }

    void Forget() {
        CriticalSectionLock lock(m_Section);
        m_Received.clear();
    }

    CRITICAL_SECTION m_Section;

private:
    void Receive(int32_t id, const Variant& value) {
        std::function<void(int32_t)> before;
        {
            CriticalSectionLock lock(m_HookSection);
            before = m_Before;
        }
        if (before)
            before(id);
        CriticalSectionLock lock(m_Section);
        m_Received.push_back({id, value, GetCurrentThreadId()});
        WakeAllConditionVariable(&m_Arrived);
    }

    CRITICAL_SECTION m_HookSection;
    std::function<void(int32_t)> m_Before;
    CONDITION_VARIABLE m_Arrived;
    std::vector<Received> m_Received;
};
