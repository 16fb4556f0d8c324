// Contiguous memory on top of the pool: every block of the machine is as
// "physical" as any other, so only the page alignment and the accounting
// need doing here. Freeing is passive-level only, as on the real kernel
// (it remaps system space), so a free under a spin lock faults here too.
#include <cstdint>

#include "MachineState.h"

using namespace kernel::detail;

namespace {

constexpr ULONG ContiguousTag = ULONG('M') | ULONG('m') << 8 | ULONG('C') << 16 | ULONG('t') << 24;
constexpr SIZE_T PageSize = 4096;
constexpr SIZE_T Overhead = PageSize + sizeof(PVOID);  // alignment slack and the block's start

}  // namespace

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress) {
    UNREFERENCED_PARAMETER(HighestAcceptableAddress);
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmAllocateContiguousMemory");
    if (NumberOfBytes == 0 || NumberOfBytes > SIZE_MAX - Overhead)
        return nullptr;
    auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, NumberOfBytes + Overhead, ContiguousTag));
    if (block == nullptr)
        return nullptr;
    const uintptr_t base =
        (reinterpret_cast<uintptr_t>(block) + sizeof(PVOID) + PageSize - 1) & ~uintptr_t(PageSize - 1);
    reinterpret_cast<PVOID*>(base)[-1] = block;
    return reinterpret_cast<PVOID>(base);
}

void MmFreeContiguousMemory(PVOID BaseAddress) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "MmFreeContiguousMemory");
    if (BaseAddress == nullptr)
        return;
    ExFreePoolWithTag(static_cast<PVOID*>(BaseAddress)[-1], ContiguousTag);
}
