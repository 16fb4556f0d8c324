#pragma once
// The settings files, read and written through the optional settings library
// Fennick.dll. Without the library every operation fails softly: reads hand back
// their defaults and writes report failure, so the program runs on built-in
// defaults. User-interface thread only.
#include <cstdint>
#include <memory>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class CIniFileManagerProxy;

// Results other than S_OK, S_FALSE and E_FAIL are the library's own, handed back
// unchanged (-2: a text did not fit the buffer given). Outputs are set before the
// library is asked (handle 0, the default, count 0, empty text) and keep that value
// whenever it stores none.
class IIniFileManager {
public:
    // Binds Fennick.dll in folder; the empty folder is the program's own.
    virtual TSRESULT Load(const StringT<wchar_t, char>& folder) = 0;
    virtual TSRESULT Unload() = 0;
    virtual TSRESULT Open(const StringT<wchar_t, char>& path, const StringT<wchar_t, char>& settingsVersion,
                          const StringT<wchar_t, char>& productName, int32_t& handle) = 0;
    virtual TSRESULT Write(int32_t handle) = 0;
    virtual bool DoesNodeExist(int32_t handle, const StringT<wchar_t, char>& nodePath) = 0;
    virtual TSRESULT Close(int32_t handle, int32_t value) = 0;
    virtual TSRESULT GetInt(int32_t handle, const StringT<wchar_t, char>& key, int32_t defaultValue,
                            int32_t& value) = 0;
    virtual TSRESULT SetInt(int32_t handle, const StringT<wchar_t, char>& key, int32_t value) = 0;
    virtual TSRESULT GetStr(int32_t handle, const StringT<wchar_t, char>& key, StringT<wchar_t, char> defaultValue,
                            StringT<wchar_t, char>& text) = 0;
    virtual TSRESULT SetStr(int32_t handle, const StringT<wchar_t, char>& key, StringT<wchar_t, char> value) = 0;
    virtual TSRESULT GetKeyCount(int32_t handle, const StringT<wchar_t, char>& nodePath, int32_t& count) = 0;
    virtual TSRESULT GetKeyNameAt(int32_t handle, const StringT<wchar_t, char>& nodePath, int32_t index,
                                  StringT<wchar_t, char>& name) = 0;
    virtual TSRESULT GetArrayCount(int32_t handle, const StringT<wchar_t, char>& key, int32_t& count) = 0;
    virtual TSRESULT SetArrayCount(int32_t handle, const StringT<wchar_t, char>& key, int32_t count) = 0;
    virtual TSRESULT GetArrayItemAt(int32_t handle, const StringT<wchar_t, char>& key, int32_t index,
                                    StringT<wchar_t, char>& text) = 0;
    virtual TSRESULT SetArrayItemAt(int32_t handle, const StringT<wchar_t, char>& key, int32_t index,
                                    StringT<wchar_t, char> value) = 0;
    virtual TSRESULT RemoveArrayItemAt(int32_t handle, const StringT<wchar_t, char>& key, int32_t index) = 0;

protected:
    // Never deleted through the interface.
    ~IIniFileManager() = default;
};

// The shared settings manager of the application object: each operation is its
// binding's. The binding, and with it the library, goes with the manager.
class LIniFileManager : public IIniFileManager, public virtual LRefCountedObject {
public:
    LIniFileManager();
    ~LIniFileManager() override;

    TSRESULT Load(const StringT<wchar_t, char>& folder) override;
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

private:
    std::unique_ptr<CIniFileManagerProxy> m_Proxy;
};

}  // namespace TS
