/*
 * Builds drawable skin parts from a bitmap or a colorizer, draws them, and answers the packed
 * colour a point shows for hit testing. The constructor settles what a part is. A bitmap's size
 * replaces the given size, and a colorizer that needs pixels is baked into a new bitmap, so Draw
 * and the integer GetColorAtPoint only choose between pixels and one solid colour. The float
 * GetColorAtPoint maps a point of the drawn size back to source pixels by the resize rule, then
 * asks the integer overload. SetDescriptor and OnLastExternalRelease work together so that the
 * descriptor's cache can let the part go.
 */
#include "ControlBase/VisualPart.h"

#include <cmath>
#include <stdexcept>

#include "ControlBase/VisualPartDescriptor.h"
#include "Exceptions/Exception.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

// Sizes are clamped into plus or minus this value before any float arithmetic on them.
constexpr float kSizeLimit = 8388608.0f;
// Drawn sizes this close to the natural size draw the part unscaled.
constexpr float kSameSize = 5.0f / 4194304.0f;       // 5 * 2^-22
// Relative tolerance used by FloorTolerant.
constexpr double kBlockTolerance = 1.0 / 8388608.0;  // 2^-23

float ClampSize(int32_t v) {
    return std::fmin(std::fmax(static_cast<float>(v), -kSizeLimit), kSizeLimit);
}

// Floored, a value just below a whole number (within its relative precision)
// counting as that number.
double FloorTolerant(double v) {
    const double floored = std::floor(v);
    // The tolerance grows with the value. For v = 2.9999999, 3 − v ≈ 1e-7 ≤ 2.9999999 × 2^-23 ≈
    // 3.6e-7, so the answer is 3. For v = 2.5 the gap 0.5 is far too large, so it stays 2.
    return (floored + 1 - v) <= std::fabs(v) * kBlockTolerance ? floored + 1 : floored;
}

// The text joins the function name, a fixed module name and the given number, and the tests
// compare it whole, so changing a number passed here changes what callers see.
[[noreturn]] void ThrowRuntime(const char* function, int line) {
    throw Exception<std::runtime_error>(ExceptionText("Runtime Error", {}, function, "ControlBase\\VisualPart", line));
}

}  // namespace

LVisualPart::LVisualPart(const W& name, const ConstRCPtr<LBitmap>& bitmap, int resizeType,
                         const ConstRCPtr<LColorizer>& colorizer, const PointT<long>& size, float alphaModifier,
                         const ConstRCPtr<LBitmap>& mask)
    : LRefCountedObject(),
      m_Name(name),
      m_Bitmap(bitmap),
      m_Width(size.m_X),
      m_Height(size.m_Y),
      m_ResizeType(resizeType),
      m_Colorizer(colorizer),
      m_AlphaModifier(alphaModifier),
      m_Mask(mask) {
    // The bitmap's own view size wins over the size argument, and the colorizer below uses it too.
    if (m_Bitmap) {
        m_Width = m_Bitmap->GetView().m_Width;
        m_Height = m_Bitmap->GetView().m_Height;
    }
    // A solid colour alone (a gradient of one colour too) is drawn as a filled
    // rectangle; anything else needs pixels.
    if (m_Colorizer && (m_Bitmap || m_Mask || !m_Colorizer->IsSolid()))
        m_Bitmap = LBitmap::ApplyColorizer(ConstRCPtr<IColorizer>(m_Colorizer), m_AlphaModifier, {m_Width, m_Height},
                                           m_Bitmap, m_Mask);
}

LVisualPart::~LVisualPart() {
    m_Region.Clear();
}

