#pragma once
// Scalar values as the library fills them for its callers.
#include <cstdint>

#include "Variant/Variant.h"

namespace quillon {

inline void SetBool(Variant& value, bool b) {
    const char byte = b ? 1 : 0;
    value.Set(Variant::kBool, &byte, 1);
}

inline void SetInt32(Variant& value, int32_t n) {
    value.Set(Variant::kInt32, &n, sizeof n);
}

inline void SetDouble(Variant& value, double d) {
    value.Set(Variant::kDouble, &d, sizeof d);
}

}  // namespace quillon
