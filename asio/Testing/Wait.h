#pragma once
// Waiting in tests for what another thread does: on the thing itself, with a
// deadline generous enough for a loaded machine, failing only when it never
// happens. Nothing here measures how long anything took.
#include <windows.h>

namespace sorrel {
namespace testing {

constexpr DWORD kGenerousMs = 60000;

// Something that happens once, told from any thread.
class Signal {
public:
    Signal() : m_Event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(m_Event); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void Set() { SetEvent(m_Event); }
    bool IsSet() const { return WaitForSingleObject(m_Event, 0) == WAIT_OBJECT_0; }
    bool Wait(DWORD timeoutMs = kGenerousMs) const { return WaitForSingleObject(m_Event, timeoutMs) == WAIT_OBJECT_0; }

private:
    HANDLE m_Event;
};

}  // namespace testing
}  // namespace sorrel
