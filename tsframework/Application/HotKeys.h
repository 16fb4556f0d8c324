#pragma once
// Hot keys bind key codes to commands; a command is a notification name. Every
// control has a map of its local hot keys ("LHK." entries of its string table), and
// every global hot-key manager one of global hot keys ("GHK." entries): one per root
// window, whose commands are posted into the window's queue, and one in the
// application object, whose commands are posted into the "application" centre.
// User-interface thread only.
#include <cstdint>
#include <map>

#include "Application/KeyCode.h"
#include "ControlBase/ControlServices.h"
#include "Exceptions/ResultCodes.h"
#include "Notification/NotificationReceiver.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStringTable;

// A bound key k matches a key code c: when either has a bit of 0x80FF0000 (a virtual
// key, or no key), in all 32 bits; two characters whatever Ctrl and Shift are held.
bool HotKeyMatches(int32_t bound, int32_t code);

class HotKeyMap {
public:
    HotKeyMap() = default;
    HotKeyMap(const HotKeyMap&) = default;
    HotKeyMap& operator=(const HotKeyMap&) = default;
    ~HotKeyMap();

    // A copy of the command's keys, in the order they were bound; empty for an empty
    // or unbound name.
    Array<KeyCode> GetKeys(const StringT<wchar_t, char>& command) const;
    // The command's first key, or the empty code (0x80000000, 0, 0).
    KeyCode GetFirstKeyCode(const StringT<wchar_t, char>& command) const;
    // The command the key code word is bound to, or the empty text.
    StringT<wchar_t, char> GetCommand(int32_t code) const;
    bool HasCommand(const StringT<wchar_t, char>& command) const;
    // E_INVALIDARG when the key is bound already (to any command: the first binding
    // wins) or the command is empty; else S_OK.
    TSRESULT AddKey(const KeyCode& key, const StringT<wchar_t, char>& command);
    // Binds the key text of each entry whose identifier is prefix + "." + ... to the
    // part after the identifier's last "."; clashing, empty and unreadable entries
    // are skipped. E_INVALIDARG without a table.
    TSRESULT LoadFromDescriptor(const LStringTable* table, const StringT<wchar_t, char>& prefix);
    void Clear() { m_Keys.clear(); }
    bool IsEmpty() const { return m_Keys.empty(); }

    // The interned command name of a key code word, or null.
    const wchar_t* FindCommand(int32_t code) const;

private:
    // By the interned name's identity: the order carries no meaning.
    std::map<const wchar_t*, Array<KeyCode>> m_Keys;
};

// A hot-key map as the controls see it.
class LHotKeyTable : public IHotKeyTable {
public:
    // The keys of the table's "<prefix>." entries; null without a table.
    static RCPtr<IHotKeyTable> Load(const LStringTable* table, const wchar_t* prefix);

    const wchar_t* FindCommand(int32_t code) const override { return m_HotKeys.FindCommand(code); }
    KeyTriple GetFirstKey(const wchar_t* command) const override;
    bool HasCommand(const wchar_t* command) const override;
    bool IsEmpty() const override { return m_HotKeys.IsEmpty(); }

    HotKeyMap& GetHotKeys() { return m_HotKeys; }

protected:
    ~LHotKeyTable() override = default;

private:
    HotKeyMap m_HotKeys;
};

class LGlobalHotKeyManager : public virtual LRefCountedObject {
public:
    explicit LGlobalHotKeyManager(const RCPtr<LNotificationReceiver>& receiver);

    // 0 when the key is bound (its command is handed to the receiver as a
    // notification without payload, when it can be made and there is a receiver);
    // 1 when it is not.
    int32_t HandleKey(const KeyCode& key);
    // The same for a key as controls pass it on.
    int32_t HandleKey(const KeyTriple& key);

    HotKeyMap& GetHotKeys() { return m_HotKeys; }
    const HotKeyMap& GetHotKeys() const { return m_HotKeys; }
    const RCPtr<LNotificationReceiver>& GetReceiver() const { return m_Receiver; }

protected:
    ~LGlobalHotKeyManager() override;

private:
    HotKeyMap m_HotKeys;
    RCPtr<LNotificationReceiver> m_Receiver;
};

}  // namespace TS
