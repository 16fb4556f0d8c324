/*
 * Gives the kernel layer's sources one shared machine state, built on first use.
 */
#include "MachineState.h"

namespace kernel::detail {

MachineState& Machine() {
  static MachineState machine;
  return machine;
}

}  // namespace kernel::detail
