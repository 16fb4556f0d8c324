/*
 * Builds the OpenGL renderer's error messages from framework string-table entries and shows them
 * through the GL platform's message box. Each message is the identifier's text followed by the
 * update-driver text; the formatted kind also fills in the platform's last error code and the
 * system's description of it. Lookups go through the rendering services, so with no services or no
 * table every text is empty. The English table is only returned by GetGLErrorEnglishTexts and is
 * never read by a lookup here.
 */
#include "Renderer/OpenGL/GLErrorTexts.h"

#include <windows.h>

#include "ControlBase/StringTable.h"
#include "Renderer/OpenGL/GLPlatform.h"
#include "Renderer/RenderingServices.h"

namespace TS {

using W = StringT<wchar_t, char>;

const wchar_t kGLErrorCaption[] = L"GL_ERROR_CAPTION";
const wchar_t kGLErrorUpdateDriver[] = L"GL_ERROR_UPDATE_DRIVER";
const wchar_t kGLErrorChoosePixelFormat[] = L"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT";
const wchar_t kGLErrorSetPixelFormat[] = L"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT";
const wchar_t kGLErrorCreateContext[] = L"GL_ERROR_MESSAGE_CREATE_CONTEXT";
const wchar_t kGLErrorMakeContextCurrent[] = L"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT";
const wchar_t kGLErrorGetProcAddress[] = L"GL_ERROR_MESSAGE_GET_PROC_ADDRESS";

namespace {

// The English texts (language 0x0009) of the framework string-table document. They
// belong in that document with the framework's other texts; they are kept here until
// the document exists, and the renderer itself reads only the string table.
const GLErrorText kEnglishTexts[] = {
    {kGLErrorCaption, L"OpenGL Error"},
    {kGLErrorUpdateDriver,
     L"Updating your video card driver, with the latest driver from the manufacturer of your video card, may solve "
     L"this issue."},
    {kGLErrorChoosePixelFormat, L"ChoosePixelFormat failed."},
    {kGLErrorSetPixelFormat, L"SetPixelFormat failed."},
    {kGLErrorCreateContext, L"wglCreateContext failed."},
    {kGLErrorMakeContextCurrent, L"wglMakeCurrent failed with error %d: %s."},
    {kGLErrorGetProcAddress, L"wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error %d: %s."},
};

constexpr size_t kFormattedLimit = 179;

// The driver text is appended with no separator, so any space between the two has to be in the
// stored texts.
W Template(const wchar_t* identifier) {
    W text = LookUpGLText(identifier);
    text.Append(LookUpGLText(kGLErrorUpdateDriver));
    return text;
}

}  // namespace

const GLErrorText* GetGLErrorEnglishTexts(size_t& count) {
    count = sizeof(kEnglishTexts) / sizeof(kEnglishTexts[0]);
    return kEnglishTexts;
}

W LookUpGLText(const wchar_t* identifier) {
    W text;
    IRenderingServices* services = GetRenderingServices();
    const LStringTable* table = services ? services->GetFrameworkStrings() : nullptr;
    if (table)
        table->GetString(identifier, text);
    return text;
}

void ShowGLErrorBox(const wchar_t* identifier) {
    const W message = Template(identifier);
    const W caption = LookUpGLText(kGLErrorCaption);
    GetGLPlatform().ShowMessageBox(message.GetData(), caption.GetData(), MB_OK | MB_ICONEXCLAMATION);
}

void ShowFormattedGLErrorBox(const wchar_t* identifier) {
    IGLPlatform& platform = GetGLPlatform();
    const DWORD code = platform.GetLastError();
    wchar_t* system = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // through &system, hence the cast; it is freed with LocalFree below, and when it is null an
    // empty text stands in.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&system), 0, nullptr);
    const std::wstring text =
        FormatGLErrorText(Template(identifier).GetData(), static_cast<int>(code), system ? system : L"");
    if (system)
        LocalFree(system);
    const W caption = LookUpGLText(kGLErrorCaption);
    platform.ShowMessageBox(text.c_str(), caption.GetData(), MB_OK);
}

std::wstring FormatGLErrorText(const std::wstring& format, int code, const std::wstring& text) {
    std::wstring out;
    bool codeDone = false, textDone = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // A '%' at the end or before any other character is copied as it is, and so is a second %d
        // or %s.
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'd' && !codeDone) {
                out += std::to_wstring(code);
                codeDone = true;
                ++i;
                continue;
            }
            if (format[i + 1] == L's' && !textDone) {
                out += text;
                textDone = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    // The cut comes after substitution, so a long system text is cut with the rest: a
    // 300-character result keeps its first 179.
    if (out.size() > kFormattedLimit)
        out.resize(kFormattedLimit);
    return out;
}

}  // namespace TS
