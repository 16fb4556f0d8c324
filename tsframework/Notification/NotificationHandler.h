#pragma once
// Per-class handler tables: one table per class level maps a (sender, name) pair to a
// member function of the owning class. A level's Receive asks its own table first and
// passes what it did not handle (a handler result of 0, or no entry) to the level
// below, so the most derived level sees a notification first. User-interface thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Exceptions/Exception.h"
#include "Notification/Notification.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationName.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "ObjectBase/TypeName.h"

namespace TS {

// The key of a table entry: sender (not counted; null for notifications handed to the
// owner directly) and interned name.
class Receivable {
public:
    Receivable(const LNotificationDistributor* sender, const wchar_t* name) : m_Sender(sender), m_Name(name) {}
    virtual ~Receivable() = default;

    bool operator<(const Receivable& other) const {
        if (m_Sender != other.m_Sender)
            return std::less<const LNotificationDistributor*>()(m_Sender, other.m_Sender);
        return std::less<const wchar_t*>()(m_Name, other.m_Name);
    }

    const LNotificationDistributor* m_Sender;
    const wchar_t* m_Name;
};

template <class T>
class LNotificationHandler : public virtual LRefCountedObject {
public:
    using Handler = int (T::*)(const RCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);

    // The owner holds its table; the table's pointer back to it is not counted.
    static RCPtr<LNotificationHandler> Create(T* owner) {
        return RCPtr<LNotificationHandler>(new LNotificationHandler(owner));
    }

    T* GetOwner() const { return m_Owner; }

    // Registers the owner on the sender for the name and adds the entry; an entry
    // that exists already keeps its handler (the registration takes the new flags).
    // 0, E_INVALIDARG for a null sender, E_FAIL when the name does not intern.
    int AddHandler(Handler handler, const RCPtr<LNotificationDistributor>& sender, const wchar_t* name,
                   uint32_t flags) {
        if (!sender)
            return E_INVALIDARG;
        const wchar_t* interned = m_Owner->RegisterNotification(sender, name, flags);
        if (!interned)
            return E_FAIL;
        m_Entries.emplace(Receivable(sender.Get(), interned), handler);
        return 0;
    }

    // An entry for notifications handed to the owner with a null sender; registers
    // nowhere. 0, or E_FAIL when the name does not intern.
    int AddDirectHandler(Handler handler, const wchar_t* name) {
        const wchar_t* interned = InternNotificationName(name);
        if (!interned)
            return E_FAIL;
        m_Entries.emplace(Receivable(nullptr, interned), handler);
        return 0;
    }

    // Erases the entry without unregistering: the owner's Unregister calls this
    // first and then its base class's.
    bool RemoveHandler(const RCPtr<LNotificationDistributor>& sender, const wchar_t* name) {
        const wchar_t* interned = InternNotificationName(name);
        return interned && m_Entries.erase(Receivable(sender.Get(), interned)) > 0;
    }

    // The handler's result, or 0 when the table has no entry for the pair.
    int Dispatch(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) const {
        if (!notification)
            return 0;
        auto entry = m_Entries.find(Receivable(sender.Get(), notification->GetName()));
        if (entry == m_Entries.end())
            return 0;
        return (m_Owner->*(entry->second))(sender, notification);
    }

    // Copies the entry's handler out and returns the registration's flags through
    // the sender: 0, or E_FAIL when there is no entry or registration, E_INVALIDARG
    // for a null sender.
    int DetachHandler(const RCPtr<LNotificationDistributor>& sender, const wchar_t* name, Handler& handler,
                      uint32_t& flags) const {
        if (!sender)
            return E_INVALIDARG;
        const wchar_t* interned = InternNotificationName(name);
        auto entry = interned ? m_Entries.find(Receivable(sender.Get(), interned)) : m_Entries.end();
        if (entry == m_Entries.end())
            return E_FAIL;
        handler = entry->second;
        return sender->GetClientFlags(m_Owner, interned, flags);
    }

    uint32_t GetCount() const { return static_cast<uint32_t>(m_Entries.size()); }

protected:
    ~LNotificationHandler() override { m_Entries.clear(); }

private:
    explicit LNotificationHandler(T* owner) : m_Owner(owner) {}

    T* m_Owner;
    std::map<Receivable, Handler> m_Entries;
};

// "Failed Result : TSRESULT = ... : <function> : Notification\NotificationHandler : Line <line>".
std::string NotificationHandlerFailureText(TSRESULT code, const std::string& function, int line);
// Failures while a scope unwinds are traced, not thrown.
void TraceNotificationHandlerFailure(const std::string& text);

// Takes one entry out of a table and its registration out of the distributor for the
// scope, so that a control can change its own value without its handler reacting,
// and puts both back when the scope ends.
template <class T>
class CAutoNotificationDisabler {
public:
    using Handler = typename LNotificationHandler<T>::Handler;

    CAutoNotificationDisabler(const RCPtr<LNotificationHandler<T>>& table,
                              const RCPtr<LNotificationDistributor>& sender, const wchar_t* name)
        : m_Table(table), m_Sender(sender), m_Name(InternNotificationName(name)), m_Handler(nullptr), m_Flags(0) {
        TSRESULT result = m_Table->DetachHandler(m_Sender, m_Name, m_Handler, m_Flags);
        if (result < 0)
            throw FailedResultException(NotificationHandlerFailureText(result, Function(false), 249));
        const int unregistered = m_Table->GetOwner()->UnregisterNotification(m_Sender, m_Name);
        result = m_Table->RemoveHandler(m_Sender, m_Name) ? unregistered : E_FAIL;
        if (result < 0)
            throw FailedResultException(NotificationHandlerFailureText(result, Function(false), 250));
    }

    ~CAutoNotificationDisabler() {
        const int result = m_Table->AddHandler(m_Handler, m_Sender, m_Name, m_Flags);
        if (result < 0)
            TraceNotificationHandlerFailure(NotificationHandlerFailureText(result, Function(true), 255));
    }

    CAutoNotificationDisabler(const CAutoNotificationDisabler&) = delete;
    CAutoNotificationDisabler& operator=(const CAutoNotificationDisabler&) = delete;

private:
    static std::string Function(bool destructor) {
        return "TS::CAutoNotificationDisabler<" + TypeName<T>() + ">::" + (destructor ? "~" : "") +
               "CAutoNotificationDisabler";
    }

    RCPtr<LNotificationHandler<T>> m_Table;
    RCPtr<LNotificationDistributor> m_Sender;
    const wchar_t* m_Name;
    Handler m_Handler;
    uint32_t m_Flags;
};

}  // namespace TS
