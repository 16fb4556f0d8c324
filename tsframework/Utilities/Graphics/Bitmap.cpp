/*
 * LBitmap wraps a GDI+ bitmap held in a GdiImage: loaded from a file, from a GDIPLUS resource
 * whose name starts with "::", filled with one colour, or cloned from another bitmap's area. Named
 * bitmaps go through a process-wide map keyed by the upper-cased resource name or long path, so
 * asking twice for the same name gives the same object while it is cached; OnLastExternalRelease
 * removes the entry. A sub-bitmap owns no image: it keeps a view rectangle in its root's pixels
 * and a parent pointer, and GetNativeBitmap, GetPixel and LockBits reach the image through them.
 * Colorizing locks the view as 32-bit ARGB and blends each colour byte with a premultiplied solid
 * colour, and LBitmapData holds such a lock for its own lifetime.
 */
#include "Utilities/Graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "Exceptions/Exception.h"
#include "Utilities/Graphics/ResourceModule.h"
#include "Utilities/Storage/PathUtils.h"

namespace TS {

using namespace Gdiplus::DllExports;
using W = StringT<wchar_t, char>;

// A GDI+ image with what it reads its pixels from for as long as it exists: the
// stream and memory block of a resource image, or the pixel memory of a filled image.
// The image goes first. Every GDI+ call of the layer is made here or in the users of
// the lock record below.
class GdiImage {
public:
    // The stream was created with FALSE, so releasing it does not free the block; the block is
    // freed here, last.
    ~GdiImage() {
        if (m_Image)
            GdipDisposeImage(m_Image);
        if (m_Stream)
            m_Stream->Release();
        if (m_Block)
            GlobalFree(m_Block);
    }

    GdiImage(const GdiImage&) = delete;
    GdiImage& operator=(const GdiImage&) = delete;

    Gdiplus::GpBitmap* Get() const { return m_Image; }

    static std::unique_ptr<GdiImage> FromFile(const W& path) {
        std::unique_ptr<GdiImage> image(new GdiImage());
        // On failure GDI+ leaves m_Image null or the image reports a bad status, and Checked turns
        // either case into null.
        GdipCreateBitmapFromFile(path.GetData(), &image->m_Image);
        return Checked(std::move(image));
    }

    // The resource's bytes are copied into a movable block that the image's stream
    // reads while the image lives; the resource itself is let go at once.
    static std::unique_ptr<GdiImage> FromResource(HMODULE module, const W& name) {
        HRSRC info = FindResourceW(module, name.GetData(), L"GDIPLUS");
        if (!info)
            return nullptr;
        const DWORD size = SizeofResource(module, info);
        HGLOBAL loaded = LoadResource(module, info);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        std::unique_ptr<GdiImage> image;
        // A zero-size resource or bytes that cannot be locked leave image null, so the result is
        // null.
        if (size != 0 && bytes) {
            image.reset(new GdiImage());
            // CreateStreamOnHGlobal takes an HGLOBAL, and this block must outlive the image
            // because the image keeps reading through the stream.
            image->m_Block = GlobalAlloc(GMEM_MOVEABLE, size);
            void* target = image->m_Block ? GlobalLock(image->m_Block) : nullptr;
            if (target) {
                std::memcpy(target, bytes, size);
                GlobalUnlock(image->m_Block);
                if (CreateStreamOnHGlobal(image->m_Block, FALSE, &image->m_Stream) == S_OK)
                    GdipCreateBitmapFromStream(image->m_Stream, &image->m_Image);
            }
        }
        // The loaded resource is freed on every path, since its bytes are either copied already or
        // no longer needed.
        if (loaded)
            FreeResource(loaded);
        return Checked(std::move(image));
    }

    // width x height pixels of one packed colour, in memory that the image keeps.
    static std::unique_ptr<GdiImage> Filled(int width, int height, uint32_t argb) {
        std::unique_ptr<GdiImage> image(new GdiImage());
        // The vector holds the pixels GDI+ reads and writes, with a row stride of width * 4 bytes.
        // The image is made only when that stride fits an INT; otherwise m_Image stays null and
        // Checked returns null.
        image->m_Pixels.assign(size_t(width) * size_t(height), argb);
        if (uint64_t(width) * 4 <= INT32_MAX)
            GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(image->m_Pixels.data()), &image->m_Image);
        return Checked(std::move(image));
    }

