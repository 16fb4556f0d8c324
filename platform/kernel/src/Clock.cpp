// The virtual clock and its events: timer expiries and scheduled DPC-level
// actions, ordered by due time and then by the order they were set.
#include "MachineState.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace kernel::detail {
namespace {

// Offset between interrupt time and system time. ToInterruptTime subtracts it from absolute due
// times, and KeQuerySystemTime and the timer DPC's system time add it back.
constexpr LONGLONG kSystemTimeAtBoot = 133800000000000000LL;  // early 2025, in 100-ns since 1601
// In 100-ns units, 156250 is 15.625 ms. It is both the tick length used by KeQueryTickCount and
// the resolution the clock returns to when the last resolution request is cleared.
constexpr ULONG kDefaultIncrement = 156250;

struct Event {
    LONGLONG due = 0;
    // Resetting this to 0 on removal is what makes FindAction reject an identifier whose slot has
    // since been freed.
    ULONGLONG sequence = 0;  // 0 while the slot is free
    PKTIMER timer = nullptr;
    std::function<void()> action;
    // Position of this event in m_Heap. Swap keeps it current, so Remove can find the entry
    // without searching.
    size_t heapIndex = 0;
};

// The pending events in slots that are reused, ordered by a binary heap of
// slot numbers on (due time, sequence): setting, running and cancelling an
// event allocates nothing once the store has grown to the machine's need
// (an action's function keeps a small capture such as two pointers in place).
// A scheduled action's identifier carries its slot and its sequence.
class EventStore {
public:
    // An action identifier is sequence << 24 | slot, which caps the store at 2^24 = 16,777,216
    // slots. Sequence 5 in slot 3 gives identifier 83,886,083.
    static constexpr unsigned kSlotBits = 24;

    // Reserving up front means the vectors do not reallocate until the machine needs more than
    // 4096 pending events.
    EventStore() {
        m_Slots.reserve(kInitialSlots);
        m_Heap.reserve(kInitialSlots);
        m_Free.reserve(kInitialSlots);
        m_Timers.reserve(64);
    }
    bool empty() const { return m_Heap.empty(); }
    // Precondition: the store is not empty, since front() of an empty heap is undefined.
    const Event& earliest() const { return m_Slots[m_Heap.front()]; }
    size_t earliestSlot() const { return m_Heap.front(); }
    size_t actions() const { return m_Actions; }
    const std::vector<std::pair<PKTIMER, size_t>>& timers() const { return m_Timers; }

    // Reuses the most recently freed slot if there is one; otherwise it appends a slot and throws
    // once the slot number would need more than 24 bits. The event is appended to the heap and
    // sifted up. Timers are also listed in m_Timers so FindTimer can locate them; actions are only
    // counted.
    size_t Add(LONGLONG due, ULONGLONG sequence, PKTIMER timer, std::function<void()> action) {
        size_t slot;
        if (!m_Free.empty()) {
            slot = m_Free.back();
            m_Free.pop_back();
        } else {
            slot = m_Slots.size();
            if (slot >> kSlotBits)
                throw std::length_error("too many machine events pending");
            m_Slots.emplace_back();
        }
        Event& event = m_Slots[slot];
        event.due = due;
        event.sequence = sequence;
        event.timer = timer;
        event.action = std::move(action);
        event.heapIndex = m_Heap.size();
        m_Heap.push_back(slot);
        Up(event.heapIndex);
        if (timer)
            m_Timers.emplace_back(timer, slot);
        else
            ++m_Actions;
        return slot;
    }
    // Takes the event out of its slot and frees the slot.
    Event Remove(size_t slot) {
        Event& event = m_Slots[slot];
        const size_t at = event.heapIndex;
        Swap(at, m_Heap.size() - 1);
        m_Heap.pop_back();
        // When the removed entry was already last, nothing was moved, so there is no order to
        // restore.
        if (at < m_Heap.size()) {
            Down(at);
            Up(at);
        }
        if (event.timer) {
            for (auto& entry : m_Timers) {
                if (entry.second == slot) {
                    entry = m_Timers.back();
                    m_Timers.pop_back();
                    break;
                }
            }
        } else {
            --m_Actions;
        }
        Event taken = std::move(event);
        event.sequence = 0;
        event.timer = nullptr;
        event.action = nullptr;
        m_Free.push_back(slot);
        return taken;
    }
    // The slot of the armed timer; false when it is not armed.
    bool FindTimer(PKTIMER timer, size_t* slot) const {
        for (const auto& entry : m_Timers) {
            if (entry.first == timer) {
                *slot = entry.second;
                return true;
            }
        }
        return false;
    }
    // The slot of a pending scheduled action by its identifier.
    bool FindAction(ULONGLONG id, size_t* slot) const {
        const size_t at = size_t(id & ((ULONGLONG(1) << kSlotBits) - 1));
        if (at >= m_Slots.size() || m_Slots[at].timer || m_Slots[at].sequence != id >> kSlotBits ||
            m_Slots[at].sequence == 0)
            return false;
        *slot = at;
        return true;
    }

private:
    static constexpr size_t kInitialSlots = 4096;

