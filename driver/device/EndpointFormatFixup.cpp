#include "device/EndpointFormatFixup.h"

#include "device/StreamingDevice.h"

// The endpoint store walk comes with the endpoint-store fix-up; until then
// a device without a hardware identifier prefix is refused as it will be.
NTSTATUS FixEndpointFormats(StreamingDevice* device, ULONG) {
    if (device->GetHardwareIdPrefix() == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
