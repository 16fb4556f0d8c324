/*
 * Tests TSFile against real files in the per-process temporary folder set up by the TestFolder
 * fixture. The tests cover opening by folder and name or by full path, and reading and writing at
 * given offsets or at the current position. They also check the exact exception text for each
 * failure and how copies share one descriptor under delete-on-close. Failure texts are compared
 * with what ThrownText returns for each case's callable.
 */
#include "Utilities/Storage/TSFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ObjectBase/TestSupport.h"
#include "Utilities/Storage/TestFolder.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

using TSFileTest = TestFolder;

TEST_F(TSFileTest, OpensFolderAndNameOrAFullPath) {
    Create(L"b.txt", "hello");
    TSFile byName(Folder(), W(L"b.txt"), 0);
    EXPECT_EQ(std::wstring(byName.GetFullPath().GetData()), m_Folder + L"\\b.txt");
    EXPECT_EQ(std::wstring(byName.GetFileName().GetData()), L"b.txt");
    EXPECT_EQ(byName.GetLength(), 5u);
    TSFile byPath(Path(L"b.txt"), W(), 0);
    char text[8] = {};
    // The 8-byte buffer is larger than the 5-byte file, so Read returns 5 and the zero-filled rest
    // terminates the text.
    EXPECT_EQ(byPath.Read(text, sizeof text, 0), 5);
    EXPECT_STREQ(text, "hello");
    // The second Open returns 1 and leaves the path as it was, as the next check confirms.
    EXPECT_EQ(byPath.Open(Path(L"other.txt"), W(), 0), 1) << "an open file is not reopened";
    EXPECT_EQ(std::wstring(byPath.GetFullPath().GetData()), m_Folder + L"\\b.txt");
}

// Trace: "abcdef" goes in at position 0, leaving the position at 6. "XY" at offset 2 makes
// "abXYef" with the position at 4. Reading 2 at 0 gives "ab" and leaves the position at 2, so the
// next read at -1 gives "XY". Reading at 6 hits the end and returns 0, and after Seek(1) the read
// gives "bX".
TEST_F(TSFileTest, ReadsAndWritesAtOffsetsOrWhereItStands) {
    TSFile file(Path(L"data.bin"), W(), TSFILE_WRITE | TSFILE_CREATE);
    EXPECT_EQ(file.Write("abcdef", 6, -1), 6);
    EXPECT_EQ(file.Write("XY", 2, 2), 2);
    char part[3] = {};
    EXPECT_EQ(file.Read(part, 2, 0), 2);
    EXPECT_STREQ(part, "ab");
    EXPECT_EQ(file.Read(part, 2, -1), 2);
    EXPECT_STREQ(part, "XY") << "the next part";
    EXPECT_EQ(file.Read(part, 2, 6), 0) << "at the end";
    EXPECT_EQ(file.Seek(1, SEEK_SET), 1);
    EXPECT_EQ(file.Read(part, 2, -1), 2);
    EXPECT_STREQ(part, "bX");
    // A negative target position makes _lseek fail, and Seek reports it as -1 rather than
    // throwing.
    EXPECT_EQ(file.Seek(-10, SEEK_SET), -1);
}

