// Kernel core: IRQL, spin locks, dispatcher objects (events, mutexes,
// semaphores, timers), DPCs, waits, time, threads and bug checks.
#pragma once

#include "kernel/ntdef.h"

// ---- IRQL ----------------------------------------------------------------
typedef UCHAR KIRQL, *PKIRQL;
// PASSIVE_LEVEL and LOW_LEVEL are the same level 0. RtlCreateRegistryKey requires PASSIVE_LEVEL,
// ex.h forbids paged pool above APC_LEVEL, and the machine runs DPCs and scheduled events at
// DISPATCH_LEVEL.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

// A signed char holding KernelMode or UserMode from MODE; it is the AccessMode and WaitMode of the
// object and wait calls.
typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

KIRQL KeGetCurrentIrql();
// The previous level goes to *OldIrql; hand that value back to KeLowerIrql so raises and lowers
// pair up.
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// Raises to DISPATCH_LEVEL and returns the old level instead of writing it through a pointer.
KIRQL KeRaiseIrqlToDpcLevel();
void KeLowerIrql(KIRQL NewIrql);

// ---- bug checks and debug output -----------------------------------------
// The machine reports a bug check as a C++ exception (kernel::KernelFault) so
// that the test that caused it fails instead of the whole program.
[[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);
// [[noreturn]] lets a caller put no return after these; KeBugCheck gives only the code, and
// KeBugCheckEx adds four parameters.
[[noreturn]] void KeBugCheck(ULONG BugCheckCode);
// DbgPrint's text is collected and read back with kernel::DebugOutput().
ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);
// The arguments go in doubled parentheses, as in KdPrint(("x=%d\n", x)), because the macro pastes
// them after DbgPrint as one list.
#define KdPrint(args) DbgPrint args
#define DPFLTR_IHVDRIVER_ID 77
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3
void RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message);
// ASSERT is always compiled in here and evaluates e exactly once. When e is false it hands
// RtlAssert the stringised expression, __FILE__ and __LINE__, with no message; NT_ASSERT is the
// same macro.
#define ASSERT(e) ((e) ? (void)0 : RtlAssert((PVOID) #e, (PVOID)__FILE__, __LINE__, nullptr))
#define NT_ASSERT(e) ASSERT(e)

// Bug-check codes a KernelFault's Code() can carry, beside the machine's own 0xE000000x codes in
// Machine.h.
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000A
#define SPIN_LOCK_ALREADY_OWNED 0x0000000F
#define SPIN_LOCK_NOT_OWNED 0x00000010
#define NO_MORE_IRP_STACK_LOCATIONS 0x00000035
#define MULTIPLE_IRP_COMPLETE_REQUESTS 0x00000044
#define BAD_POOL_CALLER 0x000000C2
#define DRIVER_IRQL_NOT_LESS_OR_EQUAL 0x000000D1
#define TIMER_OR_DPC_INVALID 0x000000C7

// ---- threads -------------------------------------------------------------
typedef struct _KTHREAD *PKTHREAD, *PRKTHREAD;
typedef struct _ETHREAD* PETHREAD;
typedef struct _EPROCESS* PEPROCESS;
typedef struct _KPROCESS* PKPROCESS;
// _KTHREAD and the other thread and process structs are incomplete types here. Callers can hold
// and compare these pointers but cannot look inside them.
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentThreadId();
ULONG KeGetCurrentProcessorNumber();

// ---- spin locks ----------------------------------------------------------
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

// One link in a queued spin lock's chain of waiters, stored inside a KLOCK_QUEUE_HANDLE.
typedef struct _KSPIN_LOCK_QUEUE {
    struct _KSPIN_LOCK_QUEUE* volatile Next;
    PKSPIN_LOCK volatile Lock;
} KSPIN_LOCK_QUEUE, *PKSPIN_LOCK_QUEUE;

// Pass the same handle to acquire and to release; it keeps the IRQL to restore, so it must stay in
// scope, normally on the stack, for the whole hold.
typedef struct _KLOCK_QUEUE_HANDLE {
    KSPIN_LOCK_QUEUE LockQueue;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

// Call NameSpinLock after this, not before, because initialising forgets any name left at the
// address.
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and returns the prior IRQL, which KeReleaseSpinLock takes back as
// NewIrql. The AtDpcLevel pair skips the raise, so the caller must already be at DISPATCH_LEVEL.
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
// Returns FALSE instead of spinning when the lock is held. KeTestSpinLock only reports whether the
// lock looks free, without taking it.
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock);
// The release takes only the handle, because the handle records both the lock and the old IRQL.
void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);
void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle);

