#pragma once
// The one object that knows the skin: it loads the string-table and skin documents,
// keeps one create function per control class name, creates controls from the
// current skin's descriptors and hands out string tables and the skin's font.
//
// Declared interface of the control system's factory, with what the application
// core uses of it. LoadResources, the start-up's loading order, is built here
// (ControlFactory.cpp); the rest is the control system's, and until it lands a
// stand-in over scripted documents implements it (fake/).
#include <windows.h>

#include <cstdint>
#include <map>

#include "ControlBase/Control.h"
#include "ControlBase/ControlDescriptor.h"
#include "ControlBase/StringTable.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class IRootWindowServices;

class LControlFactory : public virtual LRefCountedObject {
public:
    // Builds the control of its class for a descriptor under a parent (empty for a
    // top-level control) into control, and returns control.
    using CreateFunction = RCPtr<LControl>& (*)(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                                const ConstRCPtr<LControlDescriptor>& descriptor);

    // An empty factory under the application's name, until a skin document names it.
    explicit LControlFactory(const StringT<wchar_t, char>& name);

    // The string tables, then the skins, from the program's resources when folder is
    // "::" ("::APP_STRINGS", "::FRAMEWORK_STRINGS", "::APP_SKINS"), else from
    // folder\StringTables.xml, FrameworkStrings.xml and Skins.xml. A negative result
    // of the string tables is returned before the skins are read.
    TSRESULT LoadResources(const StringT<wchar_t, char>& folder, LCID language);
    // Each document is a file path or "::" and a resource name. Negative on failure.
    TSRESULT LoadStringTables(const StringT<wchar_t, char>& applicationDocument,
                              const StringT<wchar_t, char>& frameworkDocument, LCID language);
    // The current skin becomes the first. 0, E_FAIL or E_OUTOFMEMORY.
    TSRESULT LoadSkins(const StringT<wchar_t, char>& document);

    // Stores the pair; a name registered already keeps its first function. 0.
    TSRESULT RegisterControlCreateFunction(const StringT<wchar_t, char>& className, CreateFunction function);
    // The registered function; an unregistered class throws the runtime error.
    CreateFunction GetControlCreateFunction(const StringT<wchar_t, char>& className) const;
    RCPtr<LControl>& CreateControl(RCPtr<LControl>& control, const ConstRCPtr<LControlDescriptor>& descriptor,
                                   const RCPtr<LControl>& parent);
    // The current skin's top-level control of that name, made visible, created
    // without parent and attached to the root window; null when the skin has none.
    RCPtr<LControl>& CreateControlByName(RCPtr<LControl>& control, const StringT<wchar_t, char>& name,
                                         IRootWindowServices* rootWindow);
    // The current skin's last top-level descriptor of that name, or null.
    ConstRCPtr<LControlDescriptor> FindControlDescriptor(const StringT<wchar_t, char>& name) const;
    // E_FAIL for a null control or a name the skin lacks; else the control's ApplyDescriptor.
    TSRESULT ApplySkinToControl(const RCPtr<LControl>& control);

    // Overwrites what the current skin sets: a face name that is not empty, a size of
    // at least 1, a style other than -1. true when the skin sets none of them.
    bool GetSkinFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) const;
    // New tables of "Framework" and of "|" and the application's name; null when absent.
    RCPtr<LStringTable> GetFrameworkStringTable() const;
    RCPtr<LStringTable> GetApplicationStringTable() const;

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    // "::" for resources, else the folder followed by "\"; empty before LoadResources.
    const StringT<wchar_t, char>& GetImagePathPrefix() const { return m_ImagePathPrefix; }
    uint32_t GetSkinCount() const { return m_Skins.GetCount(); }
    int32_t GetCurrentSkinIndex() const { return m_CurrentSkinIndex; }
    void SetCurrentSkinIndex(int32_t index) { m_CurrentSkinIndex = index; }

protected:
    ~LControlFactory() override;

private:
    using StoredTables = std::map<StringT<wchar_t, char>, LStringTable::Entries>;

    RCPtr<LStringTable> GetStoredTable(const StringT<wchar_t, char>& key) const;
    const LControlDescriptor* CurrentSkin() const;

    StringT<wchar_t, char> m_Name;
    LCID m_Locale;
    StringT<wchar_t, char> m_ImagePathPrefix;
    RCPtrArray<LControlDescriptor> m_Skins;
    int32_t m_CurrentSkinIndex;
    std::map<StringT<wchar_t, char>, CreateFunction> m_CreateFunctions;
    StoredTables m_StringTables;
};

}  // namespace TS
