// A tree of 300 controls four deep, each with a framed look, an image and a label,
// laid out whole (the root resized) and drawn whole, through a renderer (GDI+ by
// default; 2 for the null renderer). Figures only; nothing is asserted.
// Run by hand: xvfb-run -a scripts/wine-run build/win64/tsframework/ControlBase/ts_control_tree_bench.exe [rounds
// [type]]
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ControlBase/Control.h"
#include "Renderer/RenderingServices.h"

namespace {

using namespace TS;
using W = StringT<wchar_t, char>;

constexpr long kWidth = 1024;
constexpr long kHeight = 768;
// The build stops at this many controls besides the root: four full levels would be 4 + 16 + 64 +
// 256 = 340, so the fourth level gets only 216.
constexpr int kControls = 300;

ColorT<float> Color(uint32_t argb) {
    ColorT<float> color;
    color.SetARGB(argb);
    return color;
}

// Wraps a solid-fill colorizer in a visual part descriptor; frame edges, client and label
// foreground are all made this way.
RCPtr<LVisualPartDescriptor> ColourPart(uint32_t argb) {
    RCPtr<LColorizer> colorizer(new LColorizer(W(L"c"), ColorTypeSolidFill, Color(argb), Color(0), 0, 0, 0, 0));
    return RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(W(L"p"), {}, 0, colorizer, {2, 2}, 1.0f, {}));
}

RCPtr<LDockedPart> Docked(const RCPtr<LVisualPartDescriptor>& part, int flags, int inset) {
    // Right and bottom offsets count back from the far edge, hence the negated inset: an inset of
    // 2 on a 100 by 50 look gives a client rect 96 by 46 at (2, 2).
    return RCPtr<LDockedPart>(new LDockedPart(part, PartPlacement(flags, inset, inset, -inset, -inset)));
}

// A frame of four edges, a client colour and a label in the lower half.
RCPtr<LLookDescriptor> FramedLook() {
    using P = PartPlacement;
    RCPtr<LLookDescriptor> look(new LLookDescriptor(W(L"Normal")));
    look->SetClientPart(Docked(ColourPart(0xFF404850), P::All, 2));
    // Each edge is docked on three sides, so it stretches between two opposite ones and keeps its
    // own thickness on the free axis: Left|Top|Right is the top edge, Top|Right|Bottom the right
    // one.
    look->GetNonClientParts().Append(Docked(ColourPart(0xFFA0A0A0), P::Left | P::Top | P::Right, 0));
    look->GetNonClientParts().Append(Docked(ColourPart(0xFF202020), P::Left | P::Bottom | P::Right, 0));
    look->GetNonClientParts().Append(Docked(ColourPart(0xFFA0A0A0), P::Left | P::Top | P::Bottom, 0));
    look->GetNonClientParts().Append(Docked(ColourPart(0xFF202020), P::Top | P::Right | P::Bottom, 0));
    TextProperties text;
    text.m_LeftAbs = 4;
    text.m_RightRel = 1;
    text.m_RightAbs = -4;
    text.m_TopRel = 0.5f;
    text.m_BottomRel = 1;
    text.m_HAlign = 0.5f;
    text.m_ForegroundPart = ColourPart(0xFFFFFFFF);
    look->SetTextProperties(text);
    return look;
}

// The i-th of four children: a quarter of the parent's client width, the whole height.
RCPtr<LControlDescriptor> ChildDescriptor(const RCPtr<LSkinDescriptor>& skin, int index) {
    // The name is the sibling index, so the four siblings' names differ, as the child list
    // requires.
    RCPtr<LControlDescriptor> descriptor(
        new LControlDescriptor(W(L"Bench"), W(std::to_wstring(index).c_str()), nullptr));
    descriptor->m_Skin = skin;
    descriptor->m_Layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    LLayoutDescriptor& layout = *descriptor->m_Layout;
    layout.m_XPositionRel = 0.25f * float(index % 4);
    layout.m_XSizeToControl = SizeClient;
    layout.m_XSizeRel = 0.25f;
    // Starting 16 down with the height 16 short, the child ends at the parent's bottom.
    layout.m_YPositionAbs = 16;
    layout.m_YSizeToControl = SizeClient;
    layout.m_YSizeRel = 1;
    layout.m_YSizeAbs = -16;
    return descriptor;
}

// Root window services with only a size: layout reads it, while focus, capture and invalidation
// calls do nothing and a close request fails.
class BenchWindow : public IRootWindowServices {
public:
    void SetFocusedControl(const RCPtr<LControl>&) override {}
    void ClearFocusedControl() override {}
    TSRESULT SetCaptureControl(const RCPtr<LControl>&) override { return S_OK; }
    TSRESULT ClearCaptureControl() override { return S_OK; }
    int32_t GetMouseButtons() override { return 0; }
    void GetScreenRect(RectT<long>& rect) override { rect = {0, 0, m_Size.m_X, m_Size.m_Y}; }
    void GetClientSize(PointT<long>& size) override { size = m_Size; }
    void InvalidateRect(const RectT<long>&) override {}
    TSRESULT RequestClose(int32_t) override { return E_FAIL; }

    PointT<long> m_Size{kWidth, kHeight};
};

