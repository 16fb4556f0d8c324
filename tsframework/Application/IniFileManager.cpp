/*
 * Implements the settings interface by handing each call unchanged to a CIniFileManagerProxy,
 * which holds the library binding. No call adds checks or converts results. The proxy is made in
 * the constructor without the library, so every operation reports failure or its default until
 * Load succeeds. The proxy is owned by a unique_ptr, so destroying the manager destroys it too.
 */
#include "Application/IniFileManager.h"

#include "Application/IniFileManagerProxy.h"

namespace TS {

using W = StringT<wchar_t, char>;

LIniFileManager::LIniFileManager() : m_Proxy(new CIniFileManagerProxy) {}

// Defined here rather than in the header because unique_ptr needs CIniFileManagerProxy to be
// complete where it is destroyed. The proxy's destructor unloads the library.
LIniFileManager::~LIniFileManager() = default;

// A second Load while bound returns S_FALSE from the proxy and keeps the existing binding.
TSRESULT LIniFileManager::Load(const W& folder) {
    return m_Proxy->Load(folder);
}

// After Unload, every operation through this manager fails as if the library were absent, until
// Load binds it again.
TSRESULT LIniFileManager::Unload() {
    return m_Proxy->Unload();
}

TSRESULT LIniFileManager::Open(const W& path, const W& settingsVersion, const W& productName, int32_t& handle) {
    return m_Proxy->Open(path, settingsVersion, productName, handle);
}

TSRESULT LIniFileManager::Write(int32_t handle) {
    return m_Proxy->Write(handle);
}

bool LIniFileManager::DoesNodeExist(int32_t handle, const W& nodePath) {
    return m_Proxy->DoesNodeExist(handle, nodePath);
}

TSRESULT LIniFileManager::Close(int32_t handle, int32_t value) {
    return m_Proxy->Close(handle, value);
}

TSRESULT LIniFileManager::GetInt(int32_t handle, const W& key, int32_t defaultValue, int32_t& value) {
    return m_Proxy->GetInt(handle, key, defaultValue, value);
}

TSRESULT LIniFileManager::SetInt(int32_t handle, const W& key, int32_t value) {
    return m_Proxy->SetInt(handle, key, value);
}

TSRESULT LIniFileManager::GetStr(int32_t handle, const W& key, W defaultValue, W& text) {
    return m_Proxy->GetStr(handle, key, defaultValue, text);
}

TSRESULT LIniFileManager::SetStr(int32_t handle, const W& key, W value) {
    return m_Proxy->SetStr(handle, key, value);
}

TSRESULT LIniFileManager::GetKeyCount(int32_t handle, const W& nodePath, int32_t& count) {
    return m_Proxy->GetKeyCount(handle, nodePath, count);
}

TSRESULT LIniFileManager::GetKeyNameAt(int32_t handle, const W& nodePath, int32_t index, W& name) {
    return m_Proxy->GetKeyNameAt(handle, nodePath, index, name);
}

TSRESULT LIniFileManager::GetArrayCount(int32_t handle, const W& key, int32_t& count) {
    return m_Proxy->GetArrayCount(handle, key, count);
}

TSRESULT LIniFileManager::SetArrayCount(int32_t handle, const W& key, int32_t count) {
    return m_Proxy->SetArrayCount(handle, key, count);
}

TSRESULT LIniFileManager::GetArrayItemAt(int32_t handle, const W& key, int32_t index, W& text) {
    return m_Proxy->GetArrayItemAt(handle, key, index, text);
}

TSRESULT LIniFileManager::SetArrayItemAt(int32_t handle, const W& key, int32_t index, W value) {
    return m_Proxy->SetArrayItemAt(handle, key, index, value);
}

TSRESULT LIniFileManager::RemoveArrayItemAt(int32_t handle, const W& key, int32_t index) {
    return m_Proxy->RemoveArrayItemAt(handle, key, index);
}

}  // namespace TS
