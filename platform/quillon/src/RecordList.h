#pragma once
// Builds record-list values: records of {i32 total length, i32 0, i32 type} and
// the data in the form Variant::Set takes for that type.
#include <cstdint>
#include <vector>

#include "Variant/Variant.h"

namespace quillon {

class RecordList {
public:
    RecordList& AddInt32(int32_t value);
    RecordList& AddDouble(double value);
    RecordList& AddList(const RecordList& list);
    // The list as a value of type 10.
    void StoreIn(Variant& value) const;

private:
    void Add(int32_t type, const void* data, size_t size);

    std::vector<char> m_Bytes;
};

}  // namespace quillon
