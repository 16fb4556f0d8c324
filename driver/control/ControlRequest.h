// The rules every property handler of the control filter follows before it
// reads a field: the instance from the IRP, what the item requires of the
// device, and the request and data sizes the item gives.
#pragma once

#include <ks.h>

#include "model/ConsistentRate.h"

class ControlFilter;
class ControlHost;
class DeviceModel;
class StreamManager;

// What an item requires, as flags; each implies the device object.
enum ControlNeeds : ULONG {
    NeedsNothing = 0,
    NeedsDevice = 0x1,
    NeedsModel = 0x2 | NeedsDevice,
    NeedsManager = 0x4 | NeedsDevice,
    NeedsStarted = 0x8 | NeedsDevice,  // IsDeviceStarted
};

struct ControlRequest {
    ControlFilter* Instance = nullptr;
    ControlHost* Host = nullptr;  // null when the device has no object
    DeviceModel* Model = nullptr;
    StreamManager* Manager = nullptr;
    ULONG RequestLength = 0;
    ULONG DataLength = 0;
    bool From32BitProcess = false;
};

// STATUS_INVALID_PARAMETER_1 without a filter or instance; STATUS_UNSUCCESSFUL
// when a need is not met; STATUS_INVALID_BUFFER_SIZE or STATUS_BUFFER_TOO_SMALL
// when the request or data is shorter than the item's layout.
NTSTATUS TakeControlRequest(PIRP irp, ULONG needs, ULONG requestBytes, ULONG dataBytes, ControlRequest* request);

// An automation table entry of the control filter's sets: handlers and the
// sizes the class driver checks before a handler runs.
constexpr KSPROPERTY_ITEM ControlItem(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set, ULONG minData,
                                      ULONG minRequest = sizeof(KSPROPERTY)) {
    return {id, get, minRequest, minData, set, nullptr, 0, nullptr, nullptr, 0};
}

// A client's 8-byte buffer-address field: from a 32-bit process its low 32
// bits, zero-extended (only handles sign-extend), so that buffers above
// 2 GB are found.
ULONG64 ClientBufferAddress(const ControlRequest& request, const void* field);
