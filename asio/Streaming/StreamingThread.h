#pragma once
// The real-time thread of one stream and the two buffer-switch events it waits
// on: the driver sets a half's event when it moves on to that half, and the
// thread hands the completed half to its owner. It keeps which half it expects
// next, so that both halves pending at one wake-up are still handled in turn.
//
// The owner creates the events, hands them to the driver, starts the thread and
// stops it; every wait for the thread is bounded. A thread that does not end (or
// is told to from its own callback) keeps its events and handle, and holds its
// owner until its last call, so that nothing is freed under it.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "Service/ThreadOwner.h"

namespace sorrel {

class IHalfHandler {
public:
    // On the thread, once, before it reports ready.
    virtual void OnThreadReady() = 0;
    // Whether the stream runs; a wake-up while it does not is ignored.
    virtual bool IsStreamRunning() const = 0;
    // The thread woke for `handled`, the half the driver has moved on to.
    virtual void OnHalfSignalled(uint32_t handled) = 0;

protected:
    ~IHalfHandler() = default;
};

class StreamingThread {
public:
    StreamingThread();
    // Once no thread runs, or once it has made its last call (its owner's hold).
    ~StreamingThread();
    StreamingThread(const StreamingThread&) = delete;
    StreamingThread& operator=(const StreamingThread&) = delete;

    // Two auto-reset, unsignalled, unnamed events; false (and none) on failure.
    bool CreateEvents();
    bool HasEvents() const { return m_Events[0] != nullptr && m_Events[1] != nullptr; }
    HANDLE Event(uint32_t half) const { return m_Events[half & 1]; }

    // Starts the thread and waits until it is ready, at most `readyMs`. False
    // when it could not be created, ended early or was not ready in time; the
    // thread is then told to end (see Stop). The thread holds `owner`, if any,
    // while it runs.
    bool Start(IHalfHandler& handler, DWORD readyMs, IThreadOwner* owner = nullptr);
    // Tells the thread to end, wakes it and waits at most `waitMs`. True once no
    // thread runs: events and handle are closed. False: the thread still runs
    // and keeps them; a later Stop tries again. On the thread itself (a host
    // stopping from its callback) it only tells it to end, after the callback.
    bool Stop(DWORD waitMs);
    bool HasThread() const { return m_Thread != nullptr; }
    bool OnThisThread() const { return m_Thread != nullptr && GetCurrentThreadId() == m_ThreadId; }

    // The half the thread expects next (1 after Start).
    uint32_t ExpectedHalf() const { return m_Expected.load(); }

private:
    static DWORD WINAPI Main(void* self);
    void Run();
    void CloseEvents();

    HANDLE m_Events[2];
    HANDLE m_Thread;
    DWORD m_ThreadId;
    IHalfHandler* m_Handler;
    IThreadOwner* m_Owner;
    std::atomic<bool> m_Exit;
    std::atomic<bool> m_Ready;
    std::atomic<uint32_t> m_Expected;
};

}  // namespace sorrel
