#pragma once
// A read-only view of one registry key. The key is opened for each call and closed
// again (unless Open was called), and every call holds the key's own lock, so one
// key object may be shared between threads. Nothing is ever written.
#include <windows.h>

#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/LBuffer.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LRegistryKey : public virtual LRefCountedObject {
public:
    // Root indexes; any other index names no root, so that every operation fails.
    enum RootKey : int32_t { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kUsers = 3 };

    // A value as stored: its type, and its bytes or (REG_SZ) its text.
    struct RawValue {
        DWORD m_Type = REG_NONE;
        ConstRCPtr<LIBuffer> m_Bytes;
        StringT<wchar_t, char> m_Text;
    };

    // Registry views: kView32 reads the 32-bit view, zero the process's own view, any
    // other value the 64-bit view.
    static constexpr int32_t kView32 = -1;
    LRegistryKey(int32_t root, const StringT<wchar_t, char>& path, int32_t view64);
    ~LRegistryKey() override;

    // 0, 1 when open already, E_FAIL.
    TSRESULT Open();

    // The named value: a REG_SZ text (up to its first zero, within its stored size,
    // terminated or not) as a string, any other type as its bytes. E_FAIL when the
    // key or value is missing, or the value is too large or changes while read.
    TSRESULT ReadValue(const wchar_t* name, RawValue& out);

    // The named value into a tagged value (VariantEx): a REG_SZ through its wide
    // SetString (given the zero-terminated text), any other type as one record through
    // DecodeRecord (given the bytes and their count); a value that does not decode
    // leaves out as it was, and the result is still 0. E_FAIL as ReadValue.
    template <class Value>
    TSRESULT QueryValue(const wchar_t* name, Value& out) {
        RawValue raw;
        const TSRESULT result = ReadValue(name, raw);
        if (result != S_OK)
            return result;
        if (raw.m_Type == REG_SZ)
            out.SetString(raw.m_Text);
        else
            out.DecodeRecord(raw.m_Bytes->GetData(), raw.m_Bytes->GetSize());
        return S_OK;
    }

    // The names of the subkeys, in the order the registry lists them; 0 or E_FAIL.
    TSRESULT EnumerateSubKeys(IArray<StringT<wchar_t, char>>& names);

    // The subkey of exactly that name (letter case included), or null.
    ConstRCPtr<LRegistryKey> GetSubKey(const StringT<wchar_t, char>& name);

    // Values larger than this are refused rather than read.
    static constexpr DWORD kMaxValueBytes = 1u << 20;

private:
    class Lock;
    class OpenForCall;

    HKEY Root() const;
    bool IsOpen() const { return m_Handle != ClosedHandle(); }
    static HKEY ClosedHandle() { return reinterpret_cast<HKEY>(~uintptr_t(0)); }
    TSRESULT OpenLocked();
    void CloseLocked();
    TSRESULT EnumerateLocked(IArray<StringT<wchar_t, char>>& names);

    HKEY m_Handle;
    int32_t m_Root;
    StringT<wchar_t, char> m_Path;
    int32_t m_View64;
    CRITICAL_SECTION m_Lock;
};

}  // namespace TS
