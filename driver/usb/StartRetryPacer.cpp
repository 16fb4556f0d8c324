#include "usb/StartRetryPacer.h"

#include <algorithm>

namespace {

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kSlowerAfter = 2 * kSecond;  // of failures in a row

}  // namespace

void StartRetryPacer::Failed(LONGLONG began) {
    if (m_Failures == 0) {
        m_FirstFailure = began;
    }
    m_Attempts[m_Failures % kAttemptsPerSecond] = began;
    ++m_Failures;
}

LONGLONG StartRetryPacer::Delay(LONGLONG now) const {
    if (m_Failures <= kQuickRetries) {
        return 0;
    }
    LONGLONG next = EarliestAttempt(kAttemptsPerSecond, m_FirstFailure);
    const LONGLONG slower = m_FirstFailure + kSlowerAfter;
    if (next >= slower) {
        // Seconds that begin once the failures have gone on that long hold
        // fewer attempts; the ones made before count only at the faster pace.
        next = std::max(next, EarliestAttempt(kLaterAttemptsPerSecond, slower));
    }
    return std::max<LONGLONG>(next - now, 0);
}

// Spread evenly at the pace, and at least a second after the perSecond-th
// latest attempt made since `since`: a second holding the next attempt then
// holds at most perSecond - 1 others of them.
LONGLONG StartRetryPacer::EarliestAttempt(ULONG perSecond, LONGLONG since) const {
    LONGLONG next = Attempt(0) + kSecond / perSecond;
    if (m_Failures >= perSecond && Attempt(perSecond - 1) >= since) {
        next = std::max(next, Attempt(perSecond - 1) + kSecond);
    }
    return next;
}
