// Objects of the driver live in non-paged pool under a four-character tag.
// NewPoolObject zero-fills the block before constructing (several objects
// rely on fields the constructor does not touch being 0) and answers null
// when the pool refuses; DeletePoolObject runs the destructor and frees.
#pragma once

#include <wdm.h>

#include <cstring>
#include <new>
#include <utility>

// A pool tag from its four characters as they lie in memory.
constexpr ULONG MakePoolTag(char a, char b, char c, char d) {
    return static_cast<ULONG>(static_cast<UCHAR>(a)) | static_cast<ULONG>(static_cast<UCHAR>(b)) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(c)) << 16 | static_cast<ULONG>(static_cast<UCHAR>(d)) << 24;
}

// Driver objects.
constexpr ULONG kObjectPoolTag = MakePoolTag('P', 'c', 'N', 'w');
// The device's own buffers and work-item contexts.
constexpr ULONG kDevicePoolTag = MakePoolTag('T', 's', 'D', 'v');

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
