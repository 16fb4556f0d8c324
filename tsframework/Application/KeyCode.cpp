/*
 * Packs key events into one 32-bit key code word and converts between that word, skin key texts
 * and menu accelerator texts. Two constant arrays give each virtual key its skin names and display
 * names. They are copied into two lazily made maps on the first VirtualKeyFromName call;
 * VirtualKeyDisplayName only reads its map, so display names stay empty until some name look-up
 * has happened. KeyCodeFromText uppercases a text and then either looks up a VKEY_ name or builds
 * a character code through FromCharacter. KeyCodeToText reads a word back as modifier prefixes
 * followed by a display name or a printable character.
 */
#include "Application/KeyCode.h"

#include <cwctype>
#include <iterator>
#include <map>

namespace TS {

namespace {

using W = StringT<wchar_t, char>;

// One row of the name arrays: a virtual key code and a wide string literal, so the arrays are
// constant data needing no construction.
struct KeyName {
    int32_t m_VirtualKey;
    const wchar_t* m_Name;
};

// Skin names: the platform's VK_ names with "VKEY_" in place of "VK_" (except
// PAGEUP and PAGEDN), in code order. Some codes have several names.
const KeyName kSkinNames[] = {
    {8, L"VKEY_BACK"},
    {9, L"VKEY_TAB"},
    {12, L"VKEY_CLEAR"},
    {13, L"VKEY_RETURN"},
    {16, L"VKEY_SHIFT"},
    {17, L"VKEY_CONTROL"},
    {18, L"VKEY_MENU"},
    {19, L"VKEY_PAUSE"},
    {20, L"VKEY_CAPITAL"},
    {21, L"VKEY_KANA"},
    {21, L"VKEY_HANGEUL"},
    {21, L"VKEY_HANGUL"},
    {23, L"VKEY_JUNJA"},
    {24, L"VKEY_FINAL"},
    {25, L"VKEY_HANJA"},
    {25, L"VKEY_KANJI"},
    {27, L"VKEY_ESCAPE"},
    {28, L"VKEY_CONVERT"},
    {29, L"VKEY_NONCONVERT"},
    {30, L"VKEY_ACCEPT"},
    {31, L"VKEY_MODECHANGE"},
    {32, L"VKEY_SPACE"},
    {33, L"VKEY_PAGEUP"},
    {34, L"VKEY_PAGEDN"},
    {35, L"VKEY_END"},
    {36, L"VKEY_HOME"},
    {37, L"VKEY_LEFT"},
    {38, L"VKEY_UP"},
    {39, L"VKEY_RIGHT"},
    {40, L"VKEY_DOWN"},
    {41, L"VKEY_SELECT"},
    {42, L"VKEY_PRINT"},
    {43, L"VKEY_EXECUTE"},
    {44, L"VKEY_SNAPSHOT"},
    {45, L"VKEY_INSERT"},
    {46, L"VKEY_DELETE"},
    {47, L"VKEY_HELP"},
    {48, L"VKEY_0"},
    {49, L"VKEY_1"},
    {50, L"VKEY_2"},
    {51, L"VKEY_3"},
    {52, L"VKEY_4"},
    {53, L"VKEY_5"},
    {54, L"VKEY_6"},
    {55, L"VKEY_7"},
    {56, L"VKEY_8"},
    {57, L"VKEY_9"},
    {65, L"VKEY_A"},
    {66, L"VKEY_B"},
    {67, L"VKEY_C"},
    {68, L"VKEY_D"},
    {69, L"VKEY_E"},
    {70, L"VKEY_F"},
    {71, L"VKEY_G"},
    {72, L"VKEY_H"},
    {73, L"VKEY_I"},
    {74, L"VKEY_J"},
    {75, L"VKEY_K"},
    {76, L"VKEY_L"},
    {77, L"VKEY_M"},
    {78, L"VKEY_N"},
    {79, L"VKEY_O"},
    {80, L"VKEY_P"},
    {81, L"VKEY_Q"},
    {82, L"VKEY_R"},
    {83, L"VKEY_S"},
    {84, L"VKEY_T"},
    {85, L"VKEY_U"},
    {86, L"VKEY_V"},
    {87, L"VKEY_W"},
    {88, L"VKEY_X"},
    {89, L"VKEY_Y"},
    {90, L"VKEY_Z"},
    {91, L"VKEY_LWIN"},
    {92, L"VKEY_RWIN"},
    {93, L"VKEY_APPS"},
    {95, L"VKEY_SLEEP"},
    {96, L"VKEY_NUMPAD0"},
    {97, L"VKEY_NUMPAD1"},
    {98, L"VKEY_NUMPAD2"},
    {99, L"VKEY_NUMPAD3"},
    {100, L"VKEY_NUMPAD4"},
    {101, L"VKEY_NUMPAD5"},
    {102, L"VKEY_NUMPAD6"},
    {103, L"VKEY_NUMPAD7"},
    {104, L"VKEY_NUMPAD8"},
    {105, L"VKEY_NUMPAD9"},
    {106, L"VKEY_MULTIPLY"},
    {107, L"VKEY_ADD"},
    {108, L"VKEY_SEPARATOR"},
    {109, L"VKEY_SUBTRACT"},
    {110, L"VKEY_DECIMAL"},
    {111, L"VKEY_DIVIDE"},
    {112, L"VKEY_F1"},
    {113, L"VKEY_F2"},
    {114, L"VKEY_F3"},
    {115, L"VKEY_F4"},
    {116, L"VKEY_F5"},
    {117, L"VKEY_F6"},
    {118, L"VKEY_F7"},
    {119, L"VKEY_F8"},
    {120, L"VKEY_F9"},
    {121, L"VKEY_F10"},
    {122, L"VKEY_F11"},
    {123, L"VKEY_F12"},
    {124, L"VKEY_F13"},
    {125, L"VKEY_F14"},
    {126, L"VKEY_F15"},
    {127, L"VKEY_F16"},
    {128, L"VKEY_F17"},
    {129, L"VKEY_F18"},
    {130, L"VKEY_F19"},
    {131, L"VKEY_F20"},
    {132, L"VKEY_F21"},
    {133, L"VKEY_F22"},
    {134, L"VKEY_F23"},
    {135, L"VKEY_F24"},
    {144, L"VKEY_NUMLOCK"},
    {145, L"VKEY_SCROLL"},
    {146, L"VKEY_OEM_NEC_EQUAL"},
    {146, L"VKEY_OEM_FJ_JISHO"},
    {147, L"VKEY_OEM_FJ_MASSHOU"},
    {148, L"VKEY_OEM_FJ_TOUROKU"},
    {149, L"VKEY_OEM_FJ_LOYA"},
    {150, L"VKEY_OEM_FJ_ROYA"},
    {160, L"VKEY_LSHIFT"},
    {161, L"VKEY_RSHIFT"},
    {162, L"VKEY_LCONTROL"},
    {163, L"VKEY_RCONTROL"},
    {164, L"VKEY_LMENU"},
    {165, L"VKEY_RMENU"},
    {166, L"VKEY_BROWSER_BACK"},
    {167, L"VKEY_BROWSER_FORWARD"},
    {168, L"VKEY_BROWSER_REFRESH"},
    {169, L"VKEY_BROWSER_STOP"},
    {170, L"VKEY_BROWSER_SEARCH"},
    {171, L"VKEY_BROWSER_FAVORITES"},
    {172, L"VKEY_BROWSER_HOME"},
    {173, L"VKEY_VOLUME_MUTE"},
    {174, L"VKEY_VOLUME_DOWN"},
    {175, L"VKEY_VOLUME_UP"},
    {176, L"VKEY_MEDIA_NEXT_TRACK"},
    {177, L"VKEY_MEDIA_PREV_TRACK"},
    {178, L"VKEY_MEDIA_STOP"},
    {179, L"VKEY_MEDIA_PLAY_PAUSE"},
    {180, L"VKEY_LAUNCH_MAIL"},
    {181, L"VKEY_LAUNCH_MEDIA_SELECT"},
    {182, L"VKEY_LAUNCH_APP1"},
    {183, L"VKEY_LAUNCH_APP2"},
};
// Fails the build when a row is added or dropped without this count being updated.
static_assert(std::size(kSkinNames) == 149, "149 skin names");

// Display names, one for each skin name but those of Back and Tab; where a code
// has several, the first is kept (the insertion never replaces).
const KeyName kDisplayNames[] = {
    {12, L"Clear"},
    {13, L"Return"},
    {16, L"Shift"},
    {17, L"Control"},
    {18, L"Menu"},
    {19, L"Pause"},
    {20, L"Capital"},
    {21, L"Kana"},
    {21, L"Hangeul"},
    {21, L"Hangul"},
    {23, L"Junja"},
    {24, L"Final"},
    {25, L"Hanja"},
    {25, L"Kanji"},
    {27, L"Escape"},
    {28, L"Convert"},
    {29, L"Non-convert"},
    {30, L"Accept"},
    {31, L"Mode Change"},
    {32, L"Space"},
    {33, L"Page Up"},
    {34, L"Page Down"},
    {35, L"End"},
    {36, L"Home"},
    {37, L"Left Arrow"},
    {38, L"Up Arrow"},
    {39, L"Right Arrow"},
    {40, L"Down Arrow"},
    {41, L"Select"},
    {42, L"Print"},
    {43, L"Execute"},
    {44, L"Snapshot"},
    {45, L"Insert"},
    {46, L"Del"},
    {47, L"Help"},
    {48, L"0"},
    {49, L"1"},
    {50, L"2"},
    {51, L"3"},
    {52, L"4"},
    {53, L"5"},
    {54, L"6"},
    {55, L"7"},
    {56, L"8"},
    {57, L"9"},
    {65, L"A"},
    {66, L"B"},
    {67, L"C"},
    {68, L"D"},
    {69, L"E"},
    {70, L"F"},
    {71, L"G"},
    {72, L"H"},
    {73, L"I"},
    {74, L"J"},
    {75, L"K"},
    {76, L"L"},
    {77, L"M"},
    {78, L"N"},
    {79, L"O"},
    {80, L"P"},
    {81, L"Q"},
    {82, L"R"},
    {83, L"S"},
    {84, L"T"},
    {85, L"U"},
    {86, L"V"},
    {87, L"W"},
    {88, L"X"},
    {89, L"Y"},
    {90, L"Z"},
    {91, L"Left Win"},
    {92, L"Right Win"},
    {93, L"Apps"},
    {95, L"Sleep"},
    {96, L"Numpad 0"},
    {97, L"Numpad 1"},
    {98, L"Numpad 2"},
    {99, L"Numpad 3"},
    {100, L"Numpad 4"},
    {101, L"Numpad 5"},
    {102, L"Numpad 6"},
    {103, L"Numpad 7"},
    {104, L"Numpad 8"},
    {105, L"Numpad 9"},
    {106, L"*"},
    {107, L"+"},
    {108, L"Separator"},
    {109, L"-"},
    {110, L"."},
    {111, L"/"},
    {112, L"F1"},
    {113, L"F2"},
    {114, L"F3"},
    {115, L"F4"},
    {116, L"F5"},
    {117, L"F6"},
    {118, L"F7"},
    {119, L"F8"},
    {120, L"F9"},
    {121, L"F10"},
    {122, L"F11"},
    {123, L"F12"},
    {124, L"F13"},
    {125, L"F14"},
    {126, L"F15"},
    {127, L"F16"},
    {128, L"F17"},
    {129, L"F18"},
    {130, L"F19"},
    {131, L"F20"},
    {132, L"F21"},
    {133, L"F22"},
    {134, L"F23"},
    {135, L"F24"},
    {144, L"Numlock"},
    {145, L"Scroll"},
    {146, L"NEC Equal"},
    {146, L"Jisho"},
    {147, L"Masshou"},
    {148, L"Touroku"},
    {149, L"Loya"},
    {150, L"Roya"},
    {160, L"Left Shift"},
    {161, L"Right Shift"},
    {162, L"Left Control"},
    {163, L"Right Control"},
    {164, L"Left Menu"},
    {165, L"Right Menu"},
    {166, L"Browser Back"},
    {167, L"Browser Forward"},
    {168, L"Browser Refresh"},
    {169, L"Browser Stop"},
    {170, L"Browser Search"},
    {171, L"Browser Favorites"},
    {172, L"Browser Home"},
    {173, L"Volume Mute"},
    {174, L"Volume Down"},
    {175, L"Volume Up"},
    {176, L"Media Next Track"},
    {177, L"Media Prev Track"},
    {178, L"Media Stop"},
    {179, L"Media Play Pause"},
    {180, L"Launch Mail"},
    {181, L"Launch Media Select"},
    {182, L"Launch App 1"},
    {183, L"Launch App 2"},
};
// The 147 rows cover 143 distinct codes, since codes 21, 25 and 146 carry more than one name.
static_assert(std::size(kDisplayNames) == 147, "147 display names");

// Made on first use, so that they outlive every static object that may still ask.
std::map<W, int32_t>& NameTable() {
    // Keyed by the exact name string, so look-ups are case-sensitive: "vkey_f5" finds nothing.
    static std::map<W, int32_t> table;
    return table;
}

std::map<int32_t, W>& DisplayTable() {
    static std::map<int32_t, W> table;
    return table;
}

// Fills both maps in one pass. VirtualKeyFromName calls it only while the name map is empty, and
// nothing in this file empties the maps, so they are filled once.
void BuildKeyNameTables() {
    for (const KeyName& entry : kSkinNames)
        NameTable().emplace(W(entry.m_Name), entry.m_VirtualKey);
    for (const KeyName& entry : kDisplayNames)
        DisplayTable().emplace(entry.m_VirtualKey, W(entry.m_Name));
}

// Maps only the four general modifier flags to the word's modifier bits; side flags are ignored
// here and go to GetSideModifiers. Example: 0x3 (Ctrl with left Ctrl) gives kKeyCtrl, 0x01000000.
int32_t ModifierBits(int32_t modifiers) {
    int32_t bits = 0;
    if (modifiers & kModifierShift)
        bits |= kKeyShift;
    if (modifiers & kModifierCtrl)
        bits |= kKeyCtrl;
    if (modifiers & kModifierAlt)
        bits |= kKeyAlt;
    if (modifiers & kModifierCmd)
        bits |= kKeyCmd;
    return bits;
}

bool Has(int32_t flags, int32_t bits) {
    return (flags & bits) == bits;
}

}  // namespace

// Masks the key to 8 bits before shifting it into bits 16 to 23, so 0x174 becomes 0x74; a release
// leaves kKeyPressed clear. Example: F5 (116, 0x74) pressed with Ctrl gives 0x20000000 |
// 0x00740000 | 0x01000000 = 0x21740000.
KeyCode KeyCode::FromVirtualKey(int32_t virtualKey, bool pressed, uint8_t previousState, int32_t modifiers) {
    KeyCode key;
    key.m_Code = ((virtualKey & 0xFF) << kKeyVirtualKeyShift) | (pressed ? kKeyPressed : 0) | ModifierBits(modifiers);
    key.m_SideModifiers = GetSideModifiers(modifiers);
    key.m_PreviousState = previousState;
    return key;
}

// Keeps the low 16 bits of the character and sets neither kKeyPressed nor a virtual key, so a
// character word has bits 16 to 23 clear; previous state is always 0.
KeyCode KeyCode::FromCharacter(wchar_t character, int32_t modifiers) {
    KeyCode key;
    key.m_Code = (static_cast<int32_t>(character) & kKeyCharacterMask) | ModifierBits(modifiers);
    key.m_SideModifiers = GetSideModifiers(modifiers);
    key.m_PreviousState = 0;
    return key;
}

// Each side bit needs both the general flag and the matching side flag: 0x3 gives kSideLeftCtrl
// (0x4), while 0x2 alone gives 0. The side field lists Shift before Ctrl, unlike the modifier
// flags.
int32_t KeyCode::GetSideModifiers(int32_t modifiers) {
    int32_t side = 0;
    if (Has(modifiers, kModifierShift | kModifierLeftShift))
        side |= kSideLeftShift;
    if (Has(modifiers, kModifierShift | kModifierRightShift))
        side |= kSideRightShift;
    if (Has(modifiers, kModifierCtrl | kModifierLeftCtrl))
        side |= kSideLeftCtrl;
    if (Has(modifiers, kModifierCtrl | kModifierRightCtrl))
        side |= kSideRightCtrl;
    if (Has(modifiers, kModifierAlt | kModifierLeftAlt))
        side |= kSideLeftAlt;
    if (Has(modifiers, kModifierAlt | kModifierRightAlt))
        side |= kSideRightAlt;
    if (Has(modifiers, kModifierCmd | kModifierLeftCmd))
        side |= kSideLeftCmd;
    if (Has(modifiers, kModifierCmd | kModifierRightCmd))
        side |= kSideRightCmd;
    return side;
}

// Down needs a nonzero virtual key field, a clear sign bit and kKeyPressed. The sign test rejects
// kKeyNone and any word with bit 31 set, such as 0xA0740000; a character with the pressed bit,
// 0x20000041, fails the first test.
bool KeyCode::IsVirtualKeyDown(int32_t code) {
    return (code & kKeyVirtualKeyMask) != 0 && code >= 0 && (code & kKeyPressed) != 0;
}

// The look-up is exact, so KeyCodeFromText passes its uppercased text; unknown names, empty names
// and trailing spaces all give 0.
int32_t VirtualKeyFromName(const W& name) {
    if (NameTable().empty())
        BuildKeyNameTables();
    auto found = NameTable().find(name);
    return found == NameTable().end() ? 0 : found->second;
}

// A code with no row, such as 8, 9 or -1, gives an empty string.
W VirtualKeyDisplayName(int32_t virtualKey) {
    auto found = DisplayTable().find(virtualKey);
    return found == DisplayTable().end() ? W() : found->second;
}

// Writes the prefixes in the fixed order Ctrl, Alt, Shift, Cmd, whatever order a text had. A
// negative word such as kKeyNone stops after the prefixes, so 0x81000000 gives "Ctrl+". Otherwise
// a nonzero virtual key field wins over the character bits: 0x00A20000 gives "Left Control", and a
// key without a display name adds nothing.
W KeyCodeToText(int32_t code) {
    W text;
    if (code & kKeyCtrl)
        text.Append(W(L"Ctrl+"));
    if (code & kKeyAlt)
        text.Append(W(L"Alt+"));
    if (code & kKeyShift)
        text.Append(W(L"Shift+"));
    if (code & kKeyCmd)
        text.Append(W(L"Cmd+"));
    if (code < 0)
        return text;
    const int32_t virtualKey = (code & kKeyVirtualKeyMask) >> kKeyVirtualKeyShift;
    if (virtualKey != 0) {
        text.Append(VirtualKeyDisplayName(virtualKey));
        return text;
    }
    // A control character is named by the letter that makes it with Ctrl.
    const int32_t character = code & kKeyCharacterMask;
    // Example: character 1 becomes "Ctrl+" plus 1 + 64 = 65, "A"; 26 gives "Z".
    if (character >= 1 && character <= 26) {
        text.Append(W(L"Ctrl+"));
        text.AppendChar(static_cast<wchar_t>(character + 64));
    } else if (character >= 33 && character <= 126) {
        // Printable ASCII other than the space; 0, 32, 127 and 200 fall through and add nothing.
        text.AppendChar(static_cast<wchar_t>(character));
    }
    return text;
}

// Starts from kKeyPressed with no key, which is what empty text, an unclosed "[" and an unknown
// VKEY_ name return (0x20000000). Ctrl, Alt and Shift are each found as substrings of the
// uppercased copy; Cmd is never read from text.
KeyCode KeyCodeFromText(const W& text) {
    KeyCode key;
    key.m_Code = kKeyPressed;

    // The keywords are found anywhere in the text, in any case.
    const uint32_t length = text.GetLength();
    W upper;
    wchar_t* chars = upper.Lock(length + 1);
    for (uint32_t i = 0; i < length; ++i)
        chars[i] = static_cast<wchar_t>(std::towupper(text.GetData()[i]));
    chars[length] = 0;
    upper.Unlock();
    const bool ctrl = upper.Find(W(L"CTRL")) >= 0;
    const bool alt = upper.Find(W(L"ALT")) >= 0;
    const bool shift = upper.Find(W(L"SHIFT")) >= 0;

    // Example: "ctrl+shift+vkey_f5" is uppercased, "VKEY_F5" maps to 116 (0x74), and the word
    // becomes 0x00740000 | 0x20000000 | 0x01000000 | 0x02000000 = 0x23740000.
    const int32_t name = upper.Find(W(L"VKEY_"));
    if (name >= 0) {
        // The name runs to the end of the text.
        const int32_t virtualKey = VirtualKeyFromName(upper.MidFrom(name)) & 0xFF;
        key.m_Code = (virtualKey << kKeyVirtualKeyShift) | kKeyPressed | (ctrl ? kKeyCtrl : 0) |
                     (shift ? kKeyShift : 0) | (alt ? kKeyAlt : 0);
        return key;
    }

    // Characters come as they arrive: Ctrl and Shift are part of the character.
    const int32_t modifiers = alt ? kModifierAlt : 0;
    // The first "[" and the first "]" are used. When the "]" comes before the "[", the number runs
    // from after the "[" to the end: "x]y[65" reads "65".
    const int32_t open = upper.Find(W(L"["));
    if (open >= 0) {
        const int32_t close = upper.Find(W(L"]"));
        if (close < 0)
            return key;
        const W number = close > open ? upper.Mid(open + 1, close - open - 1) : upper.MidFrom(open + 1);
        // The mask keeps the low 16 bits of the number: [65601] is 0x10041 and becomes 0x41, "A".
        return KeyCode::FromCharacter(static_cast<wchar_t>(number.ToInt() & kKeyCharacterMask), modifiers);
    }
    if (length == 0)
        return key;
    // Without brackets the last character of the original text is taken, so its case stays:
    // "Alt+x" gives 0x78 with kKeyAlt, and "CTRL+A" gives only 0x41.
    return KeyCode::FromCharacter(text.GetData()[length - 1], modifiers);
}

}  // namespace TS
