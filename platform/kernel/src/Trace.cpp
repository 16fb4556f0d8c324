// A trace of the real-time path: time stamps into a ring made before the
// machine's threads start, written to a file when they stop. On only when
// SELKIE_TRACE names the file; off, a mark costs one relaxed load.
#include "MachineState.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kernel::detail {
namespace {

struct Entry {
    LONGLONG nanoseconds;
    ULONG point;
    ULONG thread;
    LONGLONG value;
};

constexpr size_t kEntries = size_t(1) << 21;

struct Ring {
    Entry* entries = nullptr;
    std::atomic<size_t> next{0};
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

}  // namespace

void StartTrace() {
    Ring& ring = TheRing();
    if (!std::getenv("SELKIE_TRACE") || ring.on)
        return;
    if (!ring.entries)
        ring.entries = new Entry[kEntries];
    ring.next = 0;
    ring.on = true;
}

void StopTrace() {
    Ring& ring = TheRing();
    if (!ring.on.exchange(false))
        return;
    const char* path = std::getenv("SELKIE_TRACE");
    FILE* file = path ? std::fopen(path, "w") : nullptr;
    if (!file)
        return;
    const size_t count = std::min(ring.next.load(), kEntries);
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = ring.entries[i];
        std::fprintf(file, "%lld %u %u %lld\n", (long long)e.nanoseconds, e.point, e.thread, (long long)e.value);
    }
    std::fclose(file);
}

}  // namespace kernel::detail

namespace kernel {

void TraceMark(ULONG point, LONGLONG value) {
    detail::Ring& ring = detail::TheRing();
    if (!ring.on.load(std::memory_order_relaxed))
        return;
    const size_t at = ring.next.fetch_add(1, std::memory_order_relaxed);
    if (at >= detail::kEntries)
        return;
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    ring.entries[at] = {now, point, detail::ThreadNumber(), value};
}

}  // namespace kernel
