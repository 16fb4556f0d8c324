// The simulated machine under the kernel API: what tests and hosts call to
// drive time, pump the DPC and work queues, shape the pool, the registry,
// devices and the operating-system version, and to check what was left.
//
// Deterministic by default: one virtual clock (100-ns units) drives the
// performance counter, interrupt time, tick count, timers and scheduled
// events; nothing runs unless a caller advances time or pumps a queue.
#pragma once

#include <wdm.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace kernel {

// A bug check, or a misuse the machine caught (a wait at DISPATCH_LEVEL, a
// wait nothing can satisfy, a double free ...). Thrown on the faulting thread.
class KernelFault : public std::logic_error {
public:
    KernelFault(ULONG code, const std::string& what) : std::logic_error(what), m_Code(code) {}
    ULONG Code() const { return m_Code; }

private:
    ULONG m_Code;
};

// Bug-check codes the machine uses for misuse that has no kernel code of its own.
constexpr ULONG kFaultWaitNeverSatisfied = 0xE0000001;
constexpr ULONG kFaultBadHandle = 0xE0000002;
constexpr ULONG kFaultMisuse = 0xE0000003;

// ---- the machine as a whole -------------------------------------------------
// Back to a fresh machine: clock 0, empty queues, no pool, registry, handles,
// devices; OS version, frequencies and fault injection back to defaults.
// Whatever was left is dropped silently (call Problems() first).
void Reset();
// What is left behind, one line each: pool blocks per tag, queued DPCs, queued
// work items, armed timers, open handles, raised IRQL or held spin locks on
// this thread, lock-order inversions. Empty when the machine is clean.
std::string Problems();

// ---- time -------------------------------------------------------------------
constexpr LONGLONG kMillisecond = 10000;    // in 100-ns units
LONGLONG Now();                             // interrupt time, 100-ns units since boot
void SetPerformanceFrequency(LONGLONG hz);  // default 10 MHz
void SetTimeIncrement(ULONG hundredNs);     // clock tick, default 156250 (15.625 ms)

// Moves time forward, running every DPC-level event due on the way (timer
// expiries with their DPCs, scheduled events, queued DPCs) in time order, at
// DISPATCH_LEVEL on the calling thread. Work items stay queued.
void Advance(LONGLONG duration);
void AdvanceTo(LONGLONG time);
// Like Advance, but drains the work queue after every event, as a system
// with idle worker threads would.
void Run(LONGLONG duration);
// Drain a queue, including what the drained items queue; returns how many ran.
size_t RunDpcs();
size_t RunWorkItems();
size_t RunUntilIdle();  // DPCs and work items until both are empty; time stands still
size_t PendingDpcs();
size_t PendingWorkItems();
size_t ArmedTimers();

// DPC-level events for the layers above (bus completions, device clocks):
// `action` runs at DISPATCH_LEVEL when time reaches `time`. Events due at the
// same time run in the order they were scheduled.
using EventId = ULONGLONG;
EventId ScheduleAt(LONGLONG time, std::function<void()> action);
bool CancelScheduled(EventId id);
LONGLONG NextEventTime();  // -1 when nothing is scheduled

// ---- pool -------------------------------------------------------------------
struct PoolTagUsage {
    ULONG tag;
    size_t blocks;
    size_t bytes;
};
std::vector<PoolTagUsage> PoolInUse();
size_t PoolBlocks(ULONG tag);
ULONGLONG PoolAllocations();           // allocation attempts since Reset
void FailAllocation(ULONGLONG nth);    // the nth allocation from now fails (1 = the next)
void FailAllocationsOfTag(ULONG tag);  // every allocation of the tag fails until cleared
void ClearPoolFailures();
std::string TagName(ULONG tag);  // the four characters as they lie in memory
// The tag whose four characters lie in memory in the order written.
constexpr ULONG PoolTag(const char (&s)[5]) {
    return ULONG(UCHAR(s[0])) | ULONG(UCHAR(s[1])) << 8 | ULONG(UCHAR(s[2])) << 16 | ULONG(UCHAR(s[3])) << 24;
}

