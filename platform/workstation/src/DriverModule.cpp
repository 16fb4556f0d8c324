/*
 * Loads a COM in-process driver DLL straight from a path and holds its class factory for one class
 * identifier, so driver objects can be made without going through the registry. Load first clears
 * any earlier state. It then asks the DLL's DllGetClassObject for an IClassFactory. On failure it
 * keeps a message in m_Error and unloads again. Unload releases the factory before it asks the DLL
 * whether it may be freed.
 */
#include "workstation/DriverModule.h"

namespace workstation {

namespace {
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadFn)();
}  // namespace

DriverModule::~DriverModule() {
    Unload();
}

bool DriverModule::Load(const wchar_t* path, const CLSID& classId) {
    // Unload runs first, so a second Load releases the earlier factory and module before their
    // handles are overwritten.
    Unload();
    m_ClassId = classId;
    m_Module = LoadLibraryW(path);
    if (m_Module == nullptr) {
        m_Error = "the driver DLL cannot be loaded";
        return false;
    }
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_Module, "DllGetClassObject")));
    if (getClassObject == nullptr) {
        m_Error = "the driver DLL has no DllGetClassObject";
        Unload();
        return false;
    }
    const HRESULT result = getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&m_Factory));
    if (FAILED(result) || m_Factory == nullptr) {
        m_Error = "the driver DLL does not serve its class";
        // Cleared before Unload, so that Unload does not call Release on whatever the failed call
        // wrote there.
        m_Factory = nullptr;
        Unload();
        return false;
    }
    return true;
}

IASIO* DriverModule::CreateInstance() {
    if (m_Factory == nullptr) {
        return nullptr;
    }
    void* object = nullptr;
    // ASIO drivers answer their class identifier as the interface identifier.
    if (FAILED(m_Factory->CreateInstance(nullptr, m_ClassId, &object))) {
        return nullptr;
    }
    // The object carries the reference that CreateInstance added. The caller owns it and must
    // Release it.
    return static_cast<IASIO*>(object);
}

bool DriverModule::CanUnloadNow() const {
    if (m_Module == nullptr) {
        return true;
    }
    auto canUnload =
        reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(m_Module, "DllCanUnloadNow")));
    // A DLL without DllCanUnloadNow counts as unloadable. S_FALSE, or any answer other than S_OK,
    // keeps it loaded.
    return canUnload == nullptr || canUnload() == S_OK;
}

void DriverModule::Unload() {
    // The factory goes first because its reference can be what stops DllCanUnloadNow from
    // answering S_OK.
    if (m_Factory != nullptr) {
        m_Factory->Release();
        m_Factory = nullptr;
    }
    if (m_Module != nullptr && CanUnloadNow()) {
        FreeLibrary(m_Module);
    }
    // The handle is forgotten even when the DLL stays loaded, so the next Load starts from
    // nothing.
    m_Module = nullptr;
}

}  // namespace workstation
