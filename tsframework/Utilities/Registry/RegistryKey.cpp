/*
 * Reads one registry key under the key's critical section. Each public method takes Lock and then
 * OpenForCall, so their destructors run in reverse order and a handle opened for the call is
 * closed before the lock is released. A closed key holds a handle of all one bits, never null.
 * ReadValue sizes a value before reading it, and GetSubKey hands out a new, closed key object for
 * a child that exists.
 */
#include "Utilities/Registry/RegistryKey.h"

#include "Utilities/Storage/StringArray.h"

namespace TS {

using W = StringT<wchar_t, char>;

// The key's lock, held for one call.
class LRegistryKey::Lock {
public:
    explicit Lock(LRegistryKey& key) : m_Key(key) { EnterCriticalSection(&m_Key.m_Lock); }
    ~Lock() { LeaveCriticalSection(&m_Key.m_Lock); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    LRegistryKey& m_Key;
};

// Opens a closed key for one call and closes it again at the end.
class LRegistryKey::OpenForCall {
public:
    // m_Opened is set only when this object opened the handle, so a handle opened earlier by Open
    // is left open.
    explicit OpenForCall(LRegistryKey& key) : m_Key(key), m_Opened(false), m_Result(S_OK) {
        if (!m_Key.IsOpen()) {
            m_Result = m_Key.OpenLocked();
            m_Opened = m_Result == S_OK;
        }
    }
    ~OpenForCall() {
        if (m_Opened)
            m_Key.CloseLocked();
    }
    OpenForCall(const OpenForCall&) = delete;
    OpenForCall& operator=(const OpenForCall&) = delete;

    bool Failed() const { return m_Result != S_OK; }

private:
    LRegistryKey& m_Key;
    bool m_Opened;
    TSRESULT m_Result;
};

LRegistryKey::LRegistryKey(int32_t root, const W& path, int32_t view64)
    : m_Handle(ClosedHandle()), m_Root(root), m_Path(path), m_View64(view64) {
    InitializeCriticalSection(&m_Lock);
}

// Closes a handle that Open left open.
LRegistryKey::~LRegistryKey() {
    if (IsOpen())
        CloseLocked();
    DeleteCriticalSection(&m_Lock);
}

// An index outside 0..3 yields null, and OpenLocked then fails before any registry call.
HKEY LRegistryKey::Root() const {
    switch (m_Root) {
        case kClassesRoot:
            return HKEY_CLASSES_ROOT;
        case kCurrentUser:
            return HKEY_CURRENT_USER;
        case kLocalMachine:
            return HKEY_LOCAL_MACHINE;
        case kUsers:
            return HKEY_USERS;
        default:
            return nullptr;
    }
}

TSRESULT LRegistryKey::OpenLocked() {
    HKEY root = Root();
    if (!root)
        return E_FAIL;
    // Example: m_View64 of -1 adds KEY_WOW64_32KEY, 0 adds no flag, and 1 or 2 both add
    // KEY_WOW64_64KEY.
    const REGSAM access = KEY_READ | (m_View64 == kView32 ? KEY_WOW64_32KEY : m_View64 ? KEY_WOW64_64KEY : 0);
    HKEY key = nullptr;
    // On failure m_Handle keeps the closed value.
    if (RegOpenKeyExW(root, m_Path.GetData(), 0, access, &key) != ERROR_SUCCESS)
        return E_FAIL;
    m_Handle = key;
    return S_OK;
}

void LRegistryKey::CloseLocked() {
    RegCloseKey(m_Handle);
    m_Handle = ClosedHandle();
}

// A handle opened here stays open until the destructor, since OpenForCall never closes a handle it
// found open.
TSRESULT LRegistryKey::Open() {
    Lock hold(*this);
    if (IsOpen())
        return 1;
    return OpenLocked();
}

TSRESULT LRegistryKey::ReadValue(const wchar_t* name, RawValue& out) {
    Lock hold(*this);
    OpenForCall open(*this);
    if (open.Failed())
        return E_FAIL;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // With null data this call only reports the type and the size in bytes.
    if (RegQueryValueExW(m_Handle, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return E_FAIL;
    // Checked before allocating: a size of exactly kMaxValueBytes is still read.
    if (size > kMaxValueBytes)
        return E_FAIL;
    ConstRCPtr<LIBuffer> bytes = LByteBuffer::Create(size, 0, true);
    DWORD read = size;
    // A value that grew since its size was asked is an error, never an overflow.
    if (RegQueryValueExW(m_Handle, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes->GetData()), &read) !=
        ERROR_SUCCESS)
        return E_FAIL;
    // When the second query returns fewer bytes than the first, the buffer is replaced by
    // CopyRange's copy for the bytes read.
    if (read < size)
        bytes = bytes->CopyRange(read, 0);
    out.m_Type = type;
    out.m_Bytes = bytes;
    // Cleared so that a non-string value leaves no text from an earlier read into the same
    // RawValue.
    out.m_Text = W();
    if (type == REG_SZ) {
        // The stored text need not end in a zero: it is bounded by its size.
        const auto* chars = reinterpret_cast<const wchar_t*>(bytes->GetData());
        // An odd trailing byte is dropped: 7 stored bytes give 3 characters.
        const uint32_t units = bytes->GetSize() / sizeof(wchar_t);
        uint32_t length = 0;
        while (length < units && chars[length] != 0)
            ++length;
        out.m_Text.AssignChars(chars, length);
    }
    return S_OK;
}

// Needs the lock held and the handle open. SetCount to the registry's count drops any earlier
// entries, so a key without subkeys leaves an empty array and S_OK.
TSRESULT LRegistryKey::EnumerateLocked(IArray<W>& names) {
    DWORD count = 0;
    if (RegQueryInfoKeyW(m_Handle, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    if (names.SetCount(count) != static_cast<int32_t>(count))
        return E_FAIL;
    for (DWORD i = 0; i < count; ++i) {
        // Key names have at most 255 characters, and the terminator needs one more.
        wchar_t name[256];
        // On input this is the buffer's capacity in characters; on output it is the name's length
        // without the terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(m_Handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        names.GetAt(i)->AssignChars(name, length);
    }
    return S_OK;
}

TSRESULT LRegistryKey::EnumerateSubKeys(IArray<W>& names) {
    Lock hold(*this);
    OpenForCall open(*this);
    if (open.Failed())
        return E_FAIL;
    return EnumerateLocked(names);
}

ConstRCPtr<LRegistryKey> LRegistryKey::GetSubKey(const W& name) {
    Lock hold(*this);
    OpenForCall open(*this);
    if (open.Failed())
        return ConstRCPtr<LRegistryKey>();
    StringArrayT<wchar_t, char> names;
    // With true, Find matches letter case exactly, although the registry matches names without
    // regard to case, so "alpha" misses a subkey named "Alpha".
    if (EnumerateLocked(names) != S_OK || names.Find(name, true) < 0)
        return ConstRCPtr<LRegistryKey>();
    // A root's subkey is named alone: a leading separator would name nothing.
    const W path = m_Path.IsEmpty() ? name : m_Path + W(L"\\") + name;
    // The new key starts closed and has its own lock. It keeps this key's root and view: a path of
    // Software\A and a name of B give Software\A\B.
    return ConstRCPtr<LRegistryKey>(new LRegistryKey(m_Root, path, m_View64));
}

}  // namespace TS
