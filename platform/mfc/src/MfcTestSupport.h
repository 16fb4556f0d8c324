#pragma once
// Windows for the layer's tests: a class with DefWindowProcW, and a CWnd that
// records what reaches it and lets a test handle any message.
#include "afxwin.h"

#include <functional>
#include <map>
#include <vector>

namespace mfc_test {

// A plain class of this module whose procedure is DefWindowProcW.
inline LPCWSTR PlainClass() {
    static const wchar_t* name = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = L"MfcTestPlain";
        RegisterClassW(&wc);
        return L"MfcTestPlain";
    }();
    return name;
}

class TestWnd : public CWnd {
public:
    using Handler = std::function<LRESULT(TestWnd&, WPARAM, LPARAM)>;

    std::vector<UINT> messages;
    HWND boundAtFirstMessage = NULL;
    std::map<UINT, Handler> handlers;
    int postNcDestroyCalls = 0;
    std::function<BOOL(CREATESTRUCT&)> preCreate;

    BOOL CreatePlain(DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = NULL, DWORD exStyle = 0) {
        return CreateEx(exStyle, PlainClass(), L"test", style, 0, 0, 200, 120, parent, NULL);
    }
    LRESULT CallDefault() { return Default(); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (messages.empty())
            boundAtFirstMessage = m_hWnd;
        messages.push_back(message);
        auto handler = handlers.find(message);
        if (handler != handlers.end())
            return handler->second(*this, wParam, lParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        // The test's changes first, then the default (which fills a missing class in).
        return (!preCreate || preCreate(cs)) && CWnd::PreCreateWindow(cs);
    }
    void PostNcDestroy() override { ++postNcDestroyCalls; }
};

inline bool Received(const TestWnd& wnd, UINT message) {
    for (UINT m : wnd.messages)
        if (m == message)
            return true;
    return false;
}

// Removes what a test left in the thread's queue (a quit message above all).
inline void DrainQueue() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE); ++i) {
    }
}

}  // namespace mfc_test

namespace mfc_test {

// Xvfb runs no window manager, so Wine waits two seconds for one whenever a shown
// window of its managing goes away. The test program asks Wine to manage none of
// its windows; Wine reads this when the program first touches the display.
struct UnmanagedWindows {
    UnmanagedWindows() {
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\platform_mfc_tests.exe\\X11 Driver", 0,
                            NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) == ERROR_SUCCESS) {
            RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
            RegCloseKey(key);
        }
    }
};
inline UnmanagedWindows g_UnmanagedWindows;

}  // namespace mfc_test
