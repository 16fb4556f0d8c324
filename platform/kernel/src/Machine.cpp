// The machine as a whole: its lock, reset, and the report of what was left.
#include "MachineState.h"

#include <sstream>

namespace kernel::detail {

HostLock& MachineLock() {
    // Allocated once and never deleted, so the lock stays usable even during static destruction.
    static auto* lock = new HostLock;
    return *lock;
}

HostCondition& MachineChanged() {
    static auto* changed = new HostCondition;
    return *changed;
}

std::atomic<unsigned long long>& MachineChanges() {
    static std::atomic<unsigned long long> changes{0};
    return changes;
}

std::atomic<int>& MachineWatchers() {
    static std::atomic<int> watchers{0};
    return watchers;
}

HostCondition& MachineWorked() {
    static auto* worked = new HostCondition;
    return *worked;
}

void NotifyWatchers() {
    // The counter always grows, but the condition is notified only while at least one host thread
    // watches.
    ++MachineChanges();
    if (MachineWatchers().load() > 0)
        MachineWorked().notify_all();
}

void NotifyChanged() {
    MachineChanged().notify_all();
    NotifyWatchers();
}

void NotifyWatchersOfWork() {
    // Pairs with the fence in WaitForMachine: either that host thread's look
    // sees what this thread ran, or this sees the host thread watching.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A relaxed load is enough after the fence; returning early avoids taking the machine lock
    // when no host thread is watching.
    if (MachineWatchers().load(std::memory_order_relaxed) == 0)
        return;
    Guard guard(MachineLock());
    NotifyWatchers();
}

Settings& MachineSettings() {
    static auto* settings = new Settings;
    return *settings;
}

[[noreturn]] void Fault(ULONG code, const std::string& what) {
    // The text holds the code in hex with no padding, for example "kernel fault 0x1f: " and then
    // what.
    std::ostringstream text;
    text << "kernel fault 0x" << std::hex << code << ": " << what;
    throw KernelFault(code, text.str());
}

std::string QueuedObjectsIn(const void* begin, size_t size) {
    // Checks DPCs, then armed timers, then work items, and returns the first description it finds;
    // an empty string means nothing queued points into the block.
    std::string found = QueuedDpcsIn(begin, size);
    if (found.empty())
        found = ArmedTimersIn(begin, size);
    if (found.empty())
        found = QueuedWorkItemsIn(begin, size);
    return found;
}

}  // namespace kernel::detail

namespace kernel {

using namespace detail;

void Reset() {
    // ResetThreads runs before the machine lock is taken; every other topic is reset under it.
    ResetThreads();
    Guard guard(MachineLock());
    ResetWorkItems();
    ResetDpcs();
    ResetClock();
    ResetDevices();
    ResetRegistry();
    ResetObjects();
    ResetUserMemory();
    ResetEventMirrors();
    ResetLocks();
    ResetPool();
    ResetDebugOutput();
    MachineSettings() = Settings{};
    // Only the calling thread's IRQL, held locks and mutex count are reset; other threads'
    // thread-local state stays as it is.
    ThreadState& thread = CurrentThread();
    thread.irql = PASSIVE_LEVEL;
    thread.held.clear();
    thread.mutexes = 0;
    thread.process32 = false;
}

std::string Problems() {
    // Each leftover adds one line, so an empty result means the machine is clean; IRQL and held
    // locks are checked for the calling thread only.
    Guard guard(MachineLock());
    std::vector<std::string> lines;
    ThreadState& thread = CurrentThread();
    if (thread.irql != PASSIVE_LEVEL)
        lines.push_back("this thread is at IRQL " + std::to_string(thread.irql));
    if (!thread.held.empty())
        lines.push_back(std::to_string(thread.held.size()) + " spin lock(s) still held");
    ReportThreads(lines);
    ReportDpcs(lines);
    ReportWorkItems(lines);
    ReportClock(lines);
    ReportRegistry(lines);
    ReportObjects(lines);
    ReportLocks(lines);
    ReportPool(lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void SetBlockingWaits(bool on) {
    Guard guard(MachineLock());
    MachineSettings().blockingWaits = on;
    // Waiters are woken so they act on the new setting.
    NotifyChanged();
}

}  // namespace kernel
