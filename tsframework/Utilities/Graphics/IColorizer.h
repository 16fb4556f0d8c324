#pragma once
// What bitmaps read of a skin's colour fill. The skin's colorizer implements it; the
// bitmap layer declares it so that it needs nothing of the control system.
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Color/Color.h"

namespace TS {

// The skin's "SolidFill", "LinearGradient" and "RadialGradient".
enum ColorType : int32_t {
    ColorTypeSolidFill = 0,
    ColorTypeLinearGradient = 1,
    ColorTypeRadialGradient = 2,
};

class IColorizer : public virtual LRefCountedObject {
public:
    virtual ColorType GetColorType() const = 0;
    // The fill colour, or the gradient's start colour.
    virtual const ColorT<float>& GetColor() const = 0;
    virtual const ColorT<float>& GetGradientEndColor() const = 0;

    // A gradient whose two colours are equal in all four components fills like a
    // solid colour.
    bool IsSolid() const { return GetColorType() == ColorTypeSolidFill || GetColor() == GetGradientEndColor(); }
};

}  // namespace TS
