// Shared by the OpenGL renderer's tests: windows of the native window's kind, colours,
// and error boxes that go to a list instead of the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Renderer/OpenGL/GLPlatform.h"
#include "Utilities/Color/Color.h"

namespace TS {
namespace test {

// Builds a float colour from a 0xAARRGGBB word, the layout of the tests' constants and of
// read-back pixels.
inline ColorT<float> Color(uint32_t argb) {
    ColorT<float> color;
    color.SetARGB(argb);
    return color;
}

// A popup of the size whose class keeps one device context, as the native window's does.
inline HWND CreateOwnDCWindow(long width, long height, bool visible) {
    // The class is registered once per process; later calls reuse the atom, and a failed
    // registration reports on every call.
    static const ATOM atom = [] {
        WNDCLASSW windowClass{};
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SelkieOpenGLTest";
        return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    // A frameless popup at the screen origin, so the window's size is also its client size.
    return CreateWindowExW(0, L"SelkieOpenGLTest", L"", WS_POPUP | (visible ? WS_VISIBLE : 0), 0, 0, width, height,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Stands in as the GL platform for its own lifetime: each call goes on to the platform that was
// the default when it was made, except message boxes, which are recorded instead of shown.
class BoxCatcher final : public IGLPlatform {
public:
    // m_Next is bound before this object is installed with SetGLPlatform, and the destructor
    // clears the hook again.
    BoxCatcher() : m_Next(DefaultGLPlatform()) { SetGLPlatform(this); }
    ~BoxCatcher() { SetGLPlatform(nullptr); }
    // Copying is deleted because the hook holds this object's address.
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request) override {
        return m_Next.ChoosePixelFormat(dc, request);
    }
    BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor) override {
        return m_Next.SetPixelFormat(dc, format, descriptor);
    }
    int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR* descriptor) override {
        return m_Next.DescribePixelFormat(dc, format, size, descriptor);
    }
    HGLRC CreateContext(HDC dc) override { return m_Next.CreateContext(dc); }
    BOOL MakeCurrent(HDC dc, HGLRC context) override { return m_Next.MakeCurrent(dc, context); }
    BOOL DeleteContext(HGLRC context) override { return m_Next.DeleteContext(context); }
    PROC GetProcAddress(const char* name) override { return m_Next.GetProcAddress(name); }
    BOOL SwapLayerBuffers(HDC dc, UINT planes) override { return m_Next.SwapLayerBuffers(dc, planes); }
    BOOL CreateHiddenWindow(CWnd& window) override { return m_Next.CreateHiddenWindow(window); }
    // Records "caption|text" and answers IDOK, as if the user closed the box.
    int ShowMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) override {
        m_Boxes.push_back(std::wstring(caption) + L"|" + text);
        return IDOK;
    }
    DWORD GetLastError() override { return m_Next.GetLastError(); }

    std::vector<std::wstring> m_Boxes;

private:
    IGLPlatform& m_Next;
};

}  // namespace test
}  // namespace TS
