/*
 * Binds the settings library at run time and forwards each settings operation to one of its
 * exports. Load loads the library by full path and resolves fifteen entry points into member
 * function pointers. Unload frees the library and ClearBinding nulls every pointer, so each
 * operation checks its own pointer and fails softly when unbound. Outputs are set to their
 * fallback before that check, and text crosses as UTF-8 both ways. Text results go through
 * ReadText, which retries once in a heap buffer of the size the library reports.
 */
#include "Application/IniFileManagerProxy.h"

#include <memory>
#include <new>
#include <vector>

namespace TS {

namespace {

using W = StringT<wchar_t, char>;
using N = StringT<char, wchar_t>;

const wchar_t kLibraryName[] = L"Fennick.dll";

// The folder of the running program, with its backslash; empty when it cannot be had.
W ProgramFolder() {
    // Starts at MAX_PATH and doubles while the name is truncated, which GetModuleFileNameW signals
    // by filling the whole buffer. The sizes run 260, 520, up to 16640 and then 33280. A
    // truncation at 33280 gives up, since that exceeds the 32767-character limit of a Windows
    // path.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return W();
        if (length < path.size())
            break;
        if (path.size() >= 32768)
            return W();
        path.resize(path.size() * 2);
    }
    W folder(path.data());
    uint32_t end = folder.GetLength();
    // Backs up to the last backslash and keeps it, so C:\App\prog.exe gives C:\App\. A name with
    // no backslash gives the empty text.
    while (end > 0 && folder.GetData()[end - 1] != L'\\')
        --end;
    return folder.Left(static_cast<int32_t>(end));
}

template <class T>
T Resolve(HMODULE module, const char* name) {
    // GetProcAddress returns a generic procedure pointer. The cast through void* converts it to
    // the typed function pointer T, and a missing export yields null.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The library's text, read within the buffer however the library left it.
void TakeText(char* buffer, int32_t size, W& text) {
    // Forces a terminator into the last byte, so the text ends within the buffer even when the
    // library filled it completely.
    buffer[size - 1] = 0;
    text.AssignUtf8(buffer, static_cast<uint32_t>(size));
}

// A text output: the first attempt in a buffer on the stack, a second one in a
// heap block of the size the library asked for when the first did not fit.
// call(buffer, size, &needed) makes one attempt.
template <class Call>
TSRESULT ReadText(Call call, W& text) {
    // The buffer starts empty, so a success that writes nothing reads as empty text.
    char buffer[CIniFileManagerProxy::kTextBufferSize];
    buffer[0] = 0;
    int32_t needed = 0;
    int32_t result = call(buffer, CIniFileManagerProxy::kTextBufferSize, &needed);
    if (result == 0) {
        TakeText(buffer, CIniFileManagerProxy::kTextBufferSize, text);
        return result;
    }
    // Any other failure returns at once and leaves the output with the value the caller set
    // beforehand.
    if (result != CIniFileManagerProxy::kBufferTooSmall)
        return result;
    // A reported need below 1 still gets a one-byte block, so TakeText's write at size - 1 stays
    // inside it.
    const int32_t size = needed < 1 ? 1 : needed;
    // The nothrow allocation turns a size that cannot be allocated into E_OUTOFMEMORY instead of
    // an exception.
    std::unique_ptr<char[]> large(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!large)
        return E_OUTOFMEMORY;
    large[0] = 0;
    // There is only one retry: its result is returned as is, and the block's text is taken
    // whatever that result is.
    result = call(large.get(), size, &needed);
    TakeText(large.get(), size, text);
    return result;
}

template <class F>
bool Bound(HMODULE module, F function) {
    // Both must be set. ClearBinding nulls them together, so after Unload every operation takes
    // its fallback.
    return module != nullptr && function != nullptr;
}

}  // namespace

CIniFileManagerProxy::CIniFileManagerProxy() : m_Module(nullptr) {
    // Starts unbound, with every pointer null, so operations fail softly until Load.
    ClearBinding();
}

CIniFileManagerProxy::~CIniFileManagerProxy() {
    // Frees the library if it is still loaded.
    Unload();
}

void CIniFileManagerProxy::ClearBinding() {
    m_OpenIniFile = nullptr;
    m_WriteIniFile = nullptr;
    m_CloseIniFile = nullptr;
    m_DoesNodeExist = nullptr;
    m_GetIniValueInt = nullptr;
    m_SetIniValueInt = nullptr;
    m_GetIniValueStr = nullptr;
    m_SetIniValueStr = nullptr;
    m_GetKeyCount = nullptr;
    m_GetKeyNameAt = nullptr;
    m_GetArrayCount = nullptr;
    m_SetArrayCount = nullptr;
    m_GetArrayItemAt = nullptr;
    m_SetArrayItemAt = nullptr;
    m_RemoveArrayItemAt = nullptr;
    m_Module = nullptr;
}

TSRESULT CIniFileManagerProxy::Load(const W& folder) {
    // When already loaded, the binding stays as it is and nothing is loaded from the new folder.
    if (m_Module)
        return S_FALSE;
    // The program's own folder by its full path: a search by the bare name would
    // also look in the current folder and along PATH, where anyone may plant a DLL.
    W path = folder.IsEmpty() ? ProgramFolder() : folder;
    if (path.IsEmpty())
        return E_FAIL;
    // Adds the separator only when it is missing, so a folder given with or without a trailing
    // backslash forms the same path.
    if (path.GetData()[path.GetLength() - 1] != L'\\')
        path.AppendChar(L'\\');
    path.Append(W(kLibraryName));

    m_Module = LoadLibraryW(path.GetData());
    if (!m_Module)
        return E_FAIL;
    // Each export is resolved on its own. A missing one stays null, and only its operation fails.
    m_OpenIniFile = Resolve<FennickOpenIniFile>(m_Module, "OpenIniFile");
    m_WriteIniFile = Resolve<FennickWriteIniFile>(m_Module, "WriteIniFile");
    m_CloseIniFile = Resolve<FennickCloseIniFile>(m_Module, "CloseIniFile");
    m_DoesNodeExist = Resolve<FennickDoesNodeExist>(m_Module, "DoesNodeExist");
    m_GetIniValueInt = Resolve<FennickGetIniValueInt>(m_Module, "GetIniValueInt");
    m_SetIniValueInt = Resolve<FennickSetIniValueInt>(m_Module, "SetIniValueInt");
    m_GetIniValueStr = Resolve<FennickGetIniValueStr>(m_Module, "GetIniValueStr");
    m_SetIniValueStr = Resolve<FennickSetIniValueStr>(m_Module, "SetIniValueStr");
    m_GetKeyCount = Resolve<FennickGetKeyCount>(m_Module, "GetKeyCount");
    m_GetKeyNameAt = Resolve<FennickGetKeyNameAt>(m_Module, "GetKeyNameAt");
    m_GetArrayCount = Resolve<FennickGetArrayCount>(m_Module, "GetArrayCount");
    m_SetArrayCount = Resolve<FennickSetArrayCount>(m_Module, "SetArrayCount");
    m_GetArrayItemAt = Resolve<FennickGetArrayItemAt>(m_Module, "GetArrayItemAt");
    m_SetArrayItemAt = Resolve<FennickSetArrayItemAt>(m_Module, "SetArrayItemAt");
    m_RemoveArrayItemAt = Resolve<FennickRemoveArrayItemAt>(m_Module, "RemoveArrayItemAt");

    const bool complete = m_OpenIniFile && m_WriteIniFile && m_CloseIniFile && m_DoesNodeExist && m_GetIniValueInt &&
                          m_SetIniValueInt && m_GetIniValueStr && m_SetIniValueStr && m_GetKeyCount && m_GetKeyNameAt &&
                          m_GetArrayCount && m_SetArrayCount && m_GetArrayItemAt && m_SetArrayItemAt &&
                          m_RemoveArrayItemAt;
    // E_FAIL for an incomplete set still leaves the library loaded and the found functions bound.
    // Only Unload releases it.
    return complete ? S_OK : E_FAIL;
}

TSRESULT CIniFileManagerProxy::Unload() {
    if (!m_Module)
        return S_FALSE;
    const BOOL freed = FreeLibrary(m_Module);
    // The binding is cleared even when FreeLibrary fails, so the proxy reads as unloaded and Load
    // may try again.
    ClearBinding();
    return freed ? S_OK : E_FAIL;
}

TSRESULT CIniFileManagerProxy::Open(const W& path, const W& settingsVersion, const W& productName, int32_t& handle) {
    // Handle 0 is set first, so a caller that ignores the result never uses a stale handle.
    handle = 0;
    if (!Bound(m_Module, m_OpenIniFile))
        return E_FAIL;
    // The ToUtf8 temporaries live until the end of the full expression, so their data pointers
    // stay valid for the whole call.
    return m_OpenIniFile(path.ToUtf8().GetData(), settingsVersion.ToUtf8().GetData(), productName.ToUtf8().GetData(),
                         &handle);
}

TSRESULT CIniFileManagerProxy::Write(int32_t handle) {
    if (!Bound(m_Module, m_WriteIniFile))
        return E_FAIL;
    return m_WriteIniFile(handle);
}

bool CIniFileManagerProxy::DoesNodeExist(int32_t handle, const W& nodePath) {
    if (!Bound(m_Module, m_DoesNodeExist))
        return false;
    return m_DoesNodeExist(handle, nodePath.ToUtf8().GetData()) != 0;
}

TSRESULT CIniFileManagerProxy::Close(int32_t handle, int32_t value) {
    if (!Bound(m_Module, m_CloseIniFile))
        return E_FAIL;
    return m_CloseIniFile(handle, value);
}

TSRESULT CIniFileManagerProxy::GetInt(int32_t handle, const W& key, int32_t defaultValue, int32_t& value) {
    // The default is stored before the library is asked, so the unbound path returns it. The
    // library also gets the default to fall back on.
    value = defaultValue;
    if (!Bound(m_Module, m_GetIniValueInt))
        return E_FAIL;
    return m_GetIniValueInt(handle, key.ToUtf8().GetData(), defaultValue, &value);
}

TSRESULT CIniFileManagerProxy::SetInt(int32_t handle, const W& key, int32_t value) {
    if (!Bound(m_Module, m_SetIniValueInt))
        return E_FAIL;
    return m_SetIniValueInt(handle, key.ToUtf8().GetData(), value);
}

TSRESULT CIniFileManagerProxy::GetStr(int32_t handle, const W& key, W defaultValue, W& text) {
    // Converted before the output is set: the caller may pass one string as both.
    const N keyBytes = key.ToUtf8();
    const N defaultBytes = defaultValue.ToUtf8();
    text = defaultValue;
    if (!Bound(m_Module, m_GetIniValueStr))
        return E_FAIL;
    return ReadText(
        [&](char* buffer, int32_t size, int32_t* needed) {
            return m_GetIniValueStr(handle, keyBytes.GetData(), defaultBytes.GetData(), buffer, size, needed);
        },
        text);
}

TSRESULT CIniFileManagerProxy::SetStr(int32_t handle, const W& key, W value) {
    if (!Bound(m_Module, m_SetIniValueStr))
        return E_FAIL;
    return m_SetIniValueStr(handle, key.ToUtf8().GetData(), value.ToUtf8().GetData());
}

TSRESULT CIniFileManagerProxy::GetKeyCount(int32_t handle, const W& nodePath, int32_t& count) {
    count = 0;
    if (!Bound(m_Module, m_GetKeyCount))
        return E_FAIL;
    return m_GetKeyCount(handle, nodePath.ToUtf8().GetData(), &count);
}

TSRESULT CIniFileManagerProxy::GetKeyNameAt(int32_t handle, const W& nodePath, int32_t index, W& name) {
    const N pathBytes = nodePath.ToUtf8();
    // Converted before the output is cleared, for the same aliasing reason as in GetStr.
    name.Clear();
    if (!Bound(m_Module, m_GetKeyNameAt))
        return E_FAIL;
    return ReadText(
        [&](char* buffer, int32_t size, int32_t* needed) {
            return m_GetKeyNameAt(handle, pathBytes.GetData(), index, buffer, size, needed);
        },
        name);
}

TSRESULT CIniFileManagerProxy::GetArrayCount(int32_t handle, const W& key, int32_t& count) {
    count = 0;
    if (!Bound(m_Module, m_GetArrayCount))
        return E_FAIL;
    return m_GetArrayCount(handle, key.ToUtf8().GetData(), &count);
}

TSRESULT CIniFileManagerProxy::SetArrayCount(int32_t handle, const W& key, int32_t count) {
    if (!Bound(m_Module, m_SetArrayCount))
        return E_FAIL;
    return m_SetArrayCount(handle, key.ToUtf8().GetData(), count);
}

TSRESULT CIniFileManagerProxy::GetArrayItemAt(int32_t handle, const W& key, int32_t index, W& text) {
    const N keyBytes = key.ToUtf8();
    text.Clear();
    if (!Bound(m_Module, m_GetArrayItemAt))
        return E_FAIL;
    return ReadText(
        [&](char* buffer, int32_t size, int32_t* needed) {
            return m_GetArrayItemAt(handle, keyBytes.GetData(), index, buffer, size, needed);
        },
        text);
}

TSRESULT CIniFileManagerProxy::SetArrayItemAt(int32_t handle, const W& key, int32_t index, W value) {
    if (!Bound(m_Module, m_SetArrayItemAt))
        return E_FAIL;
    return m_SetArrayItemAt(handle, key.ToUtf8().GetData(), index, value.ToUtf8().GetData());
}

TSRESULT CIniFileManagerProxy::RemoveArrayItemAt(int32_t handle, const W& key, int32_t index) {
    if (!Bound(m_Module, m_RemoveArrayItemAt))
        return E_FAIL;
    return m_RemoveArrayItemAt(handle, key.ToUtf8().GetData(), index);
}

}  // namespace TS
