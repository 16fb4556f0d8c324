/*
 * Checks LLook against descriptors built in each test: where frame, client and text rectangles
 * land for a size, which colour GetColorAtPoint finds through stacked parts, and what drawing
 * sends to a RecordingRenderer. LookBuilder fills a fresh descriptor and sizes the look as soon as
 * it is created. Drawing tests run inside AtLook, which pushes the state a control would push and
 * checks that every push made inside it is popped, also when drawing throws. The fixture registers
 * itself as the rendering services, so the recording renderer also measures label text.
 */
#include "ControlBase/Look.h"

#include <gtest/gtest.h>

#include <functional>

#include "ControlBase/RecordingRenderer.h"
#include "ObjectBase/TestSupport.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

using namespace Gdiplus::DllExports;
using W = StringT<wchar_t, char>;

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;

// A solid fill whose colour is the first colour only.
RCPtr<LColorizer> Solid(uint32_t argb) {
    return RCPtr<LColorizer>(new LColorizer(W(L"c"), ColorTypeSolidFill, Color(argb), Color(0), 0, 0, 0, 0));
}

// Stretched by default, so anchored parts fill the length between their edges.
RCPtr<LVisualPartDescriptor> ColourPart(uint32_t argb, PointT<long> size, int resizeType = BitmapResizeStretch) {
    return RCPtr<LVisualPartDescriptor>(
        new LVisualPartDescriptor(W(L"part"), {}, resizeType, Solid(argb), size, 1.0f, {}));
}

RCPtr<LDockedPart> Docked(const RCPtr<LVisualPartDescriptor>& part, const PartPlacement& placement) {
    return RCPtr<LDockedPart>(new LDockedPart(part, placement));
}

// A look over a fresh descriptor that the test fills in.
struct LookBuilder {
    // Each builder owns a new descriptor, so looks made from different builders share no parts.
    RCPtr<LLookDescriptor> m_Descriptor{new LLookDescriptor(W(L"Normal"))};

    LookBuilder& Client(const RCPtr<LVisualPartDescriptor>& part, int32_t left, int32_t top, int32_t right,
                        int32_t bottom) {
        // The client part is anchored on all four edges, with right and bottom offsets counted
        // inward.
        m_Descriptor->SetClientPart(Docked(part, PartPlacement(PartPlacement::All, left, top, right, bottom)));
        return *this;
    }
    LookBuilder& Frame(const RCPtr<LVisualPartDescriptor>& part, const PartPlacement& placement) {
        m_Descriptor->GetNonClientParts().Append(Docked(part, placement));
        return *this;
    }
    LookBuilder& Text(const TextProperties& text) {
        m_Descriptor->SetTextProperties(text);
        return *this;
    }
    // The size is set right after creation, so the layout exists before any check.
    RCPtr<LLook> Make(PointT<long> size, bool wrap = false) const {
        RCPtr<LLook> look = LLook::Create(m_Descriptor, wrap);
        look->SetSize(size);
        return look;
    }
};

