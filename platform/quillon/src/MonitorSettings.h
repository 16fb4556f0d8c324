#pragma once
// The monitor parameters the ASIO driver sends (-249 gain, -250 enable, -251
// control) for one device, kept by the library itself: the driver does no input
// monitoring. Not synchronised: its owner's lock covers it.
#include <cstdint>

#include "Binding/DeviceParams.h"
#include "Variant/Variant.h"

namespace quillon {

class MonitorSettings {
public:
    static constexpr int32_t kInputChannels = 4;

    static bool Owns(int32_t paramId);

    // Enable and control read back; the gain is only ever set.
    int32_t Get(int32_t paramId, Variant& value) const;
    // *changed tells whether a readable value changed.
    int32_t Set(int32_t paramId, const Variant& value, bool* changed);

private:
    bool m_Enable = false;
    bool m_Control = false;
    MonitorGain m_Gains[kInputChannels] = {};
};

}  // namespace quillon
