// State of the simulated machine shared by the kernel layer's sources.
#pragma once

#include <kernel/Machine.h>

namespace kernel::detail {

struct MachineState {
  ULONG osVersion = NTDDI_WIN10;
};

MachineState& Machine();

}  // namespace kernel::detail
