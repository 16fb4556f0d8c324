/*
 * Exercises LBitmap and LBitmapData under GoogleTest: resource and file names, the case-blind
 * named-bitmap cache and when an entry leaves it, views and clones, pixel reads inside and outside
 * an image, filled bitmaps and locked pixels. Each test gets a fresh test folder for BMP files
 * built by BmpOf, and a resource module set to the test program so "::" names find its resources.
 * SkinPixel computes the expected colours of the built-in 4 x 3 image, so pixel checks compare
 * against a formula.
 */
#include "Utilities/Graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ObjectBase/TestSupport.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"
#include "Utilities/Graphics/ResourceModule.h"
#include "Utilities/Storage/TestFolder.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The built-in 4 x 3 test image: red x * 60, green y * 100, blue 200 - x * 40, opaque
// but for (3, 2), whose alpha is 128.
ColorT<float> SkinPixel(int x, int y) {
    ColorT<float> color;
    // For (1, 2) this gives red 60, green 200, blue 160 and alpha 255, the same bytes LockedPixels
    // reads from the locked data.
    color.m_Red = (x * 60) / 255.0f;
    color.m_Green = (y * 100) / 255.0f;
    color.m_Blue = (200 - x * 40) / 255.0f;
    color.m_Alpha = (x == 3 && y == 2 ? 128 : 255) / 255.0f;
    return color;
}

ColorT<float> Transparent() {
    // Compared with GetPixel where the header promises transparent black, so these tests take the
    // default colour to be that.
    return ColorT<float>();
}

// A 24-bit bottom-up BMP file of one colour.
std::string BmpOf(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    // Each BMP row is padded to a multiple of 4 bytes: width 1 gives 3 bytes padded to 4, width 2
    // gives 6 padded to 8, width 3 gives 9 padded to 12.
    const int row = (width * 3 + 3) / 4 * 4;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    // With 24 bits per pixel there is no colour table, so pixels start right after the two
    // headers.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + row * height;
    info.biSize = sizeof(info);
    info.biWidth = width;
    // A positive height means rows are stored bottom-up; every row has the same colour, so the
    // order does not matter here.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
    bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
    for (int y = 0; y < height; ++y) {
        // The row starts zero-filled, so the padding bytes past the last pixel stay zero.
        std::string line(row, '\0');
        for (int x = 0; x < width; ++x) {
            // BMP stores each pixel in the order blue, green, red.
            line[x * 3] = static_cast<char>(blue);
            line[x * 3 + 1] = static_cast<char>(green);
            line[x * 3 + 2] = static_cast<char>(red);
        }
        bytes += line;
    }
    return bytes;
}

class Bitmap : public TestFolder {
protected:
    void SetUp() override {
        TestFolder::SetUp();
        // The executable's own handle makes "::" names read the resources linked into the test
        // program; TearDown clears it before the folder goes.
        SetResourceModule(GetModuleHandleW(nullptr));
    }
    void TearDown() override {
        SetResourceModule(nullptr);
        TestFolder::TearDown();
    }
};

TEST_F(Bitmap, ResourceNamesAndFilePaths) {
    // The name keeps its spaces and letter case, while the key, checked below, is the upper-case
    // form.
    ConstRCPtr<LBitmap> skin = LBitmap::GetNamedBitmap(W(L"::skin image.png"));
    ASSERT_TRUE(skin) << "SKIN_IMAGE_PNG";
    EXPECT_EQ(skin->GetView(), (RectT<long>{0, 0, 4, 3}));
    EXPECT_EQ(skin->GetPixel(1, 2), SkinPixel(1, 2));
    EXPECT_EQ(skin->GetPixel(3, 2), SkinPixel(3, 2)) << "alpha kept, not premultiplied";
    EXPECT_TRUE(skin->GetName().EqualsChars(L"::skin image.png"));
    EXPECT_TRUE(skin->GetKey().EqualsChars(L"::SKIN IMAGE.PNG"));

    // Only a double colon marks a resource, so this name is tried as a file path and fails.
    EXPECT_FALSE(LBitmap::GetNamedBitmap(W(L":skin.png"))) << "one colon: a file path, not SKIN_PNG";
    EXPECT_FALSE(LBitmap::GetNamedBitmap(W(L"::missing.png")));

    // Null stands for the program's own module, as before the application sets one.
    SetResourceModule(nullptr);
    // The cache still holds skin, so the same object comes back; the next check builds a bitmap
    // directly, outside the cache, to show that a null module reads the program's own resources.
    EXPECT_EQ(LBitmap::GetNamedBitmap(W(L"::skin image.png")).Get(), skin.Get());
    EXPECT_TRUE(RCPtr<LBitmap>(new LBitmap(W(L"::Skin.png"), W()))->GetNativeBitmap());
}