// Cases: a part anchored on the right ends at the look's width (200 - 8 = 192). A part with no
// edge is centred, (25 - 10) / 2 = 7.5 and (24 - 10) / 2 = 7 both giving 7. A placement size
// replaces the part's own: 100 - 3 - 6 = 91.
TEST(LookLayout, PartsAnchorStretchAndCentre) {
    const int L = PartPlacement::Left, T = PartPlacement::Top, R = PartPlacement::Right;
    struct Case {
        const char* m_Name;
        PointT<long> m_PartSize;
        PartPlacement m_Placement;
        PointT<long> m_LookSize;
        RectT<long> m_Rect;
    } cases[] = {
        {"left and top", {8, 30}, PartPlacement(L | T, 0, 0, 0, 0), {200, 30}, {0, 0, 8, 30}},
        {"top and right", {8, 30}, PartPlacement(T | R, 0, 0, 0, 0), {200, 30}, {192, 0, 8, 30}},
        {"no edge: centred", {10, 10}, PartPlacement(0, 0, 0, 0, 0), {25, 25}, {7, 7, 10, 10}},
        {"no edge, odd room", {10, 10}, PartPlacement(0, 0, 0, 0, 0), {24, 25}, {7, 7, 10, 10}},
        {"left and right stretch", {50, 10}, PartPlacement(L | R | T, 4, 0, -4, 0), {100, 30}, {4, 0, 92, 10}},
        {"a placement size", {10, 10}, PartPlacement(T | R, 0, 2, -3, 0, 6, 4), {100, 30}, {91, 2, 6, 4}},
    };
    for (const Case& c : cases) {
        RCPtr<LLook> look = LookBuilder().Frame(ColourPart(kRed, c.m_PartSize), c.m_Placement).Make(c.m_LookSize);
        ASSERT_EQ(look->GetNonClientCount(), 1u);
        EXPECT_EQ(look->GetNonClientRect(0), c.m_Rect) << c.m_Name;
    }

    // Width 100 - 10 - 13 = 77 and height 50 - 10 - 12 = 28.
    RCPtr<LLook> client = LookBuilder().Client(ColourPart(kRed, {1, 1}), 10, 10, -13, -12).Make({100, 50});
    EXPECT_EQ(client->GetClientRect(), (RectT<long>{10, 10, 77, 28}));
    client->SetSize({8, 8});
    // The offsets are larger than the 8 x 8 look: the origin stops at 8 and the size at 0 instead
    // of going negative.
    EXPECT_EQ(client->GetClientRect(), (RectT<long>{8, 8, 0, 0}));

    // The same size again lays nothing out.
    client->ClearChanged();
    // Even an unchanged size returns 1. Only IsChanged shows whether a layout ran.
    EXPECT_EQ(client->SetSize({8, 8}), 1);
    EXPECT_FALSE(client->IsChanged());
    EXPECT_EQ(client->SetSize({9, 8}), 1);
    EXPECT_TRUE(client->IsChanged());

    TextProperties text;
    text.m_LeftAbs = 7;
    text.m_RightRel = 1;
    text.m_RightAbs = -16;
    text.m_BottomRel = 0.5f;
    // The box runs from 7 to 1 * 120 - 16 = 104, so it is 97 wide. Its bottom is 0.5 * 41 = 20.5.
    RCPtr<LLook> label = LookBuilder().Text(text).Make({120, 41});
    ASSERT_TRUE(label->GetLabel());
    EXPECT_EQ(label->GetLabel()->GetBoxWidth(), 97);
    EXPECT_EQ(label->GetLabel()->GetBoxHeight(), 21) << "20.5 rounds up";
    EXPECT_EQ(label->GetTextOffset(), (PointT<long>{7, 0}));
}

// A 4 x 4 centred image in the 40 x 20 client covers x 18 to 22 and y 8 to 12. (1, 1) hits the red
// corner frame. (40, 2) lies just past the right edge, since rectangles exclude their far edge.
TEST(LookColor, FallsThroughTransparentParts) {
    // A transparent frame over the whole look, a red corner, a centred green image and
    // the blue client part.
    RCPtr<LLook> look =
        LookBuilder()
            .Client(ColourPart(kBlue, {1, 1}), 0, 0, 0, 0)
            .Frame(ColourPart(0x00000000, {40, 20}), PartPlacement(PartPlacement::All, 0, 0, 0, 0))
            .Frame(ColourPart(kRed, {5, 5}), PartPlacement(PartPlacement::Left | PartPlacement::Top, 0, 0, 0, 0))
            .Make({40, 20});
    // With nothing to remove, clearing the image returns 1. Adding an image returns 0.
    EXPECT_EQ(look->SetImage(ConstRCPtr<LBitmap>(), 0, false), 1) << "no image to remove";
    EXPECT_EQ(look->SetImage(LBitmap::CreateFilledBitmap({4, 4}, Color(kGreen)), BitmapResizeCenter, false), 0);

    EXPECT_EQ(look->GetColorAtPoint({1, 1}), kRed);
    EXPECT_EQ(look->GetColorAtPoint({20, 10}), kGreen) << "the centred image";
    EXPECT_EQ(look->GetColorAtPoint({2, 10}), kBlue) << "beside the image, the client part";
    EXPECT_EQ(look->GetColorAtPoint({40, 2}), kNoColor) << "outside the client rectangle";
    EXPECT_EQ(look->SetImage(ConstRCPtr<LBitmap>(), 0, false), 0);
    EXPECT_EQ(look->GetColorAtPoint({20, 10}), kBlue);
}

// The fixture is also the rendering services, so the recording renderer measures text for the
// looks under test.
class LookDrawing : public ::testing::Test, public IRenderingServices {
protected:
    void SetUp() override { SetRenderingServices(this); }
    void TearDown() override { SetRenderingServices(nullptr); }
    RCPtr<LRenderer> GetMeasurementRenderer() override { return m_Renderer; }

