/*
 * Tests how LBitmap applies an LColorizer: in place on a bitmap or a sub-bitmap view, as a new
 * bitmap of a given size, and in the skin-part form that starts from an image or a mask. A solid
 * fill mixes each colour channel as pixel (1 - a) + colour a, with the modifier as a, rounds the
 * result, clamps it to 0..255 and keeps the pixel's alpha. Gradients are refused unless both of
 * their colours are equal. Null or empty inputs raise errors whose texts the tests compare
 * exactly.
 */
#include "ControlBase/Colorizer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "ObjectBase/TestSupport.h"
#include "Utilities/Graphics/Bitmap.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Goes through SetARGB so a test can write colours as the same packed values that PixelOf gives
// back.
ColorT<float> Argb(uint32_t argb) {
    ColorT<float> color;
    color.SetARGB(argb);
    return color;
}

// A colorizer named "fill" whose gradient box runs from (0, 0) to (1, 1); the solid-fill cases
// leave endColor at its default of 0.
RCPtr<LColorizer> Colorizer(ColorType type, uint32_t color, uint32_t endColor = 0) {
    return RCPtr<LColorizer>(new LColorizer(W(L"fill"), type, Argb(color), Argb(endColor), 0, 0, 1, 1));
}

// The packed colour of a bitmap's pixel.
uint32_t PixelOf(const ConstRCPtr<LBitmap>& bitmap, int x, int y) {
    return bitmap->GetPixel(x, y).GetARGB();
}

TEST(Colorizer, LaysItsColourOverEveryPixelOfTheView) {
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({3, 1}, Argb(0xC8FF8000));
    // The view shares the bitmap's pixels: it starts at x 1 and is 2 by 1, so pixels 1 and 2
    // change and pixel 0 keeps its colour.
    RCPtr<LBitmap> view = bitmap->CreateSubBitmap(1, 0, 2, 1);
    // Green: 128 × 0.5 + 255 × 0.5 is 191.5, which comes out as 192 (0xC0); blue: 0 + 127.5 comes
    // out as 128 (0x80).
    LBitmap::ApplyColorizer(view, Colorizer(ColorTypeSolidFill, 0xFFFFFFFF), 0.5f);
    // a = 0.5: red 255 stays, green 128 becomes 192, blue 0 becomes 128; alpha kept.
    EXPECT_EQ(PixelOf(bitmap, 1, 0), 0xC8FFC080u);
    EXPECT_EQ(PixelOf(bitmap, 2, 0), 0xC8FFC080u);
    EXPECT_EQ(PixelOf(bitmap, 0, 0), 0xC8FF8000u) << "outside the view";

    // A modifier that takes a outside 0..1 clamps every channel to the byte range.
    const struct {
        uint32_t m_Pixel;
        float m_Modifier;
        uint32_t m_Result;
    } cases[] = {
        {0xFF000000, 2.0f, 0xFFFFFFFF},   // 0 * (1 - 2) + 2 is 510: 255
        {0xFF000000, -1.0f, 0xFF000000},  // 0 * 2 - 1 is -255: 0
        {0xFFFFFFFF, -1.0f, 0xFFFFFFFF},  // 1 * 2 - 1: 255
        {0x80336699, 0.0f, 0x80336699},   // a = 0 leaves the pixel
        {0x80336699, 1.0f, 0x80FFFFFF},
    };
    // Each case gets a fresh 1 by 1 bitmap, so no case sees another's result.
    for (const auto& c : cases) {
        RCPtr<LBitmap> pixel = LBitmap::CreateFilledBitmap({1, 1}, Argb(c.m_Pixel));
        LBitmap::ApplyColorizer(pixel, Colorizer(ColorTypeSolidFill, 0xFFFFFFFF), c.m_Modifier);
        EXPECT_EQ(PixelOf(pixel, 0, 0), c.m_Result) << std::hex << c.m_Pixel << " " << c.m_Modifier;
    }

    // A null bitmap here and a null colorizer below raise the same error text, so one check
    // refuses both.
    EXPECT_EQ(ThrownText([] { LBitmap::ApplyColorizer(ConstRCPtr<LBitmap>(), Colorizer(ColorTypeSolidFill, 0), 1); }),
              "Runtime Error : TS::LBitmap::ApplyColorizer : Utilities\\Graphics\\Bitmap : Line 367");
    EXPECT_EQ(ThrownText([&] { LBitmap::ApplyColorizer(bitmap, ConstRCPtr<IColorizer>(), 1); }),
              "Runtime Error : TS::LBitmap::ApplyColorizer : Utilities\\Graphics\\Bitmap : Line 367");
}

