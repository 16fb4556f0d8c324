/*
 * Stores a skin colour fill's name, type, two colours and gradient end points exactly as given;
 * bitmaps read them through the IColorizer getters.
 */
#include "ControlBase/Colorizer.h"

namespace TS {

// No argument is checked or changed here, so a solid fill carries its unused gradient values too.
LColorizer::LColorizer(const StringT<wchar_t, char>& name, ColorType type, const ColorT<float>& color,
                       const ColorT<float>& gradientEndColor, float gradientStartX, float gradientStartY,
                       float gradientEndX, float gradientEndY)
    : LRefCountedObject(),
      m_Name(name),
      m_ColorType(type),
      m_Color(color),
      m_GradientEndColor(gradientEndColor),
      m_GradientStartX(gradientStartX),
      m_GradientStartY(gradientStartY),
      m_GradientEndX(gradientEndX),
      m_GradientEndY(gradientEndY) {}

}  // namespace TS
