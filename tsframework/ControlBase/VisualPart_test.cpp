/*
 * Tests visual parts and their descriptors by drawing into a renderer that records each call and
 * by asking for colours at points. Helpers build colour parts, filled bitmaps with single pixels
 * changed through GDI+, and image parts without a colorizer. The cases cover the rectangles that
 * fills use, the colour each resize type shows at chosen points, the exact text of every thrown
 * error, and the descriptor's cache with its reference counts.
 */
#include "ControlBase/VisualPart.h"

#include <gtest/gtest.h>

#include "ControlBase/RecordingRenderer.h"
#include "ControlBase/VisualPartDescriptor.h"
#include "ObjectBase/TestSupport.h"

namespace TS {
namespace {

using namespace Gdiplus::DllExports;
using W = StringT<wchar_t, char>;

// The end colour defaults to 0; the remaining numbers are passed as they are.
RCPtr<LColorizer> MakeColorizer(ColorType type, uint32_t argb, uint32_t end = 0) {
    return RCPtr<LColorizer>(new LColorizer(W(L"c"), type, Color(argb), Color(end), 0, 0, 1, 1));
}

// No bitmap and no mask, so a solid colorizer stays a plain fill with the given size.
RCPtr<LVisualPart> ColorPart(const RCPtr<LColorizer>& colorizer, int resizeType, PointT<long> size,
                             float alphaModifier = 1.0f) {
    return RCPtr<LVisualPart>(new LVisualPart(W(L"part"), ConstRCPtr<LBitmap>(), resizeType, colorizer, size,
                                              alphaModifier, ConstRCPtr<LBitmap>()));
}

// A bitmap of one colour with some pixels set.
RCPtr<LBitmap> MakeBitmap(long width, long height, uint32_t argb) {
    return LBitmap::CreateFilledBitmap({width, height}, Color(argb));
}
void SetPixel(const LBitmap& bitmap, long x, long y, uint32_t argb) {
    // Writes straight into the native bitmap, so the part sees the change without being rebuilt.
    GdipBitmapSetPixel(bitmap.GetNativeBitmap(), x, y, argb);
}

RCPtr<LVisualPart> ImagePart(const RCPtr<LBitmap>& bitmap, int resizeType) {
    // Without a colorizer the bitmap is used unchanged; a null bitmap gives a null part.
    return LVisualPart::CreateFromBitmap(W(L"image"), bitmap, resizeType, ConstRCPtr<LColorizer>(), 1.0f,
                                         ConstRCPtr<LBitmap>());
}

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
// Zero alpha, so the stretch scan passes over these pixels.
constexpr uint32_t kClear = 0x00000000;

TEST(VisualPart, ColourPartsFillTheirRectangle) {
    RCPtr<RecordingRenderer> renderer(new RecordingRenderer());
    // 10 × 10 centred in 25 × 25: (25 − 10) / 2 = 7, which the first assertion checks.
    ColorPart(MakeColorizer(ColorTypeSolidFill, kRed), BitmapResizeCenter, {10, 10})->Draw(renderer, {25, 25});
    ColorPart(MakeColorizer(ColorTypeSolidFill, kRed), BitmapResizeStretch, {10, 10})->Draw(renderer, {24.5f, 3.4f});
    ASSERT_EQ(renderer->m_Calls.size(), 2u);
    EXPECT_EQ(renderer->m_Calls[0].m_Rect, (RectT<long>{7, 7, 10, 10}));
    EXPECT_EQ(renderer->m_Calls[0].m_Color, kRed);
    EXPECT_EQ(renderer->m_Calls[1].m_Rect, (RectT<long>{0, 0, 25, 3})) << "the size rounded half away from zero";

    // An alpha modifier of 0 draws nothing, and the colour has no alpha.
    RCPtr<LVisualPart> invisible = ColorPart(MakeColorizer(ColorTypeSolidFill, kRed), BitmapResizeStretch, {4, 4}, 0);
    // Alpha 0 records nothing, so the count stays 2.
    invisible->Draw(renderer, {4, 4});
    EXPECT_EQ(renderer->m_Calls.size(), 2u);
    // The colour at a point still answers, with its alpha at zero.
    EXPECT_EQ(invisible->GetColorAtPoint(PointT<long>{1, 1}), 0x00FF0000u);

    // A one-colour gradient is a plain fill too; a bitmap part draws its bitmap.
    RCPtr<LVisualPart> flat = ColorPart(MakeColorizer(ColorTypeLinearGradient, kBlue, kBlue), 0, {4, 4});
    EXPECT_FALSE(flat->GetBitmap());
    RCPtr<LVisualPart> image = ImagePart(MakeBitmap(30, 20, kRed), BitmapResizeTile);
    // The bitmap call covers the whole drawn size; the repeating is left to the renderer.
    image->Draw(renderer, {60, 40});
    EXPECT_EQ(renderer->m_Calls.back().m_What, "bitmap");
    EXPECT_EQ(renderer->m_Calls.back().m_Rect, (RectT<long>{0, 0, 60, 40}));
    EXPECT_EQ(renderer->m_Calls.back().m_Color, 1u);
    EXPECT_EQ(image->GetWidth(), 30);
    EXPECT_FALSE(ImagePart(RCPtr<LBitmap>(), 0));

    // A colorizer over a bitmap colours a copy; the original is left.
    RCPtr<LBitmap> white = MakeBitmap(2, 2, 0xFFFFFFFF);
    RCPtr<LVisualPart> tinted = LVisualPart::CreateFromBitmap(
        W(L"t"), white, 0, MakeColorizer(ColorTypeSolidFill, kRed), 1.0f, ConstRCPtr<LBitmap>());
    // Colourising builds a new bitmap: red over white reads red, and the white original stays
    // white.
    EXPECT_NE(tinted->GetBitmap().Get(), white.Get());
    EXPECT_EQ(tinted->GetColorAtPoint(PointT<long>{0, 0}), kRed);
    EXPECT_EQ(white->GetPixel(0, 0).GetARGB(), 0xFFFFFFFFu);
}

TEST(VisualPart, ColoursAtPointsFollowTheResizeType) {
    // Source column 2 of a 64-pixel tile is red.
    RCPtr<LBitmap> tile = MakeBitmap(64, 1, kGreen);
    SetPixel(*tile, 2, 0, kRed);
    RCPtr<LVisualPart> tiled = ImagePart(tile, BitmapResizeTile);
    // Column 20 of a 100-pixel strip shows only in its second row; column 21 in its first.
    RCPtr<LBitmap> strip = MakeBitmap(100, 2, kClear);
    SetPixel(*strip, 20, 1, kGreen);
    SetPixel(*strip, 21, 0, kBlue);
    RCPtr<LVisualPart> stretched = ImagePart(strip, BitmapResizeStretch);
    // Centred in 20 × 20 it starts at (5, 5); stretched to 20 × 20 each source pixel covers 2 × 2.
    RCPtr<LBitmap> small = MakeBitmap(10, 10, kGreen);
    SetPixel(*small, 0, 0, kRed);
    SetPixel(*small, 2, 0, kBlue);
    RCPtr<LVisualPart> centred = ImagePart(small, BitmapResizeCenter);
    RCPtr<LVisualPart> enlarged = ImagePart(small, BitmapResizeStretch);

    // The point and the expected colour are in drawn coordinates for a part drawn at m_Drawn.
    struct Case {
        const char* m_Name;
        const LVisualPart* m_Part;
        PointT<float> m_Point;
        PointT<float> m_Drawn;
        uint32_t m_Color;
    } cases[] = {
        {"tile column 2 at 130.4", tiled.Get(), {130.4f, 0}, {200, 1}, kRed},
        {"tile column 3 at 130.6", tiled.Get(), {130.6f, 0}, {200, 1}, kGreen},
        {"on the right edge", tiled.Get(), {200, 0}, {200, 1}, kNoColor},
        {"on the bottom edge", tiled.Get(), {0, 1}, {200, 1}, kNoColor},
        {"natural size, rounded point", tiled.Get(), {1.5f, 0.4f}, {64, 1}, kRed},
        {"a block scanned by columns", stretched.Get(), {10, 0}, {50, 1}, kGreen},
        {"a block with nothing", stretched.Get(), {30, 0}, {50, 1}, kNoColor},
        {"centred", centred.Get(), {5, 5}, {20, 20}, kRed},
        {"centred, outside the part", centred.Get(), {4, 4}, {20, 20}, kNoColor},
        {"enlarged", enlarged.Get(), {5, 1}, {20, 20}, kBlue},
    };
    // Stretch at x = 10: u = 2 gives columns 20 and 21 with rows 0 and 1. Column 20 comes first,
    // and its row 1 is green, before the blue at (21, 0). At x = 30 the block is columns 60 and
    // 61, which are all clear.
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Part->GetColorAtPoint(c.m_Point, c.m_Drawn), c.m_Color) << c.m_Name;

