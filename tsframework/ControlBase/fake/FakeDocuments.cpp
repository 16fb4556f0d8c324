#include "ControlBase/fake/FakeDocuments.h"

#include "ControlBase/fake/FakeDocumentStore.h"

namespace TS {
namespace fake {

DocumentStore& Documents() {
    static DocumentStore store;
    return store;
}

void SetSkinDocument(const StringT<wchar_t, char>& name, const SkinDocument& document) {
    Documents().m_Skins[name] = document;
}

void SetStringDocument(const StringT<wchar_t, char>& name, const StringDocument& document) {
    Documents().m_Strings[name] = document;
}

void ClearDocuments() {
    Documents().m_Skins.clear();
    Documents().m_Strings.clear();
    Documents().m_FailingRegistration.Clear();
}

void SetFailingRegistration(const StringT<wchar_t, char>& className) {
    Documents().m_FailingRegistration = className;
}

RCPtr<LControlDescriptor> MakeSkin(const StringT<wchar_t, char>& name) {
    RCPtr<LControlDescriptor> skin(new LControlDescriptor(StringT<wchar_t, char>(L"Application"), name, nullptr));
    skin->m_Skin = RCPtr<LSkinDescriptor>(new LSkinDescriptor(name));
    return skin;
}

RCPtr<LControlDescriptor> AddControl(const RCPtr<LControlDescriptor>& skin, const StringT<wchar_t, char>& className,
                                     const StringT<wchar_t, char>& name) {
    RCPtr<LControlDescriptor> control(new LControlDescriptor(className, name, skin.Get()));
    control->m_Layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    skin->m_Children.Append(control);
    return control;
}

}  // namespace fake
}  // namespace TS
