#pragma once
// The one allocation interface of the framework's buffers.
#include <cstddef>

namespace TS {

class IAllocator {
public:
    virtual void* Allocate(size_t size) = 0;
    virtual void* AllocateZeroed(size_t count, size_t size) = 0;
    // A size of 0 releases the block and yields null.
    virtual void* Reallocate(void* block, size_t size) = 0;
    virtual void Free(void* block) = 0;
};

// On the C run-time heap; stateless.
class SystemAllocator : public IAllocator {
public:
    void* Allocate(size_t size) override;
    void* AllocateZeroed(size_t count, size_t size) override;
    void* Reallocate(void* block, size_t size) override;
    void Free(void* block) override;
};

// The process-wide instance, created on first use.
IAllocator* GetSystemAllocator();

} // namespace TS
