/*
 * Keeps the settings of one skin part and makes its visual part on first request, cutting the
 * image and mask rectangles out of named shared bitmaps. GetVisualPart builds once, caches the
 * result and marks the attempt, so a failed build is not repeated. A part that was made gets a
 * back link through SetDescriptor. When only this cache still holds it, the part calls
 * ReleaseVisualPart, which clears both the cache and the mark, so the next request builds a new
 * part.
 */
#include "ControlBase/VisualPartDescriptor.h"

#include "ControlBase/VisualPart.h"
#include "Utilities/Graphics/Bitmap.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

// The region's rectangle of its shared image; null when there is no image.
ConstRCPtr<LBitmap> CutRegion(const ImageRegion& region) {
    // An empty path means no bitmap, and no lookup is made.
    if (region.m_Path.IsEmpty())
        return ConstRCPtr<LBitmap>();
    const ConstRCPtr<LBitmap> image = LBitmap::GetNamedBitmap(region.m_Path);
    if (!image)
        return ConstRCPtr<LBitmap>();
    return image->CreateSubBitmap(region.m_X, region.m_Y, region.m_Width, region.m_Height);
}

}  // namespace

LVisualPartDescriptor::LVisualPartDescriptor(const W& name, const ImageRegion& image, int resizeType,
                                             const RCPtr<LColorizer>& colorizer, const PointT<long>& size,
                                             float alphaModifier, const ImageRegion& mask)
    : LRefCountedObject(),
      m_Name(name),
      m_Image(image),
      m_Width(size.m_X),
      m_Height(size.m_Y),
      m_ResizeType(resizeType),
      m_Colorizer(colorizer),
      m_AlphaModifier(alphaModifier),
      m_Mask(mask),
      m_VisualPartTried(false) {}

LVisualPartDescriptor::~LVisualPartDescriptor() = default;

const RCPtr<LVisualPart>& LVisualPartDescriptor::GetVisualPart() const {
    // The mark returns the cache even when it is null, so a failure is not retried.
    if (m_VisualPartTried)
        return m_VisualPart;
    // The mark is set before building, so a failed build leaves it set with a null cache.
    m_VisualPartTried = true;
    const ConstRCPtr<LBitmap> mask = CutRegion(m_Mask);
    // Made straight into the cache: a second holder released after SetDescriptor would
    // count as the part's last outside reference.
    if (!m_Image.m_Path.IsEmpty()) {
        // With an image path, a failed cut gives no part at all; the colorizer is not used as a
        // fallback.
        m_VisualPart =
            LVisualPart::CreateFromBitmap(m_Name, CutRegion(m_Image), m_ResizeType, m_Colorizer, m_AlphaModifier, mask);
    } else if (m_Colorizer) {
        // With no image, the part takes the descriptor's own size.
        m_VisualPart = RCPtr<LVisualPart>(new LVisualPart(m_Name, ConstRCPtr<LBitmap>(), m_ResizeType, m_Colorizer,
                                                          {m_Width, m_Height}, m_AlphaModifier, mask));
    }
    if (m_VisualPart)
        m_VisualPart->SetDescriptor(ConstRCPtr<LVisualPartDescriptor>(this));
    return m_VisualPart;
}

void LVisualPartDescriptor::ReleaseVisualPart(const LVisualPart* part) const {
    // A call from any part other than the cached one leaves the cache as it is.
    if (m_VisualPart.Get() != part)
        return;
    // The next request makes a new part.
    m_VisualPartTried = false;
    m_VisualPart = RCPtr<LVisualPart>();
}

}  // namespace TS
