// A trace of the real-time path: time stamps into a ring made before the
// machine's threads start, written out when they stop (a summary of each
// stage from a frame's event to the host's request, then every entry). On
// only when SELKIE_TRACE names the file; off, a mark costs one load. Host
// threads that the machine does not stop may still mark as the trace is
// written: the stop closes the ring to new entries and waits out the ones
// being written before it sorts them.
#include "MachineState.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kernel::detail {
namespace {

struct Entry {
    LONGLONG nanoseconds;
    ULONG point;
    ULONG thread;
    LONGLONG value;
};

constexpr size_t kEntries = size_t(1) << 21;
// `next` from a stop on: every later claim falls outside the ring.
constexpr size_t kClosed = size_t(1) << 62;

struct Ring {
    Entry* entries = nullptr;
    std::atomic<size_t> next{0};     // entries claimed
    std::atomic<size_t> written{0};  // claimed entries inside the ring that are written
    std::atomic<bool> on{false};
    std::atomic<ULONG> threads{0};
};

Ring& TheRing() {
    static auto* ring = new Ring;
    return *ring;
}

ULONG ThreadNumber() {
    thread_local ULONG number = 0;
    if (number == 0)
        number = ++TheRing().threads;
    return number;
}

void Summarise(FILE* file, const char* what, std::vector<LONGLONG> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    auto at = [&](double p) {
        return double(values[std::min(values.size() - 1, size_t(p / 100 * double(values.size() - 1) + 0.5))]) / 1e6;
    };
    std::fprintf(file, "# %-34s n %zu, p50 %.3f, p90 %.3f, p99 %.3f, p99.9 %.3f, max %.3f ms\n", what, values.size(),
                 at(50), at(90), at(99), at(99.9), double(values.back()) / 1e6);
}

// Each stage of the path, matched in order: sets of mirrored events are made
// in the order they were queued, and the host's first request after a set
// is taken as its wake-up.
void WriteSummary(FILE* file, const Entry* entries, size_t count) {
    using kernel::TracePoint;
    std::vector<LONGLONG> late[2], overshoot, handOver, made, woken;
    std::vector<const Entry*> sets, begun;
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        switch (TracePoint(e.point)) {
            case TracePoint::kTimerRun:
            case TracePoint::kActionRun:
                late[e.point == ULONG(TracePoint::kActionRun)].push_back(e.value);
                break;
            case TracePoint::kDpcThreadWoke:
                overshoot.push_back(e.value);
                break;
            case TracePoint::kEventChanged:
                if (e.value)
                    sets.push_back(&e);
                break;
            case TracePoint::kHostEventSetting:
                if (e.value)
                    begun.push_back(&e);
                break;
            default:
                break;
        }
    }
    size_t set = 0;
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        if (e.point == ULONG(TracePoint::kHostEventSet) && e.value && set < begun.size()) {
            if (set < sets.size())
                handOver.push_back(begun[set]->nanoseconds - sets[set]->nanoseconds);
            made.push_back(e.nanoseconds - begun[set]->nanoseconds);
            for (size_t j = size_t(begun[set] - entries); j < count; ++j) {
                if (entries[j].point == ULONG(TracePoint::kHostRequest)) {
                    woken.push_back(entries[j].nanoseconds - begun[set]->nanoseconds);
                    break;
                }
            }
            ++set;
        }
    }
    Summarise(file, "timer expiry after its due time", late[0]);
    Summarise(file, "scheduled event after its due time", late[1]);
    Summarise(file, "DPC thread's wake after its due time", overshoot);
    Summarise(file, "event set to host event setting", handOver);
    Summarise(file, "host event set (the system's call)", made);
    Summarise(file, "host event setting to host request", woken);
}

}  // namespace

void StartTrace() {
    Ring& ring = TheRing();
    if (!std::getenv("SELKIE_TRACE") || ring.on)
        return;
    if (!ring.entries)
        ring.entries = new Entry[kEntries];
    ring.written = 0;
    ring.next = 0;
    ring.on.store(true, std::memory_order_release);
}

void StopTrace() {
    Ring& ring = TheRing();
    if (!ring.on.exchange(false))
        return;
    // A writer that saw the trace on may not have claimed its entry yet: the
    // ring is closed to it, and the entries claimed so far are waited out.
    const size_t count = std::min(ring.next.exchange(kClosed), kEntries);
    while (ring.written.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
    const char* path = std::getenv("SELKIE_TRACE");
    FILE* file = path ? std::fopen(path, "w") : nullptr;
    if (!file)
        return;
    std::stable_sort(ring.entries, ring.entries + count,
                     [](const Entry& a, const Entry& b) { return a.nanoseconds < b.nanoseconds; });
    WriteSummary(file, ring.entries, count);
    std::fprintf(file, "# nanoseconds point thread value\n");
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = ring.entries[i];
        std::fprintf(file, "%lld %u %u %lld\n", (long long)e.nanoseconds, e.point, e.thread, (long long)e.value);
    }
    std::fclose(file);
}

}  // namespace kernel::detail

namespace kernel {

void TraceMark(TracePoint point, LONGLONG value) {
    detail::Ring& ring = detail::TheRing();
    if (!ring.on.load(std::memory_order_acquire))
        return;
    const size_t at = ring.next.fetch_add(1, std::memory_order_relaxed);
    if (at >= detail::kEntries)
        return;
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    ring.entries[at] = {now, ULONG(point), detail::ThreadNumber(), value};
    ring.written.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kernel
