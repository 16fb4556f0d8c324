#pragma once
// A shape of points that renderers draw as line segments, a polyline or a polygon.
// Renderers that cache prepared geometry key it by the shape's address and rebuild
// it when the owner has marked the shape changed.
#include <cstdint>

#include "Utilities/Geometry/Rect.h"
#include "Utilities/Graphics/ChangeFlag.h"
#include "Utilities/Storage/ArrayBuffer.h"

namespace TS {

template <class T>
class PolylineT : public ChangeFlag, public ArrayBuffer<PointT<T>> {
public:
    float GetLineWidth() const { return m_LineWidth; }
    void SetLineWidth(float width) { m_LineWidth = width; }

    // The shape's address: equal handles mean the same object, whatever its points.
    static intptr_t GetHandle(const PolylineT& shape) { return reinterpret_cast<intptr_t>(&shape); }

private:
    float m_LineWidth = 1.0f;
};

// Point 0 starts a vertex array of (x, y) pairs.
static_assert(sizeof(PointT<float>) == 8, "points are two floats, 8 bytes apart");

}  // namespace TS
