#pragma once
// Values as the library's callers build and read them, for the tests.
#include <cstdint>
#include <vector>

#include "Variant/Variant.h"

inline Variant Int32(int32_t n) {
    Variant v;
    v.Set(Variant::kInt32, &n, sizeof n);
    return v;
}

inline Variant Double(double d) {
    Variant v;
    v.Set(Variant::kDouble, &d, sizeof d);
    return v;
}

inline Variant Bool(bool b) {
    const char byte = b;
    Variant v;
    v.Set(Variant::kBool, &byte, 1);
    return v;
}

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
