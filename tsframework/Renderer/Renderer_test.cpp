/*
 * Exercises LRenderer's state stack and drawing helpers through RecordingRenderer, an
 * LD3D9Renderer whose device hooks keep a model of what the device was told and can be made to
 * throw. Each test builds its own renderer and drives it through the LRenderer calls, while the
 * overrides record the clip, translation and stencil they pass down. A check can then compare the
 * renderer's members with the modelled device. Snapshot captures the members that a balanced run
 * of pushes and pops must give back. The cases cover rounding of frames and clips, stencil
 * cloning, RenderStateGuard's pop on every way out, the bare LD3D9Renderer, and the scaling of
 * colour rectangle lists.
 */
#include "Renderer/Renderer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ObjectBase/TestSupport.h"
#include "Renderer/D3D9Renderer.h"
#include "Renderer/Font.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

constexpr double kBig = 999999986991104.0;  // 1e15 as a float
// Spans -kBig to +kBig on each axis: the corner sits at -kBig and the size is 2 * kBig, so Right()
// and Bottom() come to kBig, which is the fresh renderer's clip checked in FreshState.
const RectT<double> kUnbounded{-kBig, -kBig, 2 * kBig, 2 * kBig};

// A back-end that keeps a model of its device: the sum of the translations it was
// given, the last clip and the last stencil, and counts the pops.
class RecordingRenderer : public LD3D9Renderer {
public:
    // Each override records into the model and then calls the LRenderer base, so the renderer's
    // own state moves as it would without the recording. With m_ThrowOnClip set, the call throws
    // before anything is recorded or stored, which lets a push fail part-way.
    void SetClipRect(const RectT<double>& clip) override {
        if (m_ThrowOnClip)
            throw std::runtime_error("device lost");
        m_DeviceClip = clip;
        m_Clips.push_back(clip);
        LRenderer::SetClipRect(clip);
    }
    // m_DeviceOrigin is the running sum of every offset. Comparing it with GetOrigin after pops
    // therefore shows that the device itself was translated back, not only the member.
    void Translate(const PointT<double>& offset) override {
        m_DeviceOrigin.m_X += offset.m_X;
        m_DeviceOrigin.m_Y += offset.m_Y;
        m_Translations.push_back(offset);
        LRenderer::Translate(offset);
    }
    // Keeps the last stencil passed down; this pointer is one of the references counted in the
    // balanced test.
    TSRESULT SetStencil(const ConstRCPtr<LStencil>& stencil) override {
        m_DeviceStencil = stencil;
        return LRenderer::SetStencil(stencil);
    }
    // Counts every pop, including those made by RenderStateGuard as it leaves scope.
    void PopState() override {
        ++m_Pops;
        LRenderer::PopState();
    }
    // Records instead of drawing and never calls the base. GetOrigin at the call shows the origin
    // in effect while the rectangle was filled, and m_ThrowOnFill throws before anything is
    // recorded.
    void FillRect(const RectT<long>& rect, const ColorT<float>& color) override {
        if (m_ThrowOnFill)
            throw std::runtime_error("fill failed");
        m_Fills.push_back({rect, color, GetOrigin()});
    }

    struct Fill {
        RectT<long> m_Rect;
        ColorT<float> m_Color;
        PointT<double> m_Origin;
    };

    // The model starts where a fresh renderer starts: origin (0, 0), clip kUnbounded and no
    // stencil.
    PointT<double> m_DeviceOrigin{0, 0};
    RectT<double> m_DeviceClip = kUnbounded;
    ConstRCPtr<LStencil> m_DeviceStencil;
    std::vector<RectT<double>> m_Clips;
    std::vector<PointT<double>> m_Translations;
    std::vector<Fill> m_Fills;
    int m_Pops = 0;
    bool m_ThrowOnClip = false;
    bool m_ThrowOnFill = false;
};

// Everything a renderer restores after balanced pushes and pops.
struct Snapshot {
    PointT<double> m_Origin;
    RectT<double> m_Clip;
    float m_Opacity;
    // A raw pointer compares stencils by identity without taking a reference, so taking a Snapshot
    // leaves the reference counts checked later untouched.
    const LStencil* m_Stencil;
    bool m_StencilSet;
    // Equal depth means the pops matched the pushes one for one.
    size_t m_Depth;

