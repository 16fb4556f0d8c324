#pragma once
// Texts of the framework, the application or one control: identifier to text, the
// identifiers compared exactly and ordered by their UTF-16 code units. Every table
// the factory hands out is a private copy. Also the type of a descriptor's create
// parameters.
#include <map>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/ArrayUtils.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStringTable : public virtual LRefCountedObject {
public:
    using Entries = std::map<StringT<wchar_t, char>, StringT<wchar_t, char>>;
    using Entry = Pair<StringT<wchar_t, char>, StringT<wchar_t, char>>;

    explicit LStringTable(const Entries& entries = Entries());

    // true and the text when the identifier is in the table; false and text untouched otherwise.
    bool GetString(const wchar_t* identifier, StringT<wchar_t, char>& text) const;
    // Whether an entry has exactly that identifier.
    bool HasString(const wchar_t* identifier) const;
    // E_INVALIDARG for an empty identifier; S_OK for a new one, S_FALSE when replaced.
    TSRESULT SetEntry(const StringT<wchar_t, char>& identifier, const StringT<wchar_t, char>& text);
    // The entries whose identifier begins with prefix, sorted by identifier; the array
    // is emptied first. E_OUTOFMEMORY, with the array empty, when it cannot take them all.
    TSRESULT GetEntriesWithPrefix(const StringT<wchar_t, char>& prefix, IArray<Entry>& entries) const;
    // Every entry, sorted by identifier; the array is emptied first. E_OUTOFMEMORY as above.
    TSRESULT GetAllEntries(IArray<Entry>& entries) const;

protected:
    ~LStringTable() override;

private:
    // Empties the array that could not take the entries: E_OUTOFMEMORY.
    static TSRESULT NoEntries(IArray<Entry>& entries);

    Entries m_Entries;
};

}  // namespace TS
