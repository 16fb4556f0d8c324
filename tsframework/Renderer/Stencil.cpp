/*
 * Builds stencils whose rectangle spans (0, 0, width, height) of their size; a clone is a fresh
 * stencil of the same size.
 */
#include "Renderer/Stencil.h"

namespace TS {

LStencil::LStencil(const PointT<long>& size) : LRefCountedObject(), m_Size(size), m_Rect{0, 0, size.m_X, size.m_Y} {}

RCPtr<LStencil> LStencil::Create(const PointT<long>& size) {
    return RCPtr<LStencil>(new LStencil(size));
}

RCPtr<LStencil> LStencil::Clone() const {
    return Create(m_Size);
}

}  // namespace TS
