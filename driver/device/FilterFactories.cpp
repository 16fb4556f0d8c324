#include "device/FilterFactories.h"

namespace {

struct PinName {
    const WCHAR* Key;  // under the system's control key
    const WCHAR* Name;
};

// The family {3D51A0Cx-yyyy-4B19-9E3C-52F0D8A7B146}.
const PinName kPinNames[] = {
    {u"MediaCategories\\{3D51A0C0-055C-4B19-9E3C-52F0D8A7B146}", u"Multichannel"},
    {u"MediaCategories\\{3D51A0C1-055C-4B19-9E3C-52F0D8A7B146}", u"Line 1/2"},
    {u"MediaCategories\\{3D51A0C2-055C-4B19-9E3C-52F0D8A7B146}", u"Line 3/4"},
    {u"MediaCategories\\{3D51A0C3-055C-4B19-9E3C-52F0D8A7B146}", u"Line 5/6"},
    {u"MediaCategories\\{3D51A0C4-055C-4B19-9E3C-52F0D8A7B146}", u"Line 7/8"},
    {u"MediaCategories\\{3D51A0CC-055C-4B19-9E3C-52F0D8A7B146}", u"Line 9/10"},
    {u"MediaCategories\\{3D51A0C5-055C-4B19-9E3C-52F0D8A7B146}", u"ADAT"},
    {u"MediaCategories\\{3D51A0C6-055C-4B19-9E3C-52F0D8A7B146}", u"S/PDIF"},
    {u"MediaCategories\\{3D51A0C7-055C-4B19-9E3C-52F0D8A7B146}", u"Monitor"},
    {u"MediaCategories\\{3D51A0C8-055C-4B19-9E3C-52F0D8A7B146}", u"ADAT (1)"},
    {u"MediaCategories\\{3D51A0C9-055C-4B19-9E3C-52F0D8A7B146}", u"ADAT (2)"},
    {u"MediaCategories\\{3D51A0CA-055C-4B19-9E3C-52F0D8A7B146}", u"ADAT (3)"},
    {u"MediaCategories\\{3D51A0CB-055C-4B19-9E3C-52F0D8A7B146}", u"ADAT (4)"},
    {u"MediaCategories\\{3D51A0CB-155C-4B19-9E3C-52F0D8A7B146}", u"Output"},
    {u"MediaCategories\\{3D51A0CB-255C-4B19-9E3C-52F0D8A7B146}", u"Input"},
    {u"MediaCategories\\{3D51A0C0-2550-4B19-9E3C-52F0D8A7B146}", u"Reamp Out 1/2"},
    {u"MediaCategories\\{3D51A0C1-2550-4B19-9E3C-52F0D8A7B146}", u"Main Out 1/2"},
    {u"MediaCategories\\{3D51A0C2-2550-4B19-9E3C-52F0D8A7B146}", u"Guitar In"},
    {u"MediaCategories\\{3D51A0C3-2550-4B19-9E3C-52F0D8A7B146}", u"Mic In"},
    {u"MediaCategories\\{3D51A0C4-2550-4B19-9E3C-52F0D8A7B146}", u"Rig In"},
    {u"MediaCategories\\{3D51A0C5-2550-4B19-9E3C-52F0D8A7B146}", u"Line In"},
};
// Written last: once it exists, the names are never written again.
const WCHAR kLastPinNameKey[] = u"MediaCategories\\{3D51A0C5-2550-4B19-9E3C-52F0D8A7B146}";

ULONG WideBytesWithNul(const WCHAR* text) {
    ULONG length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return (length + 1) * sizeof(WCHAR);
}

}  // namespace

void RegisterPinNames() {
    if (NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_CONTROL, const_cast<PWSTR>(kLastPinNameKey)))) {
        return;
    }
    ULONG display = 0;
    for (const PinName& entry : kPinNames) {
        PWSTR key = const_cast<PWSTR>(entry.Key);
        // Failures are ignored: a missing name only shows the GUID.
        RtlCreateRegistryKey(RTL_REGISTRY_CONTROL, key);
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, key, u"Name", REG_SZ, const_cast<PWSTR>(entry.Name),
                              WideBytesWithNul(entry.Name));
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, key, u"Display", REG_BINARY, &display, sizeof(display));
    }
}

// The audio and MIDI factories come with the audio and MIDI filters.
void BuildFilterFactories(PKSDEVICE) {}

void RebuildAudioEndpoints(PKSDEVICE) {}
