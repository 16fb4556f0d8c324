#pragma once
// Sorting helpers over the array interface: key-value pair lists sorted by key, and
// index permutations sorted by the elements they point at. Both sorts are stable, so
// elements with equal keys keep their order.
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "Exceptions/Exception.h"
#include "Utilities/Storage/Array.h"

namespace TS {

// A plain key-value record, as string tables hand out their (identifier, text) entries.
template <class K, class V>
struct Pair {
    K m_Key;
    V m_Value;
};

namespace ArrayUtils {

// Orders the pairs by key (the key's operator<).
template <class K, class V>
void SortByKey(IArray<Pair<K, V>>& pairs) {
    const uint32_t count = pairs.GetCount();
    if (count < 2)
        return;
    Pair<K, V>* first = pairs.GetData();
    std::stable_sort(first, first + count, [](const Pair<K, V>& a, const Pair<K, V>& b) { return a.m_Key < b.m_Key; });
}

// Fills indexes with start .. start + count - 1 and orders them so that the source
// elements they name follow less(element, element); equal elements keep index order.
// Throws out_of_range when the range runs past the source; E_OUTOFMEMORY when the
// index array cannot be sized.
template <class E, class Less>
TSRESULT SortIndecies(IArray<uint32_t>& indexes, const IArray<E>& source, uint32_t start, uint32_t count, Less less) {
    if (uint64_t(start) + count > source.GetCount()) {
        throw Exception<std::out_of_range>(TS_EXCEPTION_TEXT("Out of Range", "TS::ArrayUtils::SortIndecies",
                                                             "tsframework\\utilities\\Storage/ArrayUtils", 266));
    }
    const int32_t sized = indexes.SetCount(count);
    if (sized != static_cast<int32_t>(count))
        return sized < 0 ? sized : E_OUTOFMEMORY;
    if (count == 0)
        return S_OK;
    uint32_t* first = indexes.GetData();
    for (uint32_t i = 0; i < count; ++i)
        first[i] = start + i;
    std::stable_sort(first, first + count,
                     [&](uint32_t a, uint32_t b) { return less(*source.GetAtConst(a), *source.GetAtConst(b)); });
    return S_OK;
}

}  // namespace ArrayUtils
}  // namespace TS
