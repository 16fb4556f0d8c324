// What the machine asks of the system it runs on, kept apart from the kernel
// layer's types: the registry the installation writes, and the events of the
// process that hands its handles to the driver.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// Writes a string value under HKEY_LOCAL_MACHINE\`keyPath` in the 32-bit
// registry view, creating the keys; false when it cannot.
bool WriteRegistryString32(const std::string& keyPath, const std::string& name, const std::string& value);

// Whether user handles are the process's own events (SelkieMachine.dll) rather
// than the machine's test events (the library that tests drive).
bool HostHasProcessEvents();
// The process's own event handles: a duplicate that the machine keeps, set
// and reset as the driver's event is, and closed when let go. Null when the
// host has none.
void* DuplicateHostEvent(void* handle);
void SetHostEvent(void* handle, bool signalled);
void CloseHostEvent(void* handle);

}  // namespace machine
