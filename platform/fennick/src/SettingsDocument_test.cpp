/*
 * Tests round trips through the text form, the lines Parse refuses, integer reading, nodes and
 * arrays. Reparsed serialises a document and parses it back, so checks on its result cover
 * Serialise and Parse together.
 */
#include "SettingsDocument.h"

#include <gtest/gtest.h>

namespace fennick {
namespace {

SettingsDocument Reparsed(const SettingsDocument& document) {
    SettingsDocument parsed;
    int badLine = 0;
    // If the text is refused, the bad line number is printed with the failure.
    EXPECT_TRUE(SettingsDocument::Parse(document.Serialise("Selkie settings, version 1_0_0"), parsed, badLine))
        << badLine;
    return parsed;
}

TEST(SettingsDocument, EveryTextSurvivesTheFileForm) {
    // Each text goes into a key as well as into a value and items, so together they reach every
    // escape: backslashes, line breaks, controls, the key markers '=', '[]', '#' and ';', and
    // multi-byte UTF-8.
    const char* texts[] = {
        "",
        "plain",
        " spaced ",
        "a=b=c",
        "[]",
        "x[]",
        "#not a comment",
        ";nor this",
        "back\\slash\\",
        "two\nlines\r\n",
        "tab\tand\x7F\x01",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
    };
    SettingsDocument document;
    int index = 0;
    for (const char* text : texts) {
        // The "k" and index prefix keeps keys unique and non-empty, even for the empty text.
        std::string key = std::string("k") + std::to_string(index++) + text;
        document.SetValue(key, text);
        // Each key is also the parent node of an array, so it holds a value and has children at
        // once. Items 0 and 1 are appended in turn.
        document.SetArrayItem(key + "/list", 0, text);
        document.SetArrayItem(key + "/list", 1, text);
    }
    // Only a bare "empty[]" line can carry this array through the text form.
    document.SetArrayCount("empty", 0);

    SettingsDocument parsed = Reparsed(document);
    index = 0;
    for (const char* text : texts) {
        std::string key = std::string("k") + std::to_string(index++) + text;
        std::string value, item;
        int32_t count = -1;
        EXPECT_EQ(parsed.GetValue(key, value), Ok) << key;
        EXPECT_EQ(value, text);
        EXPECT_EQ(parsed.GetArrayCount(key + "/list", count), Ok);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(parsed.GetArrayItem(key + "/list", 1, item), Ok);
        EXPECT_EQ(item, text);
    }
    int32_t count = -1;
    EXPECT_EQ(parsed.GetArrayCount("empty", count), Ok);
    EXPECT_EQ(count, 0);
}

TEST(SettingsDocument, ParseSkipsCommentsAndRefusesWhatItCannotRead) {
    // The one accepted case has a byte-order mark, a header, a blank line, a ';' comment, a
    // repeated value whose later "2" wins, and a bare "L[]" between items that adds none, so item
    // 1 is "y".
    struct Case {
        const char* text;
        int badLine;  // 0: parses
    } cases[] = {
        {"\xEF\xBB\xBF# header\r\n\r\n; note\r\nA=1\r\nA=2\r\nL[]=x\r\nL[]\r\nL[]=y", 0},
        {"A=1\nnothing", 2},
        {"=1", 1},
        {"[]=1", 1},
        {"A=\\q", 1},
        {"A=\\x4", 1},
        {"A=\\x00", 1},
        {"A=end\\", 1},
        {"A=1\nA[]=2", 2},
        {"L[]=1\nL=2", 2},
    };
    for (const Case& c : cases) {
        SettingsDocument document;
        // Set beforehand so that each refused case can check it is still there.
        document.SetValue("before", "kept");
        int badLine = 0;
        bool parsed = SettingsDocument::Parse(c.text, document, badLine);
        EXPECT_EQ(parsed, c.badLine == 0) << c.text;
        std::string value;
        if (!parsed) {
            EXPECT_EQ(badLine, c.badLine) << c.text;
            EXPECT_EQ(document.GetValue("before", value), Ok) << "a refused text changes nothing";
            continue;
        }
        EXPECT_EQ(document.GetValue("A", value), Ok);
        EXPECT_EQ(value, "2");
        std::string item;
        EXPECT_EQ(document.GetArrayItem("L", 1, item), Ok);
        EXPECT_EQ(item, "y");
    }
}

TEST(SettingsDocument, ParseRefusesNulBytesWhereverTheyStand) {
    // The strings are built with explicit lengths because a C string would end at its first NUL.
    // In the UTF-16 case the literal is split after "\xFE" so the 'A' is not read as another hex
    // digit. The second case shows that a NUL in a comment line is refused too.
    const struct {
        std::string text;
        int badLine;
    } cases[] = {
        {std::string("A=1\nB=x\0y", 9), 2},
        {std::string("# note\0\nA=1", 11), 1},
        {std::string("\xFF\xFE" "A\0=\0" "1\0", 8), 1},  // UTF-16
    };
    for (const auto& c : cases) {
        SettingsDocument document;
        int badLine = 0;
        EXPECT_FALSE(SettingsDocument::Parse(c.text, document, badLine)) << c.badLine;
        EXPECT_EQ(badLine, c.badLine);
    }
}

TEST(SettingsDocument, ManyKeysAreEachFoundInTheirOrderAndInCopies) {
    SettingsDocument document;
    // 20,000 keys in ten groups; stepping by 997 samples keys from across the whole range.
    const int kKeys = 20000;
    for (int i = 0; i < kKeys; ++i)
        document.SetValue("Group" + std::to_string(i % 10) + "/Key" + std::to_string(i), std::to_string(i));
    SettingsDocument parsed = Reparsed(document);
    // The copy gets its own entries and index, so its lookups must work alone and its change to
    // Group3/Key3 must not reach parsed.
    SettingsDocument copy = parsed;
    for (int i = 0; i < kKeys; i += 997) {
        const std::string key = "Group" + std::to_string(i % 10) + "/Key" + std::to_string(i);
        int32_t value = -1;
        EXPECT_EQ(copy.GetInt(key, value), Ok) << key;
        EXPECT_EQ(value, i);
    }
    copy.SetValue("Group3/Key3", "changed");
    std::string value;
    EXPECT_EQ(parsed.GetValue("Group3/Key3", value), Ok);
    EXPECT_EQ(value, "3") << "a copy has its own entries";
    int32_t count = -1;
    EXPECT_EQ(parsed.GetChildCount("", count), Ok);
    EXPECT_EQ(count, 10);
    // Group7 holds the 2,000 keys whose number ends in 7, in the order Key7, Key17, Key27 and so
    // on.
    EXPECT_EQ(parsed.GetChildCount("Group7", count), Ok);
    EXPECT_EQ(count, kKeys / 10);
    std::string name;
    EXPECT_EQ(parsed.GetChildName("Group7", 1, name), Ok);
    EXPECT_EQ(name, "Key17") << "children keep the order the keys were written";
}

TEST(SettingsDocument, IntegersAreWholeDecimal32BitTexts) {
    // The cases cover both 32-bit limits, one past the top, a run too long for long long, bytes
    // around the digits, hex, a bare sign and empty text. Failing cases expect value to stay at
    // -1, so a refused text leaves the output untouched.
    struct Case {
        const char* text;
        Result result;
        int32_t value;
    } cases[] = {
        {"42", Ok, 42},
        {"+7", Ok, 7},
        {"-2147483648", Ok, INT32_MIN},
        {"2147483647", Ok, INT32_MAX},
        {"2147483648", ErrorNotANumber, -1},
        {"99999999999999999999", ErrorNotANumber, -1},
        {" 1", ErrorNotANumber, -1},
        {"1x", ErrorNotANumber, -1},
        {"0x10", ErrorNotANumber, -1},
        {"-", ErrorNotANumber, -1},
        {"", ErrorNotANumber, -1},
    };
    for (const Case& c : cases) {
        SettingsDocument document;
        document.SetValue("K", c.text);
        int32_t value = -1;
        EXPECT_EQ(document.GetInt("K", value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int32_t untouched = 5;
    EXPECT_EQ(SettingsDocument().GetInt("missing", untouched), ErrorNotFound);
    EXPECT_EQ(untouched, 5);
}

TEST(SettingsDocument, NodesAreThePathsOfTheKeys) {
    SettingsDocument document;
    document.SetValue("Display/RendererType", "1");
    document.SetValue("Skins/Current", "0");
    document.SetValue("Display/Size/Width", "324");
    document.SetArrayCount("Recent", 2);
    // Height is written after Recent, yet the root lists Display before Recent, because children
    // follow the first key that names them.
    document.SetValue("Display/Size/Height", "200");

    // A leaf value and an empty array count as nodes with no children.
    struct Case {
        const char* node;
        std::vector<std::string> children;
    } cases[] = {
        {"", {"Display", "Skins", "Recent"}},
        {"Display", {"RendererType", "Size"}},
        {"Display/Size", {"Width", "Height"}},
        {"Display/RendererType", {}},
        {"Recent", {}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(document.NodeExists(c.node)) << c.node;
        int32_t count = -1;
        ASSERT_EQ(document.GetChildCount(c.node, count), Ok) << c.node;
        ASSERT_EQ(count, static_cast<int32_t>(c.children.size())) << c.node;
        for (int32_t i = 0; i < count; ++i) {
            std::string name;
            EXPECT_EQ(document.GetChildName(c.node, i, name), Ok);
            EXPECT_EQ(name, c.children[static_cast<size_t>(i)]) << c.node;
        }
        std::string name = "kept";
        EXPECT_EQ(document.GetChildName(c.node, count, name), ErrorIndex);
        EXPECT_EQ(document.GetChildName(c.node, -1, name), ErrorIndex);
        EXPECT_EQ(name, "kept");
    }
    // "Disp" is a prefix that does not end at a '/', and a trailing or leading '/' matches no
    // key's path.
    for (const char* missing : {"Disp", "Display/", "Display/Size/Depth", "/Display"}) {
        EXPECT_FALSE(document.NodeExists(missing)) << missing;
        int32_t count = -1;
        EXPECT_EQ(document.GetChildCount(missing, count), ErrorNotFound) << missing;
        EXPECT_EQ(count, -1);
    }
}

TEST(SettingsDocument, ArraysGrowShrinkAndTradePlacesWithValues) {
    SettingsDocument document;
    std::string item;
    int32_t count = -1;
    // With no key yet, only index 0 may append.
    EXPECT_EQ(document.SetArrayItem("L", 1, "x"), ErrorIndex);
    EXPECT_EQ(document.GetArrayCount("L", count), ErrorNotFound) << "a refused append creates nothing";
    EXPECT_EQ(document.SetArrayItem("L", 0, "a"), Ok);
    EXPECT_EQ(document.SetArrayItem("L", 1, "b"), Ok);
    EXPECT_EQ(document.SetArrayItem("L", 0, "A"), Ok);
    // Growing ["A", "b"] to four items pads it with empty ones; removing item 0 then leaves ["b",
    // "", ""], which is three items.
    EXPECT_EQ(document.SetArrayCount("L", 4), Ok);
    EXPECT_EQ(document.GetArrayItem("L", 3, item), Ok);
    EXPECT_EQ(item, "");
    EXPECT_EQ(document.RemoveArrayItem("L", 0), Ok);
    EXPECT_EQ(document.GetArrayItem("L", 0, item), Ok);
    EXPECT_EQ(item, "b");
    EXPECT_EQ(document.RemoveArrayItem("L", 3), ErrorIndex);
    EXPECT_EQ(document.GetArrayItem("L", 3, item), ErrorIndex);
    // A negative count is refused and leaves the three items in place.
    EXPECT_EQ(document.SetArrayCount("L", -1), ErrorArgument);
    EXPECT_EQ(document.GetArrayCount("L", count), Ok);
    EXPECT_EQ(count, 3);

    std::string value;
    // Setting a value drops the array, and the SetArrayCount below turns the key back into an
    // array without the value.
    document.SetValue("L", "now a value");
    EXPECT_EQ(document.GetArrayCount("L", count), ErrorNotFound);
    EXPECT_EQ(document.GetValue("L", value), Ok);
    EXPECT_EQ(document.SetArrayCount("L", 1), Ok);
    EXPECT_EQ(document.GetValue("L", value), ErrorNotFound);
    EXPECT_EQ(document.RemoveArrayItem("V", 0), ErrorNotFound);
}

}  // namespace
}  // namespace fennick