    // The control's push: the look at (100, 50) of the window.
    void AtLook(const std::function<void()>& draw) {
        m_Renderer->PushStateClip({100, 50, 200, 30}, {100, 50, 200, 30}, ConstRCPtr<LStencil>(), true);
        const size_t depth = m_Renderer->GetStateDepth();
        draw();
        EXPECT_EQ(m_Renderer->GetStateDepth(), depth) << "every push popped";
        m_Renderer->PopState();
    }
    // Replaces the whole region with one rectangle.
    static void Dirty(RectRegion& region, LONG left, LONG top, LONG right, LONG bottom) {
        region.Clear();
        region.AddRect(RECT{left, top, right, bottom});
    }

    RCPtr<RecordingRenderer> m_Renderer{new RecordingRenderer()};
    RCPtr<LFont> m_Font = LFont::GetFont(W(L"Look Test Face"), 12, 0);
};

// On a 200 x 30 look, the client part spans x 8 to 192, so it is drawn from window origin 108 and
// is 184 wide. The right frame's origin is 100 + 192 = 292. Part rectangles are in the part's own
// coordinates, starting at 0, 0.
TEST_F(LookDrawing, PartsDrawInsideTheDirtyArea) {
    RCPtr<LLook> look =
        LookBuilder()
            .Client(ColourPart(kBlue, {1, 1}), 8, 0, -8, 0)
            .Frame(ColourPart(kRed, {8, 30}), PartPlacement(PartPlacement::Left | PartPlacement::Top, 0, 0, 0, 0))
            .Frame(ColourPart(kGreen, {8, 30}), PartPlacement(PartPlacement::Top | PartPlacement::Right, 0, 0, 0, 0))
            .Make({200, 30});
    RectRegion dirty;
    Dirty(dirty, 0, 0, 1000, 1000);
    AtLook([&] {
        EXPECT_EQ(look->DrawNonClient(m_Renderer, dirty), 0);
        EXPECT_EQ(look->DrawClient(m_Renderer, dirty), 0);
    });
    ASSERT_EQ(m_Renderer->m_Calls.size(), 3u);
    EXPECT_EQ(m_Renderer->m_Calls[0].m_Color, kRed);
    EXPECT_EQ(m_Renderer->m_Calls[0].m_Origin, (PointT<double>{100, 50}));
    EXPECT_EQ(m_Renderer->m_Calls[0].m_Rect, (RectT<long>{0, 0, 8, 30}));
    EXPECT_EQ(m_Renderer->m_Calls[1].m_Origin, (PointT<double>{292, 50}));
    EXPECT_EQ(m_Renderer->m_Calls[2].m_Color, kBlue);
    EXPECT_EQ(m_Renderer->m_Calls[2].m_Origin, (PointT<double>{108, 50}));
    EXPECT_EQ(m_Renderer->m_Calls[2].m_Rect, (RectT<long>{0, 0, 184, 30}));

    // A dirty area over the left edge only: the right frame is skipped before any push,
    // and the client part is clipped to what is dirty.
    m_Renderer->m_Calls.clear();
    m_Renderer->m_Pushes = 0;
    // In look coordinates this covers x 0 to 10, so the client part starting at 8 keeps a clip 2
    // wide and 10 high. The three pushes are AtLook's own, the left frame's and the client's.
    Dirty(dirty, 100, 50, 110, 60);
    AtLook([&] {
        look->DrawNonClient(m_Renderer, dirty);
        look->DrawClient(m_Renderer, dirty);
    });
    ASSERT_EQ(m_Renderer->m_Calls.size(), 2u);
    EXPECT_EQ(m_Renderer->m_Calls[0].m_Color, kRed);
    EXPECT_EQ(m_Renderer->m_Calls[1].m_Clip, (RectT<double>{0, 0, 2, 10}));
    EXPECT_EQ(m_Renderer->m_Pushes, 3);

    // The look's own region narrows the dirty area further.
    m_Renderer->m_Calls.clear();
    Dirty(dirty, 0, 0, 1000, 1000);
    // The region is in look coordinates and is never cleared here. x 190 to 200 meets only the
    // right frame at 192 to 200, leaving a clip 8 wide and 5 high.
    look->GetRegion().AddRect(RECT{190, 0, 200, 5});
    AtLook([&] { look->DrawNonClient(m_Renderer, dirty); });
    ASSERT_EQ(m_Renderer->m_Calls.size(), 1u);
    EXPECT_EQ(m_Renderer->m_Calls[0].m_Color, kGreen);
    EXPECT_EQ(m_Renderer->m_Calls[0].m_Clip, (RectT<double>{0, 0, 8, 5}));
}

