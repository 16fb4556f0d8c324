/*
 * Tests the catalogue against font files written into a test folder. The pure FontNames helpers
 * are checked first. The fixture tests then write files with the test::fontbytes builders, rebuild
 * with BuildCatalogue, and inspect the result through GetCount, GetEntry, GetFileID and
 * GetFilePath. The fallback tests choose the default face through m_Services.m_DefaultFace. The
 * last test reads two real DejaVu files.
 */
#include "Renderer/FontRenderer/FontFileInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectBase/TestSupport.h"
#include "Renderer/Font.h"
#include "Renderer/FontRenderer/FontTestSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using test::FontsFolder;
using namespace test::fontbytes;

// ------------------------------------------------------------------------ fixture

class FontCatalogue : public ::testing::Test {
protected:
    FontCatalogue() : m_Folder(L"selkie_catalogue_") {}

    // Searches the catalogue linearly for an exact family name and returns null when no entry has
    // it.
    RCPtr<LFontFileInfo> Entry(const wchar_t* family) const {
        for (uint32_t i = 0; i < LFontFileInfo::GetCount(); ++i)
            if (LFontFileInfo::GetEntry(i)->GetFamily() == W(family))
                return LFontFileInfo::GetEntry(i);
        return RCPtr<LFontFileInfo>();
    }
    // Every test font has size 10, and GetFont returns the shared object for a repeated
    // description. That sharing is why GetFileID's map answers a repeated request.
    static RCPtr<LFont> Font(const wchar_t* face, int style) { return LFont::GetFont(W(face), 10, style); }

    FontsFolder m_Folder;
    test::Services m_Services;
};

TEST(FontNames, PureArithmetic) {
    // US English (0x0409) is accepted only on platform 3, so (1, 0x0409, 1) fails. Name id 4 and
    // platform 0 are never wanted.
    EXPECT_TRUE(FontNames::IsWantedRecord(1, 0, 1));
    EXPECT_TRUE(FontNames::IsWantedRecord(3, 0x0409, 2));
    EXPECT_FALSE(FontNames::IsWantedRecord(3, 0x0407, 1));
    EXPECT_FALSE(FontNames::IsWantedRecord(1, 0x0409, 1));
    EXPECT_FALSE(FontNames::IsWantedRecord(3, 0x0409, 4));
    EXPECT_FALSE(FontNames::IsWantedRecord(0, 0, 1));

    // The bytes are "Ab" as big-endian units, then a zero unit, then "Cd": 8 bytes in all.
    const std::string wide = Be16(L"Ab") + std::string("\0\0Cd", 4);
    EXPECT_EQ(FontNames::Decode(3, reinterpret_cast<const uint8_t*>(wide.data()), 8), W(L"Ab"))
        << "a zero unit ends the text";
    EXPECT_EQ(FontNames::Decode(3, reinterpret_cast<const uint8_t*>(wide.data()), 3), W(L"A"))
        << "an odd length drops the half unit";
    // Platform 1 text decodes as UTF-8: the 5 bytes give the 4 characters of the expected string.
    const std::string utf8 = "Caf\xC3\xA9";
    EXPECT_EQ(FontNames::Decode(1, reinterpret_cast<const uint8_t*>(utf8.data()), 5), W(L"Caf\u00E9"));

    const struct {
        const wchar_t* m_Style;
        int m_Slot;
    } slots[] = {{L"bold", 1},         {L"italic", 2},  {L"bold italic", 3}, {L"regular", 0},
                 {L"bold oblique", 0}, {L"oblique", 0}, {L"book", 0}};
    // Only the three exact lower-case names map to a slot; the oblique and other names fall to
    // regular.
    for (const auto& c : slots)
        EXPECT_EQ(FontNames::StyleSlot(W(c.m_Style)), c.m_Slot) << W(c.m_Style).ToUtf8().GetData();

    // This is the same table as SlotOrder's, checked entry by entry.
    const int expected[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}, {3, 1, 2, 0}};
    for (int style = 0; style < 4; ++style)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(FontNames::SlotOrder(style)[i], expected[style][i]);
}

