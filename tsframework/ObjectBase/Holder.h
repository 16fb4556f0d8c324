#pragma once
// One plain value boxed as a reference-counted object, so that it can travel as a
// notification payload or be shared between copies of an owner (a file's descriptor).
#include <memory>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

template <class T>
class LHolder : public virtual LRefCountedObject {
public:
    // A holder of the zero value; the caller stores the value through the pointer.
    static RCPtr<LHolder> Create() { return RCPtr<LHolder>(new LHolder()); }

    // The one held value, read and written in place: every pointer to the holder sees it.
    T& Value() { return *m_Value; }
    const T& Value() const { return *m_Value; }

    ~LHolder() override = default;

protected:
    LHolder() : m_Value(new T()) {}

private:
    std::unique_ptr<T> m_Value;
};

}  // namespace TS
