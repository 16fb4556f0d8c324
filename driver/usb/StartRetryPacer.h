// Paces the retries of stream starts that fail at once, as every start does
// while a device in trouble rejects each transfer yet stays enumerated. A few
// retries go at once, so that a passing failure (a late schedule under load)
// recovers without delay; then at most ten attempts in any second, and three
// once the failures have gone on for two seconds. Times are interrupt time,
// in 100-ns units. The USB engine holds its mutex around every call.
#pragma once

#include <wdm.h>

class StartRetryPacer final {
public:
    // A start attempt that began at `began` failed at once.
    void Failed(LONGLONG began);
    // A start succeeded, or no start is wanted any more: the next failure
    // begins a new series.
    void Reset() { m_Failures = 0; }
    bool Failing() const { return m_Failures != 0; }
    // How long the next attempt waits from `now`; 0 when it may go at once.
    LONGLONG Delay(LONGLONG now) const;

private:
    static constexpr ULONG kQuickRetries = 3;
    static constexpr ULONG kAttemptsPerSecond = 10;
    static constexpr ULONG kLaterAttemptsPerSecond = 3;

    // The earliest time for an attempt that keeps every second to `perSecond`
    // of the attempts made since `since`.
    LONGLONG EarliestAttempt(ULONG perSecond, LONGLONG since) const;
    // The failed attempt `back` places before the latest one.
    LONGLONG Attempt(ULONG back) const { return m_Attempts[(m_Failures - 1 - back) % kAttemptsPerSecond]; }

    ULONG m_Failures = 0;
    LONGLONG m_FirstFailure = 0;
    LONGLONG m_Attempts[kAttemptsPerSecond] = {};  // the latest failures' times, by their number
};
