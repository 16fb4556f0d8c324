/*
 * Builds the per-window context, taking a device context only when a window is given.
 */
#include "Renderer/RenderContextInfo.h"

namespace TS {

LRenderContextInfo::LRenderContextInfo(const RectT<long>& clientRect, HWND window)
    : LRefCountedObject(), m_ClientRect(clientRect), m_Window(window), m_DC(window ? ::GetDC(window) : nullptr) {}

}  // namespace TS