    explicit Snapshot(const LRenderer& r)
        : m_Origin(r.GetOrigin()),
          m_Clip(r.GetClip()),
          m_Opacity(r.GetOpacity()),
          m_Stencil(r.GetStencil().Get()),
          m_StencilSet(r.IsStencilSet()),
          m_Depth(r.GetStateDepth()) {}
    // Exact comparison, floats included: a restore has to give back the stored values, not values
    // recomputed from them.
    bool operator==(const Snapshot& o) const {
        return m_Origin == o.m_Origin && m_Clip == o.m_Clip && m_Opacity == o.m_Opacity && m_Stencil == o.m_Stencil &&
               m_StencilSet == o.m_StencilSet && m_Depth == o.m_Depth;
    }
};

TEST(Renderer, FreshState) {
    RCPtr<RecordingRenderer> r(new RecordingRenderer());
    EXPECT_EQ(r->GetOrigin(), (PointT<double>{0, 0}));
    EXPECT_EQ(r->GetClip().m_X, -kBig);
    EXPECT_EQ(r->GetClip().m_Y, -kBig);
    EXPECT_EQ(r->GetClip().Right(), kBig) << "unbounded on both sides of 0";
    EXPECT_EQ(r->GetClip().Bottom(), kBig);
    EXPECT_EQ(r->GetViewport(), (RectT<long>{0, 0, 0, 0}));
    EXPECT_EQ(r->GetOpacity(), 1.0f);
    EXPECT_FALSE(r->GetStencil());
    EXPECT_FALSE(r->IsStencilSet());
    EXPECT_EQ(r->GetStateDepth(), 0u);
}

