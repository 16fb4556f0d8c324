/*
 * Checks the key code functions through tables of cases: texts parsed into words and turned back
 * into accelerator texts, words no text yields, modifier flags mapped to code and side bits, which
 * words count as a key down, the empty default in arrays, and the name maps with their lazy
 * filling. The last test runs in a child process because the maps are process-wide and another
 * test may already have filled them.
 */
#include "Application/KeyCode.h"

#include <gtest/gtest.h>

#include <string>

#include "Application/TestProcess.h"
#include "Utilities/Storage/Array.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Copies a string into std::wstring so EXPECT_EQ can compare and print it.
std::wstring Text(const W& s) {
    return std::wstring(s.GetData(), s.GetLength());
}

// Parsing never sets side modifiers or previous state, so every case expects 0 for both. The first
// case's VKEY_ look-up fills the display map before its own accelerator text is checked.
TEST(KeyCodeText, KeyTextsParseToCodesAndBackToAcceleratorTexts) {
    struct Case {
        const wchar_t* m_Text;
        uint32_t m_Code;
        const wchar_t* m_Accelerator;
    } cases[] = {
        {L"ctrl+shift+vkey_f5", 0x23740000, L"Ctrl+Shift+F5"},
        {L"CTRL+VKEY_F5", 0x21740000, L"Ctrl+F5"},
        // The name runs to the end of the text, so the key is lost and Ctrl stays.
        {L"VKEY_F5+CTRL", 0x21000000, L"Ctrl+"},
        {L"VKEY_NOSUCHKEY", 0x20000000, L""},
        {L"shift+alt+ctrl+vkey_pageup", 0x27210000, L"Ctrl+Alt+Shift+Page Up"},
        {L"VKEY_BACK", 0x20080000, L""},
        {L"Ctrl+VKEY_TAB", 0x21090000, L"Ctrl+"},
        {L"VKEY_HANGUL", 0x20150000, L"Kana"},
        {L"VKEY_OEM_FJ_JISHO", 0x20920000, L"NEC Equal"},
        // Characters come as they arrive: Ctrl and Shift are not carried, Alt is.
        {L"[1]", 0x00000001, L"Ctrl+A"},
        {L"ALT+[97]", 0x04000061, L"Alt+a"},
        {L"ctrl+shift+[26]", 0x0000001A, L"Ctrl+Z"},
        {L"[12", 0x20000000, L""},
        {L"ALT+[", 0x20000000, L""},
        {L"x]y[65", 0x00000041, L"A"},   // a "]" before the "[": the number runs from the "["
        {L"[65601]", 0x00000041, L"A"},  // the low 16 bits
        {L"[200]", 0x000000C8, L""},
        {L"[32]", 0x00000020, L""},
        {L"CTRL+A", 0x00000041, L"A"},
        {L"Alt+x", 0x04000078, L"Alt+x"},
        {L"shift+~", 0x0000007E, L"~"},
        {L"", 0x20000000, L""},
    };
    for (const Case& c : cases) {
        const KeyCode key = KeyCodeFromText(W(c.m_Text));
        EXPECT_EQ(static_cast<uint32_t>(key.m_Code), c.m_Code) << c.m_Text;
        EXPECT_EQ(key.m_SideModifiers, 0) << c.m_Text;
        EXPECT_EQ(key.m_PreviousState, 0) << c.m_Text;
        EXPECT_EQ(Text(KeyCodeToText(key.m_Code)), c.m_Accelerator) << c.m_Text;
    }
}

