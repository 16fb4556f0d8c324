// Hot keys: which key codes a binding matches, how a string table's entries load,
// and the manager that turns a bound key into its command's notification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/HotKeys.h"
#include "ControlBase/StringTable.h"
#include "Notification/Notification.h"
#include "Notification/NotificationDistributor.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Checks which codes a binding matches, how string-table entries load, and how the manager posts a
// bound key's command. Key builds codes from their text form and Table builds a string table from
// an entry list, so each case reads as the key text a skin would hold. The receiver double records
// each notification name and whether any sender came with it. That lets the manager test check
// both the command posted and the null distributor.
KeyCode Key(const wchar_t* text) {
    return KeyCodeFromText(W(text));
}

RCPtr<LStringTable> Table(const LStringTable::Entries& entries) {
    return RCPtr<LStringTable>(new LStringTable(entries));
}

TEST(HotKeyMap, VirtualKeysMatchExactlyAndCharactersWhateverCtrlAndShift) {
    HotKeyMap map;
    ASSERT_EQ(map.AddKey(Key(L"CTRL+VKEY_F1"), W(L"Help")), S_OK);
    ASSERT_EQ(map.AddKey(Key(L"[1]"), W(L"One")), S_OK);
    // The virtual-key rows must match in every bit, so an extra Shift, a release or a missing Ctrl
    // all miss. The character rows match whatever Ctrl and Shift are held, but not with Alt.
    const struct {
        const char* name;
        int32_t code;
        const wchar_t* command;
    } cases[] = {
        {"Ctrl+F1 pressed", Key(L"CTRL+VKEY_F1").m_Code, L"Help"},
        {"Ctrl+Shift+F1", Key(L"CTRL+SHIFT+VKEY_F1").m_Code, L""},
        {"release of Ctrl+F1", KeyCode::FromVirtualKey(VK_F1, false, 1, kModifierCtrl).m_Code, L""},
        {"F1 alone", Key(L"VKEY_F1").m_Code, L""},
        // "[1]" is the character of code 1.
        {"character 1", KeyCode::FromCharacter(1, 0).m_Code, L"One"},
        {"Ctrl and character 1", KeyCode::FromCharacter(1, kModifierCtrl).m_Code, L"One"},
        {"Ctrl+Shift and character 1", KeyCode::FromCharacter(1, kModifierCtrl | kModifierShift).m_Code, L"One"},
        {"Alt and character 1", KeyCode::FromCharacter(1, kModifierAlt).m_Code, L""},
        {"character 2", KeyCode::FromCharacter(2, 0).m_Code, L""},
    };
    // An empty expected command means no binding should match, since GetCommand returns the empty
    // text when FindCommand finds nothing.
    for (const auto& c : cases)
        EXPECT_TRUE(map.GetCommand(c.code).EqualsChars(c.command)) << c.name;
}

TEST(HotKeyMap, TheFirstBindingOfAKeyWins) {
    HotKeyMap map;
    EXPECT_EQ(map.AddKey(Key(L"CTRL+VKEY_F5"), W(L"Refresh")), S_OK);
    EXPECT_EQ(map.AddKey(Key(L"CTRL+VKEY_F5"), W(L"Refresh")), E_INVALIDARG);
    EXPECT_EQ(map.AddKey(Key(L"CTRL+VKEY_F5"), W(L"Reload")), E_INVALIDARG);
    // Refused for the empty command even though plain F5 is still unbound. The next line shows
    // that plain F5 is a different key from Ctrl+F5.
    EXPECT_EQ(map.AddKey(Key(L"VKEY_F5"), W(L"")), E_INVALIDARG);
    EXPECT_EQ(map.AddKey(Key(L"VKEY_F5"), W(L"Refresh")), S_OK);
    const Array<KeyCode> keys = map.GetKeys(W(L"Refresh"));
    // Two keys: the refused calls added nothing, and the keys come in the order of the successful
    // AddKey calls.
    ASSERT_EQ(keys.GetCount(), 2u);
    EXPECT_EQ(keys.GetAtConst(0)->m_Code, Key(L"CTRL+VKEY_F5").m_Code);
    EXPECT_EQ(map.GetFirstKeyCode(W(L"Refresh")).m_Code, Key(L"CTRL+VKEY_F5").m_Code);
    EXPECT_FALSE(map.HasCommand(W(L"Reload")));
}