// ---- IRQL and locks ------------------------------------------------------------
// Records, per thread, which spin lock was taken while which other was held.
// Named locks are recorded by name, unnamed ones by address; locks of one
// kind (every filter's pin lock) can share a name, so an order is checked
// across instances. KeInitializeSpinLock forgets a name left at its address.
void RecordLockOrder(bool on);
void NameSpinLock(PKSPIN_LOCK lock, const char* name);
// "A -> B and B -> A" for every pair taken in both orders.
std::vector<std::string> LockOrderInversions();

// ---- registry -----------------------------------------------------------------
// Paths are absolute ("\Registry\Machine\..."), case-insensitive; these
// helpers create missing parent keys. A fresh machine has the usual roots and
// nothing else: MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion,
// MACHINE\SOFTWARE\Wow6432Node, MACHINE\SYSTEM\CurrentControlSet\Control,
// MACHINE\SYSTEM\CurrentControlSet\Services and USER. ZwCreateKey, like the kernel's, creates only the last
// component of its path.
void SetRegistryValue(const std::u16string& keyPath, const std::u16string& name, ULONG type, const void* data,
                      size_t size);
void SetRegistryDword(const std::u16string& keyPath, const std::u16string& name, ULONG value);
bool GetRegistryValue(const std::u16string& keyPath, const std::u16string& name, ULONG* type, std::vector<UCHAR>* data);
bool RegistryKeyExists(const std::u16string& keyPath);
void CreateRegistryKey(const std::u16string& keyPath);  // with every missing parent
void DeleteRegistryTree(const std::u16string& keyPath);

// ---- operating-system version ---------------------------------------------------
void SetOsVersion(ULONG ntddi);  // default NTDDI_WIN10
ULONG OsVersion();

// ---- waits -----------------------------------------------------------------------
// Off (default): an infinite wait that no DPC-level event can satisfy is a
// fault. On: it blocks until another real thread changes the machine (a test
// that satisfies the wait from a second thread).
void SetBlockingWaits(bool on);

// ---- threaded mode ---------------------------------------------------------------
// On: virtual time follows real time; a machine thread runs due events and
// DPCs and two worker threads run work items; waits block for real; Advance
// and Run sleep. Off (default, and after Reset): everything stops, what is
// queued stays queued, and the machine is deterministic again. A fault raised
// by driver code on a machine thread is kept and shows in Problems().
void SetThreaded(bool on);
bool Threaded();
// Threaded mode, for a test on a host thread: until `done` holds, looking again
// each time the machine changed (a DPC, an event or a work item ran, an object
// was signalled); false once `limit` passed. `done` runs on the caller's thread
// without the machine's lock, so it may call the driver.
bool WaitForMachine(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::minutes(1));

// ---- trace ---------------------------------------------------------------------------
// Threaded mode, when the environment's SELKIE_TRACE names a file: points of
// the real-time path are time-stamped into a ring and written to the file,
// with a summary of each stage, when the machine's threads stop.
enum class TracePoint : ULONG {
    kTimerRun = 1,          // value: nanoseconds after its due time
    kActionRun = 2,         // a scheduled event; value as above
    kEventChanged = 3,      // an event mirrored to the host; value: set (1) or reset
    kHostEventSetting = 4,  // the host's event is about to change; value as above
    kHostEventSet = 5,      // ... and has changed
    kHostRequest = 6,       // a host's request reaches the machine; value: its control code
    kHostRequestDone = 7,
    kDpcThreadWoke = 8,  // from a precise sleep; value: nanoseconds after the due time
};
void TraceMark(TracePoint point, LONGLONG value);

