/*
 * Appends typed records to a byte buffer, each a three-int32 header followed by the item's bytes.
 * AddList nests a finished list as one record, and StoreIn hands the whole buffer to Variant::Set.
 */
#include "RecordList.h"

#include <cstring>

namespace quillon {

RecordList& RecordList::AddInt32(int32_t value) {
    Add(Variant::kInt32, &value, sizeof value);
    return *this;
}

RecordList& RecordList::AddDouble(double value) {
    Add(Variant::kDouble, &value, sizeof value);
    return *this;
}

RecordList& RecordList::AddList(const RecordList& list) {
    Add(Variant::kRecordList, list.m_Bytes.data(), list.m_Bytes.size());
    return *this;
}

void RecordList::StoreIn(Variant& value) const {
    value.Set(Variant::kRecordList, m_Bytes.data(), m_Bytes.size());
}

void RecordList::Add(int32_t type, const void* data, size_t size) {
    // The first field counts header and data together, so a reader can step from record to record;
    // the middle field is always zero.
    const int32_t header[3] = {static_cast<int32_t>(Variant::kRecordHeaderSize + size), 0, type};
    const char* h = reinterpret_cast<const char*>(header);
    m_Bytes.insert(m_Bytes.end(), h, h + sizeof header);
    const char* d = static_cast<const char*>(data);
    m_Bytes.insert(m_Bytes.end(), d, d + size);
}

}  // namespace quillon