TEST_F(FontCatalogue, FilesStylesOfOneFamilyAndFallsBackToNeighbours) {
    // Two files share one family and a third has another, so the count is two. FindFamily finds
    // the existing entry before a new one is made.
    const W regular = m_Folder.Write(L"a.ttf", MakeFont(Family(L"Selkie Sans", L"Regular")));
    const W bold = m_Folder.Write(L"b.ttf", MakeFont(Family(L"Selkie Sans", L"Bold")));
    m_Folder.Write(L"c.ttf", MakeFont(Family(L"Other", L"BOLD ITALIC")));
    ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCount(), 2u);
    const RCPtr<LFontFileInfo> sans = Entry(L"Selkie Sans");
    ASSERT_TRUE(sans);
    EXPECT_EQ(sans->GetPath(0), regular);
    EXPECT_EQ(sans->GetPath(1), bold);
    // Italic has no file of its own until GetFileID fills the slot.
    EXPECT_TRUE(sans->GetPath(2).IsEmpty());
    EXPECT_FALSE(Entry(L"Other")->GetPath(3).IsEmpty()) << "subfamilies compare in lower case";

    const int index = sans->GetIndex();
    // Bold has its own file, so the id is index * 4 + 1 with nothing copied.
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"Selkie Sans", 1)), index * 4 + 1);
    EXPECT_EQ(LFontFileInfo::GetFilePath(index * 4 + 1), bold);
    // Italic has no file: regular is the first filled slot in its order, and is
    // copied into the italic slot. Bold italic then finds bold first.
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"Selkie Sans", 2)), index * 4 + 2);
    EXPECT_EQ(LFontFileInfo::GetFilePath(index * 4 + 2), regular);
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"Selkie Sans", 3)), index * 4 + 3);
    EXPECT_EQ(LFontFileInfo::GetFilePath(index * 4 + 3), bold);
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"Selkie Sans", 1)), index * 4 + 1) << "the map answers the second time";

    // With two entries, 8 already names entry 2. -1 and 1000 are out of range too.
    for (int id : {-1, 8, 1000})
        EXPECT_TRUE(LFontFileInfo::GetFilePath(id).IsEmpty()) << id;
}

TEST_F(FontCatalogue, ACollectionFilesEachFontUnderItsFamily) {
    // Both header versions give the same catalogue, because the scan never branches on the
    // version.
    for (uint32_t version : {0x10000u, 0x20000u}) {
        m_Folder.Clear();
        const W path = m_Folder.Write(
            L"set.ttc",
            MakeCollection({Family(L"One", L"Regular"), Family(L"Two", L"Bold"), Family(L"One", L"Italic")}, version));
        ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK);
        ASSERT_EQ(LFontFileInfo::GetCount(), 2u) << version;
        EXPECT_EQ(Entry(L"One")->GetPath(0), path);
        EXPECT_EQ(Entry(L"One")->GetPath(2), path);
        EXPECT_EQ(Entry(L"Two")->GetPath(1), path);
    }
}

