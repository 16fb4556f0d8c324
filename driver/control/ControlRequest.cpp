/*
 * Turns a property IRP into a ControlRequest that holds the control instance, its host, model and
 * stream manager, the two buffer lengths and the sender's bitness. It refuses the request when a
 * length is shorter than the item's layout or a need is not met. ClientBufferAddress reads an
 * address field in the width of the sender. Handlers call TakeControlRequest first and touch
 * request or data only after it succeeds.
 */
#include "control/ControlRequest.h"

#include <cstring>

#include "control/ControlFilter.h"
#include "control/ControlHost.h"

NTSTATUS TakeControlRequest(PIRP irp, ULONG needs, ULONG requestBytes, ULONG dataBytes, ControlRequest* request) {
    *request = ControlRequest{};
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    ControlFilter* instance = ControlFilter::FromKsFilter(filter);
    if (instance == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    request->Instance = instance;
    request->RequestLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request->DataLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    request->From32BitProcess = IoIs32bitProcess(irp) != FALSE;
    // The class driver checks the item's minimum sizes; a handler checks
    // again what it reads, whoever sent the request.
    if (request->RequestLength < requestBytes) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if (request->DataLength < dataBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Lengths are checked before the host is looked up, so a short request leaves Host, Model and
    // Manager null, and only the returned status says why.
    ControlHost* host = instance->Host();
    request->Host = host;
    if (host != nullptr) {
        request->Model = host->GetModel();
        request->Manager = host->GetStreamManager();
    }
    if ((needs & NeedsDevice) && host == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if ((needs & 0x2) && request->Model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if ((needs & 0x4) && request->Manager == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // NeedsStarted carries the NeedsDevice bit, so a null host has already been refused above.
    if ((needs & 0x8) && !host->IsDeviceStarted()) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

ULONG64 ClientBufferAddress(const ControlRequest& request, const void* field) {
    if (request.From32BitProcess) {
        ULONG narrow;
        std::memcpy(&narrow, field, sizeof(narrow));
        return narrow;
    }
    ULONG64 wide;
    std::memcpy(&wide, field, sizeof(wide));
    return wide;
}
