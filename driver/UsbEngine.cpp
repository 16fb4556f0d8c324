/*
 * Keeps the state that the product model and the embedded audio engine read back. Configurations
 * are taken only when their generation differs from the one held. Start sets the started flag from
 * TransportStatus, and SetSampleRate updates the nominal and measured rates. Most hardware queries
 * return fixed values or failure statuses and do no I/O.
 */
#include "UsbEngine.h"

#include "DeviceModel.h"

UsbEngine::UsbEngine(DeviceModel* model, ULONG, ULONG captureCallbackDelay)
    : m_AudioEngine(this), m_MidiInterface(this, model), m_Model(model), m_CaptureCallbackDelay(captureCallbackDelay) {
    // An all-ones generation makes the first configuration differ and be taken, unless it carries
    // that same generation.
    m_Configuration.Generation = ~0u;
    m_MidiConfiguration.Generation = ~0u;
}

UsbEngine::~UsbEngine() = default;

bool UsbEngine::IsStreaming() {
    return false;
}

bool UsbEngine::IsMidiRunning() {
    return false;
}

void UsbEngine::SetAudioConfiguration(const DeviceConfiguration& configuration) {
    // A repeated generation is ignored, so sending the same configuration again changes nothing.
    if (configuration.Generation != m_Configuration.Generation) {
        m_Configuration = configuration;
    }
}

void UsbEngine::SetMidiPortConfiguration(const MidiConfiguration& configuration) {
    if (configuration.Generation != m_MidiConfiguration.Generation) {
        m_MidiConfiguration = configuration;
    }
}

NTSTATUS UsbEngine::SetSampleRate(ULONG generation, ULONG rateIndex) {
    // A stale generation or an index past RateCount fails; for example, RateCount 3 accepts
    // indices 0 to 2.
    if (generation != m_Configuration.Generation || rateIndex >= m_Configuration.RateCount) {
        return STATUS_UNSUCCESSFUL;
    }
    // Rates are stored only while started and without an external clock; otherwise success is
    // returned and nothing is stored.
    if (m_Started != 0 && !m_Model->IsExternalClock()) {
        m_NominalRate = m_Configuration.Rates[rateIndex];
        m_MeasuredRate = m_NominalRate;
    }
    return STATUS_SUCCESS;
}

void UsbEngine::RequestStreaming(ULONG) {}

void UsbEngine::EnsureMidiRunning(ULONG) {}

ULONGLONG UsbEngine::GetFramePosition() {
    return 0;
}

ULONG UsbEngine::GetGuardFrames() {
    return 400;
}

ULONG UsbEngine::GetCaptureCallbackDelay() {
    return m_CaptureCallbackDelay;
}

USHORT UsbEngine::GetUsbVendorId() {
    return 0;
}

USHORT UsbEngine::GetUsbProductId() {
    return 0;
}

NTSTATUS UsbEngine::GetClassParameter(PVOID request, PVOID data) {
    return request == nullptr || data == nullptr ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
}

NTSTATUS UsbEngine::SetClassParameter(PVOID request, PVOID data) {
    return request == nullptr || data == nullptr ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
}

void UsbEngine::GetFirmwareVersion(BOOLEAN, ULONG* major, ULONG* minor, ULONG* sub, ULONG* fourth) {
    *major = 0;
    *minor = 0;
    *sub = 0;
    *fourth = 0;
}

NTSTATUS UsbEngine::SendInterfaceCommand(BOOLEAN, ULONG, ULONG) {
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS UsbEngine::Start() {
    if (m_Started != 0) {
        return STATUS_SUCCESS;
    }
    // A failing TransportStatus leaves the engine stopped and is returned to the caller.
    m_Started = NT_SUCCESS(TransportStatus) ? 1 : 0;
    return TransportStatus;
}

void UsbEngine::Stop(ULONG reason) {
    m_Started = 0;
    // Only reason 6 also calls the MIDI interface's OnDeviceGone.
    if (reason == 6) {
        m_MidiInterface.OnDeviceGone();
    }
}

ULONG UsbEngine::GetCurrentRate() {
    ULONG generation = 0;
    ULONG rateIndex = 0;
    return m_AudioEngine.GetRateState(&generation, &rateIndex);
}

HRESULT UsbEngine::GetClockStatus(BOOLEAN*, ULONG*) {
    return E_NOTIMPL;
}
