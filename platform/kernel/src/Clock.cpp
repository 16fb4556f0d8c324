// The virtual clock and its events: timer expiries and scheduled DPC-level
// actions, ordered by due time and then by the order they were set.
#include "MachineState.h"

#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>

namespace kernel::detail {
namespace {

constexpr LONGLONG kSystemTimeAtBoot = 133800000000000000LL;  // early 2025, in 100-ns since 1601
constexpr ULONG kDefaultIncrement = 156250;

struct Event {
    PKTIMER timer = nullptr;
    std::function<void()> action;
};

using EventKey = std::pair<LONGLONG, ULONGLONG>;  // due time, sequence

struct ClockState {
    LONGLONG now = 0;
    LONGLONG frequency = 10000000;
    ULONG increment = kDefaultIncrement;
    ULONG resolution = kDefaultIncrement;
    ULONG resolutionRequests = 0;
    ULONGLONG sequence = 0;
    std::map<EventKey, Event> events;
    std::unordered_map<PKTIMER, EventKey> timers;
    std::unordered_map<ULONGLONG, LONGLONG> scheduled;  // sequence -> due time
    // Threaded mode: virtual time follows the steady clock from these origins.
    bool realTime = false;
    std::chrono::steady_clock::time_point realOrigin;
    LONGLONG virtualOrigin = 0;
};

LONGLONG RealNow(const ClockState& clock) {
    auto elapsed = std::chrono::steady_clock::now() - clock.realOrigin;
    return clock.virtualOrigin + std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

// Every use of the clock goes through here, so in threaded mode every reader
// sees real time.
ClockState& Clock() {
    static auto* state = new ClockState;
    if (state->realTime) {
        LONGLONG real = RealNow(*state);
        if (real > state->now)
            state->now = real;
    }
    return *state;
}

void Unqueue(PKTIMER timer) {
    auto found = Clock().timers.find(timer);
    if (found == Clock().timers.end())
        return;
    Clock().events.erase(found->second);
    Clock().timers.erase(found);
    timer->Header.Inserted = FALSE;
}

void Enqueue(PKTIMER timer, LONGLONG due) {
    EventKey key{due, ++Clock().sequence};
    Clock().events[key].timer = timer;
    Clock().timers[timer] = key;
    timer->Header.Inserted = TRUE;
    timer->DueTime.QuadPart = ULONGLONG(due);
    NotifyChanged();
    WakeDpcThread();
}

}  // namespace

LONGLONG ToInterruptTime(LONGLONG dueTime) {
    if (dueTime < 0)
        return Clock().now - dueTime;
    return dueTime - kSystemTimeAtBoot;
}

void MoveClockTo(LONGLONG time) {
    Guard guard(MachineLock());
    if (Clock().realTime)
        return;
    if (time > Clock().now)
        Clock().now = time;
}

void SetRealTime(bool on) {
    Guard guard(MachineLock());
    ClockState& clock = Clock();
    clock.realTime = on;
    clock.realOrigin = std::chrono::steady_clock::now();
    clock.virtualOrigin = clock.now;
}

bool RealTime() {
    Guard guard(MachineLock());
    return Clock().realTime;
}

std::chrono::steady_clock::time_point RealTimeOf(LONGLONG time) {
    Guard guard(MachineLock());
    ClockState& clock = Clock();
    LONGLONG ahead = time - clock.virtualOrigin;
    return clock.realOrigin + std::chrono::nanoseconds(ahead * 100);
}

LONGLONG EarliestEvent() {
    Guard guard(MachineLock());
    return Clock().events.empty() ? -1 : Clock().events.begin()->first.first;
}

// Runs the earliest event if it is due at or before `limit`. A timer expiry
// signals the timer, re-arms a periodic one and queues its DPC; an action runs
// at DISPATCH_LEVEL. The DPC queue is drained by the caller.
bool RunNextEvent(LONGLONG limit) {
    std::function<void()> action;
    {
        Guard guard(MachineLock());
        ClockState& clock = Clock();
        if (clock.events.empty() || clock.events.begin()->first.first > limit)
            return false;
        auto first = clock.events.begin();
        LONGLONG due = first->first.first;
        ULONGLONG sequence = first->first.second;
        Event event = std::move(first->second);
        clock.events.erase(first);
        if (due > clock.now)
            clock.now = due;
        if (event.timer) {
            PKTIMER timer = event.timer;
            clock.timers.erase(timer);
            timer->Header.Inserted = FALSE;
            if (timer->Period > 0)
                Enqueue(timer, due + LONGLONG(timer->Period) * 10000);
            SignalTimerExpiry(timer);
            if (timer->Dpc) {
                LARGE_INTEGER systemTime;
                systemTime.QuadPart = kSystemTimeAtBoot + clock.now;
                KeInsertQueueDpc(timer->Dpc, reinterpret_cast<PVOID>(ULONG_PTR(systemTime.LowPart)),
                                 reinterpret_cast<PVOID>(ULONG_PTR(ULONG(systemTime.HighPart))));
            }
            return true;
        }
        clock.scheduled.erase(sequence);
        action = std::move(event.action);
    }
    AtDispatch level("a scheduled event");
    action();
    return true;
}

std::string ArmedTimersIn(const void* begin, size_t size) {
    for (const auto& entry : Clock().timers) {
        PKTIMER timer = entry.first;
        if (Inside(timer, begin, size))
            return "an armed timer";
        if (timer->Dpc && Inside(timer->Dpc, begin, size))
            return "the DPC of an armed timer";
        if (timer->Dpc && Inside(timer->Dpc->DeferredContext, begin, size))
            return "the DPC context of an armed timer";
    }
    return {};
}

void ResetClock() {
    Clock() = ClockState{};
}

void ReportClock(std::vector<std::string>& out) {
    if (!Clock().timers.empty())
        out.push_back(std::to_string(Clock().timers.size()) + " timer(s) still armed");
    if (!Clock().scheduled.empty()) {
        out.push_back(std::to_string(Clock().scheduled.size()) + " scheduled event(s) still pending");
    }
    if (Clock().resolutionRequests != 0)
        out.push_back("a timer resolution request was not cleared");
}

}  // namespace kernel::detail

using namespace kernel::detail;

// ---- timers ----------------------------------------------------------------------

void KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    Guard guard(MachineLock());
    if (Clock().timers.count(Timer))
        Fault(TIMER_OR_DPC_INVALID, "KeInitializeTimer on an armed timer");
    std::memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = Type == NotificationTimer ? 8 : 9;
    InitializeListHead(&Timer->Header.WaitListHead);
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    if (Period < 0)
        Fault(kernel::kFaultMisuse, "KeSetTimerEx with a negative period");
    Guard guard(MachineLock());
    BOOLEAN wasQueued = Clock().timers.count(Timer) ? TRUE : FALSE;
    Unqueue(Timer);
    Timer->Header.SignalState = 0;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    LONGLONG due = ToInterruptTime(DueTime.QuadPart);
    Enqueue(Timer, due < Clock().now ? Clock().now : due);
    return wasQueued;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    Guard guard(MachineLock());
    BOOLEAN wasQueued = Clock().timers.count(Timer) ? TRUE : FALSE;
    Unqueue(Timer);
    return wasQueued;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    return Timer->Header.SignalState != 0;
}