    // A copy of an area of source in source's own pixel format.
    static std::unique_ptr<GdiImage> CloneArea(Gdiplus::GpBitmap* source, const RectT<long>& area) {
        std::unique_ptr<GdiImage> image(new GdiImage());
        // Cloning in the source's own format avoids a pixel conversion.
        Gdiplus::PixelFormat format = 0;
        GdipGetImagePixelFormat(source, &format);
        GdipCloneBitmapAreaI(area.m_X, area.m_Y, area.m_Width, area.m_Height, format, source, &image->m_Image);
        return Checked(std::move(image));
    }

    // Bounds start at 0,0, and SetImage uses them as the full view.
    RectT<long> GetBounds() const {
        UINT width = 0;
        UINT height = 0;
        GdipGetImageWidth(m_Image, &width);
        GdipGetImageHeight(m_Image, &height);
        return {0, 0, static_cast<long>(width), static_cast<long>(height)};
    }

private:
    GdiImage() : m_Image(nullptr), m_Stream(nullptr), m_Block(nullptr) {}

    // Null unless GDI+ made an image whose status is Ok.
    static std::unique_ptr<GdiImage> Checked(std::unique_ptr<GdiImage> image) {
        if (!image || !image->m_Image)
            return nullptr;
        UINT width = 0;
        // Querying the width serves as a status check on the image that was made.
        if (GdipGetImageWidth(image->m_Image, &width) != Gdiplus::Ok)
            return nullptr;
        return image;
    }

    Gdiplus::GpBitmap* m_Image;
    IStream* m_Stream;
    HGLOBAL m_Block;
    std::vector<uint32_t> m_Pixels;
};

namespace {

// The process-wide cache of named bitmaps, by upper-cased name in code-unit order.
// Its references count as held references of the bitmaps.
class NamedBitmapCache {
public:
    using Map = std::map<W, RCPtr<LBitmap>>;

    // A function-local static, built on first use and destroyed at process exit.
    static NamedBitmapCache& Instance() {
        static NamedBitmapCache cache;
        return cache;
    }

    // At exit the held counts go first, so that the releases below do not come back
    // into a cache that is being destroyed.
    ~NamedBitmapCache() {
        for (auto& entry : m_Map)
            entry.second->AddHeldReferences(-1);
        m_Map.clear();
    }

    Map& Entries() { return m_Map; }

private:
    NamedBitmapCache() = default;
    Map m_Map;
};

// Names beginning with "::" are resource names; every other name is a file path.
bool IsResourceName(const W& name) {
    return name.GetLength() >= 2 && name.GetData()[0] == L':' && name.GetData()[1] == L':';
}

// The skin's "::skin image.png" is the resource SKIN_IMAGE_PNG.
W ResourceName(const W& name) {
    W resource = name.MidFrom(2).ToUpper();
    resource.ReplaceAny(L". ", L'_');
    return resource;
}

uint8_t ColorizedChannel(uint8_t channel, float a, float color) {
    const float blended = (channel / 255.0f) * (1.0f - a) + color;
    const float scaled = blended * 255.0f + 0.5f;
    // A modifier that drives a outside 0..1 would leave the byte range.
    const float clamped = std::min(std::max(scaled, 0.0f), 255.0f);
    return static_cast<uint8_t>(clamped);
}

// Thrown both for a non-positive size and for a null colorizer.
[[noreturn]] void ThrowSizeError() {
    throw Exception<std::runtime_error>(
        TS_EXCEPTION_TEXT("Runtime Error", "TS::LBitmap::CreateColorizedBitmap", "Utilities\\Graphics\\Bitmap", 291));
}

}  // namespace

// Holds no image and an empty view; used for sub-bitmaps, clones and filled bitmaps, which set
// their own.
LBitmap::LBitmap() : LRefCountedObject(), m_View{0, 0, 0, 0} {}

