// Frames per second of a 324 x 200 window of twelve looks (frames, images, labels)
// painted through a renderer (GDI+ by default, 0 for OpenGL): every look, then one
// look's rectangle, beside a paint that draws nothing. The OpenGL text path reads its
// fonts from DejaVu's folder.
// Run by hand: xvfb-run -a scripts/wine-run build/win64/tsframework/ControlBase/ts_look_paint_bench.exe [frames [type]]
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ControlBase/Look.h"
#include "Renderer/FontRenderer/FontFileInfo.h"
#include "Renderer/RenderingServices.h"

namespace {

using namespace TS;
using W = StringT<wchar_t, char>;

// A 4 x 3 grid of 76 x 60 looks at 80 and 65 pixel steps from (4, 4) fits in this size: the last
// column ends at 4 + 3 * 80 + 76 = 320 and the last row at 4 + 2 * 65 + 60 = 194.
constexpr long kWidth = 324;
constexpr long kHeight = 200;

ColorT<float> Color(uint32_t argb) {
    ColorT<float> color;
    color.SetARGB(argb);
    return color;
}

RCPtr<LVisualPartDescriptor> ColourPart(uint32_t argb, PointT<long> size) {
    // A solid-fill colorizer. The part's colour comes only from its first colour.
    RCPtr<LColorizer> colorizer(new LColorizer(W(L"c"), ColorTypeSolidFill, Color(argb), Color(0), 0, 0, 0, 0));
    // size is the part's own size, which a placement stretches along any two opposite edges it
    // anchors.
    return RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(W(L"p"), {}, 0, colorizer, size, 1.0f, {}));
}

RCPtr<LDockedPart> Docked(const RCPtr<LVisualPartDescriptor>& part, int flags, int left, int top, int right,
                          int bottom) {
    return RCPtr<LDockedPart>(new LDockedPart(part, PartPlacement(flags, left, top, right, bottom)));
}

// A button-like look: a frame of four edges, a client colour and a label.
RCPtr<LLookDescriptor> MakeLookDescriptor() {
    using P = PartPlacement;
    RCPtr<LLookDescriptor> look(new LLookDescriptor(W(L"Normal")));
    // All four edges anchored, with negative right and bottom offsets measured inward. A 76 x 60
    // look gets the client rectangle {2, 2, 72, 56}.
    look->SetClientPart(Docked(ColourPart(0xFF404850, {1, 1}), P::All, 2, 2, -2, -2));
    // Anchored left, top and right, the 2 x 2 part stretches into the top edge, {0, 0, 76, 2} on a
    // 76 x 60 look.
    look->GetNonClientParts().Append(Docked(ColourPart(0xFFA0A0A0, {2, 2}), P::Left | P::Top | P::Right, 0, 0, 0, 0));
    look->GetNonClientParts().Append(
        Docked(ColourPart(0xFF202020, {2, 2}), P::Left | P::Bottom | P::Right, 0, 0, 0, 0));
    // Anchored top and bottom, these two stretch down the full height as the left and right edges.
    look->GetNonClientParts().Append(Docked(ColourPart(0xFFA0A0A0, {2, 2}), P::Left | P::Top | P::Bottom, 0, 0, 0, 0));
    look->GetNonClientParts().Append(Docked(ColourPart(0xFF202020, {2, 2}), P::Top | P::Right | P::Bottom, 0, 0, 0, 0));
    // Edges are rel times the look's size plus abs. On 76 x 60 the label box runs from x 4 to 72
    // and from y 30 (0.5 * 60) to 60, with the text centred both ways.
    TextProperties text;
    text.m_LeftAbs = 4;
    text.m_RightRel = 1;
    text.m_RightAbs = -4;
    text.m_TopRel = 0.5f;
    text.m_BottomRel = 1;
    text.m_HAlign = 0.5f;
    text.m_VAlign = 0.5f;
    // Only this part's colour is used to paint the label.
    text.m_ForegroundPart = ColourPart(0xFFFFFFFF, {1, 1});
    look->SetTextProperties(text);
    return look;
}

