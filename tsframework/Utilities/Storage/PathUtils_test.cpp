/*
 * These tests run the path helpers against files and directories made inside the TestFolder
 * fixture's folder. They use the fixture's Create, Path, Folder and Exists helpers. They cover the
 * answer for a file, a directory, a missing path and a wildcard. Each test removes what it made
 * once it is done.
 */
#include "Utilities/Storage/PathUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "Utilities/Storage/TestFolder.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using PathUtilsTest = TestFolder;

TEST_F(PathUtilsTest, PathHelpers) {
    Create(L"a.ttf", "x");
    Create(L"b.ttf", "y");
    Create(L"c.txt", "z");
    CreateDirectoryW((m_Folder + L"\\sub.ttf").c_str(), nullptr);

    EXPECT_TRUE(FileExists(Path(L"a.ttf")));
    EXPECT_FALSE(FileExists(Path(L"sub.ttf")));
    EXPECT_FALSE(FileExists(Path(L"none.ttf")));
    // A wildcard is not a path the status query can find, so it is treated as missing.
    EXPECT_FALSE(FileExists(Path(L"*.ttf"))) << "a pattern is not a file";

    Array<W> files;
    files.Append(W(L"stale"));
    // The stale entry is dropped, and both c.txt and the directory sub.ttf are left out, which
    // leaves 2.
    EXPECT_EQ(EnumerateFiles(Folder(), W(L"*.ttf"), files), 2);
    ASSERT_EQ(files.GetCount(), 2u);
    // The system's listing order is not fixed, so either order of the two names passes.
    std::wstring listed = std::wstring(files.GetAt(0)->GetData()) + L"|" + files.GetAt(1)->GetData();
    EXPECT_TRUE(listed == m_Folder + L"\\a.ttf|" + m_Folder + L"\\b.ttf" ||
                listed == m_Folder + L"\\b.ttf|" + m_Folder + L"\\a.ttf");
    EXPECT_EQ(EnumerateFiles(Folder(), W(L"*.ttc"), files), 0);
    EXPECT_EQ(EnumerateFiles(Path(L"a.ttf"), W(L"*"), files), E_NOTIMPL);
    EXPECT_EQ(EnumerateFiles(Path(L"none"), W(L"*"), files), E_NOTIMPL);
    // The array is empty even after E_NOTIMPL, because RemoveAll runs before the folder check.
    EXPECT_EQ(files.GetCount(), 0u);

    EXPECT_EQ(std::wstring(MakeValidFileName(W(L"a:b?c")).GetData()), L"a_b_c");
    EXPECT_EQ(std::wstring(MakeValidFileName(W(L"\\/:*?\"<>|&;,^()x")).GetData()), L"_______________x");

    // The comparison ignores case, as Windows paths do.
    EXPECT_EQ(_wcsicmp(GetLongPath(Path(L"a.ttf")).GetData(), (m_Folder + L"\\a.ttf").c_str()), 0);
    EXPECT_TRUE(GetLongPath(Path(L"none")).IsEmpty());
    DeleteFileW((m_Folder + L"\\a.ttf").c_str());
    DeleteFileW((m_Folder + L"\\b.ttf").c_str());
    RemoveDirectoryW((m_Folder + L"\\sub.ttf").c_str());
}

TEST_F(PathUtilsTest, EnsureDirectoryCreatesTheMissingOnes) {
    const W deep = Path(L"A\\B/C");
    // The first call has to create A, B and C and returns 0; the second call finds the directory
    // and returns 1.
    EXPECT_EQ(EnsureDirectory(deep), 0);
    EXPECT_EQ(EnsureDirectory(deep), 1);
    Create(L"file", "");
    EXPECT_EQ(EnsureDirectory(Path(L"file")), E_FAIL);
    // Creating "file" as a directory fails because the file is there, so "below" is never created
    // and the final existence check fails.
    EXPECT_EQ(EnsureDirectory(Path(L"file\\below")), E_FAIL) << "a file stands in the way";

    // With parentsOnly, P and P\Q are created but leaf.txt is not.
    EXPECT_TRUE(CreatePathDirectories(Path(L"P\\Q\\leaf.txt"), true));
    EXPECT_TRUE(Exists(Path(L"P\\Q")));
    EXPECT_FALSE(Exists(Path(L"P\\Q\\leaf.txt")));
    EXPECT_TRUE(CreatePathDirectories(W(L"nofolder"), true));
    // RemoveDirectoryW removes only empty directories, so the deepest ones go first.
    for (const wchar_t* folder : {L"A\\B\\C", L"A\\B", L"A", L"P\\Q", L"P"})
        RemoveDirectoryW((m_Folder + L"\\" + folder).c_str());
}

}  // namespace
}  // namespace TS