TEST(HotKeyMap, AnUnboundCommandHasTheEmptyKey) {
    HotKeyMap map;
    const KeyCode none = map.GetFirstKeyCode(W(L"Nothing"));
    EXPECT_EQ(none.m_Code, kKeyNone);
    EXPECT_EQ(none.m_SideModifiers, 0);
    EXPECT_EQ(none.m_PreviousState, 0);
    // The empty code has no text form.
    EXPECT_TRUE(KeyCodeToText(none.m_Code).IsEmpty());
    EXPECT_EQ(map.GetKeys(W()).GetCount(), 0u);
    EXPECT_FALSE(map.HasCommand(W()));
}

TEST(HotKeyMap, LoadsTheEntriesOfItsPrefixInIdentifierOrder) {
    HotKeyMap map;
    EXPECT_EQ(map.LoadFromDescriptor(nullptr, W(L"GHK")), E_INVALIDARG);
    // The entries cover a clash, a nested name, a bare prefix without a dot and two other
    // prefixes. Only A and Open should come out bound.
    RCPtr<LStringTable> table = Table({
        {W(L"GHK.B"), W(L"CTRL+VKEY_F1")},  // loses to A, which sorts first
        {W(L"GHK.A"), W(L"CTRL+VKEY_F1")},
        {W(L"GHK.Menu.File.Open"), W(L"CTRL+[111]")},  // the part after the last dot
        {W(L"GHK"), W(L"VKEY_F2")},                    // no dot: not of the prefix
        {W(L"LHK.Local"), W(L"VKEY_F3")},
        {W(L"GHKX.Other"), W(L"VKEY_F4")},
    });
    EXPECT_EQ(map.LoadFromDescriptor(table.Get(), W(L"GHK")), S_OK);
    EXPECT_TRUE(map.GetCommand(Key(L"CTRL+VKEY_F1").m_Code).EqualsChars(L"A"));
    // B lost its only key, so it was never added as a command.
    EXPECT_FALSE(map.HasCommand(W(L"B")));
    EXPECT_TRUE(map.GetCommand(Key(L"CTRL+[111]").m_Code).EqualsChars(L"Open"));
    for (const wchar_t* unbound : {L"VKEY_F2", L"VKEY_F3", L"VKEY_F4"})
        EXPECT_TRUE(map.GetCommand(Key(unbound).m_Code).IsEmpty());
}

// Receive returns 1, but the manager ignores the receiver's result.
class RecordingReceiver : public LNotificationReceiver {
public:
    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override {
        m_Received.push_back(notification ? notification->GetName() : L"");
        m_WithSender = m_WithSender || sender;
        return 1;
    }
    int Unregister(const RCPtr<LNotificationDistributor>&, const wchar_t*) override { return 0; }

    std::vector<std::wstring> m_Received;
    bool m_WithSender = false;
};

TEST(GlobalHotKeyManager, SendsTheCommandOfABoundKeyToItsReceiver) {
    RCPtr<RecordingReceiver> receiver(new RecordingReceiver());
    RCPtr<LGlobalHotKeyManager> manager(new LGlobalHotKeyManager(receiver));
    manager->GetHotKeys().LoadFromDescriptor(Table({{W(L"GHK.Refresh"), W(L"CTRL+VKEY_F5")}}).Get(), W(L"GHK"));
    EXPECT_EQ(manager->HandleKey(Key(L"CTRL+VKEY_F5")), 0);
    // Plain F5 misses the exact Ctrl+F5 binding, so the call returns 1 and posts nothing, leaving
    // one received name.
    EXPECT_EQ(manager->HandleKey(Key(L"VKEY_F5")), 1);
    EXPECT_EQ(receiver->m_Received, std::vector<std::wstring>{L"Refresh"});
    // The manager passes a null distributor.
    EXPECT_FALSE(receiver->m_WithSender);

    // Without a receiver a bound key still counts as handled.
    RCPtr<LGlobalHotKeyManager> alone(new LGlobalHotKeyManager(RCPtr<LNotificationReceiver>()));
    alone->GetHotKeys().AddKey(Key(L"VKEY_F6"), W(L"Six"));
    EXPECT_EQ(alone->HandleKey(Key(L"VKEY_F6")), 0);
}

}  // namespace
}  // namespace TS