// Registered globally for the run, handing out the one renderer for measurement and Arial at size
// 9 as the default font.
class Services : public IRenderingServices {
public:
    RCPtr<LRenderer> GetMeasurementRenderer() override { return m_Renderer; }
    TSRESULT GetDefaultFont(W& faceName, float& size, int32_t& style) override {
        faceName = W(L"Arial");
        size = 9;
        style = 0;
        return S_OK;
    }
    RCPtr<LRenderer> m_Renderer;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments: 50 rounds on the GDI+ renderer.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    const int type = argc > 2 ? std::atoi(argv[2]) : RendererTypeGdiPlus;
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    // GDI+ starts before any renderer exists and shuts down only after the inner block has
    // released every object built on it.
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    {
        WNDCLASSW windowClass{};
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SelkieControlTreeBench";
        RegisterClassW(&windowClass);
        HWND window = CreateWindowExW(0, L"SelkieControlTreeBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        Services services;
        // Registered before the tree is built so every control finds the services in place.
        SetRenderingServices(&services);
        services.m_Renderer = LRenderer::Create(type, {0, 0, kWidth, kHeight}, window);
        const RCPtr<LRenderer>& renderer = services.m_Renderer;
        RCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, window, context);

        RCPtr<LSkinDescriptor> skin(new LSkinDescriptor(W(L"Bench")));
        skin->m_LookList = RCPtr<LRCPtrArray<LLookDescriptor>>(new LRCPtrArray<LLookDescriptor>(1));
        *skin->m_LookList->GetAt(0) = FramedLook();
        // One 16 by 12 bitmap is the image of every control.
        const RCPtr<LBitmap> image = LBitmap::CreateFilledBitmap({16, 12}, Color(0xFF3080C0));

        // The root fills the window; four children per control, breadth first, four deep.
        BenchWindow* windowServices = new BenchWindow();
        // The RC pointer owns the services; the raw pointer only changes the reported size during
        // layout.
        RCPtr<IRootWindowServices> rootWindow(windowServices);
        RCPtr<LControl> root(new LControl(RCPtr<LControl>(), W(L"root")));
        root->SetRootWindow(rootWindow);
        // Index 0's descriptor widened to the full width with no top offset or height cut, so the
        // root fills the window.
        RCPtr<LControlDescriptor> rootDescriptor = ChildDescriptor(skin, 0);
        rootDescriptor->m_Layout->m_XSizeRel = 1;
        rootDescriptor->m_Layout->m_YPositionAbs = 0;
        rootDescriptor->m_Layout->m_YSizeAbs = 0;
        root->ApplyDescriptor(rootDescriptor);
        // Controls of the current depth; each pass gives each of them up to four children and then
        // replaces the level with those children.
        RCPtrArray<LControl> level;
        level.Append(root);
        int made = 0;
        const auto buildStart = std::chrono::steady_clock::now();
        for (int depth = 0; depth < 4 && made < kControls; ++depth) {
            RCPtrArray<LControl> next;
            for (uint32_t p = 0; p < level.GetCount() && made < kControls; ++p) {
                for (int i = 0; i < 4 && made < kControls; ++i, ++made) {
                    RCPtr<LControl> control(new LControl(*level.GetAt(p), W(std::to_wstring(i).c_str())));
                    control->ApplyDescriptor(ChildDescriptor(skin, i));
                    // The third argument cycles 0, 1, 2, 0 across the four siblings.
                    control->SetLookImage(0, image, i % 3, false);
                    control->SetText(W((L"Control " + std::to_wstring(made)).c_str()));
                    next.Append(control);
                }
            }
            level.SetCount(0);
            level.AppendAll(next);
        }
        const double buildSeconds = Seconds(buildStart);

        const auto layoutStart = std::chrono::steady_clock::now();
        // Even rounds shrink the root by 100 by 80 and odd rounds restore it, so every Relayout
        // sees a new size; with an even round count the draws use the full size.
        for (int r = 0; r < rounds; ++r) {
            windowServices->m_Size =
                r % 2 == 0 ? PointT<long>{kWidth - 100, kHeight - 80} : PointT<long>{kWidth, kHeight};
            root->Relayout(windowServices->m_Size);
        }
        const double layoutSeconds = Seconds(layoutStart);

        RCPtrArray<LControl> unclipped;
        // A full repaint: present and dirty regions cover the whole window, and the unclipped
        // controls Draw collects are emptied for the next call.
        auto paint = [&]() {
            RectRegion& present = context->GetPresentRegion();
            present.Clear();
            present.AddRect(RECT{0, 0, kWidth, kHeight});
            RectRegion dirty;
            dirty.AddRect(RECT{0, 0, kWidth, kHeight});
            renderer->BeginPaint(context);
            renderer->PushStateClip({0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, ConstRCPtr<LStencil>(), false);
            root->Draw(renderer, dirty, unclipped, false);
            renderer->PopState();
            renderer->EndPaint(context);
            unclipped.SetCount(0);
        };
        paint();  // caches warm
        const auto drawStart = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            paint();
        const double drawSeconds = Seconds(drawStart);

        std::printf("%d controls four deep, renderer type %d, %d rounds\n", made, type, rounds);
        std::printf("  build (descriptors, looks, images, labels): %8.2f ms\n", buildSeconds * 1000);
        std::printf("  full layout (root resized):                 %8.3f ms\n", layoutSeconds * 1000 / rounds);
        std::printf("  full draw:                                  %8.3f ms\n", drawSeconds * 1000 / rounds);

        // Teardown drops the tree and its window link, unregisters the services, then releases
        // context and renderer before destroying the native window they draw to.
        level.SetCount(0);
        root->SetRootWindow(RCPtr<IRootWindowServices>());
        root = RCPtr<LControl>();
        SetRenderingServices(nullptr);
        context = RCPtr<LRenderContextInfo>();
        services.m_Renderer = RCPtr<LRenderer>();
        DestroyWindow(window);
    }
    Gdiplus::GdiplusShutdown(token);
    return 0;
}
