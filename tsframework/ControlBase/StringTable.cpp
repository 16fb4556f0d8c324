/*
 * Keeps an identifier-to-text map ordered by identifier and lets callers look up, set and list its
 * texts. Lookups take a raw wide string and wrap it in the map's key type, and a null identifier
 * finds nothing. The two listing methods empty the caller's array first. When an append reports
 * failure or allocation throws, they share one helper that empties the array again and answers
 * E_OUTOFMEMORY, so a caller never gets a partial list.
 */
#include "ControlBase/StringTable.h"

#include <new>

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
    // Counted before the assignment, because operator[] inserts the key; checked afterwards, every
    // key would look old. Setting L"A" twice answers S_OK and then S_FALSE.
    const bool existed = m_Entries.count(identifier) != 0;
    m_Entries[identifier] = text;
    return existed ? S_FALSE : S_OK;
}

TSRESULT LStringTable::GetEntriesWithPrefix(const StringT<wchar_t, char>& prefix, IArray<Entry>& entries) const {
    entries.SetCount(0);
    try {
        const uint32_t length = prefix.GetLength();
        // The map is ordered by identifier, so the matches come out sorted.
        for (auto entry = m_Entries.lower_bound(prefix); entry != m_Entries.end(); ++entry) {
            // The length test comes first, so Left is only taken of identifiers at least as long
            // as the prefix.
            if (entry->first.GetLength() < length || !entry->first.Left(length).Equals(prefix))
                break;
            // A negative Append result counts as failure, the same as a thrown bad_alloc.
            if (entries.Append(Entry{entry->first, entry->second}) < 0)
                return NoEntries(entries);
        }
    } catch (const std::bad_alloc&) {
        return NoEntries(entries);
    }
    return S_OK;
}

TSRESULT LStringTable::GetAllEntries(IArray<Entry>& entries) const {
    entries.SetCount(0);
    try {
        for (const auto& entry : m_Entries)
            if (entries.Append(Entry{entry.first, entry.second}) < 0)
                return NoEntries(entries);
        ArrayUtils::SortByKey(entries);
    } catch (const std::bad_alloc&) {
        return NoEntries(entries);
    }
    return S_OK;
}

TSRESULT LStringTable::NoEntries(IArray<Entry>& entries) {
    entries.SetCount(0);
    return E_OUTOFMEMORY;
}

}  // namespace TS
