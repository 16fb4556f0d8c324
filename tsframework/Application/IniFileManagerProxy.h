#pragma once
// The run-time binding of Fennick.dll: its 15 C functions, found by name, with the
// framework's UTF-16 strings turned into the library's NUL-terminated UTF-8 and back.
// A function the library lacks is never called; its operation answers as without
// the library.
#include <cstdint>

#include <windows.h>

#include "Application/IniFileManager.h"

namespace TS {

// The library's call shapes: C linkage, __cdecl, 32-bit results and handles.
using FennickOpenIniFile = int32_t(__cdecl*)(const char* path, const char* settingsVersion, const char* productName,
                                             int32_t* handle);
using FennickWriteIniFile = int32_t(__cdecl*)(int32_t handle);
using FennickCloseIniFile = int32_t(__cdecl*)(int32_t handle, int32_t value);
using FennickDoesNodeExist = uint8_t(__cdecl*)(int32_t handle, const char* nodePath);
using FennickGetIniValueInt = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t defaultValue, int32_t* value);
using FennickSetIniValueInt = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t value);
using FennickGetIniValueStr = int32_t(__cdecl*)(int32_t handle, const char* key, const char* defaultValue, char* buffer,
                                                int32_t bufferSize, int32_t* needed);
using FennickSetIniValueStr = int32_t(__cdecl*)(int32_t handle, const char* key, const char* value);
using FennickGetKeyCount = int32_t(__cdecl*)(int32_t handle, const char* nodePath, int32_t* count);
using FennickGetKeyNameAt = int32_t(__cdecl*)(int32_t handle, const char* nodePath, int32_t index, char* buffer,
                                              int32_t bufferSize, int32_t* needed);
using FennickGetArrayCount = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t* count);
using FennickSetArrayCount = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t count);
using FennickGetArrayItemAt = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t index, char* buffer,
                                                int32_t bufferSize, int32_t* needed);
using FennickSetArrayItemAt = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t index, const char* value);
using FennickRemoveArrayItemAt = int32_t(__cdecl*)(int32_t handle, const char* key, int32_t index);

class CIniFileManagerProxy : public IIniFileManager {
public:
    // A text that did not fit the buffer given; the size needed was stored.
    static constexpr int32_t kBufferTooSmall = -2;
    // Texts of up to this size, terminator included, are read without a heap block.
    static constexpr int32_t kTextBufferSize = 1024;

    CIniFileManagerProxy();

    // S_FALSE when already loaded; S_OK when the library loaded with all 15
    // functions; E_FAIL otherwise (a library that lacks some stays loaded).
    TSRESULT Load(const StringT<wchar_t, char>& folder) override;
    // S_FALSE when not loaded; else the library is let go: S_OK, or E_FAIL when the
    // system refused (the binding is cleared either way).
    TSRESULT Unload() override;
    TSRESULT Open(const StringT<wchar_t, char>& path, const StringT<wchar_t, char>& settingsVersion,
                  const StringT<wchar_t, char>& productName, int32_t& handle) override;
    TSRESULT Write(int32_t handle) override;
    bool DoesNodeExist(int32_t handle, const StringT<wchar_t, char>& nodePath) override;
    TSRESULT Close(int32_t handle, int32_t value) override;
    TSRESULT GetInt(int32_t handle, const StringT<wchar_t, char>& key, int32_t defaultValue, int32_t& value) override;
    TSRESULT SetInt(int32_t handle, const StringT<wchar_t, char>& key, int32_t value) override;
    TSRESULT GetStr(int32_t handle, const StringT<wchar_t, char>& key, StringT<wchar_t, char> defaultValue,
                    StringT<wchar_t, char>& text) override;
    TSRESULT SetStr(int32_t handle, const StringT<wchar_t, char>& key, StringT<wchar_t, char> value) override;
    TSRESULT GetKeyCount(int32_t handle, const StringT<wchar_t, char>& nodePath, int32_t& count) override;
    TSRESULT GetKeyNameAt(int32_t handle, const StringT<wchar_t, char>& nodePath, int32_t index,
                          StringT<wchar_t, char>& name) override;
    TSRESULT GetArrayCount(int32_t handle, const StringT<wchar_t, char>& key, int32_t& count) override;
    TSRESULT SetArrayCount(int32_t handle, const StringT<wchar_t, char>& key, int32_t count) override;
    TSRESULT GetArrayItemAt(int32_t handle, const StringT<wchar_t, char>& key, int32_t index,
                            StringT<wchar_t, char>& text) override;
    TSRESULT SetArrayItemAt(int32_t handle, const StringT<wchar_t, char>& key, int32_t index,
                            StringT<wchar_t, char> value) override;
    TSRESULT RemoveArrayItemAt(int32_t handle, const StringT<wchar_t, char>& key, int32_t index) override;

    // Unloads the library first.
    virtual ~CIniFileManagerProxy();

    CIniFileManagerProxy(const CIniFileManagerProxy&) = delete;
    CIniFileManagerProxy& operator=(const CIniFileManagerProxy&) = delete;

private:
    void ClearBinding();

    FennickOpenIniFile m_OpenIniFile;
    FennickWriteIniFile m_WriteIniFile;
    FennickCloseIniFile m_CloseIniFile;
    FennickDoesNodeExist m_DoesNodeExist;
    FennickGetIniValueInt m_GetIniValueInt;
    FennickSetIniValueInt m_SetIniValueInt;
    FennickGetIniValueStr m_GetIniValueStr;
    FennickSetIniValueStr m_SetIniValueStr;
    FennickGetKeyCount m_GetKeyCount;
    FennickGetKeyNameAt m_GetKeyNameAt;
    FennickGetArrayCount m_GetArrayCount;
    FennickSetArrayCount m_SetArrayCount;
    FennickGetArrayItemAt m_GetArrayItemAt;
    FennickSetArrayItemAt m_SetArrayItemAt;
    FennickRemoveArrayItemAt m_RemoveArrayItemAt;
    HMODULE m_Module;
};

}  // namespace TS