    // A tile of no size has nothing to repeat.
    RCPtr<LVisualPart> empty = ColorPart(MakeColorizer(ColorTypeSolidFill, kRed), BitmapResizeTile, {0, 0});
    // A drawn 10 × 10 differs from the natural 0 × 0, so the tile branch runs and finds tile sizes
    // of 0.
    EXPECT_EQ(empty->GetColorAtPoint(PointT<float>{1, 1}, PointT<float>{10, 10}), kNoColor);
}

TEST(VisualPart, PartsWithoutPixelsOrColourThrow) {
    RCPtr<RecordingRenderer> renderer(new RecordingRenderer());
    RCPtr<LVisualPart> bare = ColorPart(RCPtr<LColorizer>(), BitmapResizeStretch, {4, 4});
    // One-colour gradients stay without pixels, so asking them for a colour reaches the gradient
    // checks.
    RCPtr<LVisualPart> linear = ColorPart(MakeColorizer(ColorTypeLinearGradient, kRed, kRed), 0, {4, 4});
    RCPtr<LVisualPart> radial = ColorPart(MakeColorizer(ColorTypeRadialGradient, kRed, kRed), 0, {4, 4});
    // 5 is none of the three resize types.
    RCPtr<LVisualPart> odd = ColorPart(MakeColorizer(ColorTypeSolidFill, kRed), 5, {4, 4});
    const std::string prefix = "Runtime Error : ";
    // Draw without a colorizer throws from SolidColor, with the number Draw passes.
    EXPECT_EQ(ThrownText([&] {
                  bare->Draw(renderer, {4, 4});
              }),
              prefix + "TS::LVisualPart::Draw : ControlBase\\VisualPart : Line 220");
    EXPECT_EQ(ThrownText([&] {
                  bare->GetColorAtPoint(PointT<long>{1, 1});
              }),
              prefix + "TS::LVisualPart::GetColorAtPoint : ControlBase\\VisualPart : Line 93");
    EXPECT_EQ(ThrownText([&] {
                  linear->GetColorAtPoint(PointT<long>{1, 1});
              }),
              prefix + "TS::LVisualPart::GetColorAtPoint : ControlBase\\VisualPart : Line 78");
    EXPECT_EQ(ThrownText([&] {
                  radial->GetColorAtPoint(PointT<long>{1, 1});
              }),
              prefix + "TS::LVisualPart::GetColorAtPoint : ControlBase\\VisualPart : Line 83");
    EXPECT_EQ(ThrownText([&] {
                  odd->GetColorAtPoint(PointT<float>{1, 1}, PointT<float>{8, 8});
              }),
              prefix + "TS::LVisualPart::GetColorAtPoint : ControlBase\\VisualPart : Line 167");
    // The bounds check comes before the colorizer check.
    EXPECT_EQ(bare->GetColorAtPoint(PointT<long>{4, 0}), kNoColor) << "outside needs no colour";
}

TEST(VisualPartDescriptor, MakesOnePartOnDemandAndAgainAfterItsRelease) {
    ImageRegion image;
    image.m_Path = W(L"::skin image.png");
    image.m_X = 1;
    image.m_Y = 1;
    image.m_Width = 2;
    image.m_Height = 2;
    RCPtr<LVisualPartDescriptor> descriptor(
        new LVisualPartDescriptor(W(L"Frame"), image, BitmapResizeTile, RCPtr<LColorizer>(), {2, 2}, 1.0f, {}));
    // The first request cuts the 2 × 2 rectangle at (1, 1) and builds the part.
    RCPtr<LVisualPart> part = descriptor->GetVisualPart();
    ASSERT_TRUE(part);
    // The second request answers the cached part.
    EXPECT_EQ(descriptor->GetVisualPart().Get(), part.Get());
    EXPECT_EQ(part->GetDescriptor().Get(), descriptor.Get());
    EXPECT_EQ(part->GetResizeType(), BitmapResizeTile);
    EXPECT_EQ(part->GetColorAtPoint(PointT<long>{0, 0}), 0xFF3C64A0u) << "cut at (1, 1) of the image";
    EXPECT_EQ(part->GetWidth(), 2);

    // The last outside holder lets the part go, and with it its hold on the descriptor.
    EXPECT_EQ(descriptor->GetRefCount(), 2);
    // The cache is then the part's only holder, so the part leaves the cache and, once freed,
    // drops its link.
    part = RCPtr<LVisualPart>();
    EXPECT_EQ(descriptor->GetRefCount(), 1);
    // The cleared mark lets the next request build again, and the new part links back.
    EXPECT_TRUE(descriptor->GetVisualPart()) << "made anew";
    EXPECT_EQ(descriptor->GetRefCount(), 2);

    // Colour only: the descriptor's size. Neither an image nor a colour: no part.
    RCPtr<LVisualPartDescriptor> colour(
        new LVisualPartDescriptor(W(L"Fill"), {}, 0, MakeColorizer(ColorTypeSolidFill, kRed), {12, 5}, 0.5f, {}));
    ASSERT_TRUE(colour->GetVisualPart());
    EXPECT_EQ(colour->GetVisualPart()->GetHeight(), 5);
    EXPECT_EQ(colour->GetVisualPart()->GetColorAtPoint(PointT<long>{0, 0}), 0x80FF0000u);
    ImageRegion missing;
    missing.m_Path = W(L"::no such image.png");
    RCPtr<LVisualPartDescriptor> none(
        new LVisualPartDescriptor(W(L"None"), missing, 0, MakeColorizer(ColorTypeSolidFill, kRed), {1, 1}, 1, {}));
    EXPECT_FALSE(none->GetVisualPart());
    // The second call answers null from the mark without trying again.
    EXPECT_FALSE(none->GetVisualPart());
}

}  // namespace
}  // namespace TS
