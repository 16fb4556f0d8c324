#pragma once
// Test helpers for objects whose virtual tables outside code walks by position.
#include <cstddef>
#include <cstdint>
#include <cstring>

// The slot of a virtual member function in its class's table. GCC represents a
// pointer to a virtual member as 1 + the slot's byte offset in the table.
template <class MemberFunction>
ptrdiff_t VirtualSlot(MemberFunction function) {
    struct Representation {
        uintptr_t m_Pointer;
        ptrdiff_t m_Adjustment;
    } r;
    static_assert(sizeof(function) == sizeof(r), "GCC's member-pointer form");
    std::memcpy(&r, &function, sizeof r);
    if ((r.m_Pointer & 1) == 0)
        return -1;  // not virtual
    return static_cast<ptrdiff_t>((r.m_Pointer - 1) / sizeof(void*));
}

// The function in slot `slot` of an object's table.
inline void* TableEntry(const void* object, size_t slot) {
    void* const* table = *static_cast<void* const* const*>(object);
    return table[slot];
}