RCPtr<LVisualPart> LVisualPart::CreateFromBitmap(const W& name, const ConstRCPtr<LBitmap>& bitmap, int resizeType,
                                                 const ConstRCPtr<LColorizer>& colorizer, float alphaModifier,
                                                 const ConstRCPtr<LBitmap>& mask) {
    // Without a bitmap there is no part, not an empty one.
    if (!bitmap)
        return RCPtr<LVisualPart>();
    return RCPtr<LVisualPart>(new LVisualPart(name, bitmap, resizeType, colorizer,
                                              {bitmap->GetView().m_Width, bitmap->GetView().m_Height}, alphaModifier,
                                              mask));
}

// function and line only feed the thrown text. The alpha is scaled by the modifier, so alpha 1
// with modifier 0.5 gives the half-transparent 0x80FF0000 the tests expect.
ColorT<float> LVisualPart::SolidColor(int line, const char* function) const {
    if (!m_Colorizer)
        ThrowRuntime(function, line);
    ColorT<float> color = m_Colorizer->GetColor();
    color.m_Alpha *= m_AlphaModifier;
    return color;
}

TSRESULT LVisualPart::Draw(const RCPtr<LRenderer>& renderer, const PointT<float>& size) const {
    // Rounded half away from zero: 24.5 × 3.4 becomes 25 × 3.
    const PointT<long> whole = size.Round();
    if (m_Bitmap) {
        // Stretching, tiling or centring a bitmap is left to the renderer, given the resize type.
        renderer->DrawBitmap(m_Bitmap, {0, 0, whole.m_X, whole.m_Y}, m_ResizeType);
        return S_OK;
    }
    const ColorT<float> color = SolidColor(220, "TS::LVisualPart::Draw");
    // Written negated so that a NaN alpha also draws nothing. A fully transparent colour records
    // no renderer call.
    if (!(color.m_Alpha > 0))
        return S_OK;
    RectT<long> rect{0, 0, whole.m_X, whole.m_Y};
    // Centring uses the natural size with integer halves: a 10 × 10 part in 25 × 25 gets (25 − 10)
    // / 2 = 7 as its corner.
    if (m_ResizeType == BitmapResizeCenter)
        rect = {(whole.m_X - m_Width) / 2, (whole.m_Y - m_Height) / 2, m_Width, m_Height};
    renderer->FillRect(rect, color);
    return S_OK;
}

uint32_t LVisualPart::GetColorAtPoint(const PointT<long>& point) const {
    // Bounds are checked before anything else, so a point outside answers kNoColor even for a part
    // that would throw inside.
    if (point.m_X < 0 || point.m_Y < 0 || point.m_X >= m_Width || point.m_Y >= m_Height)
        return kNoColor;
    if (m_Bitmap)
        return m_Bitmap->GetPixel(point.m_X, point.m_Y).GetARGB();
    constexpr const char* kFunction = "TS::LVisualPart::GetColorAtPoint";
    // Each failure passes its own number, so the thrown text tells the cases apart: no colorizer,
    // linear gradient, radial gradient.
    if (!m_Colorizer)
        ThrowRuntime(kFunction, 93);
    // Gradients exist only as pixels.
    if (m_Colorizer->GetColorType() == ColorTypeLinearGradient)
        ThrowRuntime(kFunction, 78);
    if (m_Colorizer->GetColorType() == ColorTypeRadialGradient)
        ThrowRuntime(kFunction, 83);
    // A solid part answers the same colour at every point inside it.
    return SolidColor(93, kFunction).GetARGB();
}

