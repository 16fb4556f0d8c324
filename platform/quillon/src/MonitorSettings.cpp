/*
 * Holds one device's three monitor parameters: enable and control as booleans that read back, and
 * a gain per input channel that is stored but never read back. Set tells through *changed only of
 * changes to the readable two, so a gain write gives no change notice.
 */
#include "MonitorSettings.h"

#include <cstddef>
#include <cstring>

#include "ParamSource.h"
#include "ParamValues.h"

namespace quillon {

bool MonitorSettings::Owns(int32_t paramId) {
    return paramId == PARAM_ID_MONITOR_GAIN || paramId == PARAM_ID_MONITOR_ENABLE ||
           paramId == PARAM_ID_MONITOR_CONTROL;
}

// The gain falls to the default and gives kUnknownParam, although Owns accepts it.
int32_t MonitorSettings::Get(int32_t paramId, Variant& value) const {
    switch (paramId) {
        case PARAM_ID_MONITOR_ENABLE:
            SetBool(value, m_Enable);
            return kOk;
        case PARAM_ID_MONITOR_CONTROL:
            SetBool(value, m_Control);
            return kOk;
        default:
            return kUnknownParam;
    }
}

// Cleared first, so every early return leaves it false.
int32_t MonitorSettings::Set(int32_t paramId, const Variant& value, bool* changed) {
    *changed = false;
    if (!Owns(paramId))
        return kUnknownParam;
    if (value.GetType() == Variant::kEmpty)
        return kValueRefused;
    if (paramId == PARAM_ID_MONITOR_GAIN) {
        // {left dB, right dB, the channel's index within the device}; the data
        // belongs to the caller and is read no further than its size.
        size_t size = 0;
        const void* data = value.GetData(&size);
        MonitorGain gain = {};
        // The data must reach at least to the end of m_Channel; fields after it that a shorter
        // value lacks stay zero.
        if (!data || size < offsetof(MonitorGain, m_Channel) + sizeof gain.m_Channel)
            return kValueRefused;
        std::memcpy(&gain, data, size < sizeof gain ? size : sizeof gain);
        // Channels 0 to 3 only; others are refused without storing anything.
        if (gain.m_Channel < 0 || gain.m_Channel >= kInputChannels)
            return kValueRefused;
        m_Gains[gain.m_Channel] = gain;
        return kOk;
    }
    bool& state = paramId == PARAM_ID_MONITOR_ENABLE ? m_Enable : m_Control;
    // Setting the same value again succeeds but reports no change.
    const bool on = value.ToBool();
    *changed = on != state;
    state = on;
    return kOk;
}

}  // namespace quillon
