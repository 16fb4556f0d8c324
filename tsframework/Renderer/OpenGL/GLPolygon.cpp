/*
 * Fills a possibly concave outline through one GLU tessellator shared by the whole process,
 * created on the first CGLPolygon construction. The tessellator's begin, vertex and end callbacks
 * are glBegin, glVertex3dv and glEnd themselves, so its output goes straight into the current GL
 * stream or a display list being compiled. Points are copied as doubles into one static buffer
 * that only grows and is reused on every fill.
 */
#include "Renderer/OpenGL/GLPolygon.h"

#include <cstring>

#include "Renderer/OpenGL/GLApi.h"
#include "Utilities/Storage/ArrayBuffer.h"

namespace TS {
namespace {

// Never deleted: it lives as long as the process.
GLUtesselator* g_Tessellator = nullptr;

// Three doubles per point of the largest outline so far; only grows.
ArrayBuffer<double>& VertexBuffer() {
    static ArrayBuffer<double> buffer;
    return buffer;
}

using TessCallback = void(CALLBACK*)();

}  // namespace

CGLPolygon::CGLPolygon() {
    // Later constructions reuse the tessellator; if gluNewTess failed, the next construction tries
    // again.
    if (g_Tessellator)
        return;
    g_Tessellator = gluNewTess();
    if (!g_Tessellator)
        return;
    // A fixed +z normal, so winding is judged in the xy plane without GLU computing a normal for
    // each outline.
    gluTessNormal(g_Tessellator, 0.0, 0.0, 1.0);
    gluTessProperty(g_Tessellator, GLU_TESS_TOLERANCE, 1.0);
    // Straight GL entry points as callbacks: no per-vertex code of this class runs during
    // tessellation.
    gluTessCallback(g_Tessellator, GLU_TESS_VERTEX, reinterpret_cast<TessCallback>(&glVertex3dv));
    gluTessCallback(g_Tessellator, GLU_TESS_BEGIN, reinterpret_cast<TessCallback>(&glBegin));
    gluTessCallback(g_Tessellator, GLU_TESS_END, reinterpret_cast<TessCallback>(&glEnd));
}

CGLPolygon::~CGLPolygon() = default;

uint32_t CGLPolygon::GetVertexBufferCount() {
    return VertexBuffer().GetCount();
}

void CGLPolygon::Tessellate(const PolylineT<float>& shape) {
    ArrayBuffer<double>& buffer = VertexBuffer();
    const uint32_t n = shape.GetCount();
    if (!g_Tessellator)
        return;
    // GLU keeps the vertex pointers until gluTessEndPolygon, so each point needs its own slot that
    // lives beyond the call; the shared buffer provides that. The new tail is zeroed.
    if (buffer.GetCount() < 3 * n) {
        const uint32_t before = buffer.GetCount();
        if (buffer.SetCount(3 * n) < 0)
            return;  // keeps its old size; an outline it cannot hold is not filled
        std::memset(buffer.GetData() + before, 0, sizeof(double) * (3 * n - before));
    }
    double* vertices = buffer.GetData();
    // Zero asks for filled triangles, fans and strips rather than boundary line loops.
    gluTessProperty(g_Tessellator, GLU_TESS_BOUNDARY_ONLY, 0.0);
    // The polygon data pointer is handed to no callback, since the registered callbacks take none.
    gluTessBeginPolygon(g_Tessellator, vertices);
    gluTessBeginContour(g_Tessellator);
    const PointT<float>* points = shape.GetDataConst();
    for (uint32_t j = 0; j < n; ++j) {
        double* vertex = vertices + 3 * j;
        vertex[0] = points[j].m_X;
        vertex[1] = points[j].m_Y;
        // z is 0 for every point, matching the +z normal.
        vertex[2] = 0.0;
        gluTessVertex(g_Tessellator, vertex, vertex);
    }
    gluTessEndContour(g_Tessellator);
    gluTessEndPolygon(g_Tessellator);
}

}  // namespace TS
