#pragma once
// A stencil descriptor that the render state carries: a size and a rectangle, no
// pixels. No back-end masks drawing by it; renderers only store, save and restore it.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Geometry/Rect.h"

namespace TS {

class LStencil : public virtual LRefCountedObject {
public:
    // Size (width, height); rectangle (0, 0, width, height).
    static RCPtr<LStencil> Create(const PointT<long>& size);
    // A new stencil of the same size, its rectangle reset.
    RCPtr<LStencil> Clone() const;

    const PointT<long>& GetSize() const { return m_Size; }
    const RectT<long>& GetRect() const { return m_Rect; }

private:
    explicit LStencil(const PointT<long>& size);

    PointT<long> m_Size;
    RectT<long> m_Rect;
};

}  // namespace TS
