/*
 * Start allocates two interlocked singly linked lists, fills the free one with up to m_Capacity
 * entries and launches the worker. Enqueue moves one entry from free to pending and signals the
 * wake event. Work drains pending on each wake and returns every entry it ran to the free list.
 * Worker releases the owner only after Work has returned. Stop, Release and FreeLists take
 * everything down in that order.
 */
#include "Service/DeferredCallQueue.h"

#include <malloc.h>

#include <initializer_list>
#include <new>

#include "Service/ModuleThread.h"

namespace sorrel {

DeferredCallQueue::DeferredCallQueue(uint32_t capacity)
    : m_Capacity(capacity),
      m_Free(nullptr),
      m_Pending(nullptr),
      m_Worker(nullptr),
      m_WorkerId(0),
      m_Owner(nullptr),
      m_Wake(nullptr),
      m_Stop(false) {}

DeferredCallQueue::~DeferredCallQueue() {
    // On the worker itself (its owner's last holder) it waits for nothing: the
    // worker touches nothing of the queue any more.
    if (!OnWorker()) {
        Stop();
    }
    // On the worker, Stop would only return false without waiting, so Release runs directly.
    Release();
}

bool DeferredCallQueue::Start(IThreadOwner* owner) {
    // A second Start while running changes nothing, not even the owner.
    if (m_Worker != nullptr) {
        return true;
    }
    // SLIST headers must be 16-byte aligned on 64-bit Windows, which plain malloc does not
    // promise.
    m_Free = static_cast<PSLIST_HEADER>(_aligned_malloc(sizeof(SLIST_HEADER), 16));
    m_Pending = static_cast<PSLIST_HEADER>(_aligned_malloc(sizeof(SLIST_HEADER), 16));
    if (m_Free == nullptr || m_Pending == nullptr) {
        // With no worker yet, Stop goes straight to Release, freeing whichever header was
        // allocated.
        Stop();
        return false;
    }
    InitializeSListHead(m_Free);
    InitializeSListHead(m_Pending);
    for (uint32_t i = 0; i < m_Capacity; ++i) {
        void* memory = _aligned_malloc(sizeof(Entry), alignof(Entry));
        if (memory != nullptr) {  // a missing entry only makes the list shorter
            InterlockedPushEntrySList(m_Free, &(new (memory) Entry())->m_Link);
        }
    }
    // Auto-reset: several Enqueue calls before the worker wakes produce one wake-up, and the inner
    // loop then drains them all.
    m_Wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_Stop = false;
    m_Owner = owner;
    if (m_Wake != nullptr && owner != nullptr) {
        // The hold is taken before the thread exists, so the worker's ReleaseFromThread at exit
        // always has a hold to match; it is undone below if no thread starts.
        owner->HoldForThread();
    }
    m_Worker = m_Wake != nullptr ? StartModuleThread(&DeferredCallQueue::Worker, this, &m_WorkerId) : nullptr;
    if (m_Worker == nullptr) {
        if (m_Wake != nullptr && owner != nullptr) {
            owner->ReleaseFromThread();
        }
        Stop();
        return false;
    }
    return true;
}

intptr_t DeferredCallQueue::Enqueue(DeferredFunction function, void* context, intptr_t argument) {
    if (m_Worker == nullptr) {
        return kNotRunning;
    }
    PSLIST_ENTRY link = InterlockedPopEntrySList(m_Free);
    if (link == nullptr) {
        return function(context, argument, 0, 0);
    }
    Entry* entry = reinterpret_cast<Entry*>(link);
    entry->m_Context = context;
    entry->m_Arguments[0] = argument;
    entry->m_Arguments[1] = 0;
    entry->m_Arguments[2] = 0;
    entry->m_Function = function;
    // The pending list is LIFO, which is why the newest call runs first.
    InterlockedPushEntrySList(m_Pending, &entry->m_Link);
    SetEvent(m_Wake);
    return 0;
}

// Closes the handles and frees the lists once the worker has ended or will
// touch nothing of the queue any more.
void DeferredCallQueue::Release() {
    if (m_Worker != nullptr) {
        CloseHandle(m_Worker);
        m_Worker = nullptr;
        m_WorkerId = 0;
    }
    if (m_Wake != nullptr) {
        CloseHandle(m_Wake);
        m_Wake = nullptr;
    }
    FreeLists();
}

bool DeferredCallQueue::Stop() {
    if (m_Worker != nullptr) {
        m_Stop = true;
        SetEvent(m_Wake);
        // Waiting for itself would never end, so on the worker Stop returns false at once; after a
        // timeout the handles and lists are kept for a later Stop.
        if (OnWorker() || WaitForSingleObject(m_Worker, 500) != WAIT_OBJECT_0) {
            return false;
        }
    }
    Release();
    return true;
}

void DeferredCallQueue::FreeLists() {
    for (PSLIST_HEADER* list : {&m_Free, &m_Pending}) {
        if (*list == nullptr) {
            continue;
        }
        // Entries still pending are freed here without their calls being made.
        while (PSLIST_ENTRY link = InterlockedPopEntrySList(*list)) {
            _aligned_free(reinterpret_cast<Entry*>(link));
        }
        _aligned_free(*list);
        *list = nullptr;
    }
}

DWORD WINAPI DeferredCallQueue::Worker(void* self) {
    auto* queue = static_cast<DeferredCallQueue*>(self);
    queue->Work();
    // Last: the owner, and the queue with it, may go now.
    if (IThreadOwner* owner = queue->m_Owner) {
        owner->ReleaseFromThread();
    }
    return 0;
}

void DeferredCallQueue::Work() {
    if (m_Wake == nullptr) {
        return;
    }
    while (!m_Stop) {
        WaitForSingleObject(m_Wake, INFINITE);
        for (;;) {
            // Stop wins over pending calls; whatever is left stays in the list until FreeLists.
            if (m_Stop) {
                return;
            }
            PSLIST_ENTRY link = InterlockedPopEntrySList(m_Pending);
            if (link == nullptr) {
                break;
            }
            Entry* entry = reinterpret_cast<Entry*>(link);
            if (entry->m_Function != nullptr) {
                entry->m_Function(entry->m_Context, entry->m_Arguments[0], entry->m_Arguments[1],
                                  entry->m_Arguments[2]);
            }
            // Cleared before the push so that a free entry never carries a stale function or
            // context.
            entry->m_Function = nullptr;
            entry->m_Context = nullptr;
            entry->m_Arguments[0] = entry->m_Arguments[1] = entry->m_Arguments[2] = 0;
            InterlockedPushEntrySList(m_Free, &entry->m_Link);
        }
    }
}

}  // namespace sorrel
