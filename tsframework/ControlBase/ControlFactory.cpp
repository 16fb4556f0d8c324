// The control factory: reading documents, the start-up's loading order, create
// functions, creating controls from the current skin, and handing out string tables
// and the skin's font. The loader of the documents is ControlFactoryLoader.cpp.
#include "ControlBase/ControlFactory.h"

#include <new>
#include <stdexcept>

#include "ControlBase/Colorizer.h"
#include "Exceptions/Exception.h"
#include "Utilities/Graphics/ResourceModule.h"
#include "Utilities/Storage/TSFile.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The factory that GetApplicationFactory returns; it is not owned here, and the destructor clears
// it when that factory goes away.
LControlFactory* g_ApplicationFactory = nullptr;

// "::" and a name: the resource of type "TSXML" whose name is the rest upper-cased,
// with '.' and ' ' as '_'.
TSRESULT ReadResource(const W& name, std::string& bytes) {
    // Skips the leading "::", which ReadProgramDocument has checked. For example "::app skins.xml"
    // becomes "APP_SKINS_XML"; only ASCII a..z are upper-cased.
    std::wstring resource(name.GetData() + 2);
    for (wchar_t& c : resource) {
        if (c == L'.' || c == L' ')
            c = L'_';
        else if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    HMODULE module = GetResourceModule();
    HRSRC found = FindResourceW(module, resource.c_str(), L"TSXML");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A missing resource, one that cannot be loaded or locked, or one of size 0 all give E_FAIL,
    // as the DocumentReader contract asks.
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (data == nullptr || size == 0)
        return E_FAIL;
    try {
        // Copies the bytes into the caller's string; an allocation failure becomes E_OUTOFMEMORY
        // so that the load can end at once.
        bytes.assign(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

TSRESULT ReadFile(const W& path, std::string& bytes) {
    try {
        TSFile file(path, W(), 0);
        const uint32_t length = file.GetLength();
        // An empty file counts as unreadable, the same as a missing resource.
        if (length == 0)
            return E_FAIL;
        try {
            // The buffer is allocated before reading so that running out of memory is told apart
            // from a failed read.
            bytes.assign(length, '\0');
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // A negative or short read is E_FAIL; a TSFile that throws std::runtime_error is caught
        // below and also becomes E_FAIL.
        const int32_t read = file.Read(&bytes[0], length, 0);
        file.Close();
        if (read < 0 || static_cast<uint32_t>(read) != length)
            return E_FAIL;
    } catch (const std::runtime_error&) {
        return E_FAIL;  // the file cannot be opened or read
    }
    return S_OK;
}

// Names starting with "::" go to the resource module and everything else to the file system.
TSRESULT ReadProgramDocument(const W& name, std::string& bytes) {
    if (name.GetLength() >= 2 && name.GetData()[0] == L':' && name.GetData()[1] == L':')
        return ReadResource(name, bytes);
    return ReadFile(name, bytes);
}

// The reader every factory uses; SetDocumentReader replaces it, and it is never null.
LControlFactory::DocumentReader g_DocumentReader = &ReadProgramDocument;
// Null means every class is accepted.
LControlFactory::RegistrationCheck g_RegistrationCheck = nullptr;

}  // namespace

// -1 for the pending font style and the font locale mean "none read yet"; skin index 0 is the
// first skin.
LControlFactory::LControlFactory(const StringT<wchar_t, char>& name)
    : m_Name(name),
      m_Locale(0),
      m_CurrentSkinIndex(0),
      m_SkipFirstElement(false),
      m_StringMode(false),
      m_InsideCreateParam(false),
      m_CurrentStringTable(nullptr),
      m_CurrentText(nullptr),
      m_InsideMatchingLocale(false),
      m_MatchCount(0),
      m_InsideLooks(false),
      m_PendingFontSize(0),
      m_PendingFontStyle(-1),
      m_PendingFontInherits(false),
      m_PendingFontSizeRelative(false),
      m_FontLocale(-1),
      m_LastParseErrorLine(0),
      m_Depth(0),
      m_Parser(nullptr),
      m_HandlerFailed(false),
      m_OutOfMemory(false) {}

// Clears the global only when it still points at this factory, so another factory set later is
// left alone.
LControlFactory::~LControlFactory() {
    if (g_ApplicationFactory == this)
        g_ApplicationFactory = nullptr;
}

LControlFactory* LControlFactory::GetApplicationFactory() {
    return g_ApplicationFactory;
}

void LControlFactory::SetApplicationFactory(LControlFactory* factory) {
    g_ApplicationFactory = factory;
}

void LControlFactory::SetDocumentReader(DocumentReader reader) {
    // Null restores ReadProgramDocument, which keeps every load free of null checks on the reader.
    g_DocumentReader = reader ? reader : &ReadProgramDocument;
}

void LControlFactory::SetRegistrationCheck(RegistrationCheck check) {
    g_RegistrationCheck = check;
}

TSRESULT LControlFactory::LoadResources(const StringT<wchar_t, char>& folder, LCID language) {
    // From resources, the image prefix is "::" itself rather than a folder.
    if (folder.EqualsChars(L"::")) {
        m_ImagePathPrefix = folder;
        const TSRESULT result = LoadStringTables(W(L"::APP_STRINGS"), W(L"::FRAMEWORK_STRINGS"), language);
        if (result < 0)
            return result;
        return LoadSkins(W(L"::APP_SKINS"));
    }
    // For folder "res" the prefix is "res\", giving "res\StringTables.xml",
    // "res\FrameworkStrings.xml" and "res\Skins.xml".
    const W prefix = folder + W(L"\\");
    m_ImagePathPrefix = prefix;
    const TSRESULT result =
        LoadStringTables(prefix + W(L"StringTables.xml"), prefix + W(L"FrameworkStrings.xml"), language);
    if (result < 0)
        return result;
    return LoadSkins(prefix + W(L"Skins.xml"));
}

// Resets the string loader's state before every parse, so that a match or table left by the
// previous locale cannot leak into this one; the handlers count matches in m_MatchCount.
TSRESULT LControlFactory::ParseStrings(const std::string& bytes) {
    m_StringMode = true;
    m_InsideMatchingLocale = false;
    m_CurrentText = nullptr;
    m_CurrentStringTable = nullptr;
    m_MatchCount = 0;
    return ParseDocument(bytes.data(), bytes.size());
}

TSRESULT LControlFactory::LoadStringTables(const StringT<wchar_t, char>& applicationDocument,
                                           const StringT<wchar_t, char>& frameworkDocument, LCID language) {
    TSRESULT result;
    // ReadStringTables may throw std::bad_alloc while building strings; that is reported like an
    // E_OUTOFMEMORY result.
    try {
        result = ReadStringTables(applicationDocument, frameworkDocument, language);
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    if (result == E_OUTOFMEMORY)
        SetOutOfMemoryError();
    // The current text and table are raw pointers used only during a parse, so they are reset on
    // every path out.
    m_StringMode = false;
    m_CurrentText = nullptr;
    m_CurrentStringTable = nullptr;
    return result;
}

TSRESULT LControlFactory::ReadStringTables(const W& applicationDocument, const W& frameworkDocument,
                                           LCID language) {
    // Texts are not worth the start-up: a missing resource is skipped and a document
    // that does not parse keeps what it gave. Only a named file that cannot be read is
    // the caller's error, and memory running out, which ends the load at once.
    // The load keeps one error text: the one its result reports, else the first
    // document's that did not parse, so the framework's cannot hide the application's.
    struct Kept {
        bool set = false;
        W text;
        int32_t line = 0;
    };
    Kept unreadable;
    Kept unparsed;
    // Only the first error of each kind is kept; later ones leave it untouched.
    auto keep = [&](Kept& kept) {
        if (kept.set)
            return;
        kept.set = true;
        kept.text = m_LastParseError;
        kept.line = m_LastParseErrorLine;
    };
    TSRESULT result = S_OK;
    auto read = [&](const W& document, std::string& bytes) {
        const TSRESULT got = g_DocumentReader(document, bytes);
        // Success and running out of memory pass through unchanged; only other failures are
        // handled below.
        if (got >= 0 || got == E_OUTOFMEMORY)
            return got;
        const bool resource = document.GetLength() >= 2 && document.GetData()[0] == L':' && document.GetData()[1] == L':';
        // An unreadable resource is skipped with no error text and no change to the result; only a
        // named file sets E_FAIL.
        if (!resource) {
            result = E_FAIL;
            m_LastParseError = W(L"Cannot read the document ") + document;
            m_LastParseErrorLine = 0;
            keep(unreadable);
        }
        return got;
    };
    // Parses with each locale in turn until one of them matches.
    auto parse = [&](const std::string& bytes, std::initializer_list<LCID> locales) {
        for (const LCID locale : locales) {
            m_Locale = locale;
            const TSRESULT parsed = ParseStrings(bytes);
            // Running out of memory ends the locale loop and the whole load at once.
            if (parsed == E_OUTOFMEMORY)
                return parsed;
            if (parsed < 0)
                keep(unparsed);
            // Stops at the first locale that matched a Locale element, even when that parse later
            // failed and kept an error.
            if (m_MatchCount != 0)
                break;
        }
        return S_OK;
    };
    std::string bytes;
    TSRESULT got = read(applicationDocument, bytes);
    if (got == E_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    // Set even when the application document cannot be read, so that the framework document below
    // is read with the requested language.
    m_Locale = language;
    if (got >= 0) {
        // The fallback chain: the language itself, its neutral locale (0x7C04 for the three listed
        // values, else the language's low byte), then 9. For example 0x0407 tries 0x0407, then
        // 0x07, then 9.
        const LCID neutral =
            (language == 0x0404 || language == 0x0C04 || language == 0x1404) ? 0x7C04 : (language & 0xFF);
        if (parse(bytes, {language, neutral, 9}) == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
    }
    bytes.clear();
    got = read(frameworkDocument, bytes);
    if (got == E_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    // m_Locale is now the locale the application document matched (or 9, the last tried), so the
    // framework texts follow the same locale before falling back to 9.
    if (got >= 0 && parse(bytes, {m_Locale, 9}) == E_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    // An unreadable file's text wins over a parse error, so the text kept matches the E_FAIL
    // result.
    const Kept& shown = unreadable.set ? unreadable : unparsed;
    if (shown.set) {
        m_LastParseError = shown.text;
        m_LastParseErrorLine = shown.line;
    }
    return result;
}

TSRESULT LControlFactory::LoadSkins(const StringT<wchar_t, char>& document) {
    std::string bytes;
    TSRESULT read;
    try {
        read = g_DocumentReader(document, bytes);
        // Unlike the string tables, an unreadable skins document, resource or file, fails the load
        // with E_FAIL.
        if (read < 0 && read != E_OUTOFMEMORY) {
            m_LastParseError = W(L"Cannot read the document ") + document;
            m_LastParseErrorLine = 0;
            return E_FAIL;
        }
    } catch (const std::bad_alloc&) {
        read = E_OUTOFMEMORY;
    }
    if (read == E_OUTOFMEMORY) {
        SetOutOfMemoryError();
        return E_OUTOFMEMORY;
    }
    // Resets the skin loader's state so nothing left by an earlier load changes how this document
    // is read.
    m_StringMode = false;
    m_InsideCreateParam = false;
    m_InsideLooks = false;
    m_CurrentControl = RCPtr<LControlDescriptor>();
    const TSRESULT result = ParseDocument(bytes.data(), bytes.size());
    // Nothing of the loader's state outlives the document.
    m_CurrentControl = RCPtr<LControlDescriptor>();
    m_CurrentLook = RCPtr<LLookDescriptor>();
    m_CurrentLookList = RCPtr<LRCPtrArray<LLookDescriptor>>();
    m_CurrentCreateParams = RCPtr<LStringTable>();
    // After any load the current skin is the first one.
    m_CurrentSkinIndex = 0;
    return result;
}

TSRESULT LControlFactory::RegisterControlCreateFunction(const StringT<wchar_t, char>& className,
                                                        CreateFunction function) {
    if (function == nullptr)
        return E_INVALIDARG;
    // The check runs before the pair is stored, so a refused class is never registered.
    if (g_RegistrationCheck != nullptr && g_RegistrationCheck(className) < 0)
        return E_FAIL;
    // std::map::emplace inserts nothing for a name already present, so the first function
    // registered keeps its place.
    m_CreateFunctions.emplace(className, function);
    return S_OK;
}

LControlFactory::CreateFunction LControlFactory::GetControlCreateFunction(
    const StringT<wchar_t, char>& className) const {
    const auto found = m_CreateFunctions.find(className);
    if (found == m_CreateFunctions.end())
        throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT(
            "Runtime Error", "TS::LControlFactory::GetControlCreateFunction", "ControlBase\\ControlFactory", 50));
    return found->second;
}

RCPtr<LControl>& LControlFactory::CreateControl(RCPtr<LControl>& control,
                                                const ConstRCPtr<LControlDescriptor>& descriptor,
                                                const RCPtr<LControl>& parent) {
    control = RCPtr<LControl>();
    if (!descriptor)
        return control;
    // The create function is cached in the shared descriptor, so the lookup runs once per
    // descriptor; an unregistered class throws on the first creation only.
    LControlDescriptor& cached = const_cast<LControlDescriptor&>(*descriptor);
    if (cached.m_CreateFunction == nullptr)
        cached.m_CreateFunction = GetControlCreateFunction(descriptor->m_Class);
    return cached.m_CreateFunction(control, parent, descriptor);
}

RCPtr<LControl>& LControlFactory::CreateControlByName(RCPtr<LControl>& control, const StringT<wchar_t, char>& name,
                                                      IRootWindowServices* rootWindow) {
    control = RCPtr<LControl>();
    ConstRCPtr<LControlDescriptor> descriptor = FindControlDescriptor(name);
    if (!descriptor)
        return control;
    // Visibility is set on the shared layout, so it also holds for later controls created from
    // this descriptor.
    if (descriptor->m_Layout)
        const_cast<LLayoutDescriptor*>(descriptor->m_Layout.Get())->m_IsVisible = true;
    CreateControl(control, descriptor, RCPtr<LControl>());
    // The root window is attached only when the create function produced a control.
    if (control)
        control->SetRootWindow(RCPtr<IRootWindowServices>(rootWindow));
    return control;
}

const LControlDescriptor* LControlFactory::CurrentSkin() const {
    // A negative index, or one past the skins (SetCurrentSkinIndex does not check), means no
    // current skin.
    if (m_CurrentSkinIndex < 0 || static_cast<uint32_t>(m_CurrentSkinIndex) >= m_Skins.GetCount())
        return nullptr;
    return m_Skins.GetAtConst(static_cast<uint32_t>(m_CurrentSkinIndex))->Get();
}

ConstRCPtr<LControlDescriptor> LControlFactory::FindControlDescriptor(const StringT<wchar_t, char>& name) const {
    const LControlDescriptor* skin = CurrentSkin();
    if (skin == nullptr)
        return ConstRCPtr<LControlDescriptor>();
    // Searches from the end, so among top-level descriptors with the same name the last one wins.
    for (uint32_t i = skin->m_Children.GetCount(); i-- > 0;) {
        const RCPtr<LControlDescriptor>& child = *skin->m_Children.GetAtConst(i);
        if (child && child->m_Name == name)
            return child;
    }
    return ConstRCPtr<LControlDescriptor>();
}

RCPtr<LControlDescriptor>& LControlFactory::CloneControlDescriptor(
    RCPtr<LControlDescriptor>& out, const ConstRCPtr<LControlDescriptor>& templateDescriptor,
    const RCPtr<LLayoutDescriptor>& layout, const StringT<wchar_t, char>& name) {
    out = RCPtr<LControlDescriptor>();
    if (!templateDescriptor)
        return out;
    out = templateDescriptor->Copy();
    out->m_Name = name;
    out->m_Layout = layout;
    return out;
}

TSRESULT LControlFactory::ApplySkinToControl(const RCPtr<LControl>& control) {
    if (!control)
        return E_FAIL;
    ConstRCPtr<LControlDescriptor> descriptor = FindControlDescriptor(control->GetName());
    if (!descriptor)
        return E_FAIL;
    return control->ApplyDescriptor(descriptor);
}

bool LControlFactory::GetSkinFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) const {
    const LControlDescriptor* skin = CurrentSkin();
    // With no skin, or a skin without skin settings, nothing is written and the answer is true.
    if (skin == nullptr || !skin->m_Skin)
        return true;
    const LSkinDescriptor& font = *skin->m_Skin;
    bool none = true;
    if (!font.m_FontName.IsEmpty()) {
        faceName = font.m_FontName;
        none = false;
    }
    // Sizes below 1 count as unset. For example, a skin that sets only size 12 writes size = 12,
    // leaves faceName and style as the caller set them, and returns false.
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
    // Each call builds a new table object from the stored entries.
    return RCPtr<LStringTable>(new LStringTable(found->second));
}

RCPtr<LStringTable> LControlFactory::GetFrameworkStringTable() const {
    return GetStoredTable(W(L"Framework"));
}

RCPtr<LStringTable> LControlFactory::GetApplicationStringTable() const {
    // For an application named "Demo" the key is "|Demo".
    return GetStoredTable(W(L"|") + m_Name);
}

RCPtr<LStringTable> LControlFactory::GetControlStringTable(const RCPtr<LControl>& parent,
                                                           const StringT<wchar_t, char>& name) const {
    // Without a parent the key is the application's name, "|" and the control's name; with one it
    // is the parent's descriptor class instead, for example "Button|Main".
    if (!parent)
        return GetStoredTable(m_Name + W(L"|") + name);
    // A parent without descriptor names no table.
    if (!parent->GetDescriptor())
        return RCPtr<LStringTable>();
    return GetStoredTable(parent->GetDescriptor()->m_Class + W(L"|") + name);
}

RCPtr<LColorizer> LControlFactory::FindColorizer(const StringT<wchar_t, char>& name) const {
    const auto found = m_Colorizers.find(name);
    // Each registry returns null for a name it lacks.
    return found != m_Colorizers.end() ? found->second : RCPtr<LColorizer>();
}

RCPtr<LVisualPartDescriptor> LControlFactory::FindPart(const StringT<wchar_t, char>& name) const {
    const auto found = m_Parts.find(name);
    return found != m_Parts.end() ? found->second : RCPtr<LVisualPartDescriptor>();
}

RCPtr<LLookDescriptor> LControlFactory::FindLook(const StringT<wchar_t, char>& name) const {
    const auto found = m_Looks.find(name);
    return found != m_Looks.end() ? found->second : RCPtr<LLookDescriptor>();
}

RCPtr<LRCPtrArray<LLookDescriptor>> LControlFactory::FindLookList(const StringT<wchar_t, char>& name) const {
    const auto found = m_LookLists.find(name);
    return found != m_LookLists.end() ? found->second : RCPtr<LRCPtrArray<LLookDescriptor>>();
}

}  // namespace TS
