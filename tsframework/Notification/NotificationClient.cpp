/*
 * Tracks a client's registrations. Each new registration a distributor accepts adds one held
 * reference and one count, and each distributor is listed once while the client is registered
 * there. Unregistering gives both back. The last outside release unregisters everything, so the
 * registrations' references stop keeping the client alive.
 */
#include "Notification/NotificationClient.h"

#include "Notification/NotificationChecks.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationName.h"

namespace TS {

LNotificationReceiver::LNotificationReceiver() {
    CountNotificationObject(NotificationObjectKind::Receiver, 1);
}

LNotificationReceiver::~LNotificationReceiver() {
    CountNotificationObject(NotificationObjectKind::Receiver, -1);
}

LNotificationClient::LNotificationClient() : m_RegistrationCount(0) {}

LNotificationClient::~LNotificationClient() = default;

int LNotificationClient::Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    return 0;
}

int LNotificationClient::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterNotification(distributor, name);
}

const wchar_t* LNotificationClient::RegisterNotification(const RCPtr<LNotificationDistributor>& distributor,
                                                         const wchar_t* name, uint32_t flags) {
    if (!distributor)
        return nullptr;
    const wchar_t* interned = InternNotificationName(name);
    if (!interned)
        return nullptr;
    // Keeps the client counted during the call and gives the distributor a counted pointer to
    // store.
    RCPtr<LNotificationClient> self(this);
    const int result = distributor->Register(self, interned, flags);
    if (result >= 0) {
        // 0 means a new registration. 1 means an existing one whose flags changed or stayed, and
        // then neither the held count nor the registration count moves.
        if (result == 0) {
            AddHeldReferences(1);
            ++m_RegistrationCount;
        }
        if (m_Distributors.IndexOf(distributor.Get()) < 0)
            m_Distributors.Append(distributor.Get());
    }
    return interned;
}

int LNotificationClient::UnregisterNotification(const RCPtr<LNotificationDistributor>& distributor,
                                                const wchar_t* name) {
    // Checked before the arguments, so a client with no registration answers 1 even to null
    // arguments.
    if (m_RegistrationCount == 0)
        return 1;
    if (!distributor || !name)
        return E_INVALIDARG;
    RCPtr<LNotificationClient> self(this);
    const int result = distributor->Unregister(self, name);
    if (result == 0) {
        AddHeldReferences(-1);
        --m_RegistrationCount;
        // The distributor stays listed while the client is still registered there under another
        // name.
        if (!distributor->HasClient(this)) {
            const int32_t index = m_Distributors.IndexOf(distributor.Get());
            if (index >= 0)
                m_Distributors.RemoveRange(static_cast<uint32_t>(index), 1);
        }
    }
    return result;
}

int LNotificationClient::UnregisterAllNotifications() {
    if (m_RegistrationCount < 1)
        return 0;
    // The registrations' references stop counting as held at once, so that their
    // releases below do not find this client externally unreferenced.
    AddHeldReferences(-m_RegistrationCount);
    RCPtr<LNotificationClient> self(this);
    int removed = 0;
    // Works from the last distributor down. Each one leaves the list after it has removed every
    // registration of this client.
    for (uint32_t i = m_Distributors.GetCount(); i-- > 0;) {
        if (i >= m_Distributors.GetCount())
            continue;  // a release below removed more than one entry
        RCPtr<LNotificationDistributor> distributor(*m_Distributors.GetAt(i));
        // The distributor removes the registrations without calling back into
        // UnregisterNotification, so the held count is lowered only once, above.
        const int count = distributor->UnregisterClientFromAll(self);
        const int32_t at = m_Distributors.IndexOf(distributor.Get());
        if (at >= 0)
            m_Distributors.RemoveRange(static_cast<uint32_t>(at), 1);
        if (count > 0)
            removed += count;
    }
    m_RegistrationCount = 0;
    return removed;
}

TSRESULT LNotificationClient::OnLastExternalRelease() {
    UnregisterAllNotifications();
    // S_OK only when no held reference remains and the releasing reference is the last one, so the
    // client may be destroyed.
    return (GetHeldCount() == 0 && GetRefCount() == 1) ? S_OK : E_FAIL;
}

}  // namespace TS
