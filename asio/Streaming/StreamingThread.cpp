/*
 * Runs one stream's real-time thread over two auto-reset events, one per buffer half. Start stores
 * the handler and owner, resets the expected half to 1, holds the owner, creates the thread and
 * polls until Run reports ready. Run enters real-time scheduling and hands each signalled half to
 * the handler. On exit it leaves scheduling and, as its last act, releases the owner. Stop sets
 * the exit flag, signals both events and waits for a bounded time. It closes the events and handle
 * only once the thread has ended.
 */
#include "Streaming/StreamingThread.h"

#include "Service/ModuleThread.h"
#include "Streaming/RealtimeScheduling.h"

namespace sorrel {

StreamingThread::StreamingThread()
    : m_Events(),
      m_Thread(nullptr),
      m_ThreadId(0),
      m_Handler(nullptr),
      m_Owner(nullptr),
      m_Exit(false),
      m_Ready(false),
      m_Expected(1) {}

StreamingThread::~StreamingThread() {
    if (m_Thread != nullptr) {
        CloseHandle(m_Thread);
    }
    CloseEvents();
}

bool StreamingThread::CreateEvents() {
    CloseEvents();
    m_Events[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_Events[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!HasEvents()) {
        CloseEvents();
        return false;
    }
    return true;
}

void StreamingThread::CloseEvents() {
    for (HANDLE& event : m_Events) {
        if (event != nullptr) {
            CloseHandle(event);
        }
        event = nullptr;
    }
}

bool StreamingThread::Start(IHalfHandler& handler, DWORD readyMs, IThreadOwner* owner) {
    // The events must come from CreateEvents first, and each object runs at most one thread.
    if (m_Thread != nullptr || !HasEvents()) {
        return false;
    }
    m_Handler = &handler;
    m_Owner = owner;
    m_Exit = false;
    m_Ready = false;
    m_Expected = 1;
    if (owner != nullptr) {
        owner->HoldForThread();
    }
    m_Thread = StartModuleThread(&StreamingThread::Main, this, &m_ThreadId);
    if (m_Thread == nullptr) {
        if (owner != nullptr) {
            owner->ReleaseFromThread();
        }
        return false;
    }
    // The ready wait polls the thread handle in 1 ms steps. With readyMs of 50 it gives up after
    // 50 ms, and if the Stop it then calls cannot end the thread, the thread keeps running.
    const ULONGLONG deadline = GetTickCount64() + readyMs;
    while (!m_Ready) {
        // A thread that ended before it was ready never will be.
        if (WaitForSingleObject(m_Thread, 1) == WAIT_OBJECT_0 || GetTickCount64() >= deadline) {
            Stop(readyMs);
            return false;
        }
    }
    return true;
}

bool StreamingThread::Stop(DWORD waitMs) {
    // The flag is set before the events, so the woken thread breaks out instead of handling a
    // half.
    m_Exit = true;
    if (m_Thread == nullptr) {
        CloseEvents();
        return true;
    }
    if (OnThisThread()) {
        return false;  // a host stopping from its own callback: the thread ends when it returns
    }
    for (HANDLE event : m_Events) {
        if (event != nullptr) {
            SetEvent(event);
        }
    }
    if (WaitForSingleObject(m_Thread, waitMs) != WAIT_OBJECT_0) {
        return false;
    }
    CloseHandle(m_Thread);
    m_Thread = nullptr;
    m_ThreadId = 0;
    CloseEvents();
    return true;
}

DWORD WINAPI StreamingThread::Main(void* self) {
    static_cast<StreamingThread*>(self)->Run();
    return 0;
}

void StreamingThread::Run() {
    RealtimeScheduling::Enter();
    m_Handler->OnThreadReady();
    m_Ready = true;
    while (!m_Exit) {
        const DWORD woken = WaitForMultipleObjects(2, m_Events, FALSE, INFINITE);
        if (m_Exit) {
            break;
        }
        if (!m_Handler->IsStreamRunning()) {
            continue;
        }
        const uint32_t expected = m_Expected;
        // A failed wait is taken as the expected half.
        uint32_t half = woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1 ? woken - WAIT_OBJECT_0 : expected;
        // Example with 1 expected and both events set: the wait reports 0, the lowest signalled
        // index. The zero-timeout wait then takes event 1, event 0 is set again, half 1 is
        // handled, and 0 is expected next.
        if (half != expected && WaitForSingleObject(m_Events[expected], 0) == WAIT_OBJECT_0) {
            // Both pending: the expected one first, the other on the next pass.
            SetEvent(m_Events[half]);
            half = expected;
        }
        m_Expected = 1 - half;
        m_Handler->OnHalfSignalled(half);
    }
    RealtimeScheduling::Leave();
    // Last: the owner, and this object with it, may go now.
    if (IThreadOwner* owner = m_Owner) {
        owner->ReleaseFromThread();
    }
}

}  // namespace sorrel
