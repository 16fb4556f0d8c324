// MDLs over identity-mapped memory. Probing a user-mode buffer checks it
// against what the machine knows of user memory and answers a status.
#include <map>

#include "MachineState.h"
#include "UserMemory.h"

namespace kernel::detail {
namespace {

// Extent and access of one buffer registered by RegisterUserBuffer. The map key holds its start,
// so the range is [start, start + size).
struct UserRange {
    size_t size;
    bool writable;
};

// Ranges are keyed by start address in pointer order, which lets Registered find the one range
// starting at or below an address. The map is allocated once and never deleted, so it stays usable
// during static destruction. Callers hold MachineLock.
std::map<const char*, UserRange>& UserRanges() {
    static auto* ranges = new std::map<const char*, UserRange>;
    return *ranges;
}

// True only when the whole span [address, address + size) lies inside the single range that starts
// at or below address, and, for a write, that range is writable. With a 100-byte range at A,
// address A + 90 with size 10 passes while size 11 fails. Adjacent ranges are never joined to
// cover one span.
bool Registered(const char* address, size_t size, bool write) {
    auto& ranges = UserRanges();
    // upper_bound yields the first range starting after address, so stepping back gives the last
    // one starting at or before it. If that first range is begin(), no range starts low enough.
    auto it = ranges.upper_bound(address);
    if (it == ranges.begin())
        return false;
    --it;
    // In integers: a caller's address may be anything, and pointer sums past
    // the address space are undefined.
    const auto begin = reinterpret_cast<ULONG_PTR>(address);
    const auto rangeBegin = reinterpret_cast<ULONG_PTR>(it->first);
    // The first test rejects a span whose end wraps past the top of the address space.
    return begin + size >= begin && begin + size <= rangeBegin + it->second.size && (!write || it->second.writable);
}

}  // namespace

// Forgets every registered buffer, so later probes are decided by UserMemoryAccessible alone.
void ResetUserMemory() {
    UserRanges().clear();
}

}  // namespace kernel::detail

using namespace kernel::detail;

// The header comes zeroed from nonpaged pool under kTagMdl, so IoFreeMdl goes through the pool's
// tag and double-free checks. The address is split at the page boundary: with 4096-byte pages,
// 0x12345 gives StartVa 0x12000 and ByteOffset 0x345. With an IRP, a primary MDL becomes
// Irp->MdlAddress and a secondary one is appended after the last MDL in the Next chain.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
    auto* mdl = static_cast<PMDL>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(MDL), kTagMdl));
    if (!mdl)
        return nullptr;
    auto address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    mdl->Size = CSHORT(sizeof(MDL));
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR(PAGE_SIZE - 1));
    mdl->ByteOffset = ULONG(address & (PAGE_SIZE - 1));
    mdl->ByteCount = Length;
    if (Irp) {
        if (!SecondaryBuffer) {
            // Overwrites MdlAddress without looking at what it held.
            Irp->MdlAddress = mdl;
        } else {
            PMDL* link = &Irp->MdlAddress;
            while (*link)
                link = &(*link)->Next;
            *link = mdl;
        }
    }
    return mdl;
}

// Locked pages must be released with MmUnlockPages before the MDL is freed, or this faults.
void IoFreeMdl(PMDL Mdl) {
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
        Fault(kernel::kFaultMisuse, "IoFreeMdl on an MDL whose pages are locked");
    ExFreePoolWithTag(Mdl, kTagMdl);
}

// Memory is identity-mapped, so the system address is the MDL's own virtual address. The flag
// makes MmGetSystemAddressForMdlSafe return that address at once and makes MmProbeAndLockPages
// fault on this MDL.
void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

