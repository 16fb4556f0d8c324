#pragma once
// Tests that need a fresh process (process-wide state, what a later run of the
// program sees) run their own body again in a child: the test program, or a copy of
// it, started with a filter for the current test and SELKIE_TEST_CHILD set.
//
//   TEST(Unit, Behaviour) {
//       if (!IsTestChild()) {
//           EXPECT_EQ(RunTestInChild(), 0u);
//           return;
//       }
//       ... the part that needs the fresh process ...
//   }
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace TS {

inline bool IsTestChild() {
    return GetEnvironmentVariableW(L"SELKIE_TEST_CHILD", nullptr, 0) != 0;
}

// The full path of the running program.
inline std::wstring TestProgramPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// The folder of the running program, with its backslash.
inline std::wstring TestProgramFolder() {
    const std::wstring path = TestProgramPath();
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Sets an environment variable for the children started while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : m_Name(name) {
        wchar_t old[32768];
        const DWORD length = GetEnvironmentVariableW(name, old, 32768);
        m_Had = length > 0 && length < 32768;
        if (m_Had)
            m_Old.assign(old, length);
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(m_Name.c_str(), m_Had ? m_Old.c_str() : nullptr); }

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring m_Name;
    std::wstring m_Old;
    bool m_Had = false;
};

// Runs the current test in program (this one when empty) with folder as its
// current folder (this one's when empty); the child's exit code, 0 when the test
// passed there, or ~0u when it could not be started or did not end within a minute.
inline DWORD RunTestInChild(const std::wstring& program = std::wstring(), const std::wstring& folder = std::wstring()) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    const std::wstring path = program.empty() ? TestProgramPath() : program;
    std::wstring commandLine = L"\"" + path + L"\" --gtest_filter=" + std::wstring(filter.begin(), filter.end());

    ScopedEnvironment child(L"SELKIE_TEST_CHILD", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return ~0u;
    DWORD code = ~0u;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, ~0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace TS
