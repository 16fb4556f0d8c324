/*
 * Checks GetFileStatus against a real file and folder made under the temp directory, and against
 * the inputs for which it must answer false with status zeroed.
 */
#include "filestatus/FileStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps parallel runs apart. CreateDirectoryW failing because the folder
    // already exists is ignored. GetTempPathW's result ends in a separator, so the name is
    // appended directly.
    std::wstring folder = std::wstring(base) + L"filestatus_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

TEST(FileStatus, DescribesFilesAndDirectories) {
    const std::wstring folder = TempFolder();
    const std::wstring file = folder + L"\\five.bin";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "12345", 5, &written, nullptr);
    CloseHandle(h);

    mfc::FileStatus status;
    ASSERT_TRUE(mfc::GetFileStatus(file.c_str(), status));
    EXPECT_EQ(status.m_Size, 5u);
    EXPECT_EQ(status.m_Attribute & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // The full name must name the same path that was given, compared without regard to case.
    EXPECT_EQ(_wcsicmp(status.m_FullName, file.c_str()), 0);

    ASSERT_TRUE(mfc::GetFileStatus(folder.c_str(), status));
    EXPECT_NE(status.m_Attribute & FILE_ATTRIBUTE_DIRECTORY, 0u);
    ASSERT_TRUE(mfc::GetFileStatus((folder + L"\\").c_str(), status)) << "a trailing separator names the folder";

    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(FileStatus, AnswersFalseForWhatIsNotOnePath) {
    const std::wstring folder = TempFolder();
    const std::wstring file = folder + L"\\a.txt";
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    mfc::FileStatus status;
    // Set to 99 so that each false answer can be seen to zero status.
    status.m_Size = 99;
    // Made full, the 400-character relative name is longer than MAX_PATH, which exercises the
    // too-long path.
    const std::wstring cases[] = {L"", folder + L"\\missing.txt", folder + L"\\*.txt", folder + L"\\a.tx?",
                                  std::wstring(400, L'x')};
    for (const std::wstring& path : cases) {
        EXPECT_FALSE(mfc::GetFileStatus(path.c_str(), status)) << path.size();
        EXPECT_EQ(status.m_Size, 0u);
    }
    EXPECT_FALSE(mfc::GetFileStatus(nullptr, status));

    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
