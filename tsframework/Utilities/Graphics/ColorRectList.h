#pragma once
// Rectangles with one packed colour each (0xAARRGGBB), scaled as a whole: a level
// meter's segments, for instance. Renderers key cached geometry by the list's address.
#include <cstdint>

#include "Utilities/Geometry/Rect.h"
#include "Utilities/Graphics/ChangeFlag.h"
#include "Utilities/Storage/ArrayBuffer.h"

namespace TS {

template <class T>
class ColorRectListT : public ChangeFlag, public ArrayBuffer<RectT<T>> {
public:
    // Appends a rectangle and its colour; the index of the new rectangle, or a
    // negative result when either array cannot grow (then neither has grown).
    int32_t AddRect(const RectT<T>& rect, uint32_t argb) {
        const uint32_t index = this->GetCount();
        int32_t result = m_Colors.Append(argb);
        if (result < 0)
            return result;
        result = this->Append(rect);
        if (result < 0) {
            m_Colors.SetCount(index);
            return result;
        }
        return static_cast<int32_t>(index);
    }

    // One packed colour per rectangle, in the same order.
    ArrayBuffer<uint32_t>& GetColors() { return m_Colors; }
    const ArrayBuffer<uint32_t>& GetColors() const { return m_Colors; }

    // x and width are multiplied by the horizontal scale, y and height by the vertical.
    float GetScaleX() const { return m_ScaleX; }
    float GetScaleY() const { return m_ScaleY; }
    void SetScale(float x, float y) {
        m_ScaleX = x;
        m_ScaleY = y;
    }

    static intptr_t GetHandle(const ColorRectListT& list) { return reinterpret_cast<intptr_t>(&list); }

private:
    ArrayBuffer<uint32_t> m_Colors;
    float m_ScaleX = 1.0f;
    float m_ScaleY = 1.0f;
};

}  // namespace TS
