/*
 * Reads ticks from the installed function when one is set and from the multimedia timer's
 * timeGetTime otherwise; the function is held in a plain global.
 */
#include "Renderer/TickCount.h"

#include <windows.h>
#include <mmsystem.h>

namespace TS {
namespace {

TickCountFunction g_TickCount = nullptr;

}  // namespace

uint32_t GetRendererTickCount() {
    return g_TickCount ? g_TickCount() : static_cast<uint32_t>(timeGetTime());
}

void SetRendererTickCountFunction(TickCountFunction function) {
    g_TickCount = function;
}

}  // namespace TS
