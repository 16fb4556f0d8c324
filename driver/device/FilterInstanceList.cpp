/*
 * Keeps a spin-lock-guarded singly linked list of filter pointers in nonpaged pool. Add pushes at
 * the head, and Remove unlinks the first match. The destructor frees whatever is left without
 * taking the lock.
 */
#include "device/FilterInstanceList.h"

#include "core/PoolTags.h"

FilterInstanceList::FilterInstanceList() {
    KeInitializeSpinLock(&m_Lock);
}

FilterInstanceList::~FilterInstanceList() {
    while (m_Head != nullptr) {
        Node* node = m_Head;
        m_Head = node->Next;
        ExFreePoolWithTag(node, kObjectPoolTag);
    }
}

// Allocation happens before the lock is taken; duplicates are not checked.
NTSTATUS FilterInstanceList::Add(PKSFILTER filter) {
    auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Node), kObjectPoolTag));
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->Filter = filter;
    QueuedSpinLockGuard guard(&m_Lock);
    node->Next = m_Head;
    m_Head = node;
    return STATUS_SUCCESS;
}

void FilterInstanceList::Remove(PKSFILTER filter) {
    Node* found = nullptr;
    {
        QueuedSpinLockGuard guard(&m_Lock);
        for (Node** link = &m_Head; *link != nullptr; link = &(*link)->Next) {
            // Only the most recently added match is removed, and its node is freed after the lock
            // is released.
            if ((*link)->Filter == filter) {
                found = *link;
                *link = found->Next;
                break;
            }
        }
    }
    if (found != nullptr) {
        ExFreePoolWithTag(found, kObjectPoolTag);
    }
}
