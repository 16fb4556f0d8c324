/*
 * Forwards the four allocator calls to the C run-time heap, and returns one function-local
 * instance that is created on the first call.
 */
#include "Utilities/Storage/Allocator.h"

#include <cstdlib>

namespace TS {

void* SystemAllocator::Allocate(size_t size)
{
    return std::malloc(size);
}

void* SystemAllocator::AllocateZeroed(size_t count, size_t size)
{
    return std::calloc(count, size);
}

void* SystemAllocator::Reallocate(void* block, size_t size)
{
    // Size 0 is handled here because realloc's result for 0 varies between run-time libraries.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

void SystemAllocator::Free(void* block)
{
    std::free(block);
}

IAllocator* GetSystemAllocator()
{
    static SystemAllocator allocator;
    return &allocator;
}

} // namespace TS
