// The library's C interface: handles of open settings files, argument checks, and
// no exception ever crossing to the caller.
#include "Fennick.h"
#include "FileStore.h"
#include "SettingsDocument.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

using namespace fennick;

namespace {

// Results from the internal layer reach callers unchanged, so each FENNICK_ERROR macro must equal
// its internal counterpart. A mismatch stops the build instead of handing callers wrong codes.
static_assert(FENNICK_OK == Ok && FENNICK_ERROR_ARGUMENT == ErrorArgument &&
                  FENNICK_ERROR_BUFFER_TOO_SMALL == ErrorBufferTooSmall && FENNICK_ERROR_NOT_FOUND == ErrorNotFound &&
                  FENNICK_ERROR_HANDLE == ErrorHandle && FENNICK_ERROR_INDEX == ErrorIndex &&
                  FENNICK_ERROR_NOT_A_NUMBER == ErrorNotANumber && FENNICK_ERROR_FILE == ErrorFile &&
                  FENNICK_ERROR_FORMAT == ErrorFormat && FENNICK_ERROR_INTERNAL == ErrorInternal,
              "one set of result codes");
// The exported signatures promise exact 4-byte and 1-byte widths on x86 and x64 alike.
static_assert(sizeof(int32_t) == 4 && sizeof(uint8_t) == 1, "the binary interface's widths");

// One open settings file. Every handle opened on the same identity holds this one object through
// shared_ptr, so it lives until the last of those handles is closed.
struct OpenFile {
    // The path as given, converted to UTF-16. Every read, write and set-aside of the file uses it.
    std::wstring path;
    // FileIdentity's full, upper-cased form of the path. It is compared on open, so another
    // spelling of an open file, such as one with a ".\" segment or other letter case, finds it.
    std::wstring identity;
    // Passed to Serialise at every write. Only the first open sets it, so a later open of the same
    // file with another version or product name leaves it as it was.
    std::string header;
    SettingsDocument document;
};

class Library {
public:
    // Serialises every lookup in handles and every read or change of a document across threads.
    std::mutex lock;
    std::map<int32_t, std::shared_ptr<OpenFile>> handles;
    // Handles start at 1, so 0, which OpenIniFile writes on failure, never names a file.
    int32_t nextHandle = 1;

    // The raw pointer stays valid only while the caller holds lock, since CloseIniFile may erase
    // the last owner.
    OpenFile* Find(int32_t handle) {
        auto found = handles.find(handle);
        return found == handles.end() ? nullptr : found->second.get();
    }
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Runs f and turns any exception into ErrorInternal. The wrapper is noexcept, so a caller across
// the C boundary sees only result codes.
template <class F>
int32_t Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {  // out of memory, above all
        return ErrorInternal;
    }
}

// Null and "" are both refused as keys and paths. Node paths skip this check because "" names the
// root.
bool IsText(const char* text) {
    return text != nullptr && *text != '\0';
}

int32_t CopyOut(const std::string& text, char* buffer, int32_t bufferSize, int32_t* needed) {
    // The size with its terminator must fit an int32_t: a text of INT32_MAX bytes would need
    // INT32_MAX + 1.
    if (text.size() >= static_cast<size_t>(INT32_MAX))
        return ErrorInternal;
    int32_t size = static_cast<int32_t>(text.size() + 1);
    // needed is written before the size check, so a short or null buffer still learns the size.
    // For example, "second" gives 7, and a 3-byte buffer returns ErrorBufferTooSmall with the
    // buffer untouched.
    if (needed != nullptr)
        *needed = size;
    if (buffer == nullptr || bufferSize < size)
        return ErrorBufferTooSmall;
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(size));
    return Ok;
}

// Runs f on the handle's file under the library's lock.
template <class F>
int32_t WithFile(int32_t handle, F&& f) {
    // The lock and the lookup also run inside Guarded. f runs with the non-recursive lock held, so
    // it must not call another export.
    return Guarded([&]() -> int32_t {
        Library& library = TheLibrary();
        std::lock_guard<std::mutex> guard(library.lock);
        OpenFile* file = library.Find(handle);
        return file == nullptr ? ErrorHandle : f(*file);
    });
}

template <class Read>
int32_t Reading(int32_t handle, Read&& read) {
    return WithFile(handle, [&](const OpenFile& file) -> int32_t { return read(file.document); });
}

