#pragma once
// Key codes: the one record of every key event and hot key, the skin names
// ("VKEY_F5") and display names ("F5") of the virtual keys, the parser of key texts
// ("CTRL+SHIFT+VKEY_F5", "[1]", "ALT+X") and the accelerator texts shown in menus.
// User-interface thread only: the name tables are filled once, without a lock.
#include <cstddef>
#include <cstdint>

#include "Utilities/Storage/StringT.h"

namespace TS {

// Modifier flags, as the native window reads them from the live key states. A side
// bit always comes with its general bit (left Ctrl is 0x3). Mouse events carry only
// Ctrl, Shift and Alt.
constexpr int32_t kModifierCtrl = 0x1;
constexpr int32_t kModifierLeftCtrl = 0x2;
constexpr int32_t kModifierRightCtrl = 0x4;
constexpr int32_t kModifierShift = 0x8;
constexpr int32_t kModifierLeftShift = 0x10;
constexpr int32_t kModifierRightShift = 0x20;
constexpr int32_t kModifierAlt = 0x40;
constexpr int32_t kModifierLeftAlt = 0x80;
constexpr int32_t kModifierRightAlt = 0x100;
constexpr int32_t kModifierCmd = 0x200;
constexpr int32_t kModifierLeftCmd = 0x400;
constexpr int32_t kModifierRightCmd = 0x800;

// Bits of the key code word.
constexpr int32_t kKeyCharacterMask = 0xFFFF;
constexpr int32_t kKeyVirtualKeyMask = 0xFF0000;
constexpr int32_t kKeyVirtualKeyShift = 16;
constexpr int32_t kKeyCtrl = 0x1000000;
constexpr int32_t kKeyShift = 0x2000000;
constexpr int32_t kKeyAlt = 0x4000000;
constexpr int32_t kKeyCmd = 0x8000000;
constexpr int32_t kKeyPressed = 0x20000000;
constexpr int32_t kKeyNone = INT32_MIN;  // 0x80000000: the empty key code

// Bits of the side-modifier field.
constexpr int32_t kSideLeftShift = 0x1;
constexpr int32_t kSideRightShift = 0x2;
constexpr int32_t kSideLeftCtrl = 0x4;
constexpr int32_t kSideRightCtrl = 0x8;
constexpr int32_t kSideLeftAlt = 0x10;
constexpr int32_t kSideRightAlt = 0x20;
constexpr int32_t kSideLeftCmd = 0x40;
constexpr int32_t kSideRightCmd = 0x80;

// 12 bytes, copied by value; the default is the empty key code.
struct KeyCode {
    int32_t m_Code = kKeyNone;
    int32_t m_SideModifiers = 0;
    uint8_t m_PreviousState = 0;       // 1: the key was down already (auto-repeat), and for every release
    uint8_t m_Padding[3] = {0, 0, 0};  // zero, so that records compare bytewise

    static KeyCode FromVirtualKey(int32_t virtualKey, bool pressed, uint8_t previousState, int32_t modifiers);
    static KeyCode FromCharacter(wchar_t character, int32_t modifiers);
    static int32_t GetSideModifiers(int32_t modifiers);
    static bool IsVirtualKeyDown(int32_t code);
};

static_assert(sizeof(KeyCode) == 12, "KeyCode is a 12-byte record");
static_assert(offsetof(KeyCode, m_Code) == 0 && offsetof(KeyCode, m_SideModifiers) == 4 &&
                  offsetof(KeyCode, m_PreviousState) == 8,
              "KeyCode's fields");

// The virtual key of a skin name such as "VKEY_F5" (exact case); 0 when unknown.
// The first look-up fills the name tables.
int32_t VirtualKeyFromName(const StringT<wchar_t, char>& name);

// The display name of a virtual key ("Page Up"); empty when unknown, and before the
// first name look-up, which it does not make itself.
StringT<wchar_t, char> VirtualKeyDisplayName(int32_t virtualKey);

// The accelerator text of a key code word, such as "Ctrl+Shift+F5".
StringT<wchar_t, char> KeyCodeToText(int32_t code);

// The key code of a key text of a skin or string table.
KeyCode KeyCodeFromText(const StringT<wchar_t, char>& text);

}  // namespace TS