// The recorder stores a bitmap call's resize type in m_Color. The image is given the whole client
// rectangle. Replacing the client drops the blue fill, so one call is recorded instead of two.
TEST_F(LookDrawing, ImagesDrawOverOrInPlaceOfTheClient) {
    RCPtr<LLook> look = LookBuilder().Client(ColourPart(kBlue, {1, 1}), 0, 0, 0, 0).Make({200, 30});
    RCPtr<LBitmap> image = LBitmap::CreateFilledBitmap({10, 10}, Color(kRed));
    RectRegion dirty;
    Dirty(dirty, 0, 0, 1000, 1000);
    for (bool replaces : {false, true}) {
        m_Renderer->m_Calls.clear();
        look->SetImage(image, BitmapResizeCenter, replaces);
        AtLook([&] { look->DrawClient(m_Renderer, dirty); });
        ASSERT_EQ(m_Renderer->m_Calls.size(), replaces ? 1u : 2u);
        EXPECT_EQ(m_Renderer->m_Calls.back().m_What, "bitmap");
        EXPECT_EQ(m_Renderer->m_Calls.back().m_Rect, (RectT<long>{0, 0, 200, 30}));
        EXPECT_EQ(m_Renderer->m_Calls.back().m_Color, static_cast<uint32_t>(BitmapResizeCenter));
    }

    // Without a usable client part there is nothing under the image.
    RCPtr<LLook> bare = LookBuilder().Make({200, 30});
    m_Renderer->m_Calls.clear();
    AtLook([&] { bare->DrawClient(m_Renderer, dirty); });
    EXPECT_TRUE(m_Renderer->m_Calls.empty());
    EXPECT_EQ(bare->GetColorAtPoint({1, 1}), kNoColor);
}

TEST_F(LookDrawing, LabelLinesAreDrawnInTheTextRectangle) {
    TextProperties text;
    text.m_LeftAbs = 20;
    text.m_RightRel = 1;
    text.m_RightAbs = -20;
    text.m_BottomRel = 1;
    text.m_HAlign = 0.5f;
    text.m_ForegroundPart = ColourPart(0xFF102030, {1, 1});
    // The look starts 200 wide, so the label is first laid out on one line. Later, SetSize re-lays
    // it in a box from 20 to 80 - 20 = 60.
    RCPtr<LLook> look = LookBuilder().Text(text).Make({200, 40}, true);
    EXPECT_EQ(look->SetFont(m_Font), 1);
    EXPECT_EQ(look->SetText(W(L"one two")), 1);
    // The same text again leaves the label alone and returns 0.
    EXPECT_EQ(look->SetText(W(L"one two")), 0);
    look->SetSize({80, 40});  // a box 40 wide: one word a line

    RectRegion dirty;
    Dirty(dirty, 0, 0, 1000, 1000);
    // The origin is the window position of the text rectangle, (100 + 20, 50 + 0). The clip is the
    // box's 40 width by the 30 height that AtLook's push allows. The vertical offset of -0.5 moves
    // the first line to 0.5, which rounds to 1.
    AtLook([&] { EXPECT_EQ(look->DrawLabelText(m_Renderer, dirty, {2.5, -0.5}), 0); });
    ASSERT_EQ(m_Renderer->m_Calls.size(), 2u);
    const RecordingRenderer::Call& first = m_Renderer->m_Calls[0];
    EXPECT_EQ(first.m_Text, L"one");
    EXPECT_EQ(first.m_Color, 0xFF102030u);
    EXPECT_EQ(first.m_Origin, (PointT<double>{120, 50})) << "the origin at the text rectangle";
    EXPECT_EQ(first.m_Clip, (RectT<double>{0, 0, 40, 30})) << "within the control's clip";
    // Centred: (40 - 30) * 0.5 = 5, less the scroll offset, halves away from zero.
    EXPECT_EQ(first.m_Rect.m_X, 3);
    EXPECT_EQ(first.m_Rect.m_Y, 1);
    EXPECT_EQ(m_Renderer->m_Calls[1].m_Text, L"two");
    EXPECT_EQ(m_Renderer->m_Calls[1].m_Rect.m_Y, 17);

    // A dirty area beside the text rectangle draws nothing and pushes nothing.
    m_Renderer->m_Calls.clear();
    m_Renderer->m_Pushes = 0;
    // In look coordinates this is x 0 to 10. That lies left of the text rectangle at 20, so the
    // label returns before pushing any state.
    Dirty(dirty, 100, 50, 110, 60);
    AtLook([&] { look->DrawLabelText(m_Renderer, dirty, {0, 0}); });
    EXPECT_TRUE(m_Renderer->m_Calls.empty());
    EXPECT_EQ(m_Renderer->m_Pushes, 1) << "only the control's own";

    // Without text properties: 1, nothing drawn; without a foreground part: nothing drawn.
    EXPECT_EQ(LookBuilder().Make({80, 40})->DrawLabelText(m_Renderer, dirty, {0, 0}), 1);
    // Text properties without a foreground part still give a label, but with no colour to paint
    // it, nothing is drawn and the result is 0.
    text.m_ForegroundPart = RCPtr<LVisualPartDescriptor>();
    RCPtr<LLook> colourless = LookBuilder().Text(text).Make({80, 40});
    colourless->SetFont(m_Font);
    colourless->SetText(W(L"one"));
    Dirty(dirty, 0, 0, 1000, 1000);
    AtLook([&] { EXPECT_EQ(colourless->DrawLabelText(m_Renderer, dirty, {0, 0}), 0); });
    EXPECT_TRUE(m_Renderer->m_Calls.empty());
}