// ---- interleavings ------------------------------------------------------------------
// Seams for a test that drives real threads through one interleaving without
// sleeping; each hook runs on the thread concerned, and an empty function
// removes it. Called when a thread running a work item comes back to
// PASSIVE_LEVEL (it left a spin lock or a raised section), where a real worker
// thread could be preempted; the hook may block and call into the machine.
void SetWorkItemPassiveHook(std::function<void()> hook);
// Called under the machine's lock when a wait is not satisfied at once (before
// it runs events or blocks), and when a mirrored event's change waits for its
// turn or for room in the mirror thread's queue; the hook must neither block
// nor call the machine.
void SetWaitHook(std::function<void()> hook);
// Called on a thread whose wait was not satisfied at once, once it is, with
// the machine's lock let go and before the wait returns (where the woken
// thread could be preempted); the hook may block and call into the machine.
void SetWaitEndHook(std::function<void()> hook);
// Called on the thread that runs work items once it has taken an item off
// the queue, before the item's routine runs (where a real worker thread
// could be preempted); the hook may block and call into the machine.
void SetWorkItemTakenHook(std::function<void()> hook);
// Called on the freeing thread once a pool block (of `bytes`) has gone back,
// with the machine's lock let go, at the caller's IRQL and with its spin locks still
// held: the hook may block (another thread then runs in the gap after the
// free) but must not touch the block.
void SetPoolFreeHook(std::function<void(PVOID block, ULONG tag, SIZE_T bytes)> hook);

// ---- debug output ------------------------------------------------------------------
std::string DebugOutput();  // everything DbgPrint wrote since Reset

// ---- drivers and devices -----------------------------------------------------------
// Driver objects owned by the machine (freed at Reset).
PDRIVER_OBJECT CreateDriverObject(const char16_t* name);
void SetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, const void* data, size_t size);
// DevicePropertyHardwareID as a multi-string of the given identifiers.
void SetHardwareIds(PDEVICE_OBJECT device, std::initializer_list<std::u16string> ids);
// Where IoOpenDeviceInterfaceRegistryKey keeps the values of an interface.
std::u16string DeviceInterfaceKeyPath(const std::u16string& symbolicLink);

// ---- user buffers and handles ----------------------------------------------------
// User-mode ranges that MmProbeAndLockPages accepts (native builds).
void RegisterUserBuffer(const void* address, size_t size, bool writable);
void UnregisterUserBuffer(const void* address);
// Resolves a user handle for ObReferenceObjectByHandle; the object it returns
// must stay valid until the machine is reset, or until the resolver itself
// finds it unreferenced: resolves run one at a time, each up to its object's
// reference, so a resolver never sees an object it handed out unreferenced
// (it must not resolve a handle itself). Default: handles made by
// CreateEventHandle.
using HandleResolver = std::function<NTSTATUS(HANDLE handle, POBJECT_TYPE type, PVOID* object)>;
void SetObjectHandleResolver(HandleResolver resolver);
HANDLE CreateEventHandle(EVENT_TYPE type);  // a user-mode event, kept by the machine
PKEVENT EventOfHandle(HANDLE handle);
LONG_PTR ObjectReferences(PVOID object);  // outstanding ObReferenceObject* counts
// Calls `mirror` whenever the event is set or reset, so that a host object can
// follow it: under the machine's lock, or in threaded mode on the machine's
// mirror thread, in the order of the changes; either way it must not call back
// into the machine. An empty function ends the mirroring once a call in
// progress is over; changes still queued for it are dropped, and none reaches
// a mirror set later for the same event. Forgotten at Reset.
void SetEventMirror(PKEVENT event, std::function<void(bool signalled)> mirror);

// ---- processes ---------------------------------------------------------------------
// Whether the calling thread stands for a thread of a 32-bit process (default
// no): IRPs the I/O manager builds on it answer IoIs32bitProcess accordingly.
void SetCurrentProcess32Bit(bool is32Bit);

// ---- device interfaces ----------------------------------------------------------------
// The device instance identifier of a physical device object (the default is
// its first hardware identifier, "\", and a number the machine gives it).
void SetDeviceInstanceId(PDEVICE_OBJECT physicalDevice, const std::u16string& instanceId);
// The user-mode paths ("\\?\...") of the enabled interfaces of a class, in
// registration order.
std::vector<std::u16string> EnabledDeviceInterfaces(const GUID& interfaceClass);
// An enabled interface named by a user-mode path (compared case-insensitively):
// its physical device object and reference string; false when there is none.
bool FindEnabledDeviceInterface(const std::u16string& path, PDEVICE_OBJECT* physicalDevice,
                                std::u16string* referenceString);

}  // namespace kernel
