// C++ objects of the driver live in non-paged pool under a tag of the table.
// NewPoolObject zero-fills the block before constructing (several objects
// rely on fields the constructor does not touch being 0) and answers null
// when the pool refuses; DeletePoolObject runs the destructor and frees.
#pragma once

#include <wdm.h>

#include <cstring>
#include <new>
#include <utility>

#include "core/PoolTags.h"

template <class T, class... Args>
T* NewPoolObject(ULONG tag, Args&&... args) {
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(T), tag);
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(T));
    return new (block) T(std::forward<Args>(args)...);
}

template <class T>
void DeletePoolObject(T* object, ULONG tag) {
    if (object != nullptr) {
        object->~T();
        ExFreePoolWithTag(object, tag);
    }
}
