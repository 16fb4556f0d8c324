#pragma once
// A recording stand-in for opengl32, glu32 and the WGL calls, linked instead of them
// into one test program. Every OpenGL and GLU call appends a line to the log, such as
// "glCallList(1)"; names (lists, textures) and the few queried values are kept as a
// driver keeps them. The WGL side is scripted through FakeWgl.
#include <windows.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Renderer/OpenGL/GLPlatform.h"

namespace glfake {

std::vector<std::string>& Log();
// The number of log lines starting with prefix.
int Count(const std::string& prefix);
// Empties the log, the names and the errors; the size limit goes back to 16384.
void Reset();
// Proxy textures wider or taller than this report a size of 0, as drivers do.
void SetMaxTextureSize(int size);
// Queued for glGetError.
void PushError(unsigned error);
// The next glGenLists answers 0.
void FailNextGenLists();

class FakeWgl final : public TS::IGLPlatform {
public:
    int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request) override;
    BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor) override;
    int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR* descriptor) override;
    HGLRC CreateContext(HDC dc) override;
    BOOL MakeCurrent(HDC dc, HGLRC context) override;
    BOOL DeleteContext(HGLRC context) override;
    PROC GetProcAddress(const char* name) override;
    BOOL SwapLayerBuffers(HDC dc, UINT planes) override;
    BOOL CreateHiddenWindow(CWnd& window) override;
    int ShowMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) override;
    DWORD GetLastError() override { return m_LastError; }

    // The script, back to these defaults by Reset.
    int m_ChosenFormat = 3;
    std::deque<BOOL> m_SetPixelFormatResults;  // TRUE once they run out
    std::deque<bool> m_CreateContextResults;   // a new context once they run out
    std::map<int, DWORD> m_FormatFlags;        // dwFlags per format; 0x425 otherwise
    bool m_HasExtensionsString = true;
    std::string m_Extensions = "WGL_ARB_extensions_string WGL_ARB_pixel_format";
    bool m_HasChoosePixelFormat = true;
    BOOL m_ChooseResult = TRUE;
    std::vector<int> m_ArbFormats{7};
    BOOL m_MakeCurrentResult = TRUE;
    BOOL m_HiddenWindowResult = TRUE;
    DWORD m_LastError = ERROR_INVALID_HANDLE;

    // What happened: "SetPixelFormat(3)", "CreateContext=1", "MakeCurrent(1)",
    // "DeleteContext(1)", "SwapLayerBuffers", "ChoosePixelFormatARB".
    std::vector<std::string> m_Calls;
    struct Box {
        std::wstring m_Text;
        std::wstring m_Caption;
        UINT m_Type;
    };
    std::vector<Box> m_Boxes;
    int m_NextContext = 1;
    HGLRC m_Current = nullptr;
};

// The fake's WGL, installed as the default platform of the test program.
FakeWgl& Wgl();
void ResetWgl();

}  // namespace glfake
