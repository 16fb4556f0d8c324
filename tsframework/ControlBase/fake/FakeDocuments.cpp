/*
 * Keeps scripted documents in a process-wide map keyed by name and plugs two hooks into the
 * control factory. Scripting any document installs the reader, and a non-empty failing name
 * installs the registration check. ClearDocuments empties both and removes both hooks, so later
 * factories fall back to their normal sources.
 */
#include "ControlBase/fake/FakeDocuments.h"

#include <map>
#include <new>

#include "ControlBase/ControlFactory.h"

namespace TS {
namespace fake {
namespace {

using W = StringT<wchar_t, char>;

std::map<W, std::string>& Documents() {
    static std::map<W, std::string> documents;
    return documents;
}

W& FailingRegistration() {
    static W name;
    return name;
}

TSRESULT ReadScripted(const W& name, std::string& bytes) {
    const auto found = Documents().find(name);
    // A name that is absent, or whose bytes are empty, reads as a failure, just as an unreadable
    // file would.
    if (found == Documents().end() || found->second.empty())
        return E_FAIL;
    try {
        // Copying the bytes can run out of memory; that case is reported as a result code rather
        // than thrown out through the factory.
        bytes = found->second;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;  // as a reader answers
    }
    return S_OK;
}

TSRESULT CheckRegistration(const W& className) {
    const W& failing = FailingRegistration();
    // An empty failing name never matches, so no class fails; this check is installed only for
    // non-empty names anyway.
    return !failing.IsEmpty() && failing == className ? E_FAIL : S_OK;
}

// Escapes the four markup-special characters byte by byte over the UTF-8 text, so "a<b" becomes
// "a&lt;b".
std::string Escaped(const wchar_t* text) {
    std::string out;
    const StringT<char, wchar_t> utf8 = W(text).ToUtf8();
    for (const char* c = utf8.GetData(); *c != '\0'; ++c) {
        switch (*c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += *c;
        }
    }
    return out;
}

}  // namespace

void SetDocument(const StringT<wchar_t, char>& name, const std::string& bytes) {
    Documents()[name] = bytes;
    LControlFactory::SetDocumentReader(&ReadScripted);
}

void ClearDocuments() {
    Documents().clear();
    FailingRegistration().Clear();
    LControlFactory::SetDocumentReader(nullptr);
    LControlFactory::SetRegistrationCheck(nullptr);
}

void SetFailingRegistration(const StringT<wchar_t, char>& className) {
    FailingRegistration() = className;
    LControlFactory::SetRegistrationCheck(className.IsEmpty() ? nullptr : &CheckRegistration);
}

// Wraps one StringTable element, with each entry as a String element holding a single Locale
// 0x0009 text, in the definitions root.
std::string StringTableDocument(const wchar_t* table,
                                std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> entries) {
    std::string xml = "<Tessel_StringTable_Definitions><StringTable ID=\"" + Escaped(table) + "\">";
    for (const auto& entry : entries)
        xml += "<String ID=\"" + Escaped(entry.first) + "\"><Locale LCID=\"0x0009\">" + Escaped(entry.second) +
               "</Locale></String>";
    return xml + "</StringTable></Tessel_StringTable_Definitions>";
}

}  // namespace fake
}  // namespace TS
