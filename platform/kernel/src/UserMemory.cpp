// Asks the process's memory map about a user buffer. Kept apart because it
// includes the Windows headers, which clash with the kernel's own types.
#include "UserMemory.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kernel::detail {

bool UserMemoryAccessible(const void* address, size_t size, bool write) {
#ifdef _WIN32
    const char* at = static_cast<const char*>(address);
    const char* end = at + size;
    if (end < at)
        return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(at, &info, sizeof info) == 0 || info.State != MEM_COMMIT)
            return false;
        DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                         PAGE_EXECUTE_WRITECOPY;
        DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (!(info.Protect & (write ? writable : readable)) || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
            return false;
        at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
#else
    (void)address;
    (void)size;
    (void)write;
    return false;
#endif
}

}  // namespace kernel::detail
