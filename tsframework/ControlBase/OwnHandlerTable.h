#pragma once
// A control class that keeps a handler table of its own lets that table see a
// notification before its base class does, and drops a registration from it
// before its base class does. Base names the class whose routing comes next.
#include "ControlBase/Control.h"

namespace TS {

// The table's handler result when one returned non-zero, else Base's routing. The
// table is asked only when it exists and `ready` holds (classes differ on whether
// their handlers wait for the end of initialisation).
template <class Base, class Self, class T>
int ReceiveThroughOwnTable(Self& self, const RCPtr<LNotificationHandler<T>>& table, bool ready,
                           const RCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification) {
    if (table && ready) {
        const int result = table->Dispatch(sender, notification);
        if (result != 0)
            return result;
    }
    return self.Base::ReceiveNotification(sender, notification);
}

template <class Base, class Self, class T>
int UnregisterFromOwnTable(Self& self, const RCPtr<LNotificationHandler<T>>& table,
                           const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    if (table)
        table->RemoveHandler(distributor, name);
    return self.Base::Unregister(distributor, name);
}

}  // namespace TS