// A change reaches the file before it counts; one the file does not take is undone.
template <class Change>
int32_t Changing(int32_t handle, Change&& change) {
    return WithFile(handle, [&](OpenFile& file) -> int32_t {
        // A whole copy of the document is the undo state. If the change or the write fails, the
        // document is as it was before the call.
        SettingsDocument before = file.document;
        Result result = change(file.document);
        if (result == Ok)
            result = ReplaceWholeFile(file.path, file.document.Serialise(file.header));
        if (result != Ok)
            file.document = std::move(before);
        return result;
    });
}

// Reads the file into the document. A file that is no settings file (or too large
// to be one) is kept aside under a new name and a fresh one takes its place, so that
// nothing is lost and the settings can be saved again.
Result Load(OpenFile& file) {
    std::string content;
    bool exists = false;
    Result result = ReadWholeFile(file.path, content, exists);
    int badLine = 0;
    // A missing file, or one that parses, is accepted: the document is then empty or holds the
    // file's settings.
    if (result == Ok && (!exists || SettingsDocument::Parse(content, file.document, badLine)))
        return Ok;
    // Only the size check (ErrorFormat) and a parse failure go on. Any other read error returns
    // and leaves the file alone.
    if (result != Ok && result != ErrorFormat)
        return result;  // not read at all: the file stays as it is
    // Frees the unparsed text, up to 16 MB, before the file is moved.
    content = std::string();
    std::wstring aside;
    std::wstring why = result == ErrorFormat ? L"is too large" : L"cannot be read at line " + std::to_wstring(badLine);
    // A file that cannot be moved is left alone, and ErrorFormat keeps OpenIniFile from issuing a
    // handle that would write over it.
    if (SetAside(file.path, aside) != Ok) {
        Trace(L"settings file " + file.path + L" " + why + L" and cannot be moved aside; it is not used");
        return ErrorFormat;
    }
    Trace(L"settings file " + file.path + L" " + why + L"; kept as " + aside + L", a fresh one replaces it");
    // Reset to empty, whatever Parse left in it, before the fresh file is written.
    file.document = SettingsDocument();
    // A failed write still counts as opened; the next change tries the write again through
    // Changing.
    if (ReplaceWholeFile(file.path, file.document.Serialise(file.header)) != Ok)
        Trace(L"the fresh settings file " + file.path + L" cannot be written yet");
    return Ok;
}

}  // namespace

