// The DLL's whole export table: the class object of its one class, the unload
// test, and registration entry points that register nothing (the installation
// writes the COM and ASIO entries).
#include <windows.h>

#include "Com/ClassFactory.h"
#include "Driver/TesselASIO.h"

namespace {

const sorrel::FactoryTemplate kClassTable[] = {
    {"TesselASIO", &sorrel::kAsioClassId, &sorrel::TesselASIO::Create, nullptr},
};

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    return sorrel::GetClassObject(kClassTable, sizeof(kClassTable) / sizeof(kClassTable[0]), classId, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return sorrel::LockCount() > 0 || sorrel::LiveObjectCount() != 0 ? S_FALSE : S_OK;
}

// Serves as DllUnregisterServer too.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    return S_OK;
}
