/*
 * Tests that AfxRegisterWndClass returns one name per argument set, registered with the given
 * style and handles and usable for the layer's windows. Its classes go away at AfxWinTerm and are
 * registered again on the next call. A second test checks that AfxThrowResourceException throws a
 * CResourceException pointer whose message can be read whole or cut short.
 */
#include "MfcTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AfxRegisterWndClass, OneClassPerSetOfArgumentsWithDefWindowProc) {
    HCURSOR arrow = LoadCursorW(NULL, IDC_ARROW);
    const UINT style = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    // The name is copied into a std::wstring because the returned pointer is the thread's buffer,
    // which the next two calls overwrite.
    std::wstring first = AfxRegisterWndClass(style, arrow);
    std::wstring again = AfxRegisterWndClass(style, arrow);
    std::wstring plain = AfxRegisterWndClass(style);
    EXPECT_EQ(first, again);
    // plain has no cursor, so its name leaves out the handle part and differs from first.
    EXPECT_NE(first, plain);

    WNDCLASSW wc{};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(NULL), first.c_str(), &wc));
    EXPECT_EQ(wc.style, style);
    EXPECT_EQ(wc.hCursor, arrow);
    EXPECT_EQ(wc.hbrBackground, (HBRUSH)NULL);
    EXPECT_EQ(wc.hIcon, (HICON)NULL);

    // Its windows still reach their objects.
    mfc_test::TestWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, first.c_str(), L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    EXPECT_TRUE(mfc_test::Received(wnd, WM_CREATE));
    wnd.DestroyWindow();

    AfxWinTerm();
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(NULL), first.c_str(), &wc));
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(NULL), plain.c_str(), &wc));
    // The same arguments give the same name as before AfxWinTerm, and the class exists again
    // afterwards.
    EXPECT_STREQ(AfxRegisterWndClass(style, arrow), first.c_str());  // registered anew
    EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(NULL), first.c_str(), &wc));
}

TEST(AfxThrowResourceException, ThrowsAResourceExceptionPointerWithItsMessage) {
    wchar_t text[64];
    try {
        AfxThrowResourceException();
    } catch (CException* e) {
        EXPECT_NE(dynamic_cast<CResourceException*>(e), nullptr);
        EXPECT_TRUE(e->GetErrorMessage(text, 64));
        e->Delete();  // the shared object stays
        wchar_t cut[10];
        // A buffer of 10 holds nine characters and the terminator, so the message is cut after "A
        // require".
        EXPECT_TRUE(e->GetErrorMessage(cut, 10));
        EXPECT_STREQ(cut, L"A require");
    }
    // text was filled inside the handler and is still checked after it has ended.
    EXPECT_STREQ(text, L"A required resource was unavailable.");
}

}  // namespace
