/*
 * Interns notification names into one process-wide table guarded by its own lock. A pointer
 * already in the table comes back as is. A text equal to a stored string gets that string's
 * characters, and any other text is appended as a copy.
 */
#include "Notification/NotificationName.h"

#include "Notification/NotificationLock.h"

namespace TS {

namespace {

struct NameTable {
    NotificationLock m_Lock{NotificationLockRank::NameTable, "the name table's lock"};
    StringArrayT<wchar_t, char> m_Names;

    StringArrayT<wchar_t, char>& Names() {
        m_Lock.AssertHeld("the name table");
        return m_Names;
    }
};

NameTable& GetNameTable() {
    static NameTable table;
    return table;
}

// Built before the program starts, so that threads never race to build it.
[[maybe_unused]] const bool s_NameTableReady = (GetNameTable(), true);

}  // namespace

const wchar_t* InternNotificationName(const wchar_t* name) {
    if (!name || name[0] == 0)
        return nullptr;
    NameTable& table = GetNameTable();
    NotificationLockGuard hold(table.m_Lock);
    StringArrayT<wchar_t, char>& names = table.Names();
    // Pointer match comes first, so an interned pointer costs no text comparison.
    if (names.FindIdentical(name) >= 0)
        return name;
    const uint32_t count = names.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        const StringT<wchar_t, char>& entry = *names.GetAtConst(i);
        if (entry.EqualsChars(name))
            return entry.GetData();
    }
    names.Append(StringT<wchar_t, char>(name));
    // The appended string sits at the old count, and its characters are the interned pointer from
    // then on.
    return names.GetAtConst(count)->GetData();
}

StringArrayT<wchar_t, char> GetNotificationNameTable() {
    NameTable& table = GetNameTable();
    NotificationLockGuard hold(table.m_Lock);
    // The copy is made while the lock is held, so no append runs during it.
    return table.Names();
}

}  // namespace TS