TEST(Colorizer, GradientsColourOnlyWhenTheirTwoColoursAreEqual) {
    const char* gradientError =
        "Domain Error : TS::LBitmap::CreateGradientFilledBitmap : Utilities\\Graphics\\Bitmap : Line 355";
    for (ColorType type : {ColorTypeLinearGradient, ColorTypeRadialGradient}) {
        // With both colours equal, the gradient comes out as a plain fill of that colour over the
        // whole requested size.
        RCPtr<LBitmap> filled = LBitmap::CreateColorizedBitmap(Colorizer(type, 0xFF102030, 0xFF102030), 1.0f, {2, 3});
        EXPECT_EQ(filled->GetView(), (RectT<long>{0, 0, 2, 3}));
        EXPECT_EQ(PixelOf(filled, 1, 2), 0xFF102030u);

        EXPECT_EQ(ThrownText([&] {
                      // The end colour differs from the start colour by 1 in its last byte only,
                      // and that is already enough for the domain error.
                      LBitmap::CreateColorizedBitmap(Colorizer(type, 0xFF102030, 0xFF102031), 1, {2, 3});
                  }),
                  gradientError);
        // In place the gradient is refused the same way and the pixels stay.
        RCPtr<LBitmap> target = LBitmap::CreateFilledBitmap({1, 1}, Argb(0xFF000000));
        EXPECT_EQ(ThrownText([&] { LBitmap::ApplyColorizer(target, Colorizer(type, 0xFFFFFFFF, 0xFF000000), 1); }),
                  gradientError);
        EXPECT_EQ(PixelOf(target, 0, 0), 0xFF000000u);
    }
    // A width of 0 is refused with the same runtime error text that a null colorizer gets below.
    EXPECT_EQ(ThrownText([] {
                  LBitmap::CreateColorizedBitmap(Colorizer(ColorTypeSolidFill, 0xFF000000), 1, {0, 5});
              }),
              "Runtime Error : TS::LBitmap::CreateColorizedBitmap : Utilities\\Graphics\\Bitmap : Line 291");
    EXPECT_EQ(ThrownText([] {
                  LBitmap::CreateColorizedBitmap(ConstRCPtr<IColorizer>(), 1, {1, 1});
              }),
              "Runtime Error : TS::LBitmap::CreateColorizedBitmap : Utilities\\Graphics\\Bitmap : Line 291")
        << "no colorizer";
    // An empty view reaches the size check before the gradient's.
    EXPECT_EQ(ThrownText([] {
                  // The error names CreateColorizedBitmap even though ApplyColorizer was called,
                  // so the in-place form goes through it; a default-constructed LBitmap has an
                  // empty view.
                  LBitmap::ApplyColorizer(RCPtr<LBitmap>(new LBitmap()),
                                          Colorizer(ColorTypeLinearGradient, 0xFFFFFFFF, 0), 1);
              }),
              "Runtime Error : TS::LBitmap::CreateColorizedBitmap : Utilities\\Graphics\\Bitmap : Line 291");
}

TEST(Colorizer, SkinPartFormWorksOnCopies) {
    RCPtr<LColorizer> white = Colorizer(ColorTypeSolidFill, 0xFFFFFFFF);
    RCPtr<LBitmap> image = LBitmap::CreateFilledBitmap({4, 4}, Argb(0xFF000000));
    RCPtr<LBitmap> part = image->CreateSubBitmap(1, 1, 2, 2);

    // The part is the 2 by 2 view at (1, 1); the result is a new bitmap from (0, 0) with black
    // mixed with white at 0.5, which gives 127.5 and is stored as 0x80 per channel.
    RCPtr<LBitmap> fromImage = LBitmap::ApplyColorizer(white, 0.5f, {9, 9}, part, ConstRCPtr<LBitmap>());
    EXPECT_EQ(fromImage->GetView(), (RectT<long>{0, 0, 2, 2})) << "the part's size, not the given one";
    EXPECT_EQ(PixelOf(fromImage, 1, 1), 0xFF808080u);
    EXPECT_EQ(PixelOf(image, 1, 1), 0xFF000000u) << "the image is not changed";

    // Starting from the mask at modifier 1, the pixel comes out pure white.
    RCPtr<LBitmap> fromMask = LBitmap::ApplyColorizer(white, 1.0f, {9, 9}, ConstRCPtr<LBitmap>(), part);
    EXPECT_EQ(PixelOf(fromMask, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelOf(image, 1, 1), 0xFF000000u) << "the mask is not changed";

    // With neither: a filled bitmap of the size, its alpha times the modifier.
    RCPtr<LBitmap> filled = LBitmap::ApplyColorizer(white, 0.5f, {5, 2}, ConstRCPtr<LBitmap>(), ConstRCPtr<LBitmap>());
    EXPECT_EQ(filled->GetView(), (RectT<long>{0, 0, 5, 2}));
    // Alpha 255 × 0.5 is 127.5, stored as 0x80, while the colour channels stay white.
    EXPECT_EQ(PixelOf(filled, 4, 1), 0x80FFFFFFu);

    // Passing an image and a mask together is refused with a domain error.
    EXPECT_EQ(ThrownText([&] {
                  LBitmap::ApplyColorizer(white, 1, {1, 1}, part, part);
              }),
              "Domain Error : TS::LBitmap::ApplyColorizer : Utilities\\Graphics\\Bitmap : Line 433");
}

}  // namespace
}  // namespace TS
