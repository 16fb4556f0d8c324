// One of the device's lists of open filter instances, under its own spin
// lock: the lists are walked at dispatch level (event generation from the
// stream manager) while filters open and close at passive level.
#pragma once

#include <ks.h>

#include "core/LockGuards.h"

class FilterInstanceList {
public:
    FilterInstanceList();
    // Frees the nodes of filters still listed.
    ~FilterInstanceList();
    FilterInstanceList(const FilterInstanceList&) = delete;
    FilterInstanceList& operator=(const FilterInstanceList&) = delete;

    // STATUS_INSUFFICIENT_RESOURCES when the node cannot be allocated.
    NTSTATUS Add(PKSFILTER filter);
    // A filter that is not listed is ignored.
    void Remove(PKSFILTER filter);

    // Any IRQL up to DISPATCH_LEVEL. Calls `test` for the listed filters,
    // newest first, under the lock until one answers true; true when one did.
    template <class Test>
    bool Any(Test test) {
        QueuedSpinLockGuard guard(&m_Lock);
        for (Node* node = m_Head; node != nullptr; node = node->Next) {
            if (test(node->Filter)) {
                return true;
            }
        }
        return false;
    }
    // Calls `visit` for every listed filter under the lock.
    template <class Visit>
    void ForEach(Visit visit) {
        Any([&visit](PKSFILTER filter) {
            visit(filter);
            return false;
        });
    }

    // For a caller that keeps the list unchanged meanwhile (it holds what
    // every Add and Remove of this list takes): visits without the spin lock,
    // so that `visit` may walk the list again.
    template <class Visit>
    void ForEachStable(Visit visit) {
        for (Node* node = m_Head; node != nullptr; node = node->Next) {
            visit(node->Filter);
        }
    }

private:
    struct Node {
        Node* Next;
        PKSFILTER Filter;
    };

    Node* m_Head = nullptr;
    KSPIN_LOCK m_Lock;
};
