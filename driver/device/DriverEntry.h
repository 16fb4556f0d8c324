// The driver's entry point, called once when the driver is loaded.
#pragma once

#include <wdm.h>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
