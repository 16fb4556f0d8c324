#pragma once
// A value made into a reference-counted object whose text form is F of the value.
// Its one use wraps a string, so that list items, clipboard text and status texts can
// travel through counted pointers and be recognised by dynamic cast.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TaggableObject.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// A copy of the text (the copy shares the characters).
StringT<wchar_t, char> StringToString(const StringT<wchar_t, char>& text);

// The wrapper is the value (V comes first, not virtual), so it serves wherever a V
// does; B is the reference-counted base, virtual.
template <class V, StringT<wchar_t, char> (*F)(const V&), class B>
class LWrapperStringable : public V, public virtual B {
public:
    explicit LWrapperStringable(const V& value) : V(value) {}
    ~LWrapperStringable() override = default;

    StringT<wchar_t, char> ToString() const override { return F(*this); }

    static RCPtr<LWrapperStringable> Create(const V& value) {
        return RCPtr<LWrapperStringable>(new LWrapperStringable(value));
    }

    // The new wrapper held as a list item; the result holds its only reference.
    static ConstRCPtr<B> CreateAsTaggable(const V& value) { return ConstRCPtr<B>(Create(value)); }
};

using LStringWrapper = LWrapperStringable<StringT<wchar_t, char>, &StringToString, LTaggableObject>;

}  // namespace TS
