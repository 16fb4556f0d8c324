#pragma once
// One colour fill of a skin (a "Colorizer" element): a solid colour or a gradient
// between two colours. Skin parts colour their bitmaps with it.
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Color/Color.h"
#include "Utilities/Graphics/IColorizer.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LColorizer : public IColorizer {
public:
    LColorizer(const StringT<wchar_t, char>& name, ColorType type, const ColorT<float>& color,
               const ColorT<float>& gradientEndColor, float gradientStartX, float gradientStartY, float gradientEndX,
               float gradientEndY);

    ColorType GetColorType() const override { return m_ColorType; }
    const ColorT<float>& GetColor() const override { return m_Color; }
    const ColorT<float>& GetGradientEndColor() const override { return m_GradientEndColor; }

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    // The gradient's geometry, in the units the renderer gives it.
    float GetGradientStartX() const { return m_GradientStartX; }
    float GetGradientStartY() const { return m_GradientStartY; }
    float GetGradientEndX() const { return m_GradientEndX; }
    float GetGradientEndY() const { return m_GradientEndY; }

private:
    StringT<wchar_t, char> m_Name;
    ColorType m_ColorType;
    ColorT<float> m_Color;
    ColorT<float> m_GradientEndColor;  // all zero for a solid fill
    float m_GradientStartX;
    float m_GradientStartY;
    float m_GradientEndX;
    float m_GradientEndY;
};

}  // namespace TS
