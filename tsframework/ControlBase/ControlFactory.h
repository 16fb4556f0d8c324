#pragma once
// The one object that knows the skin: it loads the string-table and skin documents,
// keeps one create function per control class name, creates controls from the
// current skin's descriptors and hands out string tables and the skin's font.
//
// Documents are "::" and a resource name (type "TSXML" in the program's resource
// module) or file paths. A document that is not well-formed ends its load with
// E_FAIL; the parser's error text and line are kept (GetLastParseError). Memory
// running out while reading or parsing ends the load with E_OUTOFMEMORY and the text
// "Out of memory".
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "ControlBase/Control.h"
#include "ControlBase/ControlDescriptor.h"
#include "ControlBase/LookDescriptor.h"
#include "ControlBase/StringTable.h"
#include "ControlBase/VisualPartDescriptor.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/Allocator.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class IRootWindowServices;
class LColorizer;

class LControlFactory : public virtual LRefCountedObject {
public:
    using CreateFunction = TS::CreateFunction;
    // Reads a whole document into bytes: 0, E_FAIL when it cannot be read (missing,
    // empty), E_OUTOFMEMORY when its buffer cannot be allocated.
    using DocumentReader = TSRESULT (*)(const StringT<wchar_t, char>& name, std::string& bytes);

    // An empty factory under the application's name, until a document names it.
    explicit LControlFactory(const StringT<wchar_t, char>& name);

    // The factory the controls of the running application take their string tables
    // from (set by the application object; null when there is none).
    static LControlFactory* GetApplicationFactory();
    static void SetApplicationFactory(LControlFactory* factory);
    // Where every factory reads its documents; null restores the program's resources
    // and files.
    static void SetDocumentReader(DocumentReader reader);
    // Tests stand in for a failing registration: a check that answers a negative
    // result refuses the class; null accepts every class.
    using RegistrationCheck = TSRESULT (*)(const StringT<wchar_t, char>& className);
    static void SetRegistrationCheck(RegistrationCheck check);
    // Where the parser takes its memory; tests ration it to stand in for an exhausted
    // heap. null restores the C run-time heap.
    static void SetParserAllocator(IAllocator* allocator);

    // The string tables, then the skins, from the program's resources when folder is
    // "::" ("::APP_STRINGS", "::FRAMEWORK_STRINGS", "::APP_SKINS"), else from
    // folder\StringTables.xml, FrameworkStrings.xml and Skins.xml. A negative result
    // of the string tables is returned before the skins are read.
    TSRESULT LoadResources(const StringT<wchar_t, char>& folder, LCID language);
    // Both string documents, the application's read with the locale's fallback. 0;
    // E_OUTOFMEMORY, at once; E_FAIL only when a named file cannot be read. A missing
    // resource is skipped and a document that is not well-formed keeps what it gave.
    // The error text kept is the one the result reports, else that of the first
    // document that did not parse.
    TSRESULT LoadStringTables(const StringT<wchar_t, char>& applicationDocument,
                              const StringT<wchar_t, char>& frameworkDocument, LCID language);
    // The current skin becomes the first. 0, E_FAIL or E_OUTOFMEMORY.
    TSRESULT LoadSkins(const StringT<wchar_t, char>& document);

    // Stores the pair; a name registered already keeps its first function. 0, or
    // E_INVALIDARG for a null function.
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
    // A shallow copy of the template under a new name with the given layout.
    RCPtr<LControlDescriptor>& CloneControlDescriptor(RCPtr<LControlDescriptor>& out,
                                                      const ConstRCPtr<LControlDescriptor>& templateDescriptor,
                                                      const RCPtr<LLayoutDescriptor>& layout,
                                                      const StringT<wchar_t, char>& name);
    // E_FAIL for a null control or a name the skin lacks; else the control's ApplyDescriptor.
    TSRESULT ApplySkinToControl(const RCPtr<LControl>& control);

