#pragma once
// The OpenGL renderer's error boxes and their texts, looked up in the framework
// string table of the running application. A missing entry leaves its part empty.
#include <cstddef>
#include <string>

#include "Utilities/Storage/StringT.h"

namespace TS {

extern const wchar_t kGLErrorCaption[];
extern const wchar_t kGLErrorUpdateDriver[];
extern const wchar_t kGLErrorChoosePixelFormat[];
extern const wchar_t kGLErrorSetPixelFormat[];
extern const wchar_t kGLErrorCreateContext[];
extern const wchar_t kGLErrorMakeContextCurrent[];
extern const wchar_t kGLErrorGetProcAddress[];

struct GLErrorText {
    const wchar_t* m_Identifier;
    const wchar_t* m_English;
};
// The seven identifiers with their English texts.
const GLErrorText* GetGLErrorEnglishTexts(size_t& count);

// The framework table's text of the identifier; empty when there is none.
StringT<wchar_t, char> LookUpGLText(const wchar_t* identifier);

// The identifier's text followed by the update-driver text, captioned, with the
// exclamation icon.
void ShowGLErrorBox(const wchar_t* identifier);
// The same template with the last error's code for "%d" and the system's text of it
// for "%s", without an icon.
void ShowFormattedGLErrorBox(const wchar_t* identifier);

// The template with its first "%d" replaced by code and its first "%s" by text, in
// whichever order they stand; nothing else in it is read as a format. Cut to 179
// characters.
std::wstring FormatGLErrorText(const std::wstring& format, int code, const std::wstring& text);

}  // namespace TS
