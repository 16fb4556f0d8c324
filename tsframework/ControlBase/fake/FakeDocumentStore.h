#pragma once
// The scripted documents, shared by the stand-in's units.
#include <map>

#include "ControlBase/fake/FakeDocuments.h"

namespace TS {
namespace fake {

struct DocumentStore {
    std::map<StringT<wchar_t, char>, SkinDocument> m_Skins;
    std::map<StringT<wchar_t, char>, StringDocument> m_Strings;
    StringT<wchar_t, char> m_FailingRegistration;
};

DocumentStore& Documents();

}  // namespace fake
}  // namespace TS
