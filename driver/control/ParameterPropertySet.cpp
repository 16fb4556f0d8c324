#include "control/ParameterPropertySet.h"

#include "control/ControlRequest.h"
#include "control/ControlTypes.h"
#include "model/DeviceModel.h"

namespace {

// The device need not be started: a request to a device that is not
// configured fails in the USB transport, and that status is returned. The
// transfer never reaches past the caller's data buffer.
NTSTATUS ParameterRequest(PIRP irp, PKSIDENTIFIER property, PVOID data, bool get) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsModel, sizeof(KSP_CTLPARAMETER), kParameterDataBytesMinimum, &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto* parameter = reinterpret_cast<const KSP_CTLPARAMETER*>(property);
    if (parameter->Request.Length > request.DataLength) {
        return STATUS_INVALID_PARAMETER;
    }
    return get ? request.Model->GetParameter(property, data) : request.Model->SetParameter(property, data);
}

NTSTATUS GetParameter(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    return ParameterRequest(irp, property, data, true);
}

NTSTATUS SetParameter(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    return ParameterRequest(irp, property, data, false);
}

}  // namespace

const KSPROPERTY_ITEM kParameterProperties[] = {
    ControlItem(KSPROPERTY_CTLPARAMETER_REQUEST, GetParameter, SetParameter, kParameterDataBytesMinimum,
                sizeof(KSP_CTLPARAMETER)),
};
const ULONG kParameterPropertyCount = sizeof(kParameterProperties) / sizeof(kParameterProperties[0]);
