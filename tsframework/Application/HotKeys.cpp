/*
 * Binds key codes to commands and resolves a pressed key back to its command. HotKeyMap keeps, per
 * interned command name, the keys in the order they were added. Every lookup by code scans all
 * commands through HotKeyMatches, and AddKey runs that scan first, so a matching key stays with
 * its first command. LHotKeyTable wraps a map for controls, and LGlobalHotKeyManager turns a
 * matched key into a notification for its receiver.
 */
#include "Application/HotKeys.h"

#include <string>

#include "ControlBase/StringTable.h"
#include "Notification/Notification.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationName.h"

namespace TS {
namespace {

constexpr uint32_t kExactMatchBits = 0x80FF0000u;      // the no-key bit and the virtual key
constexpr uint32_t kCharacterMatchMask = 0xFCFFFFFFu;  // all but Ctrl and Shift

}  // namespace

// Example: a character binding against the same character pressed with Ctrl differs only in one of
// the bits 0x03000000 that the mask leaves out, so it matches. Pressed with Alt, it misses.
bool HotKeyMatches(int32_t bound, int32_t code) {
    const uint32_t k = static_cast<uint32_t>(bound);
    const uint32_t c = static_cast<uint32_t>(code);
    // An exact bit on either side forces full equality. So a virtual key never matches a character
    // code, and never matches the same key with other modifiers.
    if (((k | c) & kExactMatchBits) != 0)
        return k == c;
    return ((k ^ c) & kCharacterMatchMask) == 0;
}

HotKeyMap::~HotKeyMap() = default;

Array<KeyCode> HotKeyMap::GetKeys(const StringT<wchar_t, char>& command) const {
    if (command.IsEmpty())
        return Array<KeyCode>();
    // The map is keyed by pointer, so the text must be interned to reach the same pointer that an
    // earlier AddKey stored.
    const auto found = m_Keys.find(InternNotificationName(command.GetData()));
    return found != m_Keys.end() ? found->second : Array<KeyCode>();
}

KeyCode HotKeyMap::GetFirstKeyCode(const StringT<wchar_t, char>& command) const {
    const Array<KeyCode> keys = GetKeys(command);
    return keys.GetCount() != 0 ? *keys.GetAtConst(0) : KeyCode();
}

const wchar_t* HotKeyMap::FindCommand(int32_t code) const {
    for (const auto& entry : m_Keys) {
        const Array<KeyCode>& keys = entry.second;
        for (uint32_t i = keys.GetCount(); i-- > 0;)
            if (HotKeyMatches(keys.GetAtConst(i)->m_Code, code))
                return entry.first;
    }
    return nullptr;
}

StringT<wchar_t, char> HotKeyMap::GetCommand(int32_t code) const {
    const wchar_t* command = FindCommand(code);
    return command != nullptr ? StringT<wchar_t, char>(command) : StringT<wchar_t, char>();
}

bool HotKeyMap::HasCommand(const StringT<wchar_t, char>& command) const {
    return !command.IsEmpty() && m_Keys.count(InternNotificationName(command.GetData())) != 0;
}

TSRESULT HotKeyMap::AddKey(const KeyCode& key, const StringT<wchar_t, char>& command) {
    if (FindCommand(key.m_Code) != nullptr || command.IsEmpty())
        return E_INVALIDARG;
    const wchar_t* name = InternNotificationName(command.GetData());
    if (name == nullptr)
        return E_INVALIDARG;
    m_Keys[name].Append(key);
    return S_OK;
}

TSRESULT HotKeyMap::LoadFromDescriptor(const LStringTable* table, const StringT<wchar_t, char>& prefix) {
    if (table == nullptr)
        return E_INVALIDARG;
    // With prefix GHK the lead is "GHK.". So "GHKX.Other" and a bare "GHK" entry both fail the
    // compare below.
    const std::wstring lead = std::wstring(prefix.GetData()) + L".";
    Array<LStringTable::Entry> entries;
    table->GetAllEntries(entries);
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const LStringTable::Entry& entry = *entries.GetAtConst(i);
        const std::wstring identifier(entry.m_Key.GetData());
        if (identifier.compare(0, lead.size(), lead) != 0)
            continue;
        // The lead ends in a dot, so find_last_of always finds one: "GHK.Menu.File.Open" yields
        // "Open".
        const std::wstring command = identifier.substr(identifier.find_last_of(L'.') + 1);
        const KeyCode key = KeyCodeFromText(entry.m_Value);
        // Negative code words are skipped, including the empty code 0x80000000. A refused clash is
        // ignored, so the earlier entry keeps the key.
        if (key.m_Code >= 0)
            AddKey(key, StringT<wchar_t, char>(command.c_str()));
    }
    return S_OK;
}

LGlobalHotKeyManager::LGlobalHotKeyManager(const RCPtr<LNotificationReceiver>& receiver) : m_Receiver(receiver) {}

LGlobalHotKeyManager::~LGlobalHotKeyManager() {
    m_Receiver = RCPtr<LNotificationReceiver>();
    m_HotKeys.Clear();
}

int32_t LGlobalHotKeyManager::HandleKey(const KeyTriple& key) {
    KeyCode code;
    code.m_Code = key.m_Code;
    code.m_SideModifiers = key.m_SideModifiers;
    code.m_PreviousState = key.m_Value;
    return HandleKey(code);
}

int32_t LGlobalHotKeyManager::HandleKey(const KeyCode& key) {
    const wchar_t* command = m_HotKeys.FindCommand(key.m_Code);
    if (command == nullptr)
        return 1;
    // No payload, and a null distributor as sender. The key counts as handled even when no
    // notification is made or no receiver is set.
    ConstRCPtr<LNotification> notification = LNotification::Create(command, ConstRCPtr<LRefCountedObject>());
    if (notification && m_Receiver)
        m_Receiver->Receive(RCPtr<LNotificationDistributor>(), notification);
    return 0;
}

RCPtr<IHotKeyTable> LHotKeyTable::Load(const LStringTable* table, const wchar_t* prefix) {
    if (table == nullptr)
        return RCPtr<IHotKeyTable>();
    // The load result is not checked, so a table with no matching entries still yields an empty,
    // non-null table.
    RCPtr<LHotKeyTable> keys(new LHotKeyTable());
    keys->m_HotKeys.LoadFromDescriptor(table, StringT<wchar_t, char>(prefix));
    return RCPtr<IHotKeyTable>(keys);
}

KeyTriple LHotKeyTable::GetFirstKey(const wchar_t* command) const {
    const KeyCode code = m_HotKeys.GetFirstKeyCode(StringT<wchar_t, char>(command));
    KeyTriple key;
    key.m_Code = code.m_Code;
    key.m_SideModifiers = code.m_SideModifiers;
    key.m_Value = code.m_PreviousState;
    return key;
}

bool LHotKeyTable::HasCommand(const wchar_t* command) const {
    return command != nullptr && m_HotKeys.HasCommand(StringT<wchar_t, char>(command));
}

}  // namespace TS