uint32_t LVisualPart::GetColorAtPoint(const PointT<float>& point, const PointT<float>& drawnSize) const {
    const float width = ClampSize(m_Width);
    const float height = ClampSize(m_Height);
    const float x = point.m_X;
    const float y = point.m_Y;
    const float drawnWidth = drawnSize.m_X;
    const float drawnHeight = drawnSize.m_Y;
    // Near the natural size in both axes the point is simply rounded: (1.5, 0.4) at the natural 64
    // × 1 becomes pixel (2, 0).
    if (std::fabs(drawnWidth - width) < kSameSize && std::fabs(drawnHeight - height) < kSameSize)
        return GetColorAtPoint(point.Round());
    // The negated test also rejects NaN. The right and bottom edges are exclusive, so x = 200 of a
    // 200-wide drawing answers kNoColor.
    if (!(x >= 0 && x < drawnWidth && y >= 0 && y < drawnHeight))
        return kNoColor;

    switch (m_ResizeType) {
        case BitmapResizeTile: {
            // Adding 0.5 and truncating rounds the non-negative sizes, and a point that already
            // passed the bounds check is non-negative too.
            const int tileWidth = static_cast<int>(width + 0.5f);
            const int tileHeight = static_cast<int>(height + 0.5f);
            // A part of no size has nothing to repeat.
            if (tileWidth == 0 || tileHeight == 0)
                return kNoColor;
            // x = 130.4 gives 130 % 64 = 2, while x = 130.6 gives 131 % 64 = 3.
            return GetColorAtPoint(
                PointT<long>{static_cast<int>(x + 0.5f) % tileWidth, static_cast<int>(y + 0.5f) % tileHeight});
        }
        case BitmapResizeCenter:
            // The point is moved back by half the extra size, then rounded. For a 10-wide part
            // drawn 20 wide the offset is 5: (5, 5) becomes (0, 0), and (4, 4) becomes (−1, −1),
            // which is outside.
            return GetColorAtPoint(
                PointT<float>{x - (drawnWidth - width) * 0.5f, y - (drawnHeight - height) * 0.5f}.Round());
        case BitmapResizeStretch: {
            // u and v are source pixels per drawn pixel; above 1 means the part is shrunk in that
            // axis.
            const float u = width / drawnWidth;
            const float v = height / drawnHeight;
            // Enlarged in both axes, each drawn point truncates to one source pixel: u = 0.5 takes
            // (5, 1) to (2, 0).
            if (drawnWidth >= width && drawnHeight >= height)
                return GetColorAtPoint(PointT<long>{static_cast<long>(u * x), static_cast<long>(v * y)});
            // One drawn pixel covers a block of source pixels: the first one that shows.
            const double left = FloorTolerant(static_cast<double>(u) * x);
            const double top = FloorTolerant(static_cast<double>(v) * y);
            // fmax keeps a block at least one pixel wide in an axis that is not shrunk. With u = 2
            // and x = 10 the columns run from 20 up to 22, exclusive.
            double right = left + std::fmax(u, 1.0f);
            double bottom = top + std::fmax(v, 1.0f);
            // The block ends are floored with the same tolerance, so float error cannot drop the
            // last column or row.
            right = FloorTolerant(right);
            bottom = FloorTolerant(bottom);
            // Columns are the outer loop, so (20, 1) is found before (21, 0).
            for (long column = static_cast<long>(left); column < static_cast<long>(right); ++column) {
                for (long row = static_cast<long>(top); row < static_cast<long>(bottom); ++row) {
                    const uint32_t color = GetColorAtPoint(PointT<long>{column, row});
                    // The first pixel with any alpha wins; fully transparent pixels let the search
                    // go on.
                    if ((color >> 24) != 0)
                        return color;
                }
            }
            return kNoColor;
        }
        default:
            // Any resize type other than tile, centre or stretch throws here.
            ThrowRuntime("TS::LVisualPart::GetColorAtPoint", 167);
    }
}

void LVisualPart::SetDescriptor(const ConstRCPtr<LVisualPartDescriptor>& descriptor) {
    // The held count makes the descriptor's cached reference count as held.
    m_Descriptor = descriptor;
    AddHeldReferences(1);
}

TSRESULT LVisualPart::OnLastExternalRelease() {
    // Without a held reference there is no cache to leave, and the answer is S_FALSE.
    if (GetHeldCount() <= 0)
        return S_FALSE;
    // The descriptor is told before the held count is removed.
    if (m_Descriptor)
        m_Descriptor->ReleaseVisualPart(this);
    AddHeldReferences(-1);
    return S_OK;
}

}  // namespace TS
