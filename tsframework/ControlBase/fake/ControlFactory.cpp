// Stand-in control factory: the skins and string tables come from scripted
// documents (FakeDocuments.h) instead of XML; everything else is as the control
// system's factory does it.
#include <stdexcept>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/FakeDocumentStore.h"
#include "Exceptions/Exception.h"

namespace TS {

// Loads string tables and skins from a process-wide document store keyed by document name, and
// creates controls through create functions registered by class name. String tables from the
// application document and then the framework document are merged into one map, so a framework
// entry overwrites an application entry with the same table and key. Skins are appended, and the
// current skin's top-level descriptors are searched by name when controls are created or
// reskinned. String tables are handed out as new copies built from the stored maps.
LControlFactory::LControlFactory(const StringT<wchar_t, char>& name)
    : m_Name(name), m_Locale(0), m_CurrentSkinIndex(0) {}

LControlFactory::~LControlFactory() = default;

TSRESULT LControlFactory::LoadStringTables(const StringT<wchar_t, char>& applicationDocument,
                                           const StringT<wchar_t, char>& frameworkDocument, LCID language) {
    const fake::DocumentStore& store = fake::Documents();
    const auto application = store.m_Strings.find(applicationDocument);
    const auto framework = store.m_Strings.find(frameworkDocument);
    // When either document is missing, nothing changes; earlier tables are never cleared, so
    // successful loads accumulate.
    if (application == store.m_Strings.end() || framework == store.m_Strings.end())
        return E_FAIL;
    m_Locale = language;
    for (const auto* document : {&application->second, &framework->second})
        for (const auto& table : *document)
            for (const auto& entry : table.second)
                m_StringTables[table.first][entry.first] = entry.second;
    return S_OK;
}

TSRESULT LControlFactory::LoadSkins(const StringT<wchar_t, char>& document) {
    const fake::DocumentStore& store = fake::Documents();
    const auto found = store.m_Skins.find(document);
    if (found == store.m_Skins.end())
        return E_FAIL;
    if (!found->second.m_ApplicationName.IsEmpty())
        m_Name = found->second.m_ApplicationName;
    for (const auto& skin : found->second.m_Skins)
        m_Skins.Append(skin);
    // Index 0 is always chosen, so after several loads the first skin ever loaded stays current.
    m_CurrentSkinIndex = 0;
    return S_OK;
}

TSRESULT LControlFactory::RegisterControlCreateFunction(const StringT<wchar_t, char>& className,
                                                        CreateFunction function) {
    const StringT<wchar_t, char>& failing = fake::Documents().m_FailingRegistration;
    // A class name equal to the store's failing name is refused, while an empty failing name
    // refuses none.
    if (!failing.IsEmpty() && failing == className)
        return E_FAIL;
    // emplace keeps the first function registered for a class name; later ones are ignored.
    m_CreateFunctions.emplace(className, function);
    return S_OK;
}

LControlFactory::CreateFunction LControlFactory::GetControlCreateFunction(
    const StringT<wchar_t, char>& className) const {
    const auto found = m_CreateFunctions.find(className);
    // An unknown class or a null function throws instead of returning null.
    if (found == m_CreateFunctions.end() || found->second == nullptr)
        throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT(
            "Runtime Error", "TS::LControlFactory::GetControlCreateFunction", "ControlBase\\ControlFactory", 50));
    return found->second;
}

RCPtr<LControl>& LControlFactory::CreateControl(RCPtr<LControl>& control,
                                                const ConstRCPtr<LControlDescriptor>& descriptor,
                                                const RCPtr<LControl>& parent) {
    // The output is cleared first, so a null descriptor yields an empty pointer; otherwise the
    // create function fills it and its returned reference is passed on.
    control = RCPtr<LControl>();
    if (!descriptor)
        return control;
    return GetControlCreateFunction(descriptor->m_Class)(control, parent, descriptor);
}

RCPtr<LControl>& LControlFactory::CreateControlByName(RCPtr<LControl>& control, const StringT<wchar_t, char>& name,
                                                      IRootWindowServices* rootWindow) {
    control = RCPtr<LControl>();
    ConstRCPtr<LControlDescriptor> descriptor = FindControlDescriptor(name);
    if (!descriptor)
        return control;
    if (descriptor->m_Layout)
        const_cast<LLayoutDescriptor*>(descriptor->m_Layout.Get())->m_IsVisible = true;
    CreateControl(control, descriptor, RCPtr<LControl>());
    if (control)
        control->SetRootWindow(RCPtr<IRootWindowServices>(rootWindow));
    return control;
}

const LControlDescriptor* LControlFactory::CurrentSkin() const {
    // A negative or past-the-end index means there is no current skin.
    if (m_CurrentSkinIndex < 0 || static_cast<uint32_t>(m_CurrentSkinIndex) >= m_Skins.GetCount())
        return nullptr;
    return m_Skins.GetAtConst(static_cast<uint32_t>(m_CurrentSkinIndex))->Get();
}

ConstRCPtr<LControlDescriptor> LControlFactory::FindControlDescriptor(const StringT<wchar_t, char>& name) const {
    const LControlDescriptor* skin = CurrentSkin();
    if (skin == nullptr)
        return ConstRCPtr<LControlDescriptor>();
    // Only the skin's direct children are searched, from the last, so among duplicate names the
    // later descriptor wins.
    for (uint32_t i = skin->m_Children.GetCount(); i-- > 0;) {
        const RCPtr<LControlDescriptor>& child = *skin->m_Children.GetAtConst(i);
        if (child && child->m_Name == name)
            return child;
    }
    return ConstRCPtr<LControlDescriptor>();
}

TSRESULT LControlFactory::ApplySkinToControl(const RCPtr<LControl>& control) {
    if (!control)
        return E_FAIL;
    ConstRCPtr<LControlDescriptor> descriptor = FindControlDescriptor(control->GetName());
    if (!descriptor)
        return E_FAIL;
    return control->ApplyDescriptor(descriptor);
}

// Returns true when nothing was set. A field is copied only when present: a non-empty face name, a
// size of at least 1, or a style other than -1. The other outputs keep their incoming values.
bool LControlFactory::GetSkinFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) const {
    const LControlDescriptor* skin = CurrentSkin();
    if (skin == nullptr || !skin->m_Skin)
        return true;
    const LSkinDescriptor& font = *skin->m_Skin;
    bool none = true;
    if (!font.m_FontName.IsEmpty()) {
        faceName = font.m_FontName;
        none = false;
    }
    if (font.m_FontSize >= 1.0f) {
        size = font.m_FontSize;
        none = false;
    }
    if (font.m_FontStyle != -1) {
        style = font.m_FontStyle;
        none = false;
    }
    return none;
}

RCPtr<LStringTable> LControlFactory::GetStoredTable(const StringT<wchar_t, char>& key) const {
    const auto found = m_StringTables.find(key);
    if (found == m_StringTables.end())
        return RCPtr<LStringTable>();
    // Each call builds a new table from the stored map, so callers never share a table.
    return RCPtr<LStringTable>(new LStringTable(found->second));
}

RCPtr<LStringTable> LControlFactory::GetFrameworkStringTable() const {
    return GetStoredTable(StringT<wchar_t, char>(L"Framework"));
}

RCPtr<LStringTable> LControlFactory::GetApplicationStringTable() const {
    return GetStoredTable(StringT<wchar_t, char>(L"|") + m_Name);
}

}  // namespace TS
