#pragma once
// Waiting in tests for what another thread does: on the thing itself, with a
// deadline generous enough for a loaded machine, failing only when it never
// happens. Nothing here measures how long anything took.
#include <windows.h>

#include <functional>
#include <utility>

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

// A function run on a thread of its own, as a host's other thread calls the
// driver; the destructor waits for it.
class OtherThread {
public:
    explicit OtherThread(std::function<void()> work)
        : m_Work(std::move(work)), m_Thread(CreateThread(nullptr, 0, &OtherThread::Main, this, 0, nullptr)) {}
    ~OtherThread() { Join(); }
    OtherThread(const OtherThread&) = delete;
    OtherThread& operator=(const OtherThread&) = delete;

    // True once the function has returned; false when it has not within `timeoutMs`.
    bool Join(DWORD timeoutMs = kGenerousMs) {
        if (m_Thread == nullptr) {
            return true;
        }
        if (WaitForSingleObject(m_Thread, timeoutMs) != WAIT_OBJECT_0) {
            return false;
        }
        CloseHandle(m_Thread);
        m_Thread = nullptr;
        return true;
    }

private:
    static DWORD WINAPI Main(void* self) {
        static_cast<OtherThread*>(self)->m_Work();
        return 0;
    }

    std::function<void()> m_Work;
    HANDLE m_Thread;
};

}  // namespace testing
}  // namespace sorrel