extern "C" {

// *handle is zeroed first, so every later failure leaves 0 there.
int32_t __cdecl OpenIniFile(const char* path, const char* settingsVersion, const char* productName, int32_t* handle) {
    if (handle == nullptr)
        return ErrorArgument;
    *handle = 0;
    std::wstring widePath;
    if (!IsText(path) || !WidePath(path, widePath))
        return ErrorArgument;
    return Guarded([&]() -> int32_t {
        std::wstring identity = FileIdentity(widePath);
        Library& library = TheLibrary();
        std::lock_guard<std::mutex> guard(library.lock);
        std::shared_ptr<OpenFile> file;
        // Every handle with this identity shares one OpenFile, since a new one is made only when
        // none matches. A second open skips Load and keeps the first open's document and header.
        for (const auto& entry : library.handles)
            if (entry.second->identity == identity)
                file = entry.second;
        if (file == nullptr) {
            file = std::make_shared<OpenFile>();
            file->path = widePath;
            file->identity = identity;
            file->header = std::string(productName != nullptr ? productName : "") + " settings, version " +
                           (settingsVersion != nullptr ? settingsVersion : "");
            // A failed Load never enters the map, so the new OpenFile is freed and no handle is
            // issued.
            Result result = Load(*file);
            if (result != Ok)
                return result;
        }
        if (library.nextHandle <= 0)
            return ErrorInternal;  // two thousand million opens
        int32_t issued = library.nextHandle++;
        library.handles[issued] = file;
        *handle = issued;
        return Ok;
    });
}

int32_t __cdecl WriteIniFile(int32_t handle) {
    // A change that changes nothing: the document is serialised and written again.
    return Changing(handle, [](SettingsDocument&) { return Ok; });
}

int32_t __cdecl CloseIniFile(int32_t handle, int32_t write) {
    // The write takes the lock on its own. On failure it returns before the erase, so the handle
    // stays open and the caller can close it with write 0.
    if (write != 0) {
        int32_t result = WriteIniFile(handle);
        if (result != Ok)
            return result;
    }
    return Guarded([&]() -> int32_t {
        Library& library = TheLibrary();
        std::lock_guard<std::mutex> guard(library.lock);
        // Drops this handle's share of the OpenFile. A handle closed already erases nothing and
        // gives ErrorHandle.
        return library.handles.erase(handle) == 1 ? Ok : ErrorHandle;
    });
}

uint8_t __cdecl DoesNodeExist(int32_t handle, const char* nodePath) {
    if (nodePath == nullptr)
        return 0;
    // Every error code is negative, so any failure, an unknown handle included, comes out as 0.
    return Reading(handle,
                   [&](const SettingsDocument& document) -> int32_t { return document.NodeExists(nodePath); }) == 1
               ? 1
               : 0;
}

// defaultValue is unused. *value is written only on success, so the caller's own value stands
// otherwise.
int32_t __cdecl GetIniValueInt(int32_t handle, const char* key, int32_t, int32_t* value) {
    if (!IsText(key) || value == nullptr)
        return ErrorArgument;
    return Reading(handle, [&](const SettingsDocument& document) { return document.GetInt(key, *value); });
}

int32_t __cdecl SetIniValueInt(int32_t handle, const char* key, int32_t value) {
    if (!IsText(key))
        return ErrorArgument;
    return Changing(handle, [&](SettingsDocument& document) {
        // Stored as decimal text that GetInt reads back; for example, -3 becomes "-3".
        document.SetValue(key, std::to_string(value));
        return Ok;
    });
}

int32_t __cdecl GetIniValueStr(int32_t handle, const char* key, const char*, char* buffer, int32_t bufferSize,
                               int32_t* needed) {
    // A negative size is refused before the handle is looked up.
    if (!IsText(key) || bufferSize < 0)
        return ErrorArgument;
    return Reading(handle, [&](const SettingsDocument& document) -> int32_t {
        std::string value;
        Result result = document.GetValue(key, value);
        // On a missing key CopyOut is never reached, so buffer and needed keep what the caller put
        // there.
        return result != Ok ? result : CopyOut(value, buffer, bufferSize, needed);
    });
}

int32_t __cdecl SetIniValueStr(int32_t handle, const char* key, const char* value) {
    if (!IsText(key) || value == nullptr)
        return ErrorArgument;
    return Changing(handle, [&](SettingsDocument& document) {
        document.SetValue(key, value);
        return Ok;
    });
}

int32_t __cdecl GetKeyCount(int32_t handle, const char* nodePath, int32_t* count) {
    // nodePath may be "" for the root, so only null is refused.
    if (nodePath == nullptr || count == nullptr)
        return ErrorArgument;
    return Reading(handle, [&](const SettingsDocument& document) { return document.GetChildCount(nodePath, *count); });
}

int32_t __cdecl GetKeyNameAt(int32_t handle, const char* nodePath, int32_t index, char* buffer, int32_t bufferSize,
                             int32_t* needed) {
    if (nodePath == nullptr || bufferSize < 0)
        return ErrorArgument;
    return Reading(handle, [&](const SettingsDocument& document) -> int32_t {
        std::string name;
        Result result = document.GetChildName(nodePath, index, name);
        return result != Ok ? result : CopyOut(name, buffer, bufferSize, needed);
    });
}

int32_t __cdecl GetArrayCount(int32_t handle, const char* key, int32_t* count) {
    if (!IsText(key) || count == nullptr)
        return ErrorArgument;
    return Reading(handle, [&](const SettingsDocument& document) { return document.GetArrayCount(key, *count); });
}

int32_t __cdecl SetArrayCount(int32_t handle, const char* key, int32_t count) {
    if (!IsText(key) || count < 0)
        return ErrorArgument;
    return Changing(handle, [&](SettingsDocument& document) { return document.SetArrayCount(key, count); });
}

int32_t __cdecl GetArrayItemAt(int32_t handle, const char* key, int32_t index, char* buffer, int32_t bufferSize,
                               int32_t* needed) {
    if (!IsText(key) || bufferSize < 0)
        return ErrorArgument;
    return Reading(handle, [&](const SettingsDocument& document) -> int32_t {
        std::string item;
        Result result = document.GetArrayItem(key, index, item);
        return result != Ok ? result : CopyOut(item, buffer, bufferSize, needed);
    });
}

int32_t __cdecl SetArrayItemAt(int32_t handle, const char* key, int32_t index, const char* value) {
    if (!IsText(key) || value == nullptr)
        return ErrorArgument;
    return Changing(handle, [&](SettingsDocument& document) { return document.SetArrayItem(key, index, value); });
}

int32_t __cdecl RemoveArrayItemAt(int32_t handle, const char* key, int32_t index) {
    if (!IsText(key))
        return ErrorArgument;
    return Changing(handle, [&](SettingsDocument& document) { return document.RemoveArrayItem(key, index); });
}

}  // extern "C"
