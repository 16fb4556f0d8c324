#pragma once
// The Windows calls of the OpenGL renderer that tests script: pixel formats,
// contexts, extension functions, presenting, the hidden window, the error boxes and
// the last error. One place, so that a test can stand in for any of them; the
// default object calls the system.
#include <windows.h>

class CWnd;

namespace TS {

class IGLPlatform {
public:
    virtual int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request) = 0;
    virtual BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor) = 0;
    virtual int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR* descriptor) = 0;
    virtual HGLRC CreateContext(HDC dc) = 0;
    virtual BOOL MakeCurrent(HDC dc, HGLRC context) = 0;
    virtual BOOL DeleteContext(HGLRC context) = 0;
    virtual PROC GetProcAddress(const char* name) = 0;
    virtual BOOL SwapLayerBuffers(HDC dc, UINT planes) = 0;
    // The never-shown window whose pixel format the first context is made on.
    virtual BOOL CreateHiddenWindow(CWnd& window) = 0;
    // Where the error boxes go.
    virtual int ShowMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) = 0;
    virtual DWORD GetLastError() = 0;

protected:
    ~IGLPlatform() = default;
};

// The installed platform, else the default one.
IGLPlatform& GetGLPlatform();
// Null restores the default.
void SetGLPlatform(IGLPlatform* platform);
// Defined once per link: the system's calls, or a test library's stand-in.
IGLPlatform& DefaultGLPlatform();

}  // namespace TS