    // Earlier due time first. On equal due times the lower sequence wins, so events due together
    // run in the order they were set.
    bool Before(size_t a, size_t b) const {
        const Event& x = m_Slots[m_Heap[a]];
        const Event& y = m_Slots[m_Heap[b]];
        return x.due != y.due ? x.due < y.due : x.sequence < y.sequence;
    }
    void Swap(size_t a, size_t b) {
        std::swap(m_Heap[a], m_Heap[b]);
        m_Slots[m_Heap[a]].heapIndex = a;
        m_Slots[m_Heap[b]].heapIndex = b;
    }
    // Standard binary-heap sift: the parent of index i is (i - 1) / 2, and its children are 2i + 1
    // and 2i + 2.
    void Up(size_t at) {
        while (at > 0 && Before(at, (at - 1) / 2)) {
            Swap(at, (at - 1) / 2);
            at = (at - 1) / 2;
        }
    }
    void Down(size_t at) {
        for (;;) {
            size_t first = at;
            const size_t left = 2 * at + 1, right = left + 1;
            if (left < m_Heap.size() && Before(left, first))
                first = left;
            if (right < m_Heap.size() && Before(right, first))
                first = right;
            if (first == at)
                return;
            Swap(at, first);
            at = first;
        }
    }

    std::vector<Event> m_Slots;
    std::vector<size_t> m_Heap;
    std::vector<size_t> m_Free;
    std::vector<std::pair<PKTIMER, size_t>> m_Timers;  // armed timers and their slots
    size_t m_Actions = 0;
};

// now is interrupt time in 100-ns units since boot. With the default frequency of 10 MHz, the
// performance counter equals now. sequence is shared by timers and scheduled actions, so their
// tie-break order is common.
struct ClockState {
    LONGLONG now = 0;
    LONGLONG frequency = 10000000;
    ULONG increment = kDefaultIncrement;
    ULONG resolution = kDefaultIncrement;
    ULONG resolutionRequests = 0;
    ULONGLONG sequence = 0;
    EventStore events;
    // Threaded mode: virtual time follows the steady clock from these origins.
    bool realTime = false;
    std::chrono::steady_clock::time_point realOrigin;
    LONGLONG virtualOrigin = 0;
};

// Maps elapsed steady-clock time to 100-ns units past virtualOrigin. After 1.5 ms the result is
// virtualOrigin + 15000.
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

bool Armed(PKTIMER timer) {
    size_t slot;
    return Clock().events.FindTimer(timer, &slot);
}

// Removes the timer's pending expiry, if any, and clears Header.Inserted to match.
void Unqueue(PKTIMER timer) {
    size_t slot;
    if (!Clock().events.FindTimer(timer, &slot))
        return;
    Clock().events.Remove(slot);
    timer->Header.Inserted = FALSE;
}

// Each arming takes a fresh sequence number. The absolute due time is recorded in the timer
// itself, and then NotifyChanged and WakeDpcThread are called.
void Enqueue(PKTIMER timer, LONGLONG due) {
    Clock().events.Add(due, ++Clock().sequence, timer, nullptr);
    timer->Header.Inserted = TRUE;
    timer->DueTime.QuadPart = ULONGLONG(due);
    NotifyChanged();
    WakeDpcThread();
}

}  // namespace

// A negative DueTime is relative, so now 1000 with DueTime -500 gives 1500. A positive DueTime is
// absolute system time, so kSystemTimeAtBoot + 2000 gives 2000.
LONGLONG ToInterruptTime(LONGLONG dueTime) {
    if (dueTime < 0)
        return Clock().now - dueTime;
    return dueTime - kSystemTimeAtBoot;
}

