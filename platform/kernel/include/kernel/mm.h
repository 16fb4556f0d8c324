// Memory manager: physically contiguous memory for buffers that go to DMA.
#pragma once

#include "kernel/ntdef.h"

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// Non-cached, physically contiguous, below HighestAcceptableAddress, at
// IRQL <= DISPATCH_LEVEL. In the machine the block is page-aligned pool
// memory: counted (as 'MmCt') in the leak report and subject to the pool's
// failure injection. Null when it cannot be had.
PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
void MmFreeContiguousMemory(PVOID BaseAddress);
