#pragma once
// The tagged value that crosses into the maker's device-parameter library. That
// library is built with Microsoft's compiler and fills and reads our objects
// through their virtual table, so the layout, the type codes and the slot order
// below are an interface with code outside the package:
//   virtual table, value (8 bytes, at offset 8), size (pointer-sized), type (i32)
// Slot 0 is an explicit deleting operation taking the flags argument, as the
// Microsoft layout has one slot there; a C++ virtual destructor would take two
// slots under GCC and shift every later one. So the destructor is not virtual:
// destroy a Variant as its own type, or through DeletingDestructor.
//
// Owned data (types 8 to 10) always comes from the object's own Allocate and goes
// back through its own Free, so that a derived type decides where it lives.
// No operation throws. A Variant has no lock: one thread uses it at a time.
#include <cstddef>
#include <cstdint>

class Variant {
public:
    enum Type : int32_t {
        kEmpty = 0,
        kBool = 1,
        kInt32 = 2,
        kInt64 = 3,
        kFloat = 4,
        kDouble = 5,
        kExternal = 6,        // pointer to data somebody else keeps alive
        kExternalOpaque = 7,  // the same, not readable as elements
        kBytes = 8,           // owned
        kString = 9,          // owned, zero-terminated narrow text; size = length + 1
        kRecordList = 10,     // owned, records laid end to end
    };
    // Every record of a record list starts with {i32 total length, i32 0, i32 type}.
    static constexpr size_t kRecordHeaderSize = 12;

    Variant();
    Variant(const Variant& other);
    Variant& operator=(const Variant& other);
    ~Variant();

    // Slots 0 to 10, in this order.
    virtual void* DeletingDestructor(unsigned int flags);  // bit 0: give the memory back too
    virtual bool ToBool() const;
    virtual int32_t ToInt32() const;
    virtual int64_t ToInt64() const;
    virtual float ToFloat() const;
    virtual double ToDouble() const;
    virtual void* GetData(size_t* size) const;
    virtual void* GetElements(size_t* count) const;
    virtual const char* GetString() const;
    virtual void* Allocate(size_t size);
    virtual void Free(void* data);

    void Clear();
    void Assign(const Variant& source);
    // Returns the type the value ended up with: a size that does not fit the type
    // leaves it empty. Types 6 and 7 become an owned copy (type 8).
    int32_t Set(int32_t type, const void* data, size_t size);
    void SetString(const char* text);
    void SetBytes(const void* data, size_t size);
    // Type 6: points at data the caller keeps alive while the value is used.
    void SetExternal(const void* data, size_t size);
    bool Equals(const Variant& other) const;

    uint32_t GetListCount() const;
    // 0 with the decoded record in out (empty when the record is malformed), or -1
    // when this is no record list or has no such record.
    int32_t GetListItem(uint32_t index, Variant& out) const;
    // S_OK or E_FAIL; the value is empty after a failure.
    int32_t DecodeRecord(const void* record, size_t available);

    int32_t GetType() const { return m_Type; }
    size_t GetSize() const { return m_Size; }

protected:
    static bool IsOwnedType(int32_t type) { return type >= kBytes && type <= kRecordList; }

    union Value {
        unsigned char m_Bytes[8];
        int32_t m_Int32;
        int64_t m_Int64;
        float m_Float;
        double m_Double;
        char* m_Data;
    };

    alignas(8) Value m_Value;
    size_t m_Size;
    int32_t m_Type;

private:
    friend struct VariantLayout;

    // Owned copy of size bytes with the given type; empty when storage is refused.
    void SetOwned(int32_t type, const void* data, size_t size);
    // Owned copy of a text that need not be terminated within maxBytes.
    void SetStringBounded(const char* text, size_t maxBytes);
    bool OwnsAddress(const void* p) const;
    // The offset of record `index`, walking the length prefixes; false when the
    // walk ends first. `count` receives the number of records walked over.
    bool FindRecord(uint32_t index, size_t* offset, uint32_t* count) const;
    // The first bytes of the data as an integer; bytes the data lacks count as 0.
    template <class T>
    T LeadingData() const;
    // The value as T, for the conversions of slots 2 to 5.
    template <class T>
    T Convert() const;
};
