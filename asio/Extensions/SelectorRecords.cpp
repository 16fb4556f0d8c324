/*
 * Converts the monitor selectors' fixed-point gains to decibels per side, with pan splitting gain
 * by cosine and sine so the two sides' squared gains always sum to the total's square.
 */
#include "Extensions/SelectorRecords.h"

#include <cmath>

namespace sorrel {

void InputMonitorGains(long gain, long pan, double* leftDb, double* rightDb) {
    const double angle = static_cast<double>(pan) / 2147483647.0 * 1.5707963267948966;
    // 2^-29 scales gain 0x20000000 to 1.0.
    const double g = static_cast<double>(gain) * std::ldexp(1.0, -29);
    *leftDb = 20.0 * std::log10(std::cos(angle) * g);
    *rightDb = 20.0 * std::log10(std::sin(angle) * g);
}

double FixedGainDb(uint16_t gain) {
    return 20.0 * std::log10(static_cast<double>(gain) / 8192.0);
}

}  // namespace sorrel