TEST_F(LookDrawing, ErrorsInsidePartsLeaveTheStackBalanced) {
    RectRegion dirty;
    Dirty(dirty, 0, 0, 1000, 1000);
    // An empty image region, used as the last argument of the foreground parts built below.
    ImageRegion none;
    // A part that fails to draw, as a frame and as the client.
    RCPtr<LLook> look = LookBuilder()
                            .Client(ColourPart(kBlue, {1, 1}), 0, 0, 0, 0)
                            .Frame(ColourPart(kRed, {4, 4}), PartPlacement(0, 0, 0, 0, 0))
                            .Make({20, 20});
    // Every part draw on the recorder now throws. AtLook's depth check shows that each push made
    // before the throw was popped.
    m_Renderer->m_ThrowOnDraw = true;
    AtLook([&] {
        EXPECT_EQ(ThrownText([&] { look->DrawNonClient(m_Renderer, dirty); }), "draw failed");
        EXPECT_EQ(ThrownText([&] { look->DrawClient(m_Renderer, dirty); }), "draw failed");
    });
    m_Renderer->m_ThrowOnDraw = false;

    TextProperties text;
    text.m_RightRel = 1;
    text.m_BottomRel = 1;
    // A foreground part with an image path, or with a gradient colorizer, makes DrawLabelText
    // throw. Each message is compared as a whole, and the stack must still balance.
    struct Case {
        const char* m_Name;
        RCPtr<LColorizer> m_Colorizer;
        bool m_Bitmap;
        std::string m_Text;
    } cases[] = {
        {"bitmap", Solid(kRed), true,
         "Domain Error : Bitmap fill for text foreground part not yet implemented. : TS::LLook::DrawLabelText : "
         "ControlBase\\Look : Line 286"},
        {"gradient",
         RCPtr<LColorizer>(new LColorizer(W(L"g"), ColorTypeLinearGradient, Color(kRed), Color(kRed), 0, 0, 1, 1)),
         false,
         "Domain Error : Gradient fill for text foreground part not yet implemented. : TS::LLook::DrawLabelText : "
         "ControlBase\\Look : Line 295"},
    };
    for (const Case& c : cases) {
        ImageRegion image;
        if (c.m_Bitmap) {
            // Giving the part an image path makes it a bitmap part instead of a colour part.
            image.m_Path = W(L"::skin image.png");
        }
        text.m_ForegroundPart =
            RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(W(L"fg"), image, 0, c.m_Colorizer, {4, 3}, 1, none));
        RCPtr<LLook> label = LookBuilder().Text(text).Make({80, 40});
        label->SetFont(m_Font);
        label->SetText(W(L"x"));
        AtLook([&] { EXPECT_EQ(ThrownText([&] { label->DrawLabelText(m_Renderer, dirty, {0, 0}); }), c.m_Text); });
    }
}

}  // namespace
}  // namespace TS