TEST_F(Bitmap, NamedBitmapsAreSharedWhateverTheLetterCase) {
    ConstRCPtr<LBitmap> lower = LBitmap::GetNamedBitmap(W(L"::Skin.png"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(LBitmap::GetNamedBitmap(W(L"::SKIN.PNG")).Get(), lower.Get());
    EXPECT_EQ(lower->GetHeldCount(), 1) << "the cache's reference is a held one";

    Create(L"Blue.bmp", BmpOf(2, 2, 0, 0, 255));
    ConstRCPtr<LBitmap> file = LBitmap::GetNamedBitmap(Path(L"Blue.bmp"));
    ASSERT_TRUE(file);
    // File paths are matched regardless of case as well, and the file system reads both spellings
    // as the same file.
    EXPECT_EQ(LBitmap::GetNamedBitmap(Path(L"BLUE.BMP")).Get(), file.Get());
}

TEST_F(Bitmap, LeavesTheCacheWithItsLastOutsideReference) {
    Create(L"Shade.bmp", BmpOf(1, 1, 255, 0, 0));
    ConstRCPtr<LBitmap> red = LBitmap::GetNamedBitmap(Path(L"Shade.bmp"));
    ASSERT_TRUE(red);
    // The view holds the root as its parent, so after red is dropped the root still has an outside
    // reference and stays in the cache.
    RCPtr<LBitmap> view = red->CreateSubBitmap(0, 0, 1, 1);
    red = ConstRCPtr<LBitmap>();
    red = LBitmap::GetNamedBitmap(Path(L"Shade.bmp"));
    EXPECT_EQ(red.Get(), view->GetParent().Get()) << "a view keeps its root in the cache";

    // With the last reference gone the file is read again: new content shows.
    red = ConstRCPtr<LBitmap>();
    // With both the view and red gone, the last outside reference is released and the entry leaves
    // the cache, so rewriting the file and looking it up again reads the new green pixel.
    view = RCPtr<LBitmap>();
    Create(L"Shade.bmp", BmpOf(1, 1, 0, 255, 0));
    ConstRCPtr<LBitmap> green = LBitmap::GetNamedBitmap(Path(L"Shade.bmp"));
    ASSERT_TRUE(green);
    EXPECT_EQ(green->GetPixel(0, 0).m_Green, 1.0f);
    EXPECT_EQ(green->GetPixel(0, 0).m_Red, 0.0f);
}

TEST_F(Bitmap, UnreadableFileGivesNullAndNoEntry) {
    Create(L"Later.bmp", "not an image");
    EXPECT_FALSE(LBitmap::GetNamedBitmap(Path(L"Later.bmp")));
    // The failed read must leave no entry behind; once a valid 3 x 1 BMP is written, the same path
    // loads.
    Create(L"Later.bmp", BmpOf(3, 1, 0, 0, 0));
    ConstRCPtr<LBitmap> later = LBitmap::GetNamedBitmap(Path(L"Later.bmp"));
    ASSERT_TRUE(later) << "no entry was kept for the failed read";
    EXPECT_EQ(later->GetView(), (RectT<long>{0, 0, 3, 1}));
    EXPECT_FALSE(LBitmap::GetNamedBitmap(Path(L"Missing.bmp")));

    // Constructing directly from a missing file does not throw: the result has an empty view and
    // no native image.
    RCPtr<LBitmap> failed(new LBitmap(Path(L"Missing.bmp"), W()));
    EXPECT_EQ(failed->GetView(), (RectT<long>{0, 0, 0, 0}));
    EXPECT_EQ(failed->GetNativeBitmap(), nullptr);
}

TEST_F(Bitmap, PathsTooLongForTheirLongFormAreKeptApart) {
    // Past 260 characters the long form of a path cannot be had; each path is then
    // its own key, not one empty key shared by all.
    const std::wstring deep = m_Folder + L"\\" + std::wstring(150, L'd');
    // The folder path plus 150 plus 150 characters plus the file name goes past 260 characters.
    const std::wstring deeper = deep + L"\\" + std::wstring(150, L'e');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(deeper.c_str(), nullptr));
    const W red((deeper + L"\\red.bmp").c_str());
    const W blue((deeper + L"\\blue.bmp").c_str());
    for (const auto& file :
         {std::make_pair(red, BmpOf(1, 1, 255, 0, 0)), std::make_pair(blue, BmpOf(1, 1, 0, 0, 255))}) {
        TSFile out(file.first, W(), TSFILE_WRITE | TSFILE_CREATE);
        out.Write(file.second.data(), static_cast<uint32_t>(file.second.size()), 0);
    }
    {
        ConstRCPtr<LBitmap> first = LBitmap::GetNamedBitmap(red);
        ConstRCPtr<LBitmap> second = LBitmap::GetNamedBitmap(blue);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        EXPECT_NE(first.Get(), second.Get());
        // A blue pixel shows that the second path got its own bitmap and did not share the red
        // file's entry.
        EXPECT_EQ(second->GetPixel(0, 0).m_Blue, 1.0f);
    }
    // Files are removed before the folders, deepest folder first, because RemoveDirectoryW only
    // removes empty folders.
    DeleteFileW(red.GetData());
    DeleteFileW(blue.GetData());
    RemoveDirectoryW(deeper.c_str());
    RemoveDirectoryW(deep.c_str());
}

TEST_F(Bitmap, SubBitmapsAreViewsOfTheRoot) {
    ColorT<float> gray;
    gray.SetARGB(0xFF808080);
    RCPtr<LBitmap> root = LBitmap::CreateFilledBitmap({200, 200}, gray);
    RCPtr<LBitmap> view = root->CreateSubBitmap(100, 100, 40, 30);
    const struct {
        int m_X, m_Y, m_Width, m_Height;
        RectT<long> m_View;
    } cases[] = {
        {10, 20, 0, 5, {100, 100, 40, 30}},   // no width: the whole view
        {10, 20, 5, -1, {100, 100, 40, 30}},  // negative height: the whole view
        {10, 20, 5, 5, {110, 120, 5, 5}},
    };
    for (const auto& c : cases) {
        // Offsets add to the view's origin, not the root's: (10, 20) inside the view at (100, 100)
        // gives (110, 120). A width or height of 0 or less gives the whole view, not the whole
        // root.
        RCPtr<LBitmap> sub = view->CreateSubBitmap(c.m_X, c.m_Y, c.m_Width, c.m_Height);
        EXPECT_EQ(sub->GetView(), c.m_View);
        EXPECT_EQ(sub->GetParent().Get(), root.Get()) << "the parent of a view is always the root";
        EXPECT_EQ(LBitmap::GetHandle(sub), LBitmap::GetHandle(root));
    }
    EXPECT_EQ(LBitmap::GetHandle(root), reinterpret_cast<intptr_t>(root->GetNativeBitmap()))
        << "the whole address, also in 64-bit builds";
    EXPECT_EQ(LBitmap::GetHandle(ConstRCPtr<LBitmap>()), 0);
    // A clone is a new root with its own image, so its handle differs from the root's.
    EXPECT_NE(LBitmap::GetHandle(root->Clone()), LBitmap::GetHandle(root));
}

TEST_F(Bitmap, PixelsOfViewsClonesAndOutside) {
    ConstRCPtr<LBitmap> skin = LBitmap::GetNamedBitmap(W(L"::skin image.png"));
    ASSERT_TRUE(skin);
    RCPtr<LBitmap> view = skin->CreateSubBitmap(1, 1, 2, 2);
    // View (1, 1, 2, 2) maps (0, 0) to image (1, 1), and (2, 1) to image (3, 2), the pixel with
    // alpha 128.
    EXPECT_EQ(view->GetPixel(0, 0), SkinPixel(1, 1));
    EXPECT_EQ(view->GetPixel(2, 1), SkinPixel(3, 2)) << "past the view, still inside the image";

    RCPtr<LBitmap> copy = view->Clone();
    EXPECT_EQ(copy->GetView(), (RectT<long>{0, 0, 2, 2}));
    EXPECT_FALSE(copy->GetParent());
    EXPECT_TRUE(copy->GetName().IsEmpty());
    // The copy starts at the view's origin, so its (1, 1) is image (2, 2); (2, 0) lies outside the
    // 2 x 2 copy.
    EXPECT_EQ(copy->GetPixel(1, 1), SkinPixel(2, 2));
    EXPECT_EQ(copy->GetPixel(2, 0), Transparent()) << "the copy holds the view area only";

    // Points just past the right and bottom edges, negative coordinates, and values far out of
    // range all read as transparent.
    const struct { int m_X, m_Y; } outside[] = {{4, 0}, {0, 3}, {-1, 0}, {0, -1}, {1000000, 1000000}};
    for (const auto& c : outside)
        EXPECT_EQ(skin->GetPixel(c.m_X, c.m_Y), Transparent()) << c.m_X << "," << c.m_Y;
    EXPECT_EQ(RCPtr<LBitmap>(new LBitmap())->GetPixel(0, 0), Transparent()) << "no image";
}

TEST_F(Bitmap, FilledBitmap) {
    ColorT<float> red;
    red.SetARGB(0xFFFF0000);
    RCPtr<LBitmap> filled = LBitmap::CreateFilledBitmap({3, 2}, red);
    EXPECT_EQ(filled->GetView(), (RectT<long>{0, 0, 3, 2}));
    ConstRCPtr<LBitmapData> data = filled->LockBits();
    ASSERT_EQ(data->GetWidth(), 3);
    ASSERT_EQ(data->GetHeight(), 2);
    for (int y = 0; y < 2; ++y) {
        // Rows are reached through the stride because a row may hold more bytes than width times
        // 4. An opaque red reads as 0xFFFF0000 because the bytes blue, green, red, alpha form that
        // value as a little-endian 32-bit word.
        const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(data->GetPixelAddress(0, 0)) +
                                                            y * data->GetStride());
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(row[x], 0xFFFF0000u) << x << "," << y;
    }

    const struct { long m_Width, m_Height; } empty[] = {{0, 10}, {10, 0}, {-3, 2}};
    for (const auto& c : empty)
        EXPECT_EQ(ThrownText([&] {
                      LBitmap::CreateFilledBitmap({c.m_Width, c.m_Height}, red);
                  }),
                  "Runtime Error : TS::LBitmap::CreateFilledBitmap : Utilities\\Graphics\\Bitmap : Line 320");
}

