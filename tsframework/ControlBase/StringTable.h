#pragma once
// Texts of the framework, the application or one control: identifier to text, the
// identifiers compared exactly and ordered by their UTF-16 code units. Every table
// the factory hands out is a private copy.
//
// Declared interface of the control system's string tables, with what the
// application core uses of them; until the control system lands, a stand-in with
// one language implements it (fake/).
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
    // E_INVALIDARG for an empty identifier; S_OK for a new one, S_FALSE when replaced.
    TSRESULT SetEntry(const StringT<wchar_t, char>& identifier, const StringT<wchar_t, char>& text);
    // Every entry, sorted by identifier; the array is emptied first.
    TSRESULT GetAllEntries(IArray<Entry>& entries) const;

protected:
    ~LStringTable() override;

private:
    Entries m_Entries;
};

}  // namespace TS