// ---- time ------------------------------------------------------------------------

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    Guard guard(MachineLock());
    if (PerformanceFrequency)
        PerformanceFrequency->QuadPart = Clock().frequency;
    LARGE_INTEGER counter;
    counter.QuadPart = LONGLONG(__int128(Clock().now) * Clock().frequency / 10000000);
    return counter;
}

ULONGLONG KeQueryInterruptTime() {
    return ULONGLONG(kernel::Now());
}
ULONGLONG KeQueryUnbiasedInterruptTime() {
    return ULONGLONG(kernel::Now());
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = kSystemTimeAtBoot + kernel::Now();
}

void KeQueryTickCount(PLARGE_INTEGER TickCount) {
    Guard guard(MachineLock());
    TickCount->QuadPart = Clock().now / Clock().increment;
}

ULONG KeQueryTimeIncrement() {
    Guard guard(MachineLock());
    return Clock().increment;
}

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) {
    Guard guard(MachineLock());
    ClockState& clock = Clock();
    if (SetResolution) {
        ++clock.resolutionRequests;
        ULONG wanted = DesiredTime < 5000 ? 5000 : DesiredTime;
        if (wanted < clock.resolution)
            clock.resolution = wanted;
    } else if (clock.resolutionRequests > 0 && --clock.resolutionRequests == 0) {
        clock.resolution = clock.increment;
    }
    return clock.resolution;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
    // The processor spins; nothing else runs on it meanwhile.
    if (RealTime()) {
        std::this_thread::sleep_for(std::chrono::microseconds(MicroSeconds));
        return;
    }
    Guard guard(MachineLock());
    Clock().now += LONGLONG(MicroSeconds) * 10;
}