// Ignored in real-time mode, and it never moves time backward.
void MoveClockTo(LONGLONG time) {
    Guard guard(MachineLock());
    if (Clock().realTime)
        return;
    if (time > Clock().now)
        Clock().now = time;
}

// Re-anchors both origins at the moment of the switch, so virtual time continues from the current
// now rather than jumping.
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

// Inverse of RealNow: a time 10000 units past virtualOrigin maps to realOrigin + 1 ms.
std::chrono::steady_clock::time_point RealTimeOf(LONGLONG time) {
    Guard guard(MachineLock());
    ClockState& clock = Clock();
    LONGLONG ahead = time - clock.virtualOrigin;
    return clock.realOrigin + std::chrono::nanoseconds(ahead * 100);
}

// Returns -1 when nothing is pending.
LONGLONG EarliestEvent() {
    Guard guard(MachineLock());
    return Clock().events.empty() ? -1 : Clock().events.earliest().due;
}

// Runs the earliest event if it is due at or before `limit`. A timer expiry
// signals the timer, re-arms a periodic one and queues its DPC; an action runs
// at DISPATCH_LEVEL. The DPC queue is drained by the caller.
bool RunNextEvent(LONGLONG limit) {
    std::function<void()> action;
    {
        Guard guard(MachineLock());
        ClockState& clock = Clock();
        if (clock.events.empty() || clock.events.earliest().due > limit)
            return false;
        Event event = clock.events.Remove(clock.events.earliestSlot());
        const LONGLONG due = event.due;
        // In real-time mode, the lateness of each event in nanoseconds is recorded as a trace
        // mark.
        if (clock.realTime) {
            const auto late = std::chrono::steady_clock::now() - RealTimeOf(due);
            kernel::TraceMark(event.timer ? kernel::TracePoint::kTimerRun : kernel::TracePoint::kActionRun,
                              std::chrono::duration_cast<std::chrono::nanoseconds>(late).count());
        }
        // Time moves to the event's due time, never backward, so the expiry or action sees now
        // equal to its due time.
        if (due > clock.now)
            clock.now = due;
        if (event.timer) {
            PKTIMER timer = event.timer;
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
        action = std::move(event.action);
    }
    AtDispatch level("a scheduled event");
    action();
    return true;
}

// Returns a description of the first armed timer whose KTIMER, DPC or DPC context lies inside the
// range. Returns an empty string when none does.
std::string ArmedTimersIn(const void* begin, size_t size) {
    for (const auto& entry : Clock().events.timers()) {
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

// Replaces the whole state, including pending events, with defaults. Real-time mode is switched
// off.
void ResetClock() {
    Clock() = ClockState{};
}

// Appends one line for each kind of clock state still outstanding: armed timers, pending actions,
// and an uncleared resolution request.
void ReportClock(std::vector<std::string>& out) {
    if (!Clock().events.timers().empty())
        out.push_back(std::to_string(Clock().events.timers().size()) + " timer(s) still armed");
    if (Clock().events.actions() != 0)
        out.push_back(std::to_string(Clock().events.actions()) + " scheduled event(s) still pending");
    if (Clock().resolutionRequests != 0)
        out.push_back("a timer resolution request was not cleared");
}

}  // namespace kernel::detail

using namespace kernel::detail;

// ---- timers ----------------------------------------------------------------------

void KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

// Faults on an armed timer, because zeroing it would clear Inserted while the event store still
// holds the pointer. Notification timers get one header type value and synchronization timers
// another.
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    Guard guard(MachineLock());
    if (Armed(Timer))
        Fault(TIMER_OR_DPC_INVALID, "KeInitializeTimer on an armed timer");
    std::memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = Type == NotificationTimer ? 8 : 9;
    InitializeListHead(&Timer->Header.WaitListHead);
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

// Returns whether the timer was armed before, and replaces any earlier due time, period and DPC. A
// negative period faults. The signal state is reset, so a waiter sees the timer as unsignaled
// until the new expiry.
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    if (Period < 0)
        Fault(kernel::kFaultMisuse, "KeSetTimerEx with a negative period");
    Guard guard(MachineLock());
    BOOLEAN wasQueued = Armed(Timer) ? TRUE : FALSE;
    Unqueue(Timer);
    Timer->Header.SignalState = 0;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    LONGLONG due = ToInterruptTime(DueTime.QuadPart);
    // A due time already past is clamped to now, so the timer expires on the next run of events.
    Enqueue(Timer, due < Clock().now ? Clock().now : due);
    return wasQueued;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    Guard guard(MachineLock());
    BOOLEAN wasQueued = Armed(Timer) ? TRUE : FALSE;
    Unqueue(Timer);
    return wasQueued;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    // The DPC thread signals it under the lock.
    Guard guard(MachineLock());
    return Timer->Header.SignalState != 0;
}

// ---- time ------------------------------------------------------------------------

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    Guard guard(MachineLock());
    if (PerformanceFrequency)
        PerformanceFrequency->QuadPart = Clock().frequency;
    LARGE_INTEGER counter;
    // The 128-bit product keeps now * frequency from overflowing for long runs. At 3 MHz and now =
    // 10,000,000 (one second), the counter reads 3,000,000.
    counter.QuadPart = LONGLONG(__int128(Clock().now) * Clock().frequency / 10000000);
    return counter;
}

