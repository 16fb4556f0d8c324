#pragma once
// The stand-in control system's documents: tests and the entry test program script
// what the factory reads under a document name ("::APP_SKINS", a file path) instead
// of skin and string-table XML. A document that is not scripted cannot be read.
#include <map>
#include <vector>

#include "ControlBase/ControlDescriptor.h"
#include "ControlBase/StringTable.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/StringT.h"

namespace TS {
namespace fake {

struct SkinDocument {
    // Replaces the factory's name when not empty (the document's Application element).
    StringT<wchar_t, char> m_ApplicationName;
    // One root descriptor per skin; its children are the top-level controls.
    std::vector<RCPtr<LControlDescriptor>> m_Skins;
};

// Table key ("Framework", "|" and the application's name, ...) to entries.
using StringDocument = std::map<StringT<wchar_t, char>, LStringTable::Entries>;

void SetSkinDocument(const StringT<wchar_t, char>& name, const SkinDocument& document);
void SetStringDocument(const StringT<wchar_t, char>& name, const StringDocument& document);
void ClearDocuments();

// Makes the registration of that class name fail (E_FAIL); an empty name: none fails.
void SetFailingRegistration(const StringT<wchar_t, char>& className);

// A skin root with a font, and a top-level control of it with its layout.
RCPtr<LControlDescriptor> MakeSkin(const StringT<wchar_t, char>& name);
RCPtr<LControlDescriptor> AddControl(const RCPtr<LControlDescriptor>& skin, const StringT<wchar_t, char>& className,
                                     const StringT<wchar_t, char>& name);

}  // namespace fake
}  // namespace TS
