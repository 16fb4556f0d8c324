// Per-thread IRQL and thread identity. Raising is explicit (spin locks, DPCs,
// KeRaiseIrql); the checks catch code that waits or pages at DISPATCH_LEVEL.
#include "MachineState.h"

namespace kernel::detail {

// A message that starts with "KeRaiseIrql" comes from RaiseIrql and gets a bug-check code of its
// own; every other misuse gets IRQL_NOT_LESS_OR_EQUAL.
__attribute__((noinline, cold)) void IrqlMisuse(const char* what) {
    // Raising to a lower level has a bug check of its own.
    const bool lowerRaise = std::string(what).find("KeRaiseIrql") == 0;
    Fault(lowerRaise ? 0x00000009 : IRQL_NOT_LESS_OR_EQUAL, what);
}

__attribute__((noinline, cold)) void IrqlTooHigh(KIRQL highest, const char* call) {
    Fault(IRQL_NOT_LESS_OR_EQUAL, std::string(call) + " called at IRQL " + std::to_string(CurrentThread().irql) +
                                      " (at most " + std::to_string(highest) + " allowed)");
}

// The starting IRQL and the number of held locks are saved, so the destructor can tell whether the
// driver code left both as it found them.
AtDispatch::AtDispatch(const char* what) : m_What(what) {
    ThreadState& thread = CurrentThread();
    if (thread.irql > DISPATCH_LEVEL)
        Fault(IRQL_NOT_LESS_OR_EQUAL, std::string(what) + " above DISPATCH_LEVEL");
    m_OldIrql = thread.irql;
    m_Held = thread.held.size();
    thread.irql = DISPATCH_LEVEL;
    ++thread.dpcDepth;
}

AtDispatch::~AtDispatch() noexcept(false) {
    ThreadState& thread = CurrentThread();
    --thread.dpcDepth;
    KIRQL came_back = thread.irql;
    size_t held = thread.held.size();
    // The IRQL is restored before any check, so a fault still leaves the thread at its old level;
    // while another exception unwinds, no check runs and nothing is thrown.
    thread.irql = m_OldIrql;
    if (std::uncaught_exceptions() > 0)
        return;
    if (came_back != DISPATCH_LEVEL) {
        Fault(IRQL_NOT_LESS_OR_EQUAL, std::string(m_What) + " returned at IRQL " + std::to_string(came_back));
    }
    if (held != m_Held)
        Fault(SPIN_LOCK_ALREADY_OWNED, std::string(m_What) + " returned holding a spin lock");
}

}  // namespace kernel::detail

using namespace kernel::detail;

KIRQL KeGetCurrentIrql() {
    return CurrentThread().irql;
}

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    *OldIrql = RaiseIrql(CurrentThread(), NewIrql);
}

KIRQL KeRaiseIrqlToDpcLevel() {
    return RaiseIrql(CurrentThread(), DISPATCH_LEVEL);
}

void KeLowerIrql(KIRQL NewIrql) {
    LowerIrql(CurrentThread(), NewIrql);
}

PKTHREAD KeGetCurrentThread() {
    // The address of the thread-local state serves as the thread's identity, so each host thread
    // gets a different one.
    return reinterpret_cast<PKTHREAD>(&CurrentThread());
}
PETHREAD PsGetCurrentThread() {
    return reinterpret_cast<PETHREAD>(&CurrentThread());
}
HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(&CurrentThread());
}

PEPROCESS PsGetCurrentProcess() {
    // There is a single process, named by the address of one static byte.
    static char process;
    return reinterpret_cast<PEPROCESS>(&process);
}

ULONG KeGetCurrentProcessorNumber() {
    // The machine reports a single processor, number 0.
    return 0;
}

ULONG KeQueryActiveProcessorCount(KAFFINITY* ActiveProcessors) {
    if (ActiveProcessors)
        *ActiveProcessors = 1;
    return 1;
}

namespace kernel {

void SetCurrentProcess32Bit(bool is32Bit) {
    CurrentThread().process32 = is32Bit;
}

}  // namespace kernel
