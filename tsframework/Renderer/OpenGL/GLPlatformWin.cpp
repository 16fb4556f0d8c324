// The OpenGL renderer's Windows calls as the system makes them; linked with
// opengl32 (ts_renderer_opengl).
#include <afxwin.h>

#include "Renderer/OpenGL/GLPlatform.h"

namespace TS {
namespace {

// Forwards each call unchanged to the Win32 or WGL function of the same role, with no state of its
// own.
class SystemGLPlatform final : public IGLPlatform {
public:
    int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request) override {
        return ::ChoosePixelFormat(dc, request);
    }
    BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor) override {
        return ::SetPixelFormat(dc, format, descriptor);
    }
    int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR* descriptor) override {
        return ::DescribePixelFormat(dc, format, size, descriptor);
    }
    HGLRC CreateContext(HDC dc) override { return wglCreateContext(dc); }
    BOOL MakeCurrent(HDC dc, HGLRC context) override { return wglMakeCurrent(dc, context); }
    BOOL DeleteContext(HGLRC context) override { return wglDeleteContext(context); }
    PROC GetProcAddress(const char* name) override { return wglGetProcAddress(name); }
    BOOL SwapLayerBuffers(HDC dc, UINT planes) override { return wglSwapLayerBuffers(dc, planes); }
    BOOL CreateHiddenWindow(CWnd& window) override {
        // A 1 x 1 popup STATIC window with no parent and without WS_VISIBLE, so it is never shown;
        // CreateEx returns nonzero on success.
        return window.CreateEx(0, L"STATIC", L"", WS_POPUPWINDOW, 0, 0, 1, 1, nullptr, nullptr, nullptr);
    }
    int ShowMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) override {
        // A null owner, so the box does not belong to any window of the application.
        return ::MessageBoxW(nullptr, text, caption, type);
    }
    DWORD GetLastError() override { return ::GetLastError(); }
};

}  // namespace

IGLPlatform& DefaultGLPlatform() {
    // Built on first use and kept for the life of the process; every caller shares this one
    // object.
    static SystemGLPlatform platform;
    return platform;
}

}  // namespace TS
