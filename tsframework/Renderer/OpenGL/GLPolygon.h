#pragma once
// The fill of a possibly concave outline: the process's one GLU tessellator splits it
// into triangles, fans and strips and issues them straight into the current OpenGL
// command stream (and so into a display list being compiled). Constructed on the stack
// for each fill. User-interface thread only, with the renderer's context current.
#include "Utilities/Graphics/Polyline.h"

typedef struct GLUtesselator GLUtesselator;

namespace TS {

class CGLPolygon {
public:
    // Creates and configures the shared tessellator on first use.
    CGLPolygon();
    virtual ~CGLPolygon();

    // The whole outline as one contour, odd winding, z = 0. A self-crossing outline
    // is not filled (no combine callback).
    void Tessellate(const PolylineT<float>& shape);

    // For tests: the shared vertex buffer's size in doubles.
    static uint32_t GetVertexBufferCount();
};

}  // namespace TS
