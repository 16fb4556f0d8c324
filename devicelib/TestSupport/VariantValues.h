#pragma once
// Test helpers: values of the scalar types as the library's callers build them.
#include <cstdint>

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
