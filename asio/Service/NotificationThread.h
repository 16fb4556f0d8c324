#pragma once
// A one-shot thread that waits for the event the kernel driver sets when a
// device stops or is pulled out, and then tells its handler once. Stopping it
// without a device event ends it without a call. The thread holds its owner
// until its last call, so a stop that cannot wait for it (on the thread itself,
// or with the handler stuck in a host) frees nothing under it.
#include <windows.h>

#include <atomic>

#include "Service/ThreadOwner.h"

namespace sorrel {

class IDeviceEventHandler {
public:
    virtual void OnDeviceEvent() = 0;  // on the notification thread

protected:
    ~IDeviceEventHandler() = default;
};

class NotificationThread {
public:
    NotificationThread();
    // Once no thread runs, or once it has made its last call (its owner's hold).
    ~NotificationThread();
    NotificationThread(const NotificationThread&) = delete;
    NotificationThread& operator=(const NotificationThread&) = delete;

    // The auto-reset event the devices are given; false on failure.
    bool MakeEvent();
    HANDLE Event() const { return m_Event; }
    bool Start(IDeviceEventHandler& handler, IThreadOwner* owner = nullptr);
    // Wakes the thread without a device event and waits at most `waitMs`. True
    // once no thread runs (event and handle closed); false while it still runs
    // (at once on the thread itself): it then ends by itself after its handler.
    bool Stop(DWORD waitMs);
    bool OnThisThread() const { return m_Thread != nullptr && GetCurrentThreadId() == m_ThreadId; }

private:
    static DWORD WINAPI Main(void* self);

    HANDLE m_Event;
    HANDLE m_Thread;
    DWORD m_ThreadId;
    IDeviceEventHandler* m_Handler;
    IThreadOwner* m_Owner;
    std::atomic<bool> m_Stopping;
};

}  // namespace sorrel
