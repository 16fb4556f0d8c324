// Shared by the visual part, look and window tests: a null renderer that records what
// it is asked to draw, with the origin, clip and opacity in force, the present region
// of every paint and its state pushes and pops, and measures every character 10
// pixels wide in lines 16 high. GDI+ runs for bitmaps; colours are written packed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Renderer/D3D9Renderer.h"
#include "Renderer/Font.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {

inline ColorT<float> Color(uint32_t argb) {
    ColorT<float> color;
    color.SetARGB(argb);
    return color;
}

class RecordingRenderer : public LD3D9Renderer {
public:
    struct Call {
        std::string m_What;  // "fill", "bitmap" or "text"
        RectT<long> m_Rect;  // the text's position in x and y
        uint32_t m_Color;    // packed; the resize type of a bitmap
        std::wstring m_Text;
        PointT<double> m_Origin;
        RectT<double> m_Clip;
        float m_Opacity;
    };

    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int& height, int& ascent, int& descent) const override {
        height = 16;
        ascent = -12;
        descent = 4;
        return S_OK;
    }
    RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>&) const override {
        return {0, -12, 10.0f * static_cast<float>(text.GetLength()), 16};
    }
    void FillRect(const RectT<long>& rect, const ColorT<float>& color) override {
        ThrowIfAsked();
        Record("fill", rect, color.GetARGB(), L"");
    }
    void DrawBitmap(const ConstRCPtr<LBitmap>&, const RectT<long>& destination, int resizeType) override {
        ThrowIfAsked();
        Record("bitmap", destination, static_cast<uint32_t>(resizeType), L"");
    }
    void DrawText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>&, const PointT<long>& position,
                  const ColorT<float>& color) override {
        Record("text", {position.m_X, position.m_Y, 0, 0}, color.GetARGB(), text.GetData());
    }
    void PushStateClip(const RectT<double>& frame, const RectT<double>& clip, const ConstRCPtr<LStencil>& stencil,
                       bool relative) override {
        ++m_Pushes;
        LRenderer::PushStateClip(frame, clip, stencil, relative);
    }
    void PushState() override {
        ++m_Pushes;
        LRenderer::PushState();
    }
    void PushStateTranslate(const PointT<double>& offset) override {
        if (GetStateDepth() != 0)
            ++m_Pushes;
        LRenderer::PushStateTranslate(offset);
    }
    void PopState() override {
        if (GetStateDepth() != 0)
            ++m_Pops;
        LRenderer::PopState();
    }
    TSRESULT BeginPaint(const ConstRCPtr<LRenderContextInfo>& context) override {
        Array<RectT<long>> rects;
        context->GetPresentRegion().GetRects(rects);
        std::vector<RectT<long>> present;
        for (uint32_t i = 0; i < rects.GetCount(); ++i)
            present.push_back(*rects.GetAtConst(i));
        m_Presents.push_back(present);
        return LD3D9Renderer::BeginPaint(context);
    }

    std::vector<Call> m_Calls;
    // The present region of each paint, as BeginPaint found it.
    std::vector<std::vector<RectT<long>>> m_Presents;
    int m_Pushes = 0;
    int m_Pops = 0;
    bool m_ThrowOnDraw = false;

private:
    void ThrowIfAsked() const {
        if (m_ThrowOnDraw)
            throw std::runtime_error("draw failed");
    }
    void Record(const char* what, const RectT<long>& rect, uint32_t color, const wchar_t* text) {
        m_Calls.push_back({what, rect, color, text, GetOrigin(), GetClip(), GetOpacity()});
    }
};

}  // namespace TS
