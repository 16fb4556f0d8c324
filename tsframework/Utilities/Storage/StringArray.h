#pragma once
// Lists of strings with the two searches the framework needs: by text, and by the
// identity of the characters (interned names are known by their storage).
#include <cstdint>

#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

template <class C, class O>
class StringArrayT : public Array<StringT<C, O>> {
public:
    // Index of the first element equal to text (case-insensitively unless
    // caseSensitive), or -1. An element sharing text's characters matches at once.
    int32_t Find(const StringT<C, O>& text, bool caseSensitive) const;
    // Index of the last element whose characters are at exactly that address, or -1.
    int32_t FindIdentical(const C* characters) const;
};

template <>
int32_t StringArrayT<wchar_t, char>::Find(const StringT<wchar_t, char>& text, bool caseSensitive) const;
template <>
int32_t StringArrayT<wchar_t, char>::FindIdentical(const wchar_t* characters) const;

using StringArrayW = StringArrayT<wchar_t, char>;

}  // namespace TS
