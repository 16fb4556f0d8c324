#pragma once
// An ASIO driver DLL loaded the way workstations load one: the module by path,
// its class object through DllGetClassObject, and an instance from the class
// factory asked for with the class identifier as interface identifier.
#include <windows.h>

#include <asio/Asio.h>

#include <string>

namespace workstation {

class DriverModule {
public:
    DriverModule() = default;
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // False (with Error() saying why) when the DLL, its export or its class cannot be had.
    bool Load(const wchar_t* path, const CLSID& classId);
    // A new driver object (one reference, the caller's), or null.
    IASIO* CreateInstance();
    // Releases the class factory and unloads the DLL once it says it may go.
    void Unload();
    const std::string& Error() const { return m_Error; }
    bool CanUnloadNow() const;

private:
    HMODULE m_Module = nullptr;
    IClassFactory* m_Factory = nullptr;
    CLSID m_ClassId = {};
    std::string m_Error;
};

}  // namespace workstation