TEST_F(TSFileTest, FailuresThrowTheirTexts) {
    Create(L"there.txt", "12345");
    const struct {
        const char* m_Name;
        std::function<void()> m_Do;
        const char* m_Text;
    } cases[] = {
        {"no path", [] { TSFile(W(), W(), 0); },
         "Runtime Error : invalid pathname : TS::TSFile::Open : Utilities\\Storage\\TSFile : Line 155"},
        {"missing file", [this] { TSFile(Path(L"missing.txt"), W(), 0); },
         "Runtime Error : open : TS::TSFile::Open : Utilities\\Storage\\TSFile : Line 212"},
        {"exclusive create of an existing file",
         [this] { TSFile(Folder(), W(L"there.txt"), TSFILE_WRITE | TSFILE_CREATE | TSFILE_EXCLUSIVE); },
         "Runtime Error : open : TS::TSFile::Open : Utilities\\Storage\\TSFile : Line 212"},
        {"missing folder", [this] { TSFile(Path(L"no\\such.txt"), W(), TSFILE_WRITE | TSFILE_CREATE); },
         "Runtime Error : open : TS::TSFile::Open : Utilities\\Storage\\TSFile : Line 212"},
        {"write to a read-only file",
         [this] {
             TSFile file(Path(L"there.txt"), W(), 0);
             file.Write("x", 1, 0);
         },
         "Runtime Error : file is read only : TS::TSFile::Write : Utilities\\Storage\\TSFile : Line 302"},
        {"read before the start",
         [this] {
             TSFile file(Path(L"there.txt"), W(), 0);
             char c;
             // The seek to -5 returns -1, which differs from the offset, so Read throws its lseek
             // text.
             file.Read(&c, 1, -5);
         },
         "Runtime Error : lseek : TS::TSFile::Read : Utilities\\Storage\\TSFile : Line 255"},
        {"write before the start",
         [this] {
             TSFile file(Path(L"there.txt"), W(), TSFILE_WRITE);
             file.Write("x", 1, -5);
         },
         "Runtime Error : lseek : TS::TSFile::Write : Utilities\\Storage\\TSFile : Line 319"},
        {"read after close",
         [this] {
             TSFile file(Path(L"there.txt"), W(), 0);
             file.Close();
             char c;
             // After Close the descriptor is -1, and offset -1 skips the seek, so the failure is
             // reported by the read itself.
             file.Read(&c, 1, -1);
         },
         "Runtime Error : read : TS::TSFile::Read : Utilities\\Storage\\TSFile : Line 262"},
        {"write after close",
         [this] {
             TSFile file(Path(L"there.txt"), W(), TSFILE_WRITE);
             file.Close();
             file.Write("x", 1, -1);
         },
         "Runtime Error : write : TS::TSFile::Write : Utilities\\Storage\\TSFile : Line 324"},
        {"length after close",
         [this] {
             TSFile file(Path(L"there.txt"), W(), 0);
             file.Close();
             file.GetLength();
         },
         "Runtime Error : fstat : TS::TSFile::GetLength : Utilities\\Storage\\TSFile : Line 99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThrownText(c.m_Do), c.m_Text) << c.m_Name;
    // Reopening shows that the refused write never touched the file's five bytes.
    TSFile check(Path(L"there.txt"), W(), 0);
    EXPECT_EQ(check.GetLength(), 5u) << "the refused write left the file alone";
}

// first and second share one descriptor, so first.Close only drops a share. When second is
// destroyed as the last holder, it closes the descriptor and deletes the file using the flags it
// copied.
TEST_F(TSFileTest, CopiesShareTheDescriptorUntilTheLastCloses) {
    const W path = Path(L"temp.bin");
    TSFile first(path, W(), TSFILE_WRITE | TSFILE_CREATE | TSFILE_DELETE_ON_CLOSE);
    first.Write("abc", 3, 0);
    {
        TSFile second(first);
        first.Close();
        EXPECT_FALSE(first.IsOpen());
        EXPECT_TRUE(Exists(path)) << "the copy still holds the descriptor";
        char text[4] = {};
        EXPECT_EQ(second.Read(text, 3, 0), 3);
        EXPECT_STREQ(text, "abc");
    }
    EXPECT_FALSE(Exists(path)) << "the last holder's destructor closed and deleted it";

    {
        TSFile kept(Path(L"kept.bin"), W(), TSFILE_WRITE | TSFILE_CREATE);
        TSFile copy(kept);
        // Assigning a copy from the same source drops copy's share and takes it again; the
        // descriptor stays open, and without delete-on-close the file is kept.
        copy = kept;
    }
    EXPECT_TRUE(Exists(Path(L"kept.bin")));
}

}  // namespace
}  // namespace TS
