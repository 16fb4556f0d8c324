#pragma once
// A first-in first-out ring of counted pointers that never refuses an element: when
// full it grows by one slot, its storage in steps of N slots. One slot always stays
// free. Every operation runs under the lock the ring is given, which may be shared by
// many rings; no element's last release happens under it (a stored slot was free and
// a dequeue hands the element to its taker).
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Exceptions/Exception.h"
#include "Notification/NotificationLock.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TypeName.h"
#include "Utilities/Storage/RCPtrArray.h"

namespace TS {

template <class T, uint32_t N>
class RCPtrQueue {
public:
    explicit RCPtrQueue(NotificationLock* lock) : m_Slots(N), m_Write(0), m_Read(0), m_Lock(lock) {}

    RCPtrQueue(const RCPtrQueue&) = delete;
    RCPtrQueue& operator=(const RCPtrQueue&) = delete;

    uint32_t GetCount() const {
        NotificationLockGuard hold(*m_Lock);
        return CountLocked();
    }

    uint32_t GetSlotCount() const {
        NotificationLockGuard hold(*m_Lock);
        return Slots().GetCount();
    }

    void Enqueue(const ConstRCPtr<T>& element) {
        NotificationLockGuard hold(*m_Lock);
        RCPtrArray<T, N, N>& slots = Slots();
        uint32_t size = slots.GetCount();
        if (CountLocked() == size - 1) {
            // Full: a free slot goes in at the read index, moving the oldest up by one.
            if (m_Write > m_Read)
                ++m_Write;
            if (slots.InsertDefault(m_Read, 1) < 0)
                throw ExceptionNoMsg<std::bad_alloc>();
            ++size;
            m_Read = (m_Read + 1) % size;
        }
        *slots.AsConst().GetAt(m_Write) = element;
        m_Write = (m_Write + 1) % size;
    }

    // The oldest element; throws when the ring is empty.
    ConstRCPtr<T> Dequeue() {
        ConstRCPtr<T> element = TryDequeue();
        if (!element)
            throw Exception<std::runtime_error>(
                ExceptionText("Runtime Error", {}, DequeueFunction().c_str(), "utilities\\Storage/RCPtrQueue", 106));
        return element;
    }

    // The oldest element, or null when the ring is empty.
    ConstRCPtr<T> TryDequeue() {
        ConstRCPtr<T> element;
        NotificationLockGuard hold(*m_Lock);
        if (CountLocked() == 0)
            return element;
        RCPtrArray<T, N, N>& slots = Slots();
        element.Swap(*slots.AsConst().GetAt(m_Read));
        m_Read = (m_Read + 1) % slots.GetCount();
        return element;
    }

private:
    RCPtrArray<T, N, N>& Slots() const {
        m_Lock->AssertHeld("a notification ring");
        return m_Slots;
    }

    uint32_t CountLocked() const {
        const uint32_t size = Slots().GetCount();
        return m_Write >= m_Read ? m_Write - m_Read : m_Write + size - m_Read;
    }

    // "TS::RCPtrQueue<class TS::LNotification,256>::Dequeue" as the platform's compiler spells it.
    static std::string DequeueFunction() {
        return "TS::RCPtrQueue<" + TypeName<T>() + "," + std::to_string(N) + ">::Dequeue";
    }

    mutable RCPtrArray<T, N, N> m_Slots;
    uint32_t m_Write;
    uint32_t m_Read;
    NotificationLock* m_Lock;
};

}  // namespace TS
