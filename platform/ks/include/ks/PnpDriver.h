// The plug-and-play side of the simulated machine for kernel streaming:
// what the PnP manager and the class driver do to a minidriver's device, in
// the class driver's order. Tests and hosts call these at passive level.
#pragma once

#include <ks.h>

#include <initializer_list>
#include <string>

namespace ks {

// A physical device object on a bus of the machine, with its hardware
// identifiers (DevicePropertyHardwareID). Freed with the machine.
PDEVICE_OBJECT CreatePhysicalDevice(std::initializer_list<std::u16string> hardwareIds);

// The class driver's add-device path: creates the functional device object
// and the KSDEVICE, calls the Add dispatch, then creates one filter factory
// per filter descriptor of the device descriptor.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, PKSDEVICE* device);
// Start, then PostStart; on success the device counts as started and the
// descriptor's filter factories are switched on.
NTSTATUS StartDevice(PKSDEVICE device);
NTSTATUS QueryStopDevice(PKSDEVICE device);
void CancelStopDevice(PKSDEVICE device);
// Stop (when started); the device no longer counts as started.
void StopDevice(PKSDEVICE device);
NTSTATUS QueryRemoveDevice(PKSDEVICE device);
void CancelRemoveDevice(PKSDEVICE device);
// SurpriseRemoval at the caller's IRQL; the factories' interfaces go off.
void SurpriseRemoveDevice(PKSDEVICE device);
// Closes the filters still open (their clients' handles go first), Stop when
// still started, Remove, then destroys the device: factories and the device
// are freed with their bags.
void RemoveDevice(PKSDEVICE device);
NTSTATUS QueryCapabilities(PKSDEVICE device, PDEVICE_CAPABILITIES capabilities);
NTSTATUS QueryPower(PKSDEVICE device, DEVICE_POWER_STATE to);
// SetPower at the caller's IRQL from the device's current power state.
void SetPower(PKSDEVICE device, DEVICE_POWER_STATE to);
// The driver object's unload routine.
void UnloadDriver(PDRIVER_OBJECT driver);

// The bus deletes a physical device object that no device was added on
// (RemoveDevice deletes the device's own).
void DeletePhysicalDevice(PDEVICE_OBJECT physicalDevice);

// Whatever is left: devices not removed, filters not closed. Empty when clean.
std::string Problems();
// Removes what is left and deletes the physical device objects, while the
// machine still runs.
void Teardown();
// Forgets every record of this layer (after kernel::Reset the objects are gone).
void Reset();

}  // namespace ks
