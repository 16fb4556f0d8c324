// Drawing a tree of controls with weighted looks, unclipped children drawn in the
// root window's second pass, hit testing through transparent looks, and
// invalidation through scrolled parents.
#include <gtest/gtest.h>

#include "ControlBase/ControlTestSupport.h"

namespace TS {
namespace {

using namespace testing_support;

// Three distinct colours, so that Fills can tell the parent's two looks and the child apart by
// colour alone.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;

// Helpers over the fixture's recording renderer and root window; every test builds its controls
// under m_Root.
class Drawing : public ControlFixture {
protected:
    // The fills of the last paint in that colour: their opacities.
    std::vector<float> Fills(uint32_t color) const {
        // Kept in the order the renderer recorded them, so a control drawn twice gives two entries
        // and the tests can count draws.
        std::vector<float> opacities;
        for (const RecordingRenderer::Call& call : m_Renderer->m_Calls)
            if (call.m_What == "fill" && call.m_Color == color)
                opacities.push_back(call.m_Opacity);
        return opacities;
    }
    // ControlAtPoint's out arguments are thrown away; the result is the control hit, or null when
    // the point hits none.
    RCPtr<LControl> HitAt(const PointT<long>& point) {
        RCPtr<LControl> control;
        PointT<long> local{0, 0};
        return m_Window->ControlAtPoint(control, point, local, false);
    }
};

TEST_F(Drawing, WeightedLooksDrawLooksAndChildrenOncePerLook) {
    // Two looks, the second with a 5-pixel inset; the child below is drawn inside each look that
    // carries weight.
    RCPtr<Probe> parent =
        Probe::Make(m_Root, Descriptor(L"parent", At(10, 10, 100, 60), {ColourLook(kRed), ColourLook(kGreen, 5)}));
    RCPtr<Probe> child = Probe::Make(parent, L"child", At(0, 0, 10, 10), kBlue);
    EXPECT_EQ(parent->GetLookWeight(0), 1.0f) << "look 0 selected first";
    EXPECT_EQ(parent->SetLookWeight(0, 0.5f, false), S_OK);
    EXPECT_EQ(parent->SetLookWeight(1, 0.5f, false), S_OK);
    // With both weights at 0.5, each look fills once at opacity 0.5, and the child is drawn once
    // per look at that look's weight.
    PaintAll();
    EXPECT_EQ(Fills(kRed), std::vector<float>{0.5f});
    EXPECT_EQ(Fills(kGreen), std::vector<float>{0.5f});
    EXPECT_EQ(Fills(kBlue), (std::vector<float>{0.5f, 0.5f}));
    // Each time inside that look's client area: the second look's starts 5 pixels in.
    std::vector<PointT<double>> origins;
    for (const RecordingRenderer::Call& call : m_Renderer->m_Calls)
        if (call.m_Color == kBlue)
            origins.push_back(call.m_Origin);
    ASSERT_EQ(origins.size(), 2u);
    // The parent sits at 10,10 and the child at 0,0 of the first look's client area; the second
    // look's 5-pixel inset moves it to 15,15.
    EXPECT_EQ(origins[0], (PointT<double>{10, 10}));
    EXPECT_EQ(origins[1], (PointT<double>{15, 15}));

    // The parent has looks 0 and 1 only.
    EXPECT_EQ(parent->SelectLook(2), E_INVALIDARG);
    EXPECT_EQ(parent->GetLookWeight(1), 0.5f) << "a refused look changes nothing";
    // With the third argument true, the test expects look 0 to keep 0.5 and look 1 to fall to 0.
    EXPECT_EQ(parent->SetLookWeight(0, 1.5f, true), S_OK);
    EXPECT_EQ(parent->GetLookWeight(0), 0.5f);
    EXPECT_EQ(parent->GetLookWeight(1), 0.0f);
}

TEST_F(Drawing, UnclippedChildrenReachOutsideTheirParent) {
    // In root coordinates the parent spans 10..60 on both axes.
    RCPtr<Probe> parent = Probe::Make(m_Root, L"parent", At(10, 10, 50, 50));
    RCPtr<Probe> unclipped = Probe::Make(
        parent, L"unclipped", At(60, 0, 20, 20, [](LLayoutDescriptor& l) { l.m_ClipToParent = false; }), kRed);
    // This child spans 10..30 by 70..90, wholly below the parent, so clipping hides all of it.
    RCPtr<Probe> clipped = Probe::Make(parent, L"clipped", At(0, 60, 20, 20), kGreen);
    EXPECT_EQ(m_Root->GetUnclippedDescendantCount(), 1);
    PaintAll();
    EXPECT_EQ(Fills(kRed).size(), 1u);
    EXPECT_TRUE(Fills(kGreen).empty());
    // 75,15 lies in the unclipped child only; 15,75 lies in the clipped child's rectangle but
    // outside its parent, so nothing is hit there.
    EXPECT_EQ(HitAt({75, 15}).Get(), unclipped.Get());
    EXPECT_EQ(HitAt({15, 75}).Get(), nullptr);

    // The unclipped child wins over clipped controls on top of it.
    RCPtr<Probe> cover = Probe::Make(m_Root, L"cover", At(60, 0, 100, 100), kBlue);
    EXPECT_EQ(HitAt({75, 15}).Get(), unclipped.Get());
    // 150,15 is outside the unclipped child, so the cover is hit there.
    EXPECT_EQ(HitAt({150, 15}).Get(), cover.Get());
}

TEST_F(Drawing, ClippedChildOutsideTheClientAreaIsNotHit) {
    // The look's 10-pixel inset gives the parent a client area from 10 to 90.
    RCPtr<Probe> parent = Probe::Make(m_Root, Descriptor(L"parent", At(0, 0, 100, 100), {ColourLook(kRed, 10)}), kBlue);
    // Placed relative to the client area, the child spans 0..20 in root coordinates, so part of it
    // falls outside that area.
    RCPtr<Probe> child = Probe::Make(parent, L"child", At(-10, -10, 30, 30), kGreen);
    // 15,15 is inside both the child and the parent's client area.
    EXPECT_EQ(HitAt({15, 15}).Get(), child.Get());
    EXPECT_EQ(HitAt({5, 5}).Get(), parent.Get()) << "inside the parent, outside its client area";
}

TEST_F(Drawing, TransparentLooksLetThePointThrough) {
    RCPtr<Probe> below = Probe::Make(m_Root, L"below", At(0, 0, 100, 100), kBlue);
    // A look colour with zero in its top byte, which the test expects to read as transparent.
    RCPtr<Probe> glass = Probe::Make(m_Root, Descriptor(L"glass", At(0, 0, 100, 100), {ColourLook(0x00FFFFFF)}));
    RCPtr<Probe> pane = Probe::Make(m_Root, Descriptor(L"pane", At(50, 50, 50, 50), {ColourLook(kRed)}));
    // The glass covers all of below, yet the hit at 10,10 passes through it to below.
    EXPECT_TRUE(glass->IsTransparentAtPoint({10, 10}));
    EXPECT_EQ(HitAt({10, 10}).Get(), below.Get());
    EXPECT_EQ(HitAt({60, 60}).Get(), pane.Get());
    EXPECT_EQ(pane->GetLookColorAtPoint({1, 1}, 0), kRed);
    EXPECT_EQ(pane->GetLookColorAtPoint({1, 1}, 7), kRed) << "an index out of range: the first visible look";
}

TEST_F(Drawing, InvalidationInAScrolledParent) {
    // The parent is at 10,20 and the child at 5,40 inside it.
    RCPtr<Probe> parent = Probe::Make(m_Root, L"parent", At(10, 20, 100, 100));
    RCPtr<Probe> child = Probe::Make(parent, L"child", At(5, 40, 10, 10));
    // Scrolling by 30 moves the child up: root position 10+5 by 20+40-30, that is 15,30.
    parent->SetScrollOffset({0, 30});
    // Clear what the set-up and the scroll invalidated, so only the call below is counted.
    m_Services.m_Invalidated.clear();
    EXPECT_EQ(child->InvalidateRect({0, 0, 10, 10}, true), S_OK);
    ASSERT_EQ(m_Services.m_Invalidated.size(), 1u);
    EXPECT_EQ(m_Services.m_Invalidated[0], (RectT<long>{15, 30, 10, 10}));
    EXPECT_EQ(child->GetPositionInRootWindow(), (PointT<double>{15, 30}));
    PointT<double> point{1, 1};
    parent->ConvertPointFromControl(child.Get(), point);
    // Converting the child's 1,1 into the parent adds the child's offset less the scroll: 1+5 by
    // 1+40-30.
    EXPECT_EQ(point, (PointT<double>{6, 11}));

    // Scrolled out of the parent: nothing of it is visible.
    parent->SetScrollOffset({0, 200});
    // At offset 200 the child lies at y 20+40-200 = -140, above the parent, and InvalidateRect
    // answers 1 rather than S_OK.
    EXPECT_EQ(child->InvalidateRect({0, 0, 10, 10}, true), 1);
}

TEST_F(Drawing, LookListFallbacks) {
    RCPtr<Probe> control = Probe::Make(
        m_Root, Descriptor(L"c", At(0, 0, 40, 40), {RCPtr<LLookDescriptor>(), ColourLook(kRed), ColourLook(kGreen)}));
    EXPECT_FALSE(control->GetLook(0));
    control->SetLookWeight(1, 1, false);
    control->SetLookWeight(2, 1, false);
    // An index out of range gives the first visible look, as GetLookColorAtPoint does in the test
    // above.
    EXPECT_EQ(control->GetLook(5).Get(), control->GetLook(1).Get());
    EXPECT_EQ(control->GetFirstVisibleLook(), 1);
    // A null text part is refused.
    EXPECT_EQ(control->SetLookTextPart(ConstRCPtr<LVisualPart>(), 1), E_INVALIDARG);
    EXPECT_EQ(control->SetLookImage(1, RCPtr<LBitmap>(), 0, false), 1) << "no image to remove";
}

}  // namespace
}  // namespace TS