// A failed load leaves m_Image null, and SetImage then gives an all-zero view.
LBitmap::LBitmap(const W& name, const W& key) : LRefCountedObject(), m_View{0, 0, 0, 0}, m_Name(name), m_Key(key) {
    if (IsResourceName(name))
        SetImage(GdiImage::FromResource(GetResourceModule(), ResourceName(name)));
    else
        SetImage(GdiImage::FromFile(name));
}

LBitmap::~LBitmap() = default;

void LBitmap::SetImage(std::unique_ptr<GdiImage> image) {
    m_Image = std::move(image);
    m_View = m_Image ? m_Image->GetBounds() : RectT<long>{0, 0, 0, 0};
}

ConstRCPtr<LBitmap> LBitmap::GetNamedBitmap(const W& name) {
    W key;
    if (IsResourceName(name)) {
        key = name.ToUpper();
    } else {
        // A path whose long form cannot be had is keyed by itself.
        const W longPath = GetLongPath(name);
        key = (longPath.IsEmpty() ? name : longPath).ToUpper();
    }
    NamedBitmapCache::Map& entries = NamedBitmapCache::Instance().Entries();
    const auto found = entries.find(key);
    if (found != entries.end())
        return found->second;
    // Built with both name and key, so OnLastExternalRelease can find its own entry again.
    RCPtr<LBitmap> bitmap(new LBitmap(name, key));
    // When loading fails nothing is cached, and the new object goes away with bitmap's reference.
    if (!bitmap->m_Image)
        return nullptr;
    entries.emplace(key, bitmap);
    // Pairs with the -1 in OnLastExternalRelease and in the cache's destructor.
    bitmap->AddHeldReferences(1);
    return bitmap;
}

TSRESULT LBitmap::OnLastExternalRelease() {
    if (!m_Name.IsEmpty()) {
        NamedBitmapCache::Map& entries = NamedBitmapCache::Instance().Entries();
        const auto found = entries.find(m_Key);
        // The pointer check means the entry is removed only when it really holds this object and
        // not another bitmap under the same key.
        if (found != entries.end() && found->second.Get() == this) {
            // Clearing the name makes any later call skip the lookup.
            m_Name.Clear();
            entries.erase(found);
            AddHeldReferences(-1);
        }
    }
    // S_OK only when no held references remain and the reference count is exactly 1; otherwise
    // E_FAIL.
    return (GetHeldCount() == 0 && GetRefCount() == 1) ? S_OK : E_FAIL;
}

// Offsets are relative to this view and end up in root coordinates. Example: view (10,10,50,50)
// with x 5, y 5, width 20, height 20 gives (15,15,20,20). A non-positive width or height selects
// this whole view.
RCPtr<LBitmap> LBitmap::CreateSubBitmap(int x, int y, int width, int height) const {
    if (width <= 0 || height <= 0) {
        x = 0;
        y = 0;
        width = m_View.m_Width;
        height = m_View.m_Height;
    }
    RCPtr<LBitmap> view(new LBitmap());
    view->m_View = {m_View.m_X + x, m_View.m_Y + y, width, height};
    // A view of a view points at the same root, so the parent chain stays one step long.
    view->m_Parent = m_Parent ? m_Parent : ConstRCPtr<LBitmap>(this);
    return view;
}

// Only the view area is copied, into an image of its own, so the copy's view starts at 0,0.
// Without a native bitmap the copy keeps the size but has no image.
RCPtr<LBitmap> LBitmap::Clone() const {
    RCPtr<LBitmap> copy(new LBitmap());
    if (Gdiplus::GpBitmap* source = GetNativeBitmap())
        copy->m_Image = GdiImage::CloneArea(source, m_View);
    copy->m_View = {0, 0, m_View.m_Width, m_View.m_Height};
    return copy;
}

RCPtr<LBitmap> LBitmap::CreateFilledBitmap(const PointT<long>& size, const ColorT<float>& color) {
    if (size.m_X <= 0 || size.m_Y <= 0)
        throw Exception<std::runtime_error>(
            TS_EXCEPTION_TEXT("Runtime Error", "TS::LBitmap::CreateFilledBitmap", "Utilities\\Graphics\\Bitmap", 320));
    RCPtr<LBitmap> bitmap(new LBitmap());
    // The colour goes in packed as one ARGB value, repeated for every pixel.
    bitmap->m_Image = GdiImage::Filled(size.m_X, size.m_Y, color.GetARGB());
    bitmap->m_View = {0, 0, size.m_X, size.m_Y};
    return bitmap;
}

