/*
 * Checks that the guard keeps the section from every other thread while it is in scope, including
 * after the holding thread enters again, and that leaving the scope lets another thread in.
 */
#include "Binding/CriticalSectionLock.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

DWORD WINAPI TryEnter(void* section) {
    auto* cs = static_cast<CRITICAL_SECTION*>(section);
    if (!TryEnterCriticalSection(cs))
        return 0;
    LeaveCriticalSection(cs);
    return 1;
}

// Whether another thread could enter the section just now.
bool OtherThreadEnters(CRITICAL_SECTION& section) {
    // The probe runs on a fresh thread because the holding thread would succeed in re-entering its
    // own section; the thread's exit code carries TryEnter's answer.
    HANDLE thread = CreateThread(nullptr, 0, TryEnter, &section, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD entered = 0;
    GetExitCodeThread(thread, &entered);
    CloseHandle(thread);
    return entered != 0;
}

TEST(CriticalSectionLock, HoldsTheSectionForItsScope) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    {
        CriticalSectionLock lock(section);
        EXPECT_FALSE(OtherThreadEnters(section));
        CriticalSectionLock again(section);  // the holder may enter again
        EXPECT_FALSE(OtherThreadEnters(section));
    }
    // Both guards have left, so the section's entry count is back to zero and another thread can
    // get in.
    EXPECT_TRUE(OtherThreadEnters(section));
    DeleteCriticalSection(&section);
}

}  // namespace