// Words made by hand: 0x0F000000 has all four modifier bits and character 0, which adds no name,
// and 0x0000007F lies outside the printable range.
TEST(KeyCodeText, AcceleratorTextsOfCodesThatNoTextGives) {
    VirtualKeyFromName(W(L"VKEY_F1"));  // the tables are filled by the first name look-up
    struct Case {
        uint32_t m_Code;
        const wchar_t* m_Text;
    } cases[] = {
        {0x80000000, L""},
        {0x81000000, L"Ctrl+"},                // no key, only its modifiers
        {0x0F000000, L"Ctrl+Alt+Shift+Cmd+"},  // the character 0
        {0x08000041, L"Cmd+A"},
        {0x00000041, L"A"},
        {0x0000007F, L""},
        {0x01000001, L"Ctrl+Ctrl+A"},
        {0x00FF0000, L""},  // a virtual key without a display name
        {0x00A20000, L"Left Control"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(KeyCodeToText(static_cast<int32_t>(c.m_Code))), c.m_Text) << std::hex << c.m_Code;
}

// Each flag set is checked as side bits alone, on a pressed and a released virtual key, and on a
// character, which all take the same modifier bits.
TEST(KeyCode, ModifierFlagsBecomeCodeBitsAndSideBits) {
    struct Case {
        int32_t m_Flags;
        uint32_t m_CodeBits;
        int32_t m_Side;
    } cases[] = {
        {0x0, 0x0, 0x0},
        {0x1, 0x01000000, 0x0},  // Ctrl alone, no side known
        {0x3, 0x01000000, 0x04},
        {0x5, 0x01000000, 0x08},
        {0x18, 0x02000000, 0x01},
        {0x28, 0x02000000, 0x02},
        {0xC0, 0x04000000, 0x10},
        {0x140, 0x04000000, 0x20},
        {0x600, 0x08000000, 0x40},
        {0xA00, 0x08000000, 0x80},
        {0x2 | 0x10 | 0x80 | 0x400, 0x0, 0x0},  // side bits without their general bits count for nothing
        {0xFFF, 0x0F000000, 0xFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyCode::GetSideModifiers(c.m_Flags), c.m_Side) << std::hex << c.m_Flags;

        // 0x174 checks that only the low 8 bits of the key reach the word; previous state 1 is
        // stored unchanged.
        const KeyCode pressed = KeyCode::FromVirtualKey(0x174, true, 1, c.m_Flags);
        EXPECT_EQ(static_cast<uint32_t>(pressed.m_Code), 0x20740000u | c.m_CodeBits) << std::hex << c.m_Flags;
        EXPECT_EQ(pressed.m_SideModifiers, c.m_Side);
        EXPECT_EQ(pressed.m_PreviousState, 1);

        const KeyCode released = KeyCode::FromVirtualKey(0x74, false, 1, c.m_Flags);
        EXPECT_EQ(static_cast<uint32_t>(released.m_Code), 0x00740000u | c.m_CodeBits);

        // A character above 0xFF keeps all its 16 bits, and a character key gets previous state 0
        // whatever the flags.
        const KeyCode character = KeyCode::FromCharacter(L'\x20AC', c.m_Flags);
        EXPECT_EQ(static_cast<uint32_t>(character.m_Code), 0x20ACu | c.m_CodeBits);
        EXPECT_EQ(character.m_SideModifiers, c.m_Side);
        EXPECT_EQ(character.m_PreviousState, 0);
    }
}

// 0x2F740000 has every modifier bit set and is still down; the sign bit alone turns 0xA0740000
// into no key.
TEST(KeyCode, OnlyPressedVirtualKeysAreDown) {
    struct Case {
        uint32_t m_Code;
        bool m_Down;
    } cases[] = {
        {0x20740000, true},  {0x2F740000, true},  {0x00740000, false},  // a release
        {0x20000041, false},                                            // a character, even with the pressed bit
        {0x00000041, false}, {0x80000000, false}, {0xA0740000, false},  // no key
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCode::IsVirtualKeyDown(static_cast<int32_t>(c.m_Code)), c.m_Down) << std::hex << c.m_Code;
}

// SetCount and InsertDefault both make default records holding kKeyNone; the parsed "[1]" is
// pushed from index 1 to 2 by the insert at 0 and keeps code 1 with no pressed bit.
TEST(KeyCode, ArraysHoldTheEmptyKeyByDefault) {
    Array<KeyCode> keys;
    keys.SetCount(1);
    keys.Append(KeyCodeFromText(W(L"[1]")));
    keys.InsertDefault(0, 1);
    ASSERT_EQ(keys.GetCount(), 3u);
    EXPECT_EQ(static_cast<uint32_t>(keys.GetAt(0)->m_Code), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(keys.GetAt(1)->m_Code), 0x80000000u);
    EXPECT_EQ(keys.GetAt(2)->m_Code, 1);
    EXPECT_EQ(Text(KeyCodeToText(keys.GetAt(0)->m_Code)), L"");
}

// Names must match exactly; the display half relies on the look-ups above having filled the
// display map.
TEST(KeyNames, NamesAreExactAndTheFirstDisplayNameOfACodeStays) {
    struct Case {
        const wchar_t* m_Name;
        int32_t m_Key;
    } names[] = {
        {L"VKEY_PAGEUP", 33}, {L"VKEY_PAGEDN", 34},   {L"VKEY_PRIOR", 0}, {L"VKEY_KANJI", 25},
        {L"VKEY_Z", 90},      {L"VKEY_NUMPAD9", 105}, {L"VKEY_F24", 135}, {L"VKEY_LAUNCH_APP2", 183},
        {L"vkey_f5", 0},      {L"VKEY_F5 ", 0},       {L"VKEY_", 0},      {L"", 0},
    };
    for (const Case& c : names)
        EXPECT_EQ(VirtualKeyFromName(W(c.m_Name)), c.m_Key) << c.m_Name;

    EXPECT_EQ(Text(VirtualKeyDisplayName(21)), L"Kana");
    EXPECT_EQ(Text(VirtualKeyDisplayName(25)), L"Hanja");
    EXPECT_EQ(Text(VirtualKeyDisplayName(146)), L"NEC Equal");
    // Back and Tab have skin names but no display rows.
    EXPECT_EQ(Text(VirtualKeyDisplayName(8)), L"");
    EXPECT_EQ(Text(VirtualKeyDisplayName(9)), L"");
    EXPECT_EQ(Text(VirtualKeyDisplayName(-1)), L"");
    // 147 display names over 143 codes: three more for 21, one more each for 25 and 146.
    int named = 0;
    // Covers every value the 8-bit virtual key field can hold.
    for (int32_t key = 0; key < 256; ++key)
        named += VirtualKeyDisplayName(key).IsEmpty() ? 0 : 1;
    EXPECT_EQ(named, 143);
}

// The tables are process-wide, so this runs in a process of its own.
TEST(KeyNames, DisplayNamesWaitForTheFirstNameLookUp) {
    // The parent run only checks that the child reports 0; the checks below run in the child,
    // where no look-up has filled the maps yet.
    if (!IsTestChild()) {
        EXPECT_EQ(RunTestInChild(), 0u);
        return;
    }
    EXPECT_EQ(Text(VirtualKeyDisplayName(116)), L"");
    // Neither KeyCodeToText nor a bracketed character text fills the maps, so F5 stays unnamed and
    // only the prefix shows.
    EXPECT_EQ(Text(KeyCodeToText(0x21740000)), L"Ctrl+");
    EXPECT_EQ(KeyCodeFromText(W(L"[5]")).m_Code, 5);  // characters need no table
    EXPECT_EQ(Text(VirtualKeyDisplayName(116)), L"");
    // The first name look-up fills both maps, after which the same display query gives "F5".
    EXPECT_EQ(VirtualKeyFromName(W(L"VKEY_F5")), 116);
    EXPECT_EQ(Text(VirtualKeyDisplayName(116)), L"F5");
}

}  // namespace
}  // namespace TS
