#include "device/EndpointFormatFixup.h"

// The endpoint store walk comes with the endpoint-store fix-up; until then
// a device without a hardware identifier prefix is refused as it will be.
NTSTATUS FixEndpointFormats(DeviceServices*, const WCHAR* hardwareIdPrefix, ULONG) {
    if (hardwareIdPrefix == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