class Services : public IRenderingServices {
public:
    // Null until the renderer is created further down. Text measured before then has no renderer
    // to measure with.
    RCPtr<LRenderer> GetMeasurementRenderer() override { return m_Renderer; }
    // The OpenGL text path has no "Arial" and falls back to this face.
    TSRESULT GetDefaultFont(W& faceName, float& size, int32_t& style) override {
        faceName = W(L"DejaVu Sans");
        size = 9;
        style = 0;
        return S_OK;
    }
    RCPtr<LRenderer> m_Renderer;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 500 frames and GDI+. A non-numeric argument reads as 0.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
    const int type = argc > 2 ? std::atoi(argv[2]) : RendererTypeGdiPlus;
    // Installed before any font is requested, so the font lookups below search this folder.
    LFontFileInfo::SetFontsFolderFunction([](W& folder) -> TSRESULT {
        folder = W(L"Z:\\usr\\share\\fonts\\truetype\\dejavu");
        return S_OK;
    });
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    // GDI+ is started before any renderer exists. It is shut down only after the inner scope has
    // released every look, the context and the renderer.
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    {
        WNDCLASSW windowClass{};
        // CS_OWNDC gives the window a device context of its own that keeps its settings between
        // paints.
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SelkieLookBench";
        RegisterClassW(&windowClass);
        // A popup without a border, so the client area is exactly kWidth x kHeight.
        HWND window = CreateWindowExW(0, L"SelkieLookBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);

        Services services;
        // Registered before the renderer and the looks are made, and unregistered before services
        // goes out of scope.
        SetRenderingServices(&services);
        services.m_Renderer = LRenderer::Create(type, {0, 0, kWidth, kHeight}, window);
        const RCPtr<LRenderer>& renderer = services.m_Renderer;
        RCPtr<LRenderContextInfo> context;
        // The context carries the present region that each paint refills.
        renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, window, context);

        // Twelve looks of 76 x 60 in four columns, each with an image over its client part.
        const RCPtr<LLookDescriptor> descriptor = MakeLookDescriptor();
        const RCPtr<LFont> font = LFont::GetFont(W(L"Arial"), 9, 0);
        const RCPtr<LBitmap> image = LBitmap::CreateFilledBitmap({16, 12}, Color(0xFF3080C0));
        struct Placed {
            RCPtr<LLook> m_Look;
            RectT<double> m_Rect;
        };
        std::vector<Placed> looks;
        for (int i = 0; i < 12; ++i) {
            RCPtr<LLook> look = LLook::Create(descriptor, true);
            look->SetSize({76, 60});
            look->SetFont(font);
            look->SetText(W(L"Channel ") + W(std::to_string(i + 1).c_str()));
            // i % 3 gives the resize types 0, 1 and 2 in turn. false keeps the client part drawn
            // under the image.
            look->SetImage(image, i % 3, false);
            // Column i % 4, row i / 4. Look 5 sits at (84, 69), the rectangle timed as the
            // one-control repaint.
            looks.push_back({look, {4.0 + (i % 4) * 80.0, 4.0 + (i / 4) * 65.0, 76, 60}});
        }

        // Mirrors one window paint: present and dirty regions set to area, a clip pushed to area,
        // every look drawn in its own state, then the clip popped before EndPaint.
        auto paint = [&](const RectT<long>& area, bool draw, bool labels) {
            RectRegion& present = context->GetPresentRegion();
            present.Clear();
            // RECT takes right and bottom edges, so the area's width and height become Right() and
            // Bottom().
            present.AddRect(RECT{area.m_X, area.m_Y, area.Right(), area.Bottom()});
            RectRegion dirty;
            dirty.AddRect(RECT{area.m_X, area.m_Y, area.Right(), area.Bottom()});
            renderer->BeginPaint(context);
            renderer->PushStateClip({0, 0, kWidth, kHeight},
                                    {double(area.m_X), double(area.m_Y), double(area.m_Width), double(area.m_Height)},
                                    ConstRCPtr<LStencil>(), false);
            if (draw) {
                // The background is filled over the whole window. The pushed clip limits it to
                // area.
                renderer->FillRect({0, 0, kWidth, kHeight}, Color(0xFF181818));
                for (const Placed& placed : looks) {
                    // Frame, client and label are drawn in that order, inside a state at the
                    // look's rectangle, as a control draws them.
                    const RenderStateGuard state(renderer, placed.m_Rect, placed.m_Rect, ConstRCPtr<LStencil>(), true);
                    placed.m_Look->DrawNonClient(renderer, dirty);
                    placed.m_Look->DrawClient(renderer, dirty);
                    if (labels)
                        placed.m_Look->DrawLabelText(renderer, dirty, {0, 0});
                }
            }
            renderer->PopState();
            renderer->EndPaint(context);
        };
        auto framesPerSecond = [&](const RectT<long>& area, bool draw, bool labels = true) {
            // One untimed full paint, so caches and the back buffer are set up outside the
            // measurement.
            paint({0, 0, kWidth, kHeight}, true, true);  // caches and back buffer warm
            const auto start = std::chrono::steady_clock::now();
            for (int f = 0; f < frames; ++f)
                paint(area, draw, labels);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // For example, 500 frames in 0.25 s gives 2000.
            return frames / seconds;
        };

        std::printf("frames per second over %d frames, %ld x %ld window, 12 looks, renderer type %d\n", frames, kWidth,
                    kHeight, type);
        // draw false leaves only BeginPaint, the clip push and pop and EndPaint: the baseline cost
        // of a paint.
        std::printf("  empty paint:                 %8.0f\n", framesPerSecond({0, 0, kWidth, kHeight}, false));
        std::printf("  full repaint:                %8.0f\n", framesPerSecond({0, 0, kWidth, kHeight}, true));
        std::printf("  full repaint without labels: %8.0f\n", framesPerSecond({0, 0, kWidth, kHeight}, true, false));
        std::printf("  one-control repaint:         %8.0f\n", framesPerSecond({84, 69, 76, 60}, true));

        // Everything that holds the renderer is released before the window is destroyed and GDI+
        // is shut down.
        SetRenderingServices(nullptr);
        looks.clear();
        context = RCPtr<LRenderContextInfo>();
        services.m_Renderer = RCPtr<LRenderer>();
        DestroyWindow(window);
    }
    Gdiplus::GdiplusShutdown(token);
    return 0;
}
