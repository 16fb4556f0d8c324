#pragma once
// The base of everything that can stand in an item list (controls, list items, menu
// descriptors, look lists): a reference-counted object carrying one optional tag.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

class LTaggableObject : public virtual LRefCountedObject {
public:
    LTaggableObject();
    ~LTaggableObject() override;

    const ConstRCPtr<LRefCountedObject>& GetTag() const { return m_Tag; }
    void SetTag(const ConstRCPtr<LRefCountedObject>& tag) { m_Tag = tag; }

private:
    ConstRCPtr<LRefCountedObject> m_Tag;  // null until set; released with the object
};

}  // namespace TS
