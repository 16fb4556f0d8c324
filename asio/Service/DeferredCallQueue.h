#pragma once
// Calls run later on a worker thread, so that a host's real-time or window
// thread does not wait for the device-parameter library. Fed through a
// lock-free list of a fixed number of entries; when none is free, the call
// runs at once on the caller's thread rather than being lost. Of several calls
// pending at one wake-up the newest runs first. The worker holds its owner until
// its last call, so an owner that stops waiting for it frees nothing under it.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "Service/ThreadOwner.h"

namespace sorrel {

typedef intptr_t (*DeferredFunction)(void* context, intptr_t argument1, intptr_t argument2, intptr_t argument3);

class DeferredCallQueue {
public:
    static constexpr intptr_t kNotRunning = 22;

    explicit DeferredCallQueue(uint32_t capacity);
    // Once no worker runs, or once it has made its last call (its owner's hold).
    ~DeferredCallQueue();
    DeferredCallQueue(const DeferredCallQueue&) = delete;
    DeferredCallQueue& operator=(const DeferredCallQueue&) = delete;

    // Lists, entries, wake event and worker; false (everything undone) when the
    // lists, the event or the thread cannot be made. The worker holds `owner`,
    // if any, while it runs.
    bool Start(IThreadOwner* owner = nullptr);
    // 0 when queued; the call's own result when it ran at once; kNotRunning
    // (and nothing done) without a worker.
    intptr_t Enqueue(DeferredFunction function, void* context, intptr_t argument);
    // Ends the worker (waiting at most 500 ms) and frees everything. False when
    // the worker did not end (at once on the worker itself): then what it uses
    // is kept, the worker ends by itself, and a later Stop tries again.
    bool Stop();
    bool IsRunning() const { return m_Worker != nullptr; }

private:
    struct alignas(16) Entry {
        SLIST_ENTRY m_Link;
        DeferredFunction m_Function;  // null while free
        void* m_Context;
        intptr_t m_Arguments[3];
        unsigned char m_Pad[64 - sizeof(SLIST_ENTRY) - 5 * sizeof(void*)];
    };
    static_assert(sizeof(Entry) == 64 && alignof(Entry) == 16, "entry layout");

    static DWORD WINAPI Worker(void* self);
    void Work();
    void FreeLists();
    void Release();
    bool OnWorker() const { return m_Worker != nullptr && GetCurrentThreadId() == m_WorkerId; }

    uint32_t m_Capacity;
    PSLIST_HEADER m_Free;
    PSLIST_HEADER m_Pending;
    HANDLE m_Worker;
    DWORD m_WorkerId;
    IThreadOwner* m_Owner;
    HANDLE m_Wake;
    std::atomic<bool> m_Stop;  // set by Stop on another thread
};

}  // namespace sorrel
