/*
 * The null renderer's non-empty methods: metrics and measures that report nothing, a plain render
 * context, and colour rectangle lists handed to the base's FillColorRectList with the cacheable
 * flag ignored.
 */
#include "Renderer/D3D9Renderer.h"

namespace TS {

TSRESULT LD3D9Renderer::GetFontMetrics(const ConstRCPtr<LFont>&, int&, int&, int&) const {
    return S_OK;
}

RectT<float> LD3D9Renderer::MeasureText(const StringT<wchar_t, char>&, const ConstRCPtr<LFont>&) const {
    return {0, 0, 0, 0};
}

TSRESULT LD3D9Renderer::InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                              RCPtr<LRenderContextInfo>& context) {
    // Whatever context the caller passed in is replaced by a new one.
    context = RCPtr<LRenderContextInfo>(new LD3D9RenderContextInfo(clientRect, window));
    return S_OK;
}

void LD3D9Renderer::DrawColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool) {
    FillColorRectList(list, offset);
}

}  // namespace TS