// Every call throws a domain error.
RCPtr<LBitmap> LBitmap::CreateGradientFilledBitmap(const PointT<long>&, const IColorizer&) {
    throw Exception<std::domain_error>(TS_EXCEPTION_TEXT("Domain Error", "TS::LBitmap::CreateGradientFilledBitmap",
                                                         "Utilities\\Graphics\\Bitmap", 355));
}

RCPtr<LBitmap> LBitmap::CreateColorizedBitmap(const ConstRCPtr<IColorizer>& colorizer, float alphaModifier,
                                              const PointT<long>& size) {
    if (size.m_X <= 0 || size.m_Y <= 0 || !colorizer)
        ThrowSizeError();
    if (!colorizer->IsSolid())
        return CreateGradientFilledBitmap(size, *colorizer);
    ColorT<float> color = colorizer->GetColor();
    // The modifier scales only the alpha of the solid colour.
    color.m_Alpha *= alphaModifier;
    return CreateFilledBitmap(size, color);
}

void LBitmap::ApplyColorizer(const ConstRCPtr<LBitmap>& bitmap, const ConstRCPtr<IColorizer>& colorizer,
                             float alphaModifier) {
    if (!bitmap || !colorizer)
        throw Exception<std::runtime_error>(
            TS_EXCEPTION_TEXT("Runtime Error", "TS::LBitmap::ApplyColorizer", "Utilities\\Graphics\\Bitmap", 367));
    const RectT<long>& view = bitmap->m_View;
    if (!colorizer->IsSolid()) {
        CreateColorizedBitmap(colorizer, alphaModifier, {view.m_Width, view.m_Height});
        return;
    }
    const ColorT<float>& color = colorizer->GetColor();
    // a is the effective alpha, and the colour channels are premultiplied by it for
    // ColorizedChannel.
    const float a = color.m_Alpha * alphaModifier;
    const float red = color.m_Red * a;
    const float green = color.m_Green * a;
    const float blue = color.m_Blue * a;

    Gdiplus::GpBitmap* image = bitmap->GetNativeBitmap();
    const Gdiplus::GpRect area(view.m_X, view.m_Y, view.m_Width, view.m_Height);
    Gdiplus::BitmapData data{};
    // Locks the view area for reading and writing in 32bppARGB. With no image, or if the lock
    // fails, the pixels are left as they are.
    if (!image || GdipBitmapLockBits(image, &area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                                     PixelFormat32bppARGB, &data) != Gdiplus::Ok)
        return;
    uint8_t* row = static_cast<uint8_t*>(data.Scan0);
    // Rows advance by Stride, which GDI+ reports and which need not equal width * 4.
    for (UINT y = 0; y < data.Height; ++y, row += data.Stride) {
        for (UINT x = 0; x < data.Width; ++x) {
            uint8_t* pixel = row + 4 * x;  // blue, green, red, alpha
            pixel[0] = ColorizedChannel(pixel[0], a, blue);
            pixel[1] = ColorizedChannel(pixel[1], a, green);
            // pixel[3], the alpha byte, is left as it was.
            pixel[2] = ColorizedChannel(pixel[2], a, red);
        }
    }
    GdipBitmapUnlockBits(image, &data);
}

RCPtr<LBitmap> LBitmap::ApplyColorizer(const ConstRCPtr<IColorizer>& colorizer, float alphaModifier,
                                       const PointT<long>& size, const ConstRCPtr<LBitmap>& bitmap,
                                       const ConstRCPtr<LBitmap>& mask) {
    // At most one of bitmap and mask may be given; with both, a domain error is thrown.
    if (bitmap && mask)
        throw Exception<std::domain_error>(
            TS_EXCEPTION_TEXT("Domain Error", "TS::LBitmap::ApplyColorizer", "Utilities\\Graphics\\Bitmap", 433));
    if (!bitmap && !mask)
        return CreateColorizedBitmap(colorizer, alphaModifier, size);
    // The clone is colorized rather than the source, so the source's pixels stay unchanged.
    RCPtr<LBitmap> copy = (bitmap ? bitmap : mask)->Clone();
    ApplyColorizer(copy, colorizer, alphaModifier);
    return copy;
}

