#pragma once
// One drawable piece of a skin: an image (possibly colourised and masked) or a plain
// colour, with a natural size and a rule for filling other sizes (stretch, tile,
// centre). Looks are made of parts; hit testing asks a part for the colour under a
// point so that transparent pixels let clicks through. Colours are packed
// 0xAARRGGBB; 0x00FFFFFF means nothing is there. User-interface thread only.
#include <cstdint>

#include "ControlBase/Colorizer.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/Renderer.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Geometry/RectRegion.h"
#include "Utilities/Graphics/Bitmap.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LVisualPartDescriptor;

// What nothing drawn answers.
constexpr uint32_t kNoColor = 0x00FFFFFF;

class LVisualPart : public virtual LRefCountedObject {
public:
    // resizeType: a BitmapResizeType. A colorizer over a bitmap or a mask, or a
    // gradient, replaces the bitmap by a colourised one.
    LVisualPart(const StringT<wchar_t, char>& name, const ConstRCPtr<LBitmap>& bitmap, int resizeType,
                const ConstRCPtr<LColorizer>& colorizer, const PointT<long>& size, float alphaModifier,
                const ConstRCPtr<LBitmap>& mask);
    ~LVisualPart() override;

    // Null without a bitmap; the part's size is the bitmap's.
    static RCPtr<LVisualPart> CreateFromBitmap(const StringT<wchar_t, char>& name, const ConstRCPtr<LBitmap>& bitmap,
                                               int resizeType, const ConstRCPtr<LColorizer>& colorizer,
                                               float alphaModifier, const ConstRCPtr<LBitmap>& mask);

    // Into (0, 0, size) of the renderer's current coordinates.
    virtual TSRESULT Draw(const RCPtr<LRenderer>& renderer, const PointT<float>& size) const;

    // The part's own pixel.
    uint32_t GetColorAtPoint(const PointT<long>& point) const;
    // What drawing the part at drawnSize shows at point.
    uint32_t GetColorAtPoint(const PointT<float>& point, const PointT<float>& drawnSize) const;

    // The descriptor that built and caches the part; its reference counts as held.
    void SetDescriptor(const ConstRCPtr<LVisualPartDescriptor>& descriptor);
    const ConstRCPtr<LVisualPartDescriptor>& GetDescriptor() const { return m_Descriptor; }

    // Gives the part up from its descriptor's cache when only that cache holds it.
    TSRESULT OnLastExternalRelease() override;

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    const ConstRCPtr<LBitmap>& GetBitmap() const { return m_Bitmap; }
    const ConstRCPtr<LColorizer>& GetColorizer() const { return m_Colorizer; }
    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    int GetResizeType() const { return m_ResizeType; }

private:
    // The colorizer's colour with the modifier applied; throws without a colorizer.
    ColorT<float> SolidColor(int line, const char* function) const;

    StringT<wchar_t, char> m_Name;
    ConstRCPtr<LBitmap> m_Bitmap;
    int32_t m_Width;
    int32_t m_Height;
    int m_ResizeType;
    ConstRCPtr<LColorizer> m_Colorizer;
    float m_AlphaModifier;
    ConstRCPtr<LBitmap> m_Mask;
    RectRegion m_Region;
    ConstRCPtr<LVisualPartDescriptor> m_Descriptor;
};

}  // namespace TS