TEST_F(Bitmap, LockedPixels) {
    ConstRCPtr<LBitmap> skin = LBitmap::GetNamedBitmap(W(L"::skin image.png"));
    ASSERT_TRUE(skin);
    // A view locks its whole root.
    ConstRCPtr<LBitmapData> data = skin->CreateSubBitmap(1, 1, 1, 1)->LockBits();
    // Although the view is 1 x 1, the lock covers the whole 4 x 3 root.
    ASSERT_EQ(data->GetWidth(), 4);
    ASSERT_EQ(data->GetHeight(), 3);
    ASSERT_GE(data->GetStride(), 16);
    const auto* pixel = reinterpret_cast<const uint8_t*>(data->GetPixelAddress(1, 2));
    // Pixel (1, 2) lies two rows and one 4-byte pixel past (0, 0).
    EXPECT_EQ(reinterpret_cast<const char*>(pixel) - reinterpret_cast<const char*>(data->GetPixelAddress(0, 0)),
              2 * data->GetStride() + 4);
    // From SkinPixel: blue 200 - 40 = 160, green 2 * 100 = 200, red 60, alpha 255.
    EXPECT_EQ(pixel[0], 160) << "blue";
    EXPECT_EQ(pixel[1], 200) << "green";
    EXPECT_EQ(pixel[2], 60) << "red";
    EXPECT_EQ(pixel[3], 255) << "alpha";
    // Dropping the last reference to the data unlocks the root, so GetPixel can read it again.
    data = ConstRCPtr<LBitmapData>();
    EXPECT_EQ(skin->GetPixel(1, 2), SkinPixel(1, 2)) << "unlocked again";

    // GDI+ refuses to lock a bitmap without an image: nothing locked, nothing to unlock.
    ConstRCPtr<LBitmapData> none = RCPtr<LBitmap>(new LBitmap())->LockBits();
    EXPECT_EQ(none->GetWidth(), 0);
    EXPECT_EQ(none->GetHeight(), 0);
    EXPECT_EQ(none->GetPixelAddress(0, 0), nullptr);

    RCPtr<LPixelBuffer<long>> external(new LPixelBuffer<long>(1, 1, 4));
    EXPECT_EQ(ThrownText([&] { LBitmapData(skin, Gdiplus::ImageLockModeRead, external); }),
              "Domain Error : TS::LBitmapData::LBitmapData : Utilities\\Graphics\\Bitmap : Line 478");
}

}  // namespace
}  // namespace TS