// Kernel-mode requests are locked without any check. For user mode, the span is accepted if a
// registered buffer covers it, or else if UserMemoryAccessible accepts it. Failure returns
// STATUS_ACCESS_VIOLATION and leaves the flags untouched. A second call without MmUnlockPages in
// between faults.
NTSTATUS MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
    PMDL mdl = MemoryDescriptorList;
    if (mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) {
        Fault(kernel::kFaultMisuse, "MmProbeAndLockPages on an MDL that is already locked or built");
    }
    if (AccessMode == UserMode) {
        if (CurrentThread().irql > APC_LEVEL)
            Fault(IRQL_NOT_LESS_OR_EQUAL, "probing user memory above APC_LEVEL");
        const char* address = static_cast<const char*>(MmGetMdlVirtualAddress(mdl));
        // Any operation other than IoReadAccess needs write access.
        bool write = Operation != IoReadAccess;
        bool known;
        {
            Guard guard(MachineLock());
            known = Registered(address, mdl->ByteCount, write);
        }
        if (!known && !UserMemoryAccessible(address, mdl->ByteCount, write))
            return STATUS_ACCESS_VIOLATION;
    }
    // Set only once the probe has passed, so after a failed probe the MDL can still be freed.
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    if (Operation != IoReadAccess)
        mdl->MdlFlags |= MDL_WRITE_OPERATION;
    return STATUS_SUCCESS;
}

void MmUnlockPages(PMDL MemoryDescriptorList) {
    if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED)) {
        Fault(kernel::kFaultMisuse, "MmUnlockPages on an MDL whose pages are not locked");
    }
    // Clearing the mapped flag and the address means a later lock must map again through
    // MmGetSystemAddressForMdlSafe.
    MemoryDescriptorList->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_WRITE_OPERATION | MDL_MAPPED_TO_SYSTEM_VA);
    MemoryDescriptorList->MappedSystemVa = nullptr;
}

// An MDL already mapped, or built for nonpaged pool, returns its stored address without a lock
// check. Otherwise the pages must be locked, and mapping just records the identity address and
// sets the mapped flag.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    if (!(Mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        Fault(kernel::kFaultMisuse, "MmGetSystemAddressForMdlSafe on an MDL whose pages are not locked");
    }
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return Mdl->MappedSystemVa;
}

namespace {

// Checks run in this order. Zero length succeeds at once, even for a null or misaligned address.
// The alignment is applied as a mask, so with 4 an address ending in 2 is misaligned. A span that
// wraps is an access violation. After that, a registered buffer decides, and then
// UserMemoryAccessible.
NTSTATUS Probe(const volatile void* address, SIZE_T length, ULONG alignment, bool write) {
    RequireIrqlAtMost(APC_LEVEL, write ? "ProbeForWrite" : "ProbeForRead");
    if (length == 0)
        return STATUS_SUCCESS;
    const auto at = reinterpret_cast<ULONG_PTR>(address);
    if (alignment > 1 && (at & (alignment - 1)) != 0)
        return STATUS_DATATYPE_MISALIGNMENT;
    if (at + length < at)
        return STATUS_ACCESS_VIOLATION;
    const auto* bytes = reinterpret_cast<const char*>(at);
    {
        Guard guard(MachineLock());
        if (Registered(bytes, length, write))
            return STATUS_SUCCESS;
    }
    return UserMemoryAccessible(bytes, length, write) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

}  // namespace

NTSTATUS ProbeForRead(const volatile void* Address, SIZE_T Length, ULONG Alignment) {
    return Probe(Address, Length, Alignment, false);
}

NTSTATUS ProbeForWrite(volatile void* Address, SIZE_T Length, ULONG Alignment) {
    return Probe(Address, Length, Alignment, true);
}

namespace kernel {

// A buffer at the same start replaces the earlier entry. Buffers starting elsewhere are kept apart
// even when they overlap.
void RegisterUserBuffer(const void* address, size_t size, bool writable) {
    Guard guard(MachineLock());
    UserRanges()[static_cast<const char*>(address)] = UserRange{size, writable};
}

// Removes only an entry whose start matches exactly; an unknown address changes nothing.
void UnregisterUserBuffer(const void* address) {
    Guard guard(MachineLock());
    UserRanges().erase(static_cast<const char*>(address));
}

}  // namespace kernel