// Both queries return the same value because the clock has no suspended periods to exclude.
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
    // Whole ticks since boot: now = 312500 with the default increment gives 2.
    TickCount->QuadPart = Clock().now / Clock().increment;
}

ULONG KeQueryTimeIncrement() {
    Guard guard(MachineLock());
    return Clock().increment;
}

// A set request raises the request count and can only lower the resolution, clamped to at least
// 5000 units (0.5 ms); asking for 1000 yields 5000. Clearing the last request restores the
// increment, and a clear with no requests changes nothing. Returns the resulting resolution.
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

// In real-time mode the thread sleeps. Otherwise now advances by MicroSeconds * 10 without running
// any due events, so 50 µs adds 500.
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

// The frequency must be positive; zero or less faults.
void SetPerformanceFrequency(LONGLONG hz) {
    Guard guard(MachineLock());
    if (hz <= 0)
        Fault(kFaultMisuse, "performance frequency must be positive");
    Clock().frequency = hz;
}

// Setting the increment also resets the resolution to it, which discards the effect of any earlier
// resolution request.
void SetTimeIncrement(ULONG hundredNs) {
    Guard guard(MachineLock());
    if (hundredNs == 0)
        Fault(kFaultMisuse, "time increment must be positive");
    Clock().increment = hundredNs;
    Clock().resolution = hundredNs;
}

size_t ArmedTimers() {
    Guard guard(MachineLock());
    return Clock().events.timers().size();
}

// A time already past is clamped to now. The returned identifier packs sequence and slot, and
// CancelScheduled accepts it only until the action runs or is cancelled.
EventId ScheduleAt(LONGLONG time, std::function<void()> action) {
    Guard guard(MachineLock());
    ClockState& clock = Clock();
    if (time < clock.now)
        time = clock.now;
    const ULONGLONG sequence = ++clock.sequence;
    const size_t slot = clock.events.Add(time, sequence, nullptr, std::move(action));
    NotifyChanged();
    WakeDpcThread();
    return sequence << EventStore::kSlotBits | slot;
}

// Returns false for an identifier that has already run, was cancelled, or whose slot now holds
// another event.
bool CancelScheduled(EventId id) {
    Guard guard(MachineLock());
    size_t slot;
    if (!Clock().events.FindAction(id, &slot))
        return false;
    Clock().events.Remove(slot);
    return true;
}

LONGLONG NextEventTime() {
    return EarliestEvent();
}

// Only at PASSIVE_LEVEL. In real-time mode it sleeps until the mapped instant. Otherwise it drains
// the DPC queue, runs each event due by time, drains DPCs after each one, and finally moves now to
// time. Work items are not run here.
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

// Like AdvanceTo, but before each event it repeatedly drains both the DPC and work queues. It
// stops once neither queue has anything left to run.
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

// Runs only events due at or before the current now, so time does not move. Each event counts as 1
// in the total, plus the DPCs drained after it.
size_t RunDpcs() {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel::RunDpcs");
    size_t ran = RunDpcQueue();
    LONGLONG now = Now();
    while (RunNextEvent(now))
        ran += 1 + RunDpcQueue();
    return ran;
}

// Repeats passes until one runs nothing. Time never advances here, so timers due in the future
// stay armed.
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
