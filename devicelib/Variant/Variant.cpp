/*
 * Implements Variant. Scalars live inline in the 8-byte value field, while types 8 to 10 hold
 * storage obtained through the virtual Allocate and released through the virtual Free. Set is the
 * main entry: each setter clears first, then either copies inline or goes through SetOwned or
 * SetStringBounded. Set and DecodeRecord notice a source lying inside the value's own storage and
 * work from a separate copy, because the Clear they begin with would free it. The conversions
 * share Convert<T>, and record lists are walked by FindRecord through each record's length prefix.
 */
#include "Variant/Variant.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

// The layout the outside library expects: 24 bytes in a 32-bit process, 32 in a
// 64-bit one, the value at offset 8.
struct VariantLayout {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // In a 32-bit process the table pointer takes only 4 bytes, but alignas(8) on the value field
    // still puts it at offset 8.
    static_assert(offsetof(Variant, m_Value) == 8, "value");
    static_assert(offsetof(Variant, m_Size) == 16, "size");
    static_assert(offsetof(Variant, m_Type) == 16 + sizeof(size_t), "type");
#pragma GCC diagnostic pop
    static_assert(sizeof(size_t) == sizeof(void*), "the size field is pointer-sized");
    // 64-bit: 8 table + 8 value + 8 size + 4 type = 28, rounded up to 32. 32-bit: 4 + 4 padding +
    // 8 + 4 + 4 = 24.
    static_assert(sizeof(Variant) == (sizeof(void*) == 8 ? 32 : 24), "object size");
};

