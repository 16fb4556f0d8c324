// The driver's entry point, called once when the driver is loaded, and the
// device descriptor it registers with the kernel-streaming class driver.
#pragma once

#include <ks.h>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

extern const KSDEVICE_DESCRIPTOR SelkieDeviceDescriptor;
