// The device as the driver's kernel-streaming filters see it. Filters are
// opened and closed by the class driver, which hands them only their KSDEVICE;
// the device's DeviceServices in its Context is also its FilterHost.
#pragma once

#include <ks.h>

#include "core/DeviceServices.h"

// The device keeps one list of open instances per filter kind.
enum class FilterKind { Control, Audio, Midi };

class FilterHost : public DeviceServices {
public:
    // Passive level, from a filter's Create and Close. Add answers
    // STATUS_INSUFFICIENT_RESOURCES when the list node cannot be allocated;
    // removing a filter that is not listed does nothing.
    virtual NTSTATUS AddFilterInstance(FilterKind kind, PKSFILTER filter) = 0;
    virtual void RemoveFilterInstance(FilterKind kind, PKSFILTER filter) = 0;
    // Open control-filter handles: a stopping device keeps the create items
    // of its factories while any is open.
    virtual void IncrementOpenInstances() = 0;
    virtual void DecrementOpenInstances() = 0;

protected:
    ~FilterHost() = default;
};

inline FilterHost* FilterHostOf(PKSDEVICE device) {
    return static_cast<FilterHost*>(DeviceServicesOf(device));
}