TEST_F(FontCatalogue, NamesAreTakenOnlyFromEnglishWindowsAndRomanMacRecords) {
    // Macintosh and Windows names that differ file the font under both families.
    m_Folder.Write(L"mac.ttf",
                   MakeFont({{1, 0, 1, "MacFamily"}, {1, 0, 2, "Regular"}, Win(1, L"WinFamily"), Win(2, L"Bold")}));
    // German records (0x0407) are never wanted, so this file yields no entry.
    m_Folder.Write(L"german.ttf", MakeFont({{3, 0x0407, 1, Be16(L"Deutsch")}, {3, 0x0407, 2, Be16(L"Fett")}}));
    // An empty text is skipped: the family of the next record counts.
    m_Folder.Write(L"empty.ttf", MakeFont({Win(1, L""), Win(1, L"Later"), Win(2, L"Regular")}));
    // A table directory whose name table is tagged "NAME" still counts; one without is skipped.
    m_Folder.Write(L"upper.ttf", MakeFont(Family(L"Upper", L"Regular"), 0, "NAME"));
    // With only a "post" table there is no name table, so no entry is made.
    m_Folder.Write(L"none.ttf", MakeFont(Family(L"Nameless", L"Regular"), 0, "post"));
    // A .txt file matches neither pattern, so its contents are never read.
    m_Folder.Write(L"notes.txt", MakeFont(Family(L"NotAFont", L"Regular")));
    ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK);
    EXPECT_TRUE(Entry(L"MacFamily"));
    EXPECT_TRUE(Entry(L"WinFamily"));
    EXPECT_FALSE(Entry(L"Deutsch"));
    EXPECT_TRUE(Entry(L"Later"));
    EXPECT_TRUE(Entry(L"Upper"));
    EXPECT_FALSE(Entry(L"Nameless"));
    EXPECT_FALSE(Entry(L"NotAFont"));
}

TEST_F(FontCatalogue, UnknownFacesFallBackToTheDefaultFontOrThrow) {
    m_Folder.Write(L"a.ttf", MakeFont(Family(L"Selkie Sans", L"Regular")));
    m_Folder.Write(L"b.ttf", MakeFont(Family(L"Fallback", L"Regular")));
    ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK);
    // The default face is set after the build because only GetFileID asks for it.
    m_Services.m_DefaultFace = W(L"Fallback");
    const int fallback = Entry(L"Fallback")->GetIndex() * 4;
    // Face names compare exactly: a different letter case is not installed.
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"selkie sans", 0)), fallback);
    // Both unknown faces resolve to the regular slot of the Fallback entry.
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"Missing", 0)), fallback);

    // When the default face is not installed either, GetFileID throws for any font it has not
    // mapped yet.
    m_Services.m_DefaultFace = W(L"Also Missing");
    const char* text = "Runtime Error : TS::LFontFileInfo::GetFileID : Renderer\\FontRenderer\\FontFileInfo : Line 464";
    EXPECT_EQ(ThrownText([&] { LFontFileInfo::GetFileID(Font(L"Nowhere", 0)); }), text);
    EXPECT_EQ(LFontFileInfo::GetFileID(Font(L"Missing", 0)), fallback) << "the map keeps the choice";
}

TEST_F(FontCatalogue, WithoutAFontsFolderTheCatalogueIsEmpty) {
    m_Folder.Write(L"a.ttf", MakeFont(Family(L"Selkie Sans", L"Regular")));
    ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK);
    // The folder function now fails. The first build filled the catalogue, so a count of 0 shows
    // that the rebuild empties it before asking for the folder.
    LFontFileInfo::SetFontsFolderFunction([](W&) -> TSRESULT { return E_FAIL; });
    EXPECT_EQ(LFontFileInfo::BuildCatalogue(), E_FAIL);
    EXPECT_EQ(LFontFileInfo::GetCount(), 0u);
    // There is neither an entry nor a default entry, so GetFileID throws.
    EXPECT_THROW(LFontFileInfo::GetFileID(Font(L"Selkie Sans", 0)), std::runtime_error);
}

// Every prefix of a font and of a collection: nothing is read beyond the end, and a
// font is catalogued only once its names are wholly there.
TEST_F(FontCatalogue, TruncatedFilesContributeOnlyWhatTheyHold) {
    const std::string font = MakeFont(Family(L"Whole", L"Regular"));
    const std::string collection = MakeCollection({Family(L"First", L"Regular"), Family(L"Second", L"Bold")});
    // substr clamps at the end of the string, so once length reaches the font's size the whole
    // font is written.
    for (size_t length = 0; length <= collection.size(); ++length) {
        m_Folder.Clear();
        m_Folder.Write(L"cut.ttf", font.substr(0, length));
        m_Folder.Write(L"cut.ttc", collection.substr(0, length));
        ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK) << length;
        // Whole is expected only from its full length on, so any missing byte keeps it out.
        EXPECT_EQ(bool(Entry(L"Whole")), length >= font.size()) << length;
        // Second is the collection's last font, so only the complete collection files it.
        EXPECT_EQ(bool(Entry(L"Second")), length >= collection.size()) << length;
    }
}

