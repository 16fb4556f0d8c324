#include "ControlBase/StringTable.h"

namespace TS {

LStringTable::LStringTable(const Entries& entries) : m_Entries(entries) {}

LStringTable::~LStringTable() = default;

bool LStringTable::GetString(const wchar_t* identifier, StringT<wchar_t, char>& text) const {
    if (identifier == nullptr)
        return false;
    const auto found = m_Entries.find(StringT<wchar_t, char>(identifier));
    if (found == m_Entries.end())
        return false;
    text = found->second;
    return true;
}

bool LStringTable::HasString(const wchar_t* identifier) const {
    return identifier != nullptr && m_Entries.find(StringT<wchar_t, char>(identifier)) != m_Entries.end();
}

TSRESULT LStringTable::SetEntry(const StringT<wchar_t, char>& identifier, const StringT<wchar_t, char>& text) {
    if (identifier.IsEmpty())
        return E_INVALIDARG;
    const bool existed = m_Entries.count(identifier) != 0;
    m_Entries[identifier] = text;
    return existed ? S_FALSE : S_OK;
}

TSRESULT LStringTable::GetEntriesWithPrefix(const StringT<wchar_t, char>& prefix, IArray<Entry>& entries) const {
    entries.SetCount(0);
    const uint32_t length = prefix.GetLength();
    // The map is ordered by identifier, so the matches come out sorted.
    for (auto entry = m_Entries.lower_bound(prefix); entry != m_Entries.end(); ++entry) {
        if (entry->first.GetLength() < length || !entry->first.Left(length).Equals(prefix))
            break;
        entries.Append(Entry{entry->first, entry->second});
    }
    return S_OK;
}

TSRESULT LStringTable::GetAllEntries(IArray<Entry>& entries) const {
    entries.SetCount(0);
    for (const auto& entry : m_Entries)
        entries.Append(Entry{entry.first, entry.second});
    ArrayUtils::SortByKey(entries);
    return S_OK;
}

}  // namespace TS
