#pragma once
// The application's tick count in milliseconds, as renderers read it to pace their
// cache purges. The application object installs its own clock for as long as it
// exists; until then (and in tests that install none) it is timeGetTime. Tests set
// a clock of their own to step past the purge interval. User-interface thread only.
#include <cstdint>

namespace TS {

using TickCountFunction = uint32_t (*)();

uint32_t GetRendererTickCount();
// Null restores timeGetTime.
void SetRendererTickCountFunction(TickCountFunction function);

}  // namespace TS