namespace {

// A real value as T: integers are rounded half away from zero, and a value outside
// their range (or a NaN) gives the processor's "integer indefinite", as the
// conversion instruction does.
template <class T>
T FromReal(double x) {
    // Double to float or double is a plain cast, with no range check.
    if constexpr (std::is_floating_point<T>::value) {
        return static_cast<T>(x);
    } else {
        // Rounding half away from zero: 2.5 becomes trunc(3.0) = 3, and -2.5 becomes trunc(-3.0) =
        // -3.
        const double r = std::trunc(x >= 0 ? x + 0.5 : x - 0.5);
        const double lowest = static_cast<double>(std::numeric_limits<T>::min());
        // For int32, lowest is -2^31, so r must lie in [-2^31, 2^31). A NaN fails both
        // comparisons, so the negated test catches it as well.
        if (!(r >= lowest && r < -lowest))
            return std::numeric_limits<T>::min();
        return static_cast<T>(r);
    }
}

// Bytes of the value field that a scalar type uses.
size_t ScalarSize(int32_t type) {
    // Bool is 1 byte, int32 and float 4, and every other type 8.
    return type == Variant::kBool ? 1 : (type == Variant::kInt32 || type == Variant::kFloat) ? 4 : 8;
}

// memcpy reads the four bytes whatever their alignment, since records sit at arbitrary offsets in
// the list.
int32_t ReadInt32(const char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

Variant::Variant() : m_Value(), m_Size(0), m_Type(kEmpty) {}

// The fields start empty because Assign clears first, and Clear must not free a pointer from
// uninitialised memory.
Variant::Variant(const Variant& other) : m_Value(), m_Size(0), m_Type(kEmpty) {
    Assign(other);
}

Variant& Variant::operator=(const Variant& other) {
    Assign(other);
    return *this;
}

Variant::~Variant() {
    // Inside Variant's destructor, the virtual Free resolves to Variant::Free, so a derived type
    // whose storage is its own has to clear before this runs.
    Clear();
}

// Because the destructor call is non-virtual, only Variant's destructor runs here, and a derived
// type supplies its own slot 0. The returned address is the object's own, whether or not bit 0
// released the memory.
void* Variant::DeletingDestructor(unsigned int flags) {
    this->~Variant();
    if (flags & 1)
        ::operator delete(this);
    return this;
}

void Variant::Clear() {
    // Only owned types are freed. Types 6 and 7 point at data someone else keeps alive.
    if (IsOwnedType(m_Type))
        Free(m_Value.m_Data);
    // Zeroing the 8-byte integer clears the whole field, including the upper half that a 32-bit
    // pointer leaves unused.
    m_Value.m_Int64 = 0;
    m_Size = 0;
    m_Type = kEmpty;
}

void Variant::Assign(const Variant& source) {
    // Without this check, Clear would free the source's storage before it is copied.
    if (&source == this)
        return;
    Clear();
    if (IsOwnedType(source.m_Type)) {
        // An owned source is copied into fresh storage with the same type and size, so a string
        // keeps the terminator counted in its size.
        SetOwned(source.m_Type, source.m_Value.m_Data, source.m_Size);
        return;
    }
    // Non-owned types copy the field as it stands, so an external value ends up pointing at the
    // same outside data as its source.
    m_Size = source.m_Size;
    m_Value = source.m_Value;
    m_Type = source.m_Type;
}

int32_t Variant::Set(int32_t type, const void* data, size_t size) {
    if (data && OwnsAddress(data)) {
        // The source lies in the storage that this call gives back first: work
        // from a copy of what this value holds from there on.
        const size_t available = static_cast<size_t>(m_Value.m_Data + m_Size - static_cast<const char*>(data));
        // A string needs only what lies up to the end of the storage, and the extra byte adds a
        // terminator. Any other type fits only if size does not run past the storage; if it does,
        // copy stays null and the value ends empty.
        char* copy = (type == kString || size <= available)
                         ? static_cast<char*>(::operator new(available + 1, std::nothrow))
                         : nullptr;
        if (!copy) {
            Clear();
            return m_Type;
        }
        std::memcpy(copy, data, available);
        copy[available] = 0;
        // The copy lies outside this value's storage, so the recursive call takes the ordinary
        // path below.
        const int32_t result = Set(type, copy, size);
        ::operator delete(copy);
        return result;
    }

    // Clearing first means that an unknown type, a null source or a wrong size all leave the value
    // empty, and that empty is what gets returned.
    Clear();
    switch (type) {
        case kBool:
        case kInt32:
        case kInt64:
        case kFloat:
        case kDouble: {
            // The width must match exactly: kInt32 with size 8 stays empty.
            if (size == ScalarSize(type) && data) {
                std::memcpy(m_Value.m_Bytes, data, size);
                m_Type = type;
            }
            break;
        }
        case kString:
            // The size argument is ignored here: the text is read up to its terminator.
            if (data)
                SetStringBounded(static_cast<const char*>(data), SIZE_MAX);
            break;
        case kExternal:
        case kExternalOpaque:
        case kBytes:
            // Outside data is copied here, and both external kinds become plain owned bytes.
            SetOwned(kBytes, data, size);
            break;
        case kRecordList:
            // The records are copied as they are. They are checked only when read back.
            SetOwned(kRecordList, data, size);
            break;
        default:
            break;
    }
    return m_Type;
}

void Variant::SetString(const char* text) {
    // The size is ignored on the string path, so 0 is passed.
    Set(kString, text, 0);
}

void Variant::SetBytes(const void* data, size_t size) {
    Set(kBytes, data, size);
}

void Variant::SetExternal(const void* data, size_t size) {
    // Any owned data goes back first. The pointer is stored without a copy.
    Clear();
    m_Value.m_Data = static_cast<char*>(const_cast<void*>(data));
    m_Size = size;
    m_Type = kExternal;
}

void Variant::SetOwned(int32_t type, const void* data, size_t size) {
    Clear();
    // Size 0 with null data is accepted and gives an owned value of that type with no bytes.
    if (size != 0 && !data)
        return;
    void* storage = Allocate(size);
    // Storage refused for a non-zero size leaves the value empty.
    if (!storage && size != 0)
        return;
    if (size != 0)
        std::memcpy(storage, data, size);
    m_Value.m_Data = static_cast<char*>(storage);
    m_Size = size;
    m_Type = type;
}

void Variant::SetStringBounded(const char* text, size_t maxBytes) {
    Clear();
    // strnlen stops at maxBytes. The 5 unterminated bytes "abcde" give length 5, then size 6 once
    // the terminator is added.
    const size_t length = strnlen(text, maxBytes);
    char* storage = static_cast<char*>(Allocate(length + 1));
    if (!storage)
        return;
    std::memcpy(storage, text, length);
    storage[length] = 0;
    m_Value.m_Data = storage;
    m_Size = length + 1;
    m_Type = kString;
}

// The range is half-open, [data, data + size). Only owned types count, since only they are freed
// by the Clear that would invalidate a source.
bool Variant::OwnsAddress(const void* p) const {
    if (!IsOwnedType(m_Type) || !m_Value.m_Data)
        return false;
    const char* c = static_cast<const char*>(p);
    return c >= m_Value.m_Data && c < m_Value.m_Data + m_Size;
}

bool Variant::Equals(const Variant& other) const {
    if (m_Type != other.m_Type)
        return false;
    switch (m_Type) {
        case kEmpty:
            return true;
        case kBool:
            // Bools compare by truth, so stored bytes 1 and 2 are equal.
            return (m_Value.m_Bytes[0] != 0) == (other.m_Value.m_Bytes[0] != 0);
        case kInt32:
            return m_Value.m_Int32 == other.m_Value.m_Int32;
        case kInt64:
            return m_Value.m_Int64 == other.m_Value.m_Int64;
        case kFloat:
            // Plain == on floating-point values: a NaN never equals itself, and 0.0 equals -0.0.
            return m_Value.m_Float == other.m_Value.m_Float;
        case kDouble:
            return m_Value.m_Double == other.m_Value.m_Double;
        case kExternal:
        case kExternalOpaque:
            // External values compare by identity (pointer and size), not by content.
            return m_Value.m_Data == other.m_Value.m_Data && m_Size == other.m_Size;
        case kBytes:
        case kString:
        case kRecordList:
            // Owned values compare by content: equal sizes and equal bytes.
            return m_Size == other.m_Size &&
                   (m_Size == 0 || std::memcmp(m_Value.m_Data, other.m_Value.m_Data, m_Size) == 0);
        default:
            return m_Value.m_Int64 == other.m_Value.m_Int64 && m_Size == other.m_Size;
    }
}

template <class T>
T Variant::LeadingData() const {
    // Starting from zero, then copying min(size, sizeof T) bytes: on a little-endian processor,
    // the 4 bytes 05 00 00 00 read as int64 give 5.
    T v = 0;
    if (m_Value.m_Data && m_Size != 0)
        std::memcpy(&v, m_Value.m_Data, m_Size < sizeof(T) ? m_Size : sizeof(T));
    return v;
}

bool Variant::ToBool() const {
    switch (m_Type) {
        case kBool:
            return m_Value.m_Bytes[0] != 0;
        case kInt32:
            return m_Value.m_Int32 != 0;
        case kInt64:
            return m_Value.m_Int64 != 0;
        case kFloat:
            return m_Value.m_Float != 0;  // a NaN is true
        case kDouble:
            return m_Value.m_Double != 0;
        case kExternal:
        case kExternalOpaque:
            return m_Value.m_Data != nullptr;
        case kBytes:
        case kRecordList:
            return m_Size != 0;
        case kString:
            // The size counts the terminator, so "" (size 1) is false and any longer text is true.
            return m_Size > 1;
        default:
            return false;
    }
}

template <class T>
T Variant::Convert() const {
    switch (m_Type) {
        case kBool:
            return m_Value.m_Bytes[0] != 0 ? T(1) : T(0);
        case kInt32:
            return static_cast<T>(m_Value.m_Int32);
        case kInt64:
            return static_cast<T>(m_Value.m_Int64);
        case kFloat:
            return FromReal<T>(m_Value.m_Float);
        case kDouble:
            return FromReal<T>(m_Value.m_Double);
        case kExternal:
        case kExternalOpaque:
        case kBytes:
        case kString:
            if constexpr (std::is_integral<T>::value) {
                // A string's integer is its length, size - 1, so "48000" gives 5, not 48000. Bytes
                // and external data give their leading bytes.
                return m_Type == kString ? static_cast<T>(m_Size - 1) : LeadingData<T>();
            } else {
                // Through the table, so that a derived type's own integer
                // conversions take part.
                return sizeof(T) == sizeof(float) ? static_cast<T>(ToInt32()) : static_cast<T>(ToInt64());
            }
        default:
            // Empty, record-list and unknown types give 0.
            return T(0);
    }
}

int32_t Variant::ToInt32() const {
    return Convert<int32_t>();
}

int64_t Variant::ToInt64() const {
    return Convert<int64_t>();
}

float Variant::ToFloat() const {
    return Convert<float>();
}

double Variant::ToDouble() const {
    return Convert<double>();
}

void* Variant::GetData(size_t* size) const {
    size_t n = 0;
    void* p = nullptr;
    switch (m_Type) {
        case kBool:
        case kInt32:
        case kInt64:
        case kFloat:
        case kDouble:
            n = ScalarSize(m_Type);
            // A scalar's data is the value field inside the object, valid only while the object
            // lives and keeps that type.
            p = const_cast<Value*>(&m_Value);
            break;
        case kExternal:
        case kExternalOpaque:
        case kBytes:
        case kString:
        case kRecordList:
            n = m_Size;
            p = m_Value.m_Data;
            break;
        default:
            break;
    }
    // The size output is optional. Empty and unknown types give null and 0.
    if (size)
        *size = n;
    return p;
}

// Unlike GetData, a scalar counts as one element, and kExternalOpaque and kRecordList give null
// with a count of 0.
void* Variant::GetElements(size_t* count) const {
    size_t n = 0;
    void* p = nullptr;
    switch (m_Type) {
        case kBool:
        case kInt32:
        case kInt64:
        case kFloat:
        case kDouble:
            n = 1;
            p = const_cast<Value*>(&m_Value);
            break;
        case kExternal:
        case kBytes:
        case kString:
            n = m_Size;
            p = m_Value.m_Data;
            break;
        default:
            break;
    }
    if (count)
        *count = n;
    return p;
}

const char* Variant::GetString() const {
    // Text filled in from outside may lack a terminator, so reading it is safe only within
    // GetSize.
    return m_Type == kString ? m_Value.m_Data : nullptr;
}

void* Variant::Allocate(size_t size) {
    // nothrow: a refusal comes back as null, which SetOwned and SetStringBounded turn into an
    // empty value.
    return ::operator new(size, std::nothrow);
}

void Variant::Free(void* data) {
    ::operator delete(data);
}

bool Variant::FindRecord(uint32_t index, size_t* offset, uint32_t* count) const {
    *count = 0;
    if (m_Type != kRecordList || !m_Value.m_Data)
        return false;
    size_t at = 0;
    // The walk stops when fewer than five bytes remain after the current offset.
    while (m_Size - at >= 5) {
        const int32_t length = ReadInt32(m_Value.m_Data + at);
        // A record shorter than its own header cannot be stepped over.
        if (length < static_cast<int32_t>(kRecordHeaderSize))
            return false;
        // With lengths 12 and 16 (size 28), index 1: the record at 0 is stepped over (count 1, at
        // 12), then the record at 12 matches, so the offset is 12.
        if (*count == index) {
            *offset = at;
            return true;
        }
        // A record is counted before its length is checked against the rest, so one that overruns
        // the list is still included in GetListCount.
        ++*count;
        if (static_cast<size_t>(length) > m_Size - at)
            return false;
        at += static_cast<size_t>(length);
    }
    return false;
}

uint32_t Variant::GetListCount() const {
    size_t offset;
    uint32_t count;
    // UINT32_MAX never matches, so the walk runs to its end and count is the number of records
    // seen. The offset is left unwritten and unused.
    FindRecord(UINT32_MAX, &offset, &count);
    return count;
}

int32_t Variant::GetListItem(uint32_t index, Variant& out) const {
    // Decoding straight into this object would clear the list being read, so a temporary is
    // decoded and then assigned.
    if (&out == this) {
        Variant item;
        const int32_t result = GetListItem(index, item);
        out.Assign(item);
        return result;
    }
    out.Clear();
    size_t offset;
    uint32_t count;
    if (!FindRecord(index, &offset, &count))
        return -1;
    const size_t available = m_Size - offset;
    // FindRecord guarantees only five bytes at the offset, and a full header needs 12.
    if (available < kRecordHeaderSize)
        return -1;
    // The decode result is not passed on: out was cleared above, so a malformed record leaves it
    // empty while 0 is still returned.
    out.DecodeRecord(m_Value.m_Data + offset, available);
    return 0;
}

int32_t Variant::DecodeRecord(const void* record, size_t available) {
    // The record lies in this value's own storage: decoding into a temporary keeps the source
    // alive, and this value changes only on success.
    if (record && OwnsAddress(record)) {
        Variant decoded;
        const int32_t result = decoded.DecodeRecord(record, available);
        if (result == S_OK)
            Assign(decoded);
        return result;
    }
    // Every check comes before the first change: a record that does not decode
    // leaves the value as it was.
    if (!record || available < kRecordHeaderSize)
        return E_FAIL;
    const char* bytes = static_cast<const char*>(record);
    const int32_t length = ReadInt32(bytes);
    const int32_t reserved = ReadInt32(bytes + 4);
    const int32_t type = ReadInt32(bytes + 8);
    // For example, {16, 0, 2, 7} passes: the length covers the 12-byte header and 4 data bytes,
    // reserved is 0, and type 2 is int32. {16, 1, 2, 7} fails on reserved.
    if (length < static_cast<int32_t>(kRecordHeaderSize) || static_cast<size_t>(length) > available || reserved != 0 ||
        type < 0 || type > kRecordList)
        return E_FAIL;
    const size_t dataSize = static_cast<size_t>(length) - kRecordHeaderSize;
    const char* data = bytes + kRecordHeaderSize;
    if (dataSize == 0) {
        // Only empty and record-list records may carry no data. A zero-length int32 fails.
        if (type != kEmpty && type != kRecordList)
            return E_FAIL;
        Clear();
        // The type is set after Clear, so the value has a null pointer and size 0.
        m_Type = type;  // empty, or an empty record list
        return S_OK;
    }
    if (type == kEmpty)
        return E_FAIL;
    // A scalar of the wrong width is no value of its type.
    if (type >= kBool && type <= kDouble && dataSize != ScalarSize(type))
        return E_FAIL;
    if (type == kString) {
        // Text from outside: bounded by the record, not by a terminator it may lack.
        SetStringBounded(data, dataSize);
        return S_OK;
    }
    // The record lies outside this value (checked above), so Set copies the data directly. Types 6
    // and 7 arrive as owned bytes, type 8.
    Set(type, data, dataSize);
    return S_OK;
}
