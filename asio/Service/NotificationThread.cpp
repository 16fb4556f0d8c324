/*
 * Runs a one-shot thread that waits once on an auto-reset event and then calls its handler, unless
 * a stop woke it. MakeEvent must come before Start. Start holds the owner before the thread is
 * created, and releasing the owner is the thread's final act. Stop sets the stopping flag, signals
 * the event and waits for a bounded time. The event and handle are closed only once no thread
 * runs.
 */
#include "Service/NotificationThread.h"

#include "Service/ModuleThread.h"

namespace sorrel {

NotificationThread::NotificationThread()
    : m_Event(nullptr), m_Thread(nullptr), m_ThreadId(0), m_Handler(nullptr), m_Owner(nullptr), m_Stopping(false) {}

NotificationThread::~NotificationThread() {
    if (m_Thread != nullptr) {
        CloseHandle(m_Thread);
    }
    if (m_Event != nullptr) {
        CloseHandle(m_Event);
    }
}

bool NotificationThread::MakeEvent() {
    if (m_Event == nullptr) {
        m_Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    return m_Event != nullptr;
}

bool NotificationThread::Start(IDeviceEventHandler& handler, IThreadOwner* owner) {
    // Start needs the event from MakeEvent and no running thread, so a second Start fails until a
    // Stop has succeeded.
    if (m_Event == nullptr || m_Thread != nullptr) {
        return false;
    }
    m_Handler = &handler;
    m_Owner = owner;
    m_Stopping = false;
    if (owner != nullptr) {
        owner->HoldForThread();
    }
    m_Thread = StartModuleThread(&NotificationThread::Main, this, &m_ThreadId);
    if (m_Thread == nullptr && owner != nullptr) {
        owner->ReleaseFromThread();
    }
    return m_Thread != nullptr;
}

bool NotificationThread::Stop(DWORD waitMs) {
    // The flag is set before the event is signalled, so the woken thread sees it and skips the
    // handler.
    m_Stopping = true;
    if (m_Thread != nullptr) {
        if (OnThisThread()) {
            return false;
        }
        SetEvent(m_Event);
        if (WaitForSingleObject(m_Thread, waitMs) != WAIT_OBJECT_0) {
            return false;
        }
        CloseHandle(m_Thread);
        m_Thread = nullptr;
        m_ThreadId = 0;
    }
    if (m_Event != nullptr) {
        CloseHandle(m_Event);
        m_Event = nullptr;
    }
    return true;
}

DWORD WINAPI NotificationThread::Main(void* self) {
    auto* thread = static_cast<NotificationThread*>(self);
    WaitForSingleObject(thread->m_Event, INFINITE);
    if (!thread->m_Stopping) {
        thread->m_Handler->OnDeviceEvent();
    }
    // Last: the owner, and this object with it, may go now.
    if (IThreadOwner* owner = thread->m_Owner) {
        owner->ReleaseFromThread();
    }
    return 0;
}

}  // namespace sorrel