TEST_F(FontCatalogue, HostileCountsAndOffsetsAreBoundedByTheFile) {
    const std::string good = MakeFont(Family(L"Good", L"Regular"));
    struct Case {
        const char* m_What;
        std::string m_Bytes;
        bool m_Catalogued = false;
    };
    std::vector<Case> cases;
    // Only the offsets the file holds are read: the real font and the bytes after it.
    std::string ttc = MakeCollection({Family(L"Hostile", L"Regular")});
    // Fit trims the 2^32 - 1 offsets to those the file holds. The first of them is still the real
    // font, so Hostile is catalogued.
    Put32(ttc, 8, 0xFFFFFFFF);
    cases.push_back({"a collection of 2^32 - 1 fonts", ttc, true});
    std::string offsets = MakeCollection({Family(L"Hostile", L"Regular")});
    // The only font offset now points far past the end, so reading its table count fails.
    Put32(offsets, 12, 0xFFFFFFF0);
    cases.push_back({"a font offset beyond the file", offsets});
    std::string tables = good;
    // Fit limits the 65535 table records to those the file can hold. The search then ends at a
    // failed read, at a zero tag, or after the last fitting record, without a match.
    Put16(tables, 4, 0xFFFF);
    Put32(tables, 28, 0x6E616D66);  // "namf": the search runs on past the records
    cases.push_back({"65535 tables in a short file", tables});
    std::string records = good;
    // 44 is where this font's name table starts, as given by the record at 28 whose offset field
    // is at +8. +2 holds the record count and +4 the string storage offset.
    Put16(records, 44 + 2, 0xFFFF);
    cases.push_back({"65535 name records", records});
    std::string storage = good;
    Put16(storage, 44 + 4, 0xFFFF);
    cases.push_back({"strings beyond the file", storage});
    std::string table = good;
    // The offset points past the file, so the reads at +2 and +4 fail.
    Put32(table, 28 + 8, 0x7FFFFFFF);
    cases.push_back({"a name table beyond the file", table});
    std::string wrap = good;
    // The sum is taken in 64 bits, so 0xFFFFFFFF + 2 does not wrap back into the file and the read
    // fails.
    Put32(wrap, 28 + 8, 0xFFFFFFFF);
    cases.push_back({"a name table offset that wraps", wrap});

    // Each bad file is written under both extensions beside a good font, which must still be
    // catalogued.
    for (const Case& c : cases) {
        m_Folder.Clear();
        m_Folder.Write(L"hostile.ttf", c.m_Bytes);
        m_Folder.Write(L"hostile.ttc", c.m_Bytes);
        m_Folder.Write(L"good.ttf", good);
        ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK) << c.m_What;
        EXPECT_TRUE(Entry(L"Good")) << c.m_What;
        EXPECT_EQ(bool(Entry(L"Hostile")), c.m_Catalogued) << c.m_What;
    }
}

TEST_F(FontCatalogue, ReadsDejaVu) {
    // Checks the reader on real files: both files share the family "DejaVu Sans" and fill its
    // regular and bold slots.
    ASSERT_TRUE(m_Folder.CopyDejaVu(L"DejaVuSans.ttf"));
    ASSERT_TRUE(m_Folder.CopyDejaVu(L"DejaVuSans-Bold.ttf"));
    ASSERT_EQ(LFontFileInfo::BuildCatalogue(), S_OK);
    const RCPtr<LFontFileInfo> sans = Entry(L"DejaVu Sans");
    ASSERT_TRUE(sans);
    EXPECT_EQ(sans->GetPath(0), m_Folder.Path(L"DejaVuSans.ttf"));
    EXPECT_EQ(sans->GetPath(1), m_Folder.Path(L"DejaVuSans-Bold.ttf"));
}

}  // namespace
}  // namespace TS
