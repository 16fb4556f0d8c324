// The driver's entry point: registers the one device descriptor with the
// kernel-streaming class driver, whose callbacks then create a
// StreamingDevice per device instance.
#include "device/DriverEntry.h"

#include "control/ControlFilter.h"
#include "device/StreamingDevice.h"

namespace {

// The class driver's unload routine, called from ours.
PDRIVER_UNLOAD g_ClassUnload = nullptr;

void DriverUnload(PDRIVER_OBJECT driverObject) {
    if (g_ClassUnload != nullptr) {
        g_ClassUnload(driverObject);
    }
    g_ClassUnload = nullptr;
}

const KSFILTER_DESCRIPTOR* const kFilterDescriptors[] = {
    &ControlFilterDescriptor,
};

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &SelkieDeviceDescriptor);
    if (NT_SUCCESS(status)) {
        g_ClassUnload = driverObject->DriverUnload;
        driverObject->DriverUnload = DriverUnload;
    }
    return status;
}

const KSDEVICE_DESCRIPTOR SelkieDeviceDescriptor = {
    &SelkieDeviceDispatch,                                       // Dispatch
    sizeof(kFilterDescriptors) / sizeof(kFilterDescriptors[0]),  // FilterDescriptorsCount
    kFilterDescriptors,                                          // FilterDescriptors
    0x100,                                                       // Version
    0,                                                           // Flags
};