TEST(Renderer, PushStateClipCases) {
    // One row per case. m_DeviceClip is the rectangle SetClipRect receives, m_Origin is the origin
    // after the push, and m_StoredClip is what GetClip reports, the device clip taken relative to
    // the new origin. In the first row the clip placed on the frame and cut to it is {10.4, 20.6,
    // 100, 50}, floored to {10, 20, 100, 50}. The origin rounds to (10, 21), and the stored clip
    // is (10 - 10, 20 - 21) = (0, -1) with the size kept.
    const struct {
        const char* m_Name;
        PointT<double> m_StartOrigin;
        RectT<double> m_Frame;
        RectT<double> m_Clip;
        // true places the clip inside the frame; false takes it in window coordinates.
        bool m_Relative;
        RectT<double> m_DeviceClip;
        // Origins round halves away from zero while clip edges floor: in the fourth row the frame
        // at (-0.5, 0.5) gives origin (-1, 1) but device clip edges (-1, 0).
        PointT<double> m_Origin;
        RectT<double> m_StoredClip;
    } cases[] = {
        {"relative: clip cut to the frame, edges floored, origin rounded",
         {0, 0},
         {10.4, 20.6, 100, 50},
         {0, 0, 1000, 1000},
         true,
         {10, 20, 100, 50},
         {10, 21},
         {0, -1, 100, 50}},
        {"window coordinates: the frame at (0, 0) takes the origin back",
         {5, 5},
         {0, 0, 50, 40},
         {2, 3, 20, 10},
         false,
         {2, 3, 20, 10},
         {0, 0},
         {2, 3, 20, 10}},
        {"window coordinates: the stored clip is kept as set although the origin moved",
         {0, 0},
         {30, 40, 50, 40},
         {30.5, 40, 20, 10},
         false,
         {30, 40, 20, 10},
         {30, 40},
         {30, 40, 20, 10}},
        {"halves round away from zero",
         {0, 0},
         {-0.5, 0.5, 10, 10},
         {-100, -100, 200, 200},
         true,
         {-1, 0, 10, 10},
         {-1, 1},
         {0, -1, 10, 10}},
        {"a negative clip size is flipped before the snap",
         {0, 0},
         {0, 0, 100, 100},
         {10, 10, -5, -5},
         false,
         {5, 5, 5, 5},
         {0, 0},
         {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        RCPtr<RecordingRenderer> r(new RecordingRenderer());
        r->Translate(c.m_StartOrigin);
        // The start translation is cleared from the log so that the only entry checked is the one
        // PushStateClip sends.
        r->m_Translations.clear();
        r->PushStateClip(c.m_Frame, c.m_Clip, ConstRCPtr<LStencil>(), c.m_Relative);
        ASSERT_EQ(r->m_Clips.size(), 1u) << c.m_Name;
        EXPECT_EQ(r->m_Clips[0], c.m_DeviceClip) << c.m_Name;
        ASSERT_EQ(r->m_Translations.size(), 1u) << c.m_Name;
        // The push sends a single Translate holding the difference between the new origin and the
        // start, e.g. (0 - 5, 0 - 5) in the second row.
        EXPECT_EQ(r->m_Translations[0],
                  (PointT<double>{c.m_Origin.m_X - c.m_StartOrigin.m_X, c.m_Origin.m_Y - c.m_StartOrigin.m_Y}))
            << c.m_Name;
        EXPECT_EQ(r->GetOrigin(), c.m_Origin) << c.m_Name;
        EXPECT_EQ(r->GetClip(), c.m_StoredClip) << c.m_Name;
        EXPECT_EQ(r->GetStateDepth(), 1u) << c.m_Name;
    }
}

TEST(Renderer, PushStateTranslateMovesOriginAndClipOnlyInsideAPaint) {
    RCPtr<RecordingRenderer> r(new RecordingRenderer());
    const Snapshot fresh(*r);
    r->PushStateTranslate({7, 7});
    r->PopState();
    EXPECT_TRUE(Snapshot(*r) == fresh) << "nothing pushed: nothing moves, and the pop finds nothing";
    EXPECT_TRUE(r->m_Translations.empty());
    EXPECT_TRUE(r->m_Clips.empty());

    r->PushStateClip({0, 0, 100, 100}, {0, 0, 100, 100}, ConstRCPtr<LStencil>(), false);
    // Inside a pushed state the offset is added and the result rounded with halves away from zero,
    // so (0 + 2.5, 0 - 0.5) becomes (3, -1). GetClip is kept relative to that origin, so the
    // window clip's corner (0, 0) now reads (-3, 1).
    r->PushStateTranslate({2.5, -0.5});
    EXPECT_EQ(r->GetOrigin(), (PointT<double>{3, -1}));
    EXPECT_EQ(r->GetClip(), (RectT<double>{-3, 1, 100, 100})) << "the clip stays put on the window";
    // The modelled device moved by the same amount, so the translation reached the device and not
    // only the member.
    EXPECT_EQ(r->m_DeviceOrigin, r->GetOrigin());
    EXPECT_EQ(r->GetStateDepth(), 2u);
}

TEST(Renderer, BalancedPushesAndPopsRestoreStateAndDevice) {
    RCPtr<RecordingRenderer> r(new RecordingRenderer());
    // outer is set before any push, so it is the stencil the pops must return to; inner is only
    // ever pushed.
    RCPtr<LStencil> outer = LStencil::Create({64, 32});
    RCPtr<LStencil> inner = LStencil::Create({16, 8});
    r->Translate({3, 4});
    r->SetStencil(outer);
    // Aligns the modelled device clip with the renderer's clip after the translation, so the check
    // after the pops compares with the state from before them.
    r->m_DeviceClip = r->GetClip();
    const Snapshot before(*r);

    // Five pushes of every kind, mixed with opacity and stencil-flag changes made between them,
    // all of which the pops must undo.
    r->PushStateClip({0, 0, 200, 100}, {0, 0, 200, 100}, ConstRCPtr<LStencil>(), false);
    r->SetOpacity(r->GetOpacity() * 0.5f);
    r->PushStateClip({10, 10, 50, 50}, {0, 0, 40, 40}, inner, true);
    r->PushState();
    r->SetOpacity(0.25f);
    r->PushStateTranslate({-5.5, 6});
    r->PushStateClip({1, 1, 5, 5}, {0, 0, 5, 5}, inner, true);
    r->SetStencilSet(false);
    EXPECT_EQ(r->GetStateDepth(), 5u);
    for (int i = 0; i < 5; ++i)
        r->PopState();

    EXPECT_TRUE(Snapshot(*r) == before);
    EXPECT_EQ(r->m_DeviceOrigin, before.m_Origin);
    EXPECT_EQ(r->m_DeviceClip, before.m_Clip);
    EXPECT_EQ(r->m_DeviceStencil.Get(), outer.Get());
    // Three references: the local outer, the renderer's current stencil and the modelled device
    // stencil. A higher count would mean a saved state still holds one; inner is back to its local
    // reference alone.
    EXPECT_EQ(outer->GetRefCount(), 3) << "the saved copies gave their references back";
    EXPECT_EQ(inner->GetRefCount(), 1);
}

TEST(Renderer, StencilsOfPushStateClip) {
    RCPtr<RecordingRenderer> r(new RecordingRenderer());
    RCPtr<LStencil> first = LStencil::Create({64, 32});
    RCPtr<LStencil> second = LStencil::Create({20, 10});
    const RectT<double> frame{0, 0, 10, 10};

    r->PushStateClip(frame, frame, first, true);
    EXPECT_EQ(r->GetStencil().Get(), first.Get());
    EXPECT_TRUE(r->IsStencilSet());

    r->PushStateClip(frame, frame, ConstRCPtr<LStencil>(), true);
    EXPECT_EQ(r->GetStencil().Get(), first.Get()) << "no stencil keeps the current one";

    r->PushStateClip(frame, frame, second, true);
    ASSERT_TRUE(r->GetStencil());
    EXPECT_NE(r->GetStencil().Get(), second.Get()) << "a second stencil is a clone";
    EXPECT_EQ(r->GetStencil()->GetSize(), (PointT<long>{20, 10}));
    // The clone's rectangle is (0, 0, width, height) of its own size, as LStencil::Clone builds
    // it.
    EXPECT_EQ(r->GetStencil()->GetRect(), (RectT<long>{0, 0, 20, 10}));

    r->PopState();
    r->PopState();
    EXPECT_EQ(r->GetStencil().Get(), first.Get());
    // The third pop takes the state back to before the first push, so both the stencil and its
    // flag are as on a fresh renderer.
    r->PopState();
    EXPECT_FALSE(r->GetStencil());
    EXPECT_FALSE(r->IsStencilSet());
}

// RenderStateGuard pushes in its constructor and pops when it leaves scope, whether by normal exit
// or by an exception; while alive it holds a reference to the renderer.
TEST(Renderer, StateGuardPopsOnEveryWayOut) {
    RCPtr<RecordingRenderer> r(new RecordingRenderer());
    const RectT<double> frame{5, 5, 10, 10};
    {
        RenderStateGuard guard(r, frame, frame, ConstRCPtr<LStencil>(), true);
        EXPECT_EQ(r->GetStateDepth(), 1u);
        // Two references: the test's pointer and the guard's.
        EXPECT_EQ(r->GetRefCount(), 2);
    }
    EXPECT_EQ(r->GetStateDepth(), 0u);
    EXPECT_EQ(r->GetRefCount(), 1);

    // ThrownText runs the lambda and its result is compared with the thrown message; the guard is
    // destroyed during unwinding, so its level is gone.
    EXPECT_EQ(ThrownText([&] {
                  RenderStateGuard guard(r, frame, frame, ConstRCPtr<LStencil>(), true);
                  throw std::runtime_error("drawing failed");
              }),
              "drawing failed");
    EXPECT_EQ(r->GetStateDepth(), 0u);
    // One pop from the first guard's normal exit and one from the unwinding.
    EXPECT_EQ(r->m_Pops, 2);

    // SetClipRect now throws inside the guard's constructor. An object whose constructor throws is
    // never destroyed, so no pop follows, and the reference the guard had taken is given back.
    r->m_ThrowOnClip = true;
    EXPECT_EQ(ThrownText([&] { RenderStateGuard guard(r, frame, frame, ConstRCPtr<LStencil>(), true); }),
              "device lost");
    EXPECT_EQ(r->m_Pops, 2) << "a push that throws is not popped";
    EXPECT_EQ(r->GetRefCount(), 1);
}

// Built directly, LD3D9Renderer measures nothing: it returns an empty text rectangle and a metrics
// call that reports S_OK while leaving its outputs as they were. That is why the outputs start at
// -1, 7 and 8.
TEST(Renderer, TheNullRenderer) {
    RCPtr<LRenderer> r(new LD3D9Renderer());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetRefCount(), 1);
    EXPECT_EQ(r->GetRendererType(), 2);
    RCPtr<LFont> font = LFont::GetFont(W(L"Arial"), 12, 0);
    EXPECT_EQ(r->MeasureText(W(L"Hello"), font), (RectT<float>{0, 0, 0, 0}));
    int height = -1, ascent = 7, descent = 8;
    EXPECT_EQ(r->GetFontMetrics(font, height, ascent, descent), S_OK);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(ascent, 7);
    EXPECT_EQ(descent, 8);

    RCPtr<LRenderContextInfo> context;
    // Even with a null second argument the call yields context info of the D3D9 kind, carrying the
    // given client rectangle and an empty present region.
    EXPECT_EQ(r->InitRenderContextInfo({0, 0, 320, 200}, nullptr, context), S_OK);
    ASSERT_TRUE(ConstRCPtr<LD3D9RenderContextInfo>(context));
    EXPECT_EQ(context->GetClientRect(), (RectT<long>{0, 0, 320, 200}));
    EXPECT_EQ(context->GetPresentRegion().GetCount(), 0);
    // A paint cycle, with the viewport set and read back in between.
    EXPECT_EQ(r->BeginPaint(context), S_OK);
    EXPECT_EQ(r->SetViewport({1, 2, 3, 4}), S_OK);
    EXPECT_EQ(r->GetViewport(), (RectT<long>{1, 2, 3, 4}));
    EXPECT_EQ(r->EndPaint(context), S_OK);
}

// The list's scale multiplies x and width by 2 and y and height by 0.5, rounds halves away from
// zero, and the rectangles are filled from the last to the first.
TEST(Renderer, ColorRectListIsFilledRectByRect) {
    RCPtr<RecordingRenderer> r(new RecordingRenderer());
    ColorRectListT<float> list;
    list.AddRect({1.25f, 2, 3, 4}, 0xFFFF0000);
    list.AddRect({-1.25f, 10, 0.5f, 1}, 0x8000FF00);
    list.SetScale(2, 0.5f);
    r->DrawColorRectList(list, {3, 4}, true);

    ASSERT_EQ(r->m_Fills.size(), 2u);
    // The last rectangle added gives (-1.25 * 2, 10 * 0.5, 0.5 * 2, 1 * 0.5) = (-2.5, 5, 1, 0.5),
    // which rounds to (-3, 5, 1, 1). The first gives (2.5, 1, 6, 2), which rounds to (3, 1, 6, 2).
    EXPECT_EQ(r->m_Fills[0].m_Rect, (RectT<long>{-3, 5, 1, 1})) << "the last rectangle first, halves away from zero";
    EXPECT_EQ(r->m_Fills[0].m_Color.GetARGB(), 0x8000FF00u);
    EXPECT_EQ(r->m_Fills[1].m_Rect, (RectT<long>{3, 1, 6, 2}));
    EXPECT_EQ(r->m_Fills[1].m_Color.GetARGB(), 0xFFFF0000u);
    EXPECT_EQ(r->m_Fills[1].m_Origin, (PointT<double>{3, 4})) << "drawn with the origin moved by the offset";
    // After the call the origin member is back at zero.
    EXPECT_EQ(r->GetOrigin(), (PointT<double>{0, 0}));
    EXPECT_TRUE(r->m_Translations.empty()) << "the origin member moves, not the device";

    // A rectangle without a colour is not drawn; a failing fill leaves the origin.
    list.Append({0, 0, 1, 1});
    r->m_Fills.clear();
    r->DrawColorRectList(list, {0, 0}, false);
    // Still two fills: the appended rectangle has no colour.
    EXPECT_EQ(r->m_Fills.size(), 2u);
    r->m_ThrowOnFill = true;
    // The fill throws part-way through the list, yet the origin member, moved by (3, 4) for the
    // call, is back at (0, 0) afterwards.
    EXPECT_EQ(ThrownText([&] { r->DrawColorRectList(list, {3, 4}, false); }), "fill failed");
    EXPECT_EQ(r->GetOrigin(), (PointT<double>{0, 0}));
}

}  // namespace
}  // namespace TS
