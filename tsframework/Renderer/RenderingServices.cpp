/*
 * Keeps the single installed IRenderingServices pointer, which is null until set, and supplies
 * defaults for the optional members: no default font (E_NOTIMPL) and no string table.
 */
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

IRenderingServices* g_RenderingServices = nullptr;

}  // namespace

TSRESULT IRenderingServices::GetDefaultFont(StringT<wchar_t, char>&, float&, int32_t&) {
    return E_NOTIMPL;
}

const LStringTable* IRenderingServices::GetFrameworkStrings() {
    return nullptr;
}

IRenderingServices* GetRenderingServices() {
    return g_RenderingServices;
}

void SetRenderingServices(IRenderingServices* services) {
    g_RenderingServices = services;
}

}  // namespace TS