// Walks from this bitmap up through its parents to the first one that owns an image.
Gdiplus::GpBitmap* LBitmap::GetNativeBitmap() const {
    for (const LBitmap* bitmap = this; bitmap; bitmap = bitmap->m_Parent.Get()) {
        if (bitmap->m_Image)
            return bitmap->m_Image->Get();
    }
    return nullptr;
}

// The handle is the GpBitmap pointer as an integer, or 0 for a null bitmap or a missing image.
intptr_t LBitmap::GetHandle(const ConstRCPtr<LBitmap>& bitmap) {
    return bitmap ? reinterpret_cast<intptr_t>(bitmap->GetNativeBitmap()) : 0;
}

// x and y are relative to the view. If there is no image or the read fails, the default ColorT
// comes back.
ColorT<float> LBitmap::GetPixel(int x, int y) const {
    ColorT<float> color;
    Gdiplus::ARGB argb = 0;
    Gdiplus::GpBitmap* image = GetNativeBitmap();
    if (!image || GdipBitmapGetPixel(image, m_View.m_X + x, m_View.m_Y + y, &argb) != Gdiplus::Ok)
        return color;
    color.m_Red = ((argb >> 16) & 0xFF) / 255.0f;
    color.m_Green = ((argb >> 8) & 0xFF) / 255.0f;
    color.m_Blue = (argb & 0xFF) / 255.0f;
    color.m_Alpha = ((argb >> 24) & 0xFF) / 255.0f;
    return color;
}

ConstRCPtr<LBitmapData> LBitmap::LockBits() const {
    // A sub-bitmap locks through its parent, so the locked area is the parent's view rather than
    // its own.
    if (m_Parent)
        return m_Parent->LockBits();
    return ConstRCPtr<LBitmapData>(
        new LBitmapData(ConstRCPtr<LBitmap>(this), Gdiplus::ImageLockModeRead, ConstRCPtr<LPixelBuffer<long>>()));
}

LBitmapData::LBitmapData(const ConstRCPtr<LBitmap>& bitmap, UINT lockMode,
                         const ConstRCPtr<LPixelBuffer<long>>& external)
    : LRefCountedObject(), m_Bitmap(bitmap), m_Data{}, m_Locked(false) {
    // An external pixel buffer is refused with a domain error.
    if (external)
        throw Exception<std::domain_error>(
            TS_EXCEPTION_TEXT("Domain Error", "TS::LBitmapData::LBitmapData", "Utilities\\Graphics\\Bitmap", 478));
    Gdiplus::GpBitmap* image = m_Bitmap ? m_Bitmap->GetNativeBitmap() : nullptr;
    if (!image)
        return;
    // The view is in root coordinates, the same as the image GetNativeBitmap returns.
    const RectT<long>& view = m_Bitmap->GetView();
    const Gdiplus::GpRect area(view.m_X, view.m_Y, view.m_Width, view.m_Height);
    // A failed lock zeroes m_Data, so Scan0 is null and GetPixelAddress returns null.
    m_Locked = GdipBitmapLockBits(image, &area, lockMode, PixelFormat32bppARGB, &m_Data) == Gdiplus::Ok;
    if (!m_Locked)
        m_Data = Gdiplus::BitmapData{};
}

// Unlocks only what the constructor actually locked.
LBitmapData::~LBitmapData() {
    if (m_Locked)
        GdipBitmapUnlockBits(m_Bitmap->GetNativeBitmap(), &m_Data);
}

// Byte offset y * Stride + x * 4 from Scan0, computed in ptrdiff_t so a large y * Stride does not
// overflow int.
long* LBitmapData::GetPixelAddress(int x, int y) {
    if (!m_Data.Scan0)
        return nullptr;
    return reinterpret_cast<long*>(static_cast<uint8_t*>(m_Data.Scan0) + ptrdiff_t(y) * m_Data.Stride +
                                   ptrdiff_t(x) * 4);
}

const long* LBitmapData::GetPixelAddress(int x, int y) const {
    return const_cast<LBitmapData*>(this)->GetPixelAddress(x, y);
}

}  // namespace TS
