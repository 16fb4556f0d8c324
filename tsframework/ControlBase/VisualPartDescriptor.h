#pragma once
// One Part element of a loaded skin, and the visual part made of it on first use.
// The part is shared by every look that shows it; when only this cache still holds
// it, it leaves the cache and is made again on the next request.
#include <cstdint>

#include "ControlBase/Colorizer.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LVisualPart;

// A rectangle of an image file; an empty path means no image. A width or height of
// 0 or less means the whole image.
struct ImageRegion {
    StringT<wchar_t, char> m_Path;
    int32_t m_X = 0;
    int32_t m_Y = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

class LVisualPartDescriptor : public virtual LRefCountedObject {
public:
    // resizeType: "Stretch" 0, "Tile" 1, "Center" 2. For a part with an image the
    // size is the image rectangle's.
    LVisualPartDescriptor(const StringT<wchar_t, char>& name, const ImageRegion& image, int resizeType,
                          const RCPtr<LColorizer>& colorizer, const PointT<long>& size, float alphaModifier,
                          const ImageRegion& mask);
    ~LVisualPartDescriptor() override;

    // The cached part, made on the first request; null when nothing could be made,
    // and then not tried again while it stays so.
    const RCPtr<LVisualPart>& GetVisualPart() const;

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    const ImageRegion& GetImage() const { return m_Image; }
    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    int GetResizeType() const { return m_ResizeType; }
    const RCPtr<LColorizer>& GetColorizer() const { return m_Colorizer; }
    float GetAlphaModifier() const { return m_AlphaModifier; }
    const ImageRegion& GetMask() const { return m_Mask; }

private:
    friend class LVisualPart;
    // Called by the part itself when only this cache holds it.
    void ReleaseVisualPart(const LVisualPart* part) const;

    StringT<wchar_t, char> m_Name;
    ImageRegion m_Image;
    int32_t m_Width;
    int32_t m_Height;
    int m_ResizeType;
    RCPtr<LColorizer> m_Colorizer;
    float m_AlphaModifier;
    ImageRegion m_Mask;
    mutable RCPtr<LVisualPart> m_VisualPart;
    mutable bool m_VisualPartTried;
};

}  // namespace TS
