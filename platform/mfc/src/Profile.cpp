// The application's profile in the current user's registry:
// HKEY_CURRENT_USER\Software\<registry key>\<profile name>\<section>.
#include "MfcState.h"

#include <memory>

namespace {

// Owns one registry handle and closes it on every return path.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (m_Key != NULL)
            RegCloseKey(m_Key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* Out() { return &m_Key; }
    HKEY Get() const { return m_Key; }

private:
    HKEY m_Key = NULL;
};

}  // namespace

// A NULL or empty key is ignored and leaves the profile unset. The profile name is the app name,
// or the module's base name when there is none.
void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    if (lpszRegistryKey == NULL || *lpszRegistryKey == L'\0')
        return;
    SetName(m_RegistryKey, m_pszRegistryKey, lpszRegistryKey);
    std::wstring profile;
    if (m_pszAppName != nullptr)
        profile = m_pszAppName;
    else
        mfc::ModuleBaseName(NULL, profile);
    SetName(m_ProfileName, m_pszProfileName, profile);
}

// Both outputs are reset before any check, so every failure returns NULL and 0. On success the
// caller owns the new[] buffer. Only REG_BINARY values count; an empty one yields a zero-length
// buffer and TRUE.
BOOL CWinApp::GetProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPBYTE* ppData, UINT* pBytes) {
    if (ppData == NULL || pBytes == NULL)
        return FALSE;
    *ppData = NULL;
    *pBytes = 0;
    if (m_pszRegistryKey == nullptr || lpszSection == NULL)
        return FALSE;
    std::wstring path = L"Software\\" + m_RegistryKey + L"\\" + m_ProfileName + L"\\" + lpszSection;
    RegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS)
        return FALSE;
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        // The first query only asks for the value's type and size.
        if (RegQueryValueExW(key.Get(), lpszEntry, NULL, &type, NULL, &size) != ERROR_SUCCESS || type != REG_BINARY)
            return FALSE;
        std::unique_ptr<BYTE[]> data(new BYTE[size]);
        DWORD read = size;
        LONG status = RegQueryValueExW(key.Get(), lpszEntry, NULL, &type, data.get(), &read);
        // If the value grew between the two queries, the loop sizes the buffer again and repeats.
        if (status == ERROR_MORE_DATA)
            continue;  // grew in between
        if (status != ERROR_SUCCESS || type != REG_BINARY)
            return FALSE;
        *ppData = data.release();
        *pBytes = read;
        return TRUE;
    }
}

// NULL data is accepted only with a count of 0, which stores an empty binary value. The section
// key is created if it is missing.
BOOL CWinApp::WriteProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPBYTE pData, UINT nBytes) {
    if (m_pszRegistryKey == nullptr || lpszSection == NULL || (pData == NULL && nBytes != 0))
        return FALSE;
    std::wstring path = L"Software\\" + m_RegistryKey + L"\\" + m_ProfileName + L"\\" + lpszSection;
    RegistryKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL,
                        key.Out(), NULL) != ERROR_SUCCESS)
        return FALSE;
    return RegSetValueExW(key.Get(), lpszEntry, 0, REG_BINARY, pData, nBytes) == ERROR_SUCCESS;
}
