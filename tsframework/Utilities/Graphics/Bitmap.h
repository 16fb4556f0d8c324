#pragma once
// The framework's image: a root bitmap that owns a GDI+ image, or a view of a
// rectangle of a root's image. Skin parts are views cut from one shared skin image,
// which is loaded once by name and kept in a process-wide cache while anything uses
// it. GDI+ must be running before the first bitmap is made. User-interface thread only.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Color/Color.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Graphics/IColorizer.h"
#include "Utilities/Graphics/PixelBuffer.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class GdiImage;
class LBitmapData;

class LBitmap : public virtual LRefCountedObject {
public:
    // An empty root: no image, view (0, 0, 0, 0).
    LBitmap();
    // Reads the image called name: "::NAME" is a resource of type "GDIPLUS" in the
    // resource module, anything else a file path. Without a readable image the bitmap
    // has none and an empty view.
    LBitmap(const StringT<wchar_t, char>& name, const StringT<wchar_t, char>& key);
    ~LBitmap() override;

    // The shared bitmap of name (letter case ignored); null when no image can be read.
    static ConstRCPtr<LBitmap> GetNamedBitmap(const StringT<wchar_t, char>& name);

    // A view of (x, y, width, height) of this bitmap; a width or height of 0 or less
    // means the whole of it. Its parent is always a root.
    RCPtr<LBitmap> CreateSubBitmap(int x, int y, int width, int height) const;
    // A new root holding a copy of the view's pixels.
    RCPtr<LBitmap> Clone() const;

    static RCPtr<LBitmap> CreateFilledBitmap(const PointT<long>& size, const ColorT<float>& color);
    // Gradients cannot colour bitmaps: always throws.
    static RCPtr<LBitmap> CreateGradientFilledBitmap(const PointT<long>& size, const IColorizer& colorizer);
    static RCPtr<LBitmap> CreateColorizedBitmap(const ConstRCPtr<IColorizer>& colorizer, float alphaModifier,
                                                const PointT<long>& size);
    // Lays the colorizer's colour over the view's pixels, in place.
    static void ApplyColorizer(const ConstRCPtr<LBitmap>& bitmap, const ConstRCPtr<IColorizer>& colorizer,
                               float alphaModifier);
    // A new colourised bitmap for a skin part: from a copy of the bitmap or of the mask
    // (never both), or filled when neither is given. The arguments are not changed.
    static RCPtr<LBitmap> ApplyColorizer(const ConstRCPtr<IColorizer>& colorizer, float alphaModifier,
                                         const PointT<long>& size, const ConstRCPtr<LBitmap>& bitmap,
                                         const ConstRCPtr<LBitmap>& mask);

    // The image shown: this bitmap's own, else its parent's.
    Gdiplus::GpBitmap* GetNativeBitmap() const;
    // The address of the image shown: the same for every view of one image; 0 for none.
    static intptr_t GetHandle(const ConstRCPtr<LBitmap>& bitmap);

    // The pixel at (x, y) of the view; transparent black when GDI+ cannot read it.
    ColorT<float> GetPixel(int x, int y) const;
    // Read access to the root's locked pixels (a view locks its whole parent).
    ConstRCPtr<LBitmapData> LockBits() const;

    const RectT<long>& GetView() const { return m_View; }
    const ConstRCPtr<LBitmap>& GetParent() const { return m_Parent; }
    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    const StringT<wchar_t, char>& GetKey() const { return m_Key; }

    // Leaves the named-bitmap cache when only the cache still holds the bitmap.
    TSRESULT OnLastExternalRelease() override;

private:
    void SetImage(std::unique_ptr<GdiImage> image);

    RectT<long> m_View;
    ConstRCPtr<LBitmap> m_Parent;
    StringT<wchar_t, char> m_Name;
    StringT<wchar_t, char> m_Key;
    ConstRCPtr<LPixelBuffer<long>> m_PixelBuffer;
    std::unique_ptr<GdiImage> m_Image;
};

// A root bitmap's pixels locked as 32-bit ARGB (bytes blue, green, red, alpha) until
// the object goes.
class LBitmapData : public IPixelBuffer<long>, public virtual LRefCountedObject {
public:
    // A lock that GDI+ refuses (a bitmap without an image) leaves size 0 and no
    // pixels. An external buffer is not supported and throws.
    LBitmapData(const ConstRCPtr<LBitmap>& bitmap, UINT lockMode, const ConstRCPtr<LPixelBuffer<long>>& external);
    ~LBitmapData() override;

    int GetWidth() const override { return static_cast<int>(m_Data.Width); }
    int GetHeight() const override { return static_cast<int>(m_Data.Height); }
    int GetStride() const override { return m_Data.Stride; }
    const long* GetPixelAddress(int x, int y) const override;
    long* GetPixelAddress(int x, int y) override;

private:
    ConstRCPtr<LBitmap> m_Bitmap;
    Gdiplus::BitmapData m_Data;
    ConstRCPtr<LPixelBuffer<long>> m_External;
    bool m_Locked;
};

}  // namespace TS
