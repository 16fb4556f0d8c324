#include "afxdisp.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

namespace {

TEST(AfxOleInit, FailsOnAThreadOfTheMultithreadedApartment) {
    BOOL result = TRUE;
    std::thread([&] {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        result = AfxOleInit();
        CoUninitialize();
    }).join();
    EXPECT_FALSE(result);
}

TEST(AfxOleInit, StartsOleUntilAfxWinTerm) {
    ASSERT_TRUE(AfxOleInit());
    EXPECT_TRUE(AfxOleInit());
    // The thread is in a single-threaded apartment now.
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    AfxWinTerm();
    // Uninitialised again: a fresh start succeeds with S_OK, not S_FALSE.
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

}  // namespace
