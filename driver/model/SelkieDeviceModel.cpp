#include "model/SelkieDeviceModel.h"

#include "model/SelkieProduct.h"

namespace {

constexpr ULONG kEngineKind = 1;
const char kInternalClockName[] = "Internal";

}  // namespace

// Passive level, from the device's Add. The engine is constructed before the
// body runs, so the default configurations reach it.
SelkieDeviceModel::SelkieDeviceModel(DeviceContext deviceContext, ULONG captureCallbackDelay)
    : DeviceModel(deviceContext), m_Engine(&m_EngineModel, kEngineKind, captureCallbackDelay) {
    ApplyDefaultConfigurations();
}

// The engine (a member) goes before the base stops the clock poll timer.
SelkieDeviceModel::~SelkieDeviceModel() = default;

const WCHAR* SelkieDeviceModel::GetHardwareId() {
    return selkie::kHardwareId;
}

LONG SelkieDeviceModel::GetClockSources(CTLSTREAMING_CLOCK_SOURCES* sources) {
    RtlZeroMemory(sources, sizeof(*sources));
    sources->Count = selkie::kClockSourceCount;
    CTLSTREAMING_CLOCK_SOURCE& internal = sources->Sources[0];
    internal.Index = 0;
    internal.AssociatedChannel = 0;
    internal.AssociatedGroup = 0;
    internal.IsCurrentSource = m_SelectedClockSource == 0 ? 1 : 0;
    static_assert(sizeof(kInternalClockName) <= sizeof(internal.Name), "name fits");
    RtlCopyMemory(internal.Name, kInternalClockName, sizeof(kInternalClockName));
    return m_SelectedClockSource;
}

// Only the internal source (0) exists; re-selecting it fails. The clock poll
// runs only while an external source is selected, so this model never polls.
NTSTATUS SelkieDeviceModel::SelectClockSource(LONG index) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (index == 0 && index != m_SelectedClockSource) {
        m_SelectedClockSource = 0;
        if (m_EventSink != nullptr) {
            CTLDEVICE_CLOCK_INFO info;
            GetClockInfo(&info);
            m_EventSink->OnClockStateChanged(&info, m_ClockState, GetCurrentRate());
        }
        status = STATUS_SUCCESS;
    }
    StartOrStopClockPoll();
    return status;
}

UsbEngine* SelkieDeviceModel::GetEngine() {
    return &m_Engine;
}

UsbEngine* SelkieDeviceModel::GetEngine() const {
    return &m_Engine;
}
