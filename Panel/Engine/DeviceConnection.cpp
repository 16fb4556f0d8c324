#include "Engine/DeviceConnection.h"

#include <windows.h>

#include "Binding/CriticalSectionLock.h"
#include "Utilities/Registry/RegistryKey.h"
#include "Variant/VariantEx.h"

namespace TS {

namespace {

using W = StringT<wchar_t, char>;

// Guards the current root module's pointer, which a report on the library's thread
// reads. Taken alone or inside the root's section, never around it.
class CurrentRoot {
public:
    CurrentRoot() { InitializeCriticalSection(&m_Lock); }
    ~CurrentRoot() { DeleteCriticalSection(&m_Lock); }

    RCPtr<LRootModule> Get() {
        CriticalSectionLock hold(m_Lock);
        return m_Root;
    }
    // Installs the root when none is current; false otherwise.
    bool SetIfNone(const RCPtr<LRootModule>& root) {
        CriticalSectionLock hold(m_Lock);
        if (m_Root)
            return false;
        m_Root = root;
        return true;
    }
    // Empties the slot and hands its reference over, so that the root is released
    // outside the lock.
    RCPtr<LRootModule> Take() {
        RCPtr<LRootModule> taken;
        CriticalSectionLock hold(m_Lock);
        taken.Swap(m_Root);
        return taken;
    }
    bool FirstParamID(int32_t* first) {
        CriticalSectionLock hold(m_Lock);
        if (!m_Root)
            return false;
        *first = m_Root->GetFirstParamID();
        return true;
    }

private:
    CRITICAL_SECTION m_Lock;
    RCPtr<LRootModule> m_Root;
};

CurrentRoot& Current() {
    static CurrentRoot current;
    return current;
}

// A string value of the key, or empty.
W ReadString(LRegistryKey& key, const wchar_t* name) {
    VariantEx value;
    if (key.QueryValue(name, value) != S_OK || value.GetType() != Variant::kString)
        return W();
    return value.ToString();
}

}  // namespace

W ReadDeviceInterfaceLibraryPath() {
    RCPtr<LRegistryKey> drivers(new LRegistryKey(LRegistryKey::kLocalMachine, W(kDriverRegistryPath), 0));
    ConstRCPtr<LRegistryKey> found = drivers->GetSubKey(W(kDriverRegistryKey));
    if (!found)
        return W();
    // Keys hand out their subkeys as constant; reading a value changes nothing of it.
    LRegistryKey& key = const_cast<LRegistryKey&>(*found);
    const W folder = ReadString(key, L"SoftwarePath");
    const W file = ReadString(key, L"DeviceInterfaceLib");
    if (folder.IsEmpty() || file.IsEmpty())
        return W();
    return folder + W(L"\\") + file;
}

int ConnectRootModule(AnnounceCallback announce, void* context, int32_t first) {
    if (Current().Get())
        return E_FAIL;
    RCPtr<LRootModule> root = LRootModule::Create(false, ReadDeviceInterfaceLibraryPath());
    if (!Current().SetIfNone(root))
        return E_FAIL;
    root->SetFirstParamID(nullptr, first);
    root->SetAnnounceCallback(announce, context);
    root->ConnectDevice();
    return 0;
}

int ReleaseRootModule() {
    const RCPtr<LRootModule> root = Current().Get();
    if (!root)
        return 0;
    root->DisconnectDevice();
    Current().Take();
    // The last reference usually goes as this returns, on this thread: the root's
    // destructor waits for the library's threads.
    return 0;
}

RCPtr<LRootModule> GetCurrentRootModule() {
    return Current().Get();
}

bool GetCurrentFirstParamID(int32_t* first) {
    return Current().FirstParamID(first);
}

}  // namespace TS
