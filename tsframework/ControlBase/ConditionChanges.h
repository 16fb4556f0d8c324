#pragma once
// What handlers of condition changes share: the application clock and the bits
// that came on or went off between a notification's previous and new conditions.
#include <cmath>
#include <cstdint>

#include "ControlBase/Control.h"
#include "ControlBase/ControlServices.h"

namespace TS {

// Seconds on the application clock; 0 when no application runs.
inline double Now() {
    IControlServices* services = GetControlServices();
    return services != nullptr ? services->GetElapsedSeconds() : 0.0;
}

// The same clock in whole milliseconds, wrapping as a 32-bit tick count does.
inline uint32_t NowMilliseconds() {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(Now() * 1000.0)));
}

inline bool CameOn(const LConditionsParam& conditions, uint32_t bit) {
    return (conditions.m_NewConditions & bit) != 0 && (conditions.m_PreviousConditions & bit) == 0;
}

inline bool WentOff(const LConditionsParam& conditions, uint32_t bit) {
    return (conditions.m_NewConditions & bit) == 0 && (conditions.m_PreviousConditions & bit) != 0;
}

// The conditions a notification carries, or null when it carries none.
inline const LConditionsParam* ConditionsOf(const ConstRCPtr<LNotification>& notification) {
    return notification ? dynamic_cast<const LConditionsParam*>(notification->GetPayload().Get()) : nullptr;
}

}  // namespace TS