    // Overwrites what the current skin sets: a face name that is not empty, a size of
    // at least 1, a style other than -1. true when the skin sets none of them.
    bool GetSkinFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) const;
    // New tables of "Framework", of "|" and the application's name, and of a control
    // (its parent's descriptor class, or the application's name without parent, "|"
    // and its name); null when absent.
    RCPtr<LStringTable> GetFrameworkStringTable() const;
    RCPtr<LStringTable> GetApplicationStringTable() const;
    RCPtr<LStringTable> GetControlStringTable(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) const;

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    LCID GetLocale() const { return m_Locale; }
    // "::" for resources, else the folder followed by "\"; empty before LoadResources.
    const StringT<wchar_t, char>& GetImagePathPrefix() const { return m_ImagePathPrefix; }
    void SetImagePathPrefix(const StringT<wchar_t, char>& prefix) { m_ImagePathPrefix = prefix; }
    uint32_t GetSkinCount() const { return m_Skins.GetCount(); }
    const RCPtr<LControlDescriptor>& GetSkin(uint32_t index) const { return *m_Skins.GetAtConst(index); }
    int32_t GetCurrentSkinIndex() const { return m_CurrentSkinIndex; }
    void SetCurrentSkinIndex(int32_t index) { m_CurrentSkinIndex = index; }
    // The error text and line of the last load that failed (for a string-table load,
    // see LoadStringTables).
    const StringT<wchar_t, char>& GetLastParseError() const { return m_LastParseError; }
    int32_t GetLastParseErrorLine() const { return m_LastParseErrorLine; }

    // The registries of named skin objects, shared by every skin.
    RCPtr<LColorizer> FindColorizer(const StringT<wchar_t, char>& name) const;
    RCPtr<LVisualPartDescriptor> FindPart(const StringT<wchar_t, char>& name) const;
    RCPtr<LLookDescriptor> FindLook(const StringT<wchar_t, char>& name) const;
    RCPtr<LRCPtrArray<LLookDescriptor>> FindLookList(const StringT<wchar_t, char>& name) const;

    // The loader: one document of bytes in one parse; 0, E_FAIL, or E_OUTOFMEMORY
    // whatever the document.
    TSRESULT ParseDocument(const char* bytes, size_t length);
    void XMLStartElement(const char* name, const char** attributes);
    void XMLEndElement(const char* name);
    void XMLCharacterData(const char* text, int length);

protected:
    ~LControlFactory() override;

private:
    using W = StringT<wchar_t, char>;
    using Attributes = std::map<W, W>;
    using StoredTables = std::map<W, LStringTable::Entries>;

    RCPtr<LStringTable> GetStoredTable(const W& key) const;
    const LControlDescriptor* CurrentSkin() const;
    // Reads one string document with the current locale; the match count says
    // whether any Locale element matched.
    TSRESULT ParseStrings(const std::string& bytes);
    // LoadStringTables but for the loader state it leaves; may throw std::bad_alloc.
    TSRESULT ReadStringTables(const W& applicationDocument, const W& frameworkDocument, LCID language);
    void StringElement(const W& name, const Attributes& attributes);
    void SkinElement(const W& name, const Attributes& attributes);
    void SubControlElement(const Attributes& attributes);
    void SkinOfControl(const Attributes& attributes);
    // Keeps the text and stops the parser: the document's load fails.
    void StopWithError(const char* text);
    // Stops the parser: the load runs out of memory.
    void StopOutOfMemory();
    void StopParser();
    // "Out of memory" as the error text, or none when even that cannot be had.
    void SetOutOfMemoryError();

    W m_Name;
    LCID m_Locale;
    W m_ImagePathPrefix;
    RCPtrArray<LControlDescriptor> m_Skins;
    int32_t m_CurrentSkinIndex;
    std::map<W, CreateFunction> m_CreateFunctions;
    StoredTables m_StringTables;
    // Loader state.
    bool m_SkipFirstElement;
    bool m_StringMode;
    bool m_InsideCreateParam;
    LStringTable::Entries* m_CurrentStringTable;
    W* m_CurrentText;
    W m_CurrentIdentifier;
    bool m_InsideMatchingLocale;
    int32_t m_MatchCount;
    RCPtr<LControlDescriptor> m_CurrentControl;
    RCPtr<LLookDescriptor> m_CurrentLook;
    RCPtr<LRCPtrArray<LLookDescriptor>> m_CurrentLookList;
    RCPtr<LStringTable> m_CurrentCreateParams;
    bool m_InsideLooks;
    std::map<W, RCPtr<LColorizer>> m_Colorizers;
    std::map<W, RCPtr<LVisualPartDescriptor>> m_Parts;
    std::map<W, RCPtr<LLookDescriptor>> m_Looks;
    std::map<W, RCPtr<LRCPtrArray<LLookDescriptor>>> m_LookLists;
    // The font of the last SubControl, for its Skin element.
    W m_PendingFontName;
    float m_PendingFontSize;
    int32_t m_PendingFontStyle;
    bool m_PendingFontInherits;
    bool m_PendingFontSizeRelative;
    std::map<W, W> m_FontTranslations;
    int64_t m_FontLocale;  // -1: none read yet, matches no locale
    W m_LastParseError;
    int32_t m_LastParseErrorLine;
    // The element nesting of the document being parsed, so that nothing can nest
    // deeper than a loader can follow.
    int32_t m_Depth;
    void* m_Parser;  // the parser of the document being parsed, so a handler can stop it
    bool m_HandlerFailed;
    bool m_OutOfMemory;  // a handler of the document being parsed ran out
};

}  // namespace TS
