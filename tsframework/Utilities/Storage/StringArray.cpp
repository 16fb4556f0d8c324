/*
 * Gives the wide string array its two searches and the wide string its Split, which fills a fresh
 * array through SplitInto and returns it.
 */
#include "Utilities/Storage/StringArray.h"

#include <cwchar>

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

// By length, since a locked text need not be terminated.
bool EqualsIgnoringCase(const W& a, const W& b) {
    const uint32_t length = a.GetLength();
    // The zero-length case returns true without calling the comparison, so two empty texts match
    // without reading either buffer.
    return length == b.GetLength() && (length == 0 || _wcsnicmp(a.GetData(), b.GetData(), length) == 0);
}

}  // namespace

template <>
int32_t StringArrayT<wchar_t, char>::Find(const W& text, bool caseSensitive) const {
    const uint32_t count = GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        const W& item = *GetAtConst(i);
        if (item.GetData() == text.GetData())
            return static_cast<int32_t>(i);
        if (caseSensitive ? item.Equals(text) : EqualsIgnoringCase(item, text))
            return static_cast<int32_t>(i);
    }
    return -1;
}

template <>
int32_t StringArrayT<wchar_t, char>::FindIdentical(const wchar_t* characters) const {
    // i-- > 0 tests before decrementing, so an empty array runs no pass and index 0 is still
    // visited last.
    for (uint32_t i = GetCount(); i-- > 0;) {
        if (GetAtConst(i)->GetData() == characters)
            return static_cast<int32_t>(i);
    }
    return -1;
}

template <>
StringArrayT<wchar_t, char> W::Split(const wchar_t* separators, int32_t count) const {
    StringArrayT<wchar_t, char> pieces;
    SplitInto(pieces, separators, count);
    return pieces;
}

}  // namespace TS
