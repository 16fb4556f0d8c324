// Whether the process's own memory map allows an access (win64: committed
// pages with the needed protection; natively: never, ranges are registered).
#pragma once

#include <cstddef>

namespace kernel::detail {

bool UserMemoryAccessible(const void* address, size_t size, bool write);

}  // namespace kernel::detail
