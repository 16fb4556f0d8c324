// Shared by the tests that make bitmaps: GDI+ runs for the whole test program, as the
// application runs it from start-up to shutdown.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

namespace TS {

class GdiplusTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_Token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(m_Token); }

private:
    ULONG_PTR m_Token = 0;
};

inline ::testing::Environment* const g_GdiplusTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new GdiplusTestEnvironment);

}  // namespace TS
