#pragma once
// A fixed number of entries holding expensive per-device objects that renderers build
// from cheaper sources (cached bitmaps, paths, display lists, textures, glyph atlases).
// A look-up gives the value slot of the source's key; the caller fills an empty slot.
// A new key at a full cache takes the first empty entry, else the least recently used
// one (on a tie the less often used). A purge empties every entry not looked up since
// the previous purge. The cache never builds objects itself. User-interface thread only.
#include <cstdint>
#include <memory>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "Renderer/HashedList.h"

namespace TS {

// Final, so that the victim scan calls IsEmpty directly.
template <class Object, class Key>
class PurgableCacheEntry final {
public:
    PurgableCacheEntry() : m_Key(), m_LastUse(0), m_UseCount(0) {}
    virtual ~PurgableCacheEntry() = default;

    virtual bool IsEmpty() const { return !m_Value; }

    // Empty, never used.
    void Reset() {
        m_UseCount = 0;
        m_LastUse = 0;
        m_Value = ConstRCPtr<Object>();
    }

    Key m_Key;
    ConstRCPtr<Object> m_Value;
    // The cache's use counter at the last look-up.
    uint32_t m_LastUse;
    // Look-ups since the entry received its key, stopping at 0xFFFFFFFF.
    uint32_t m_UseCount;
};

template <class Object, class Source, class Key, Key (*KeyFunction)(const Source&), int HashBits,
          unsigned (*HashFunction)(const Key&)>
class PurgableObjectCache {
public:
    using Entry = PurgableCacheEntry<Object, Key>;

    explicit PurgableObjectCache(int capacity)
        : m_Capacity(capacity < 0 ? 0 : capacity),
          m_UseCounter(0),
          m_LastPurgeCounter(0),
          m_Entries(new Entry[static_cast<size_t>(m_Capacity)]) {}
    virtual ~PurgableObjectCache() = default;

    PurgableObjectCache(const PurgableObjectCache&) = delete;
    PurgableObjectCache& operator=(const PurgableObjectCache&) = delete;

    // The value slot of the entry that now has the source's key: empty for a new key,
    // after a purge or a reset. It stays the key's until a later look-up of another
    // key re-keys the entry or a purge empties it. A cache of capacity 0 gives null.
    ConstRCPtr<Object>* Lookup(const Source& source, bool reset) {
        const Key key = KeyFunction(source);
        Entry* entry = FindEntry(key);
        if (entry) {
            if (reset)
                entry->Reset();
        } else if (static_cast<int>(m_Index.GetCount()) < m_Capacity) {
            entry = &m_Entries[m_Index.GetCount()];
            entry->Reset();
            entry->m_Key = key;
            m_Index.Add(entry);
        } else if (m_Capacity > 0) {
            entry = ChooseVictim();
            m_Index.Remove(entry->m_Key);
            entry->Reset();
            entry->m_Key = key;
            m_Index.Add(entry);
        } else {
            return nullptr;
        }
        if (entry->m_UseCount < 0xFFFFFFFFu)
            ++entry->m_UseCount;
        entry->m_LastUse = ++m_UseCounter;
        return &entry->m_Value;
    }

    // Empties every entry last looked up before threshold (wrapping 32-bit order);
    // they keep their keys. The number of entries so treated.
    int Purge(uint32_t threshold) {
        int purged = 0;
        for (int i = 0; i < m_Capacity; ++i) {
            Entry& entry = m_Entries[i];
            if (static_cast<int32_t>(entry.m_LastUse - threshold) < 0) {
                entry.Reset();
                ++purged;
            }
        }
        return purged;
    }

    // Empties the entry of the source's key, which keeps the key and its position;
    // S_FALSE when the key is unknown.
    TSRESULT Remove(const Source& source) {
        Entry* entry = FindEntry(KeyFunction(source));
        if (!entry)
            return S_FALSE;
        entry->Reset();
        return S_OK;
    }

    int GetCapacity() const { return m_Capacity; }
    // Owners purge with the counter of their previous purge and then store the use counter.
    uint32_t GetUseCounter() const { return m_UseCounter; }
    uint32_t GetLastPurgeCounter() const { return m_LastPurgeCounter; }
    void SetLastPurgeCounter(uint32_t counter) { m_LastPurgeCounter = counter; }
    // The number of keys the cache has given entries.
    uint32_t GetKeyCount() const { return m_Index.GetCount(); }

protected:
    static Key GetEntryID(Entry* const& entry) { return entry->m_Key; }

    Entry* FindEntry(const Key& key) const {
        Entry** found = m_Index.Find(key, nullptr);
        return found ? *found : nullptr;
    }

    // The first empty entry; else the oldest, on a tie the less used, on a full tie
    // the lowest position.
    Entry* ChooseVictim() {
        Entry* victim = &m_Entries[0];
        uint32_t victimAge = 0;
        uint32_t victimUses = 0xFFFFFFFFu;
        for (int i = 0; i < m_Capacity; ++i) {
            Entry& entry = m_Entries[i];
            if (entry.IsEmpty())
                return &entry;
            const uint32_t age = m_UseCounter - entry.m_LastUse;
            if (age > victimAge || (age == victimAge && entry.m_UseCount < victimUses)) {
                victim = &entry;
                victimAge = age;
                victimUses = entry.m_UseCount;
            }
        }
        return victim;
    }

    int m_Capacity;
    uint32_t m_UseCounter;
    uint32_t m_LastPurgeCounter;
    std::unique_ptr<Entry[]> m_Entries;
    HashedList<Entry*, Key, &PurgableObjectCache::GetEntryID, HashBits, HashFunction> m_Index;
};

}  // namespace TS