// ---- dispatcher objects --------------------------------------------------
typedef struct _DISPATCHER_HEADER {
    // Every waitable struct below places this header first, so a wait call can take an event,
    // mutex, semaphore or timer through a plain PVOID.
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Inserted;
    volatile LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

// A NotificationEvent stays signalled for every waiter until it is reset; a SynchronizationEvent
// releases one waiter and clears itself. Timers split the same way.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
// WaitAll returns once every object is signalled; WaitAny returns once one is, and the status
// gives its index.
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
typedef enum _KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive,
    MaximumWaitReason = 37
} KWAIT_REASON;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// KMUTEX is the same struct as KMUTANT. Its owner may acquire it again, and each acquire needs its
// own KeReleaseMutex.
typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD volatile OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    // KeInitializeSemaphore's Count starts the count, and no release may push the count past
    // Limit.
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

// Storage for the wait's own use. KeWaitForMultipleObjects needs an array of Count blocks once
// Count exceeds THREAD_WAIT_OBJECTS; waiting on 4 objects needs 4 blocks.
typedef struct _KWAIT_BLOCK {
    PVOID Reserved[6];
} KWAIT_BLOCK, *PKWAIT_BLOCK;
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

#define EVENT_INCREMENT 1
#define IO_NO_INCREMENT 0
#define IO_SOUND_INCREMENT 8
#define SEMAPHORE_INCREMENT 1
#define MUTANT_INCREMENT 1
#define LOW_REALTIME_PRIORITY 16

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. Pass Wait TRUE only when a KeWait call follows at once.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
// KeClearEvent only clears; KeResetEvent also returns the state the event had before.
void KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Waits. In the deterministic machine a passive-level wait runs due
// DPC-level events (moving virtual time forward) until it is satisfied or
// its time-out passes; a wait nothing can satisfy is a bug check.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
// Count may not exceed MAXIMUM_WAIT_OBJECTS, and WaitBlockArray may be null only while Count is at
// most THREAD_WAIT_OBJECTS.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
// A mutex is acquired by waiting on it, so this is the plain single-object wait.
#define KeWaitForMutexObject KeWaitForSingleObject
// Interval follows KeSetTimer's sign rule: QuadPart -5 * kMillisecond waits 5 ms.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
// The argument is in microseconds, not 100-ns units: 50 means 50 µs.
void KeStallExecutionProcessor(ULONG MicroSeconds);

// Fast mutexes: not recursive, raise to APC_LEVEL while held.
typedef struct _FAST_MUTEX {
    // OldIrql keeps the caller's IRQL from the acquire, so the release can restore it; acquire and
    // release must pair on one thread.
    volatile LONG Count;
    PKTHREAD Owner;
    ULONG Contention;
    KEVENT Event;
    ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;
void ExInitializeFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutex(PFAST_MUTEX FastMutex);
void ExReleaseFastMutex(PFAST_MUTEX FastMutex);
// TRUE means the mutex is now held; FALSE leaves nothing held and the IRQL unchanged.
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);

// ---- DPCs ----------------------------------------------------------------
struct _KDPC;
// DeferredContext comes from KeInitializeDpc, and the two SystemArguments come from
// KeInsertQueueDpc.
typedef void KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance } KDPC_IMPORTANCE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    volatile USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID volatile DpcData;  // non-null while queued
} KDPC, *PKDPC, *PRKDPC;

// Sets the routine and context only; it must run before the DPC is queued or handed to a timer.
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Returns FALSE and changes nothing when the DPC is already queued, so a DPC inserted twice runs
// once, with the first pair of arguments.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// TRUE when the DPC was queued and is now taken off the queue.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);
// Returns once every DPC queued so far has run; call it before freeing memory that a queued DPC
// may touch.
void KeFlushQueuedDpcs();

// ---- timers --------------------------------------------------------------
typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;  // absolute interrupt time of the next expiry while queued
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    ULONG Processor;
    LONG Period;  // milliseconds, 0 for a one-shot timer
} KTIMER, *PKTIMER, *PRKTIMER;

// KeInitializeTimer makes a NotificationTimer; KeInitializeTimerEx lets the caller choose the
// type.
void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// DueTime: negative = relative, in 100-ns units; positive = absolute system time.
// Returns TRUE when the timer was already queued (and is now re-armed).
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
// DueTime -kMillisecond with Period 5 expires 1 ms after the call and then every 5 ms, queueing
// Dpc each time when one is given.
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Returns TRUE when the timer was queued (so its expiry will not happen).
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// ---- time ----------------------------------------------------------------
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
// Interrupt time is kernel::Now(), in 100-ns units since boot.
ULONGLONG KeQueryInterruptTime();
ULONGLONG KeQueryUnbiasedInterruptTime();
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Multiply the count by KeQueryTimeIncrement() to get 100-ns units; at the default 156250, 64
// ticks make one second.
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);

// ---- processors ----------------------------------------------------------
ULONG KeQueryActiveProcessorCount(KAFFINITY* ActiveProcessors);