namespace kernel {

LONGLONG Now() {
    Guard guard(MachineLock());
    return Clock().now;
}

void SetPerformanceFrequency(LONGLONG hz) {
    Guard guard(MachineLock());
    if (hz <= 0)
        Fault(kFaultMisuse, "performance frequency must be positive");
    Clock().frequency = hz;
}

void SetTimeIncrement(ULONG hundredNs) {
    Guard guard(MachineLock());
    if (hundredNs == 0)
        Fault(kFaultMisuse, "time increment must be positive");
    Clock().increment = hundredNs;
    Clock().resolution = hundredNs;
}

size_t ArmedTimers() {
    Guard guard(MachineLock());
    return Clock().timers.size();
}

EventId ScheduleAt(LONGLONG time, std::function<void()> action) {
    Guard guard(MachineLock());
    ClockState& clock = Clock();
    if (time < clock.now)
        time = clock.now;
    EventKey key{time, ++clock.sequence};
    clock.events[key].action = std::move(action);
    clock.scheduled[key.second] = time;
    NotifyChanged();
    WakeDpcThread();
    return key.second;
}

bool CancelScheduled(EventId id) {
    Guard guard(MachineLock());
    auto found = Clock().scheduled.find(id);
    if (found == Clock().scheduled.end())
        return false;
    Clock().events.erase(EventKey{found->second, id});
    Clock().scheduled.erase(found);
    return true;
}

LONGLONG NextEventTime() {
    return EarliestEvent();
}

void AdvanceTo(LONGLONG time) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel::Advance");
    if (RealTime()) {
        std::this_thread::sleep_until(RealTimeOf(time));
        return;
    }
    RunDpcQueue();
    while (RunNextEvent(time))
        RunDpcQueue();
    Guard guard(MachineLock());
    if (time > Clock().now)
        Clock().now = time;
}

void Advance(LONGLONG duration) {
    AdvanceTo(Now() + duration);
}

void Run(LONGLONG duration) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel::Run");
    LONGLONG target = Now() + duration;
    if (RealTime()) {
        std::this_thread::sleep_until(RealTimeOf(target));
        return;
    }
    for (;;) {
        while (RunDpcQueue() + RunWorkQueue() > 0) {
        }
        if (!RunNextEvent(target))
            break;
    }
    Guard guard(MachineLock());
    if (target > Clock().now)
        Clock().now = target;
}

size_t RunDpcs() {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel::RunDpcs");
    size_t ran = RunDpcQueue();
    LONGLONG now = Now();
    while (RunNextEvent(now))
        ran += 1 + RunDpcQueue();
    return ran;
}

size_t RunUntilIdle() {
    size_t ran = 0;
    for (;;) {
        size_t step = RunDpcs() + RunWorkItems();
        if (step == 0)
            return ran;
        ran += step;
    }
}

}  // namespace kernel
