#pragma once
// Values as the library's callers build and read them, for the tests.
#include <cstdint>
#include <vector>

#include "TestSupport/VariantValues.h"
#include "Variant/Variant.h"

// The items of a record list, each read with ToDouble.
inline std::vector<double> Items(const Variant& list) {
    std::vector<double> items;
    for (uint32_t i = 0; i < list.GetListCount(); ++i) {
        Variant item;
        list.GetListItem(i, item);
        items.push_back(item.ToDouble());
    }
    return items;
}
