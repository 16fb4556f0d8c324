/*
 * Checks, one table row at a time, that each kernel call works at every IRQL up to its allowed
 * highest and faults with IRQL_NOT_LESS_OR_EQUAL, naming the call, above it. Each row prepares its
 * object at PASSIVE_LEVEL, the test raises to the level under test and runs the call, then lowers
 * again before the row releases what is left. The same call can appear twice with different limits
 * when its arguments change them, as KeWaitForSingleObject does with a zero timeout.
 */
#include <kernel/KernelFixture.h>

#include <string>

namespace {

// One call the kernel allows up to `highest`: `prepare` makes what it works on
// at PASSIVE_LEVEL, `call` runs at the IRQL under test and returns what is
// left to release (the prepared object when it faulted), `release` cleans up
// at PASSIVE_LEVEL.
struct IrqlRule {
    const char* call;
    KIRQL highest;
    PVOID (*prepare)();
    // Returns nullptr when nothing is left to release; when the call faults, the prepared object
    // stays in left and is released.
    PVOID (*call_at)(PVOID object);
    void (*release)(PVOID left);
};

PVOID Nothing() {
    return nullptr;
}
void KeepNothing(PVOID) {}

PVOID AllocateContiguous() {
    PHYSICAL_ADDRESS highest;
    // The highest acceptable physical address given to MmAllocateContiguousMemory.
    highest.QuadPart = 0xFFFFFFFF;
    return MmAllocateContiguousMemory(8192, highest);
}
void FreeContiguous(PVOID block) {
    MmFreeContiguousMemory(block);
}

// Made signalled, so the waits in the table return at once and only the IRQL rule is tested.
KEVENT signalled;
PVOID SignalledEvent() {
    KeInitializeEvent(&signalled, NotificationEvent, TRUE);
    return &signalled;
}
// A negative timeout is relative; with -1 the wait is allowed only up to APC_LEVEL, while a zero
// timeout only polls and is allowed at DISPATCH_LEVEL.
PVOID WaitWithTimeout(PVOID event, LONGLONG timeout) {
    LARGE_INTEGER t;
    t.QuadPart = timeout;
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
    return nullptr;
}

PVOID Irp() {
    return IoAllocateIrp(1, FALSE);
}
void FreeIrp(PVOID irp) {
    IoFreeIrp(static_cast<PIRP>(irp));
}

char referenced;
// The reference taken here is dropped by the call, or by release when the call faulted first.
PVOID Referenced() {
    ObReferenceObject(&referenced);
    return &referenced;
}

IO_REMOVE_LOCK removeLock;

PVOID OpenSystemKey() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Registry\\Machine\\SYSTEM");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
    return key;
}
void CloseKey(PVOID key) {
    ZwClose(key);
}

const IrqlRule kRules[] = {
    {"MmAllocateContiguousMemory", DISPATCH_LEVEL, Nothing, [](PVOID) { return AllocateContiguous(); }, FreeContiguous},
    {"MmFreeContiguousMemory", PASSIVE_LEVEL, AllocateContiguous,
     [](PVOID block) -> PVOID {
         // After a successful free nothing is left, so FreeContiguous runs only when the free
         // itself faulted.
         MmFreeContiguousMemory(block);
         return nullptr;
     },
     FreeContiguous},
    {"ExAllocatePoolWithTag", APC_LEVEL, Nothing,
     [](PVOID) { return ExAllocatePoolWithTag(PagedPool, 16, kernel::PoolTag("page")); },
     [](PVOID block) { ExFreePoolWithTag(block, kernel::PoolTag("page")); }},
    {"KeWaitForSingleObject", APC_LEVEL, SignalledEvent, [](PVOID event) { return WaitWithTimeout(event, -1); },
     KeepNothing},
    {"KeWaitForSingleObject", DISPATCH_LEVEL, SignalledEvent, [](PVOID event) { return WaitWithTimeout(event, 0); },
     KeepNothing},
    {"KeDelayExecutionThread", APC_LEVEL, Nothing,
     [](PVOID) -> PVOID {
         LARGE_INTEGER none;
         none.QuadPart = 0;
         KeDelayExecutionThread(KernelMode, FALSE, &none);
         return nullptr;
     },
     KeepNothing},
    {"IoReuseIrp", DISPATCH_LEVEL, Irp,
     [](PVOID irp) {
         IoReuseIrp(static_cast<PIRP>(irp), STATUS_SUCCESS);
         // The IRP is returned in every case because it still has to be freed.
         return irp;
     },
     FreeIrp},
    {"ObDereferenceObject", DISPATCH_LEVEL, Referenced,
     [](PVOID object) -> PVOID {
         ObDereferenceObject(object);
         return nullptr;
     },
     [](PVOID object) { ObDereferenceObject(object); }},
    {"IoInitializeRemoveLockEx", PASSIVE_LEVEL, [] { return PVOID(&removeLock); },
     [](PVOID lock) -> PVOID {
         IoInitializeRemoveLock(static_cast<PIO_REMOVE_LOCK>(lock), 0, 0, 0);
         return nullptr;
     },
     KeepNothing},
    {"RtlCheckRegistryKey", PASSIVE_LEVEL, Nothing,
     [](PVOID) -> PVOID {
         WCHAR path[] = u"\\Registry\\Machine\\SYSTEM";
         EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, path), STATUS_SUCCESS);
         return nullptr;
     },
     KeepNothing},
    {"ZwQueryValueKey", PASSIVE_LEVEL, OpenSystemKey,
     [](PVOID key) {
         UNICODE_STRING name;
         RtlInitUnicodeString(&name, u"Missing");
         ULONG length = 0;
         // The result is not checked; only the IRQL rule matters here, and the key is returned so
         // that it gets closed.
         ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &length);
         return key;
     },
     CloseKey},
};

class IrqlRules : public kernel::KernelFixture {};

// Every rule holds up to its IRQL and faults, naming the call, above it.
TEST_F(IrqlRules, CallsFaultAboveTheirHighestIrql) {
    for (const IrqlRule& rule : kRules) {
        // DISPATCH_LEVEL + 1 lets rules that allow DISPATCH_LEVEL be tested above their limit.
        for (KIRQL level : {KIRQL(PASSIVE_LEVEL), KIRQL(APC_LEVEL), KIRQL(DISPATCH_LEVEL), KIRQL(DISPATCH_LEVEL + 1)}) {
            SCOPED_TRACE(std::string(rule.call) + " at IRQL " + std::to_string(level));
            PVOID object = rule.prepare();
            PVOID left = object;
            std::string fault;
            KIRQL old;
            // Each round starts at PASSIVE_LEVEL, so this raise never goes to a lower level.
            KeRaiseIrql(level, &old);
            try {
                left = rule.call_at(object);
            } catch (const kernel::KernelFault& caught) {
                EXPECT_EQ(caught.Code(), ULONG(IRQL_NOT_LESS_OR_EQUAL));
                fault = caught.what();
            }
            // Lowering first means release runs at PASSIVE_LEVEL whatever level the call was made
            // at.
            KeLowerIrql(old);
            if (left)
                rule.release(left);
            // At or below the limit there must be no fault; above it, the fault text must name the
            // call, as IrqlTooHigh writes it.
            if (level <= rule.highest) {
                EXPECT_EQ(fault, "");
            } else {
                EXPECT_NE(fault.find(rule.call), std::string::npos) << fault;
            }
        }
    }
}

}  // namespace
