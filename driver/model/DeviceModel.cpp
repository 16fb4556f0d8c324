/*
 * Answers fixed product facts from the product's constant tables and hands most queries to the USB
 * engine that GetEngine returns. It keeps the selected clock source, the last clock state and the
 * last polled rates. While a nonzero source is selected, a timer runs PollClockState through
 * PeriodicPoll every 750 ms, and the event sink hears of changes. Audio configurations are applied
 * under a kernel mutex and carry generation numbers; MIDI configurations are applied under a spin
 * lock. ApplyDefaultConfigurations needs the engine to exist.
 */
#include "model/DeviceModel.h"

#include "audio/AudioEngine.h"
#include "core/LockGuards.h"
#include "core/ResultCodes.h"
#include "model/SelkieProduct.h"
#include "usb/UsbMidiInterface.h"

namespace {

constexpr ULONG kClockPollPeriodMs = 750;
constexpr ULONG kStartupThresholdMs = 15;

}  // namespace

// Picks the entry of an ascending table closest to rate. An exact match wins, a rate at or above
// the last entry takes the last, a rate below the first takes 0, and between two entries the
// closer one wins. For example, with {44100, 48000, 96000} and 72000, both neighbours are 24000
// away, so the tie gives index 1.
ULONG NearestRateIndex(const ULONG* rates, ULONG count, ULONG rate) {
    if (count == 0) {
        return 0;
    }
    if (rate >= rates[count - 1]) {
        return count - 1;
    }
    bool haveLower = false;
    ULONG lower = 0;
    for (ULONG index = 0; index < count; ++index) {
        if (rates[index] == rate) {
            return index;
        }
        if (rates[index] < rate) {
            haveLower = true;
            lower = index;
            continue;
        }
        // The first entry above the rate: a tie goes to the lower rate.
        if (!haveLower || rates[index] - rate < rate - rates[lower]) {
            return index;
        }
        return lower;
    }
    return count - 1;
}

DeviceModel::DeviceModel(DeviceContext deviceContext)
    : m_DeviceContext(deviceContext),
      m_ClockPollTimer(DeviceFromContext(deviceContext), kClockPollPeriodMs, PollCallback, this) {
    KeInitializeSpinLock(&m_ModelLock);
    KeInitializeMutex(&m_ConfigurationMutex, 0);
}

// The product's engine is gone by now (the derived model's member); the
// timer is stopped before it goes. Passive level.
DeviceModel::~DeviceModel() {
    m_ClockPollTimer.Stop();
}

// Construction steps 3 and 4, once the product's USB engine exists.
void DeviceModel::ApplyDefaultConfigurations() {
    DeviceConfiguration configuration;
    BuildDefaultConfiguration(0, &configuration);
    // Goes through SetConfiguration, so the mutex, the generation check and the event sink apply
    // to the defaults as well.
    SetConfiguration(configuration);
    MidiConfiguration midi;
    BuildDefaultMidiConfiguration(0, &midi);
    SetMidiConfiguration(midi);
    GetEngine()->GetAudioEngine()->SetStartupDelay(kStartupThresholdMs);
}

// The context is the model pointer that the constructor handed to the timer.
void DeviceModel::PollCallback(PVOID context) {
    static_cast<DeviceModel*>(context)->PeriodicPoll();
}

// Any nonzero source counts as external here, including the -1 that StartEngine sets while it
// selects a source.
void DeviceModel::StartOrStopClockPoll() {
    if (m_SelectedClockSource != 0) {
        m_ClockPollTimer.Start(0);
    } else {
        m_ClockPollTimer.Stop();
    }
}

// ---------------------------------------------------------------- operations

void DeviceModel::SetEventSink(IDeviceEventSink* sink) {
    m_EventSink = sink;
}

NTSTATUS DeviceModel::PrepareHardware(PCM_RESOURCE_LIST) {
    return STATUS_SUCCESS;
}

// Passive level: device start and power-up.
NTSTATUS DeviceModel::StartEngine() {
    UsbEngine* engine = GetEngine();
    const NTSTATUS status = engine->Start();
    // m_Started follows the engine's start result, so IsStarted answers false after a failed
    // start.
    m_Started = NT_SUCCESS(status) ? 1 : 0;
    if (!NT_SUCCESS(status)) {
        return status;
    }

    DeviceConfiguration configuration;
    GetConfiguration(&configuration);
    // Clock and rate are set up only when the configuration has audio channels; otherwise control
    // goes straight to the event sink.
    if (configuration.InputChannels != 0 || configuration.OutputChannels != 0) {
        ULONG generation = 0;
        ULONG rateIndex = 0;
        engine->GetAudioEngine()->GetRateState(&generation, &rateIndex);
        // The source is set to -1 before each SelectClockSource call and back to 0 when the call
        // fails. If the first selection fails, the rate is set with source 0 recorded, and
        // selection is tried again only if setting the rate succeeded.
        m_SelectedClockSource = -1;
        if (NT_SUCCESS(SelectClockSource(0))) {
            engine->SetSampleRate(generation, rateIndex);
        } else {
            m_SelectedClockSource = 0;
            if (NT_SUCCESS(engine->SetSampleRate(generation, rateIndex))) {
                m_SelectedClockSource = -1;
                if (!NT_SUCCESS(SelectClockSource(0))) {
                    m_SelectedClockSource = 0;
                }
            }
        }
    }
    // Reached even when clock or rate setup failed; only a failed engine start returns early.
    if (m_EventSink != nullptr) {
        m_EventSink->OnEngineStarted();
    }
    return status;
}

// Passive level: stop, surprise removal, failed start, power-down.
void DeviceModel::StopEngine(ULONG reason) {
    UsbEngine* engine = GetEngine();
    if (engine->IsStarted()) {
        // Only a started engine is stopped, so a stop after a failed start skips the engine and
        // still stops the timer.
        engine->Stop(reason);
    }
    m_ClockPollTimer.Stop();
    m_Started = 0;
}

bool DeviceModel::IsStarted() {
    return m_Started != 0;
}

void DeviceModel::GetMaxChannels(ULONG* inputs, ULONG* outputs) {
    *inputs = selkie::kInputChannels;
    *outputs = selkie::kOutputChannels;
}

void DeviceModel::GetMidiPortCounts(ULONG* inputs, ULONG* outputs) {
    *inputs = selkie::kMidiInputPorts;
    *outputs = selkie::kMidiOutputPorts;
}

void DeviceModel::GetConfiguration(DeviceConfiguration* record) {
    GetEngine()->GetAudioEngine()->CopyConfiguration(record);
}

// Its one caller does not use the result.
void DeviceModel::GetMidiConfiguration(MidiConfiguration* record) {
    GetEngine()->GetMidiInterface()->CopyMidiConfiguration(record);
}

ULONGLONG DeviceModel::GetInterruptTime() {
    return KeQueryInterruptTime();
}

ULONG DeviceModel::GetVendorId() {
    return selkie::kVendorId;
}

ULONG DeviceModel::GetProductId() {
    return selkie::kProductId;
}

const WCHAR* DeviceModel::GetModelNameW() {
    return selkie::kModelNameW;
}

const char* DeviceModel::GetModelNameA() {
    return selkie::kModelNameA;
}

ULONG DeviceModel::GetDescriptionValue() {
    return selkie::kDescriptionValue;
}

ULONG DeviceModel::GetDescriptionTrailer() {
    return selkie::kDescriptionTrailer;
}

NTSTATUS DeviceModel::GetLatencies(ULONG rate, ULONG bufferFrames, ULONG* input, ULONG* output) {
    UsbEngine* engine = GetEngine();
    // The default is one millisecond of frames plus two, e.g. 50 at 48000 Hz. The engine's own
    // frames per packet replaces it when the nearest index's generation matches the engine's
    // configuration.
    ULONG packetFrames = rate / 1000 + 2;
    DeviceConfiguration engineCopy;
    engine->GetConfiguration(&engineCopy);
    if (engineCopy.RateCount >= 1) {
        ULONG generation = 0;
        const ULONG index = GetNearestRateIndex(rate, &generation);
        if (generation == engineCopy.Generation && index < engineCopy.RateCount) {
            packetFrames = engineCopy.FramesPerPacket[index];
        }
    }

    const ULONG delay = engine->GetCaptureCallbackDelay();
    // Output latency is one and a half packets. Each millisecond of capture callback delay past
    // the first adds a packet on the input side: with 48 frames and a delay of 3, input base =
    // 48*2+72 = 168.
    const ULONG outputBase = packetFrames + packetFrames / 2;
    const ULONG inputBase = delay >= 1 ? packetFrames * (delay - 1) + outputBase : outputBase;
    ULONG extraInput = 0;
    ULONG extraOutput = 0;
    // A rate without a product latency entry adds no extra frames.
    if (const selkie::LatencyEntry* entry = selkie::FindLatencyEntry(rate)) {
        extraInput = entry->ExtraInputFrames;
        extraOutput = entry->ExtraOutputFrames;
    }
    *input = bufferFrames + extraInput + inputBase;
    *output = bufferFrames + extraOutput + outputBase;
    return STATUS_SUCCESS;
}

ULONG DeviceModel::GetCaptureCallbackDelay() {
    return GetEngine()->GetCaptureCallbackDelay();
}

void DeviceModel::SetCaptureCallbackDelay(ULONG milliseconds) {
    GetEngine()->SetCaptureCallbackDelay(milliseconds);
}

NTSTATUS DeviceModel::GetClockInfo(CTLDEVICE_CLOCK_INFO* info) {
    info->Reserved = 0;
    info->SourceCount = selkie::kClockSourceCount;
    // The -1 used during StartEngine's selection reads as 0xFFFFFFFF.
    info->SelectedSource = static_cast<ULONG>(m_SelectedClockSource);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceModel::GetClockDescriptor(ULONG index, UCHAR* descriptor) {
    // Only index 0 is answered.
    if (index != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(descriptor, kClockDescriptorBytes);
    return STATUS_SUCCESS;
}

bool DeviceModel::IsExternalClock() {
    return m_SelectedClockSource != 0;
}

// Passive level, from the poll timer's work item or a property request. A
// second poll while one runs answers the stored state at once.
ULONG DeviceModel::PollClockState() {
    // With source 0 the state is always locked at the engine rate, and the engine is not asked.
    if (!IsExternalClock()) {
        m_ClockState = ClockLockedAtEngineRate;
        return m_ClockState;
    }
    // InterlockedExchange returns the old value, so 1 means another poll holds the guard.
    if (InterlockedExchange(&m_PollGuard, 1) == 1) {
        return m_ClockState;
    }
    UsbEngine* engine = GetEngine();
    ULONG generation = 0;
    ULONG rateIndex = 0;
    const ULONG engineRate = engine->GetAudioEngine()->GetRateState(&generation, &rateIndex);

    BOOLEAN locked = FALSE;
    ULONG reported = 0;
    // If the engine cannot report the clock status, the clock is taken as locked: at the measured
    // rate while streaming, otherwise at the engine's rate.
    if (FAILED(engine->GetClockStatus(&locked, &reported))) {
        locked = TRUE;
        reported = engine->IsStreaming() ? engine->GetMeasuredRate() : engineRate;
    }

    DeviceConfiguration configuration;
    GetConfiguration(&configuration);
    ULONG nearestIndex = 0;
    ULONG nearest = 0;
    if (configuration.RateCount != 0) {
        // A reported rate at or below the first table entry, 0 included, maps to index 0.
        if (reported > configuration.Rates[0]) {
            nearestIndex = NearestRateIndex(configuration.Rates, configuration.RateCount, reported);
        }
        nearest = configuration.Rates[nearestIndex];
    }

    const ULONG state = !locked                 ? ClockNotLocked
                        : nearest == engineRate ? ClockLockedAtEngineRate
                                                : ClockLockedAtOtherRate;
    const bool streaming = engine->IsStreaming();
    // Once streaming has stopped, the last rate is forgotten, so the next locked poll counts its
    // rate as new; that raises an event and may select the rate.
    if (m_LastSeenRunning != 0 && !streaming) {
        m_LastPolledRate = 0;
    }
    m_LastSeenRunning = streaming ? 1 : 0;

    const bool newRate = nearest != m_LastPolledRate;
    // Raises an event on a state change, or on a changed table rate while locked. For example,
    // going from 44100 to 88200 while both differ from the engine rate keeps
    // ClockLockedAtOtherRate but still raises an event.
    if (state != m_ClockState || (locked && newRate)) {
        m_ClockState = state;
        if (m_EventSink != nullptr) {
            CTLDEVICE_CLOCK_INFO info;
            GetClockInfo(&info);
            m_EventSink->OnClockStateChanged(&info, state, nearest);
        }
        // Follows the external rate only while no stream runs, using the generation read at the
        // start of this poll.
        if (locked && newRate && !streaming && nearest != engineRate) {
            ULONG selectGeneration = generation;
            engine->GetAudioEngine()->SelectRateIndex(&selectGeneration, nearestIndex);
        }
    } else if (reported != m_LastReportedRate && m_EventSink != nullptr) {
        m_EventSink->OnRateChanged();
    }
    m_LastPolledRate = nearest;
    m_LastReportedRate = reported;
    // The guard is released only after the stored rates are updated.
    InterlockedExchange(&m_PollGuard, 0);
    return m_ClockState;
}

ULONG DeviceModel::GetClockState() {
    return m_ClockState;
}

ULONG DeviceModel::GetCurrentRate() {
    return GetEngine()->GetCurrentRate();
}

ULONG DeviceModel::GetCurrentRateIndex(ULONG* generation) {
    ULONG rateIndex = 0;
    GetEngine()->GetAudioEngine()->GetRateState(generation, &rateIndex);
    return rateIndex;
}

bool DeviceModel::IsRateSupported(ULONG rate) {
    UsbEngine* engine = GetEngine();
    // While streaming or on an external clock, only the engine's current rate is supported;
    // otherwise any rate in the configuration's table is.
    if (engine->IsStreaming() || IsExternalClock()) {
        ULONG generation = 0;
        ULONG rateIndex = 0;
        return rate == engine->GetAudioEngine()->GetRateState(&generation, &rateIndex);
    }
    DeviceConfiguration configuration;
    GetConfiguration(&configuration);
    for (ULONG index = 0; index < configuration.RateCount; ++index) {
        if (configuration.Rates[index] == rate) {
            return true;
        }
    }
    return false;
}

ULONG DeviceModel::GetNearestRateIndex(ULONG rate, ULONG* generation) {
    DeviceConfiguration configuration;
    GetConfiguration(&configuration);
    *generation = configuration.Generation;
    // An empty table, or a rate at or below the first entry, gives 0. The stored generation lets a
    // caller match the index against a later copy of the configuration.
    if (configuration.RateCount == 0 || rate <= configuration.Rates[0]) {
        return 0;
    }
    return NearestRateIndex(configuration.Rates, configuration.RateCount, rate);
}

ULONG DeviceModel::GetBufferGranularity(ULONG rateIndex) {
    // Every rate of this product has the same granularity; an index past the
    // table takes the last entry rather than reading beyond it.
    return selkie::kBufferGranularity[rateIndex < selkie::kRateCount ? rateIndex : selkie::kRateCount - 1];
}

ULONG DeviceModel::GetPinBufferFrames() {
    return selkie::kPinBufferFrames;
}

void DeviceModel::GetFirmwareVersion(ULONG* major, ULONG* minor, ULONG* sub, ULONG* fourth) {
    GetEngine()->GetFirmwareVersion(FALSE, major, minor, sub, fourth);
}

NTSTATUS DeviceModel::GetParameter(PVOID request, PVOID data) {
    return GetEngine()->GetClassParameter(request, data);
}

NTSTATUS DeviceModel::SetParameter(PVOID request, PVOID data) {
    return GetEngine()->SetClassParameter(request, data);
}

NTSTATUS DeviceModel::RunModelCommand(ULONG) {
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceModel::SetPinExclusive(BOOLEAN) {
    return STATUS_UNSUCCESSFUL;
}

bool DeviceModel::IsReserved() {
    return m_Reserved != 0;
}

bool DeviceModel::GetEngineFlag() {
    return GetEngine()->GetEngineFlag();
}

HRESULT DeviceModel::SetOption(BOOLEAN, USHORT) {
    return E_FAIL;
}

HRESULT DeviceModel::GetOptionValue(ULONG* value) {
    if (value != nullptr) {
        *value = 0;
    }
    return E_NOTIMPL;
}

NTSTATUS DeviceModel::GetBlob(UCHAR* blob) {
    if (blob != nullptr) {
        RtlZeroMemory(blob, kModelBlobBytes);
    }
    return STATUS_SUCCESS;
}

void DeviceModel::BuildDefaultConfiguration(ULONG generation, DeviceConfiguration* record) {
    *record = selkie::DefaultConfiguration(generation);
}

void DeviceModel::BuildDefaultMidiConfiguration(ULONG generation, MidiConfiguration* record) {
    *record = selkie::DefaultMidiConfiguration(generation);
}

// Passive level (the engine replaces its ring); the sink is called under the
// configuration mutex.
HRESULT DeviceModel::SetConfiguration(const DeviceConfiguration& record) {
    // A configuration with more than one rate is refused before the mutex is taken.
    if (record.RateCount > 1) {
        return E_INVALIDARG;
    }
    KernelMutexGuard guard(&m_ConfigurationMutex);
    // An equal generation counts as already applied: nothing is reapplied and the sink is not
    // called.
    if (static_cast<LONG>(record.Generation) == m_ConfigurationGeneration) {
        return kAlreadyInState;
    }
    m_PreviousConfigurationGeneration = m_ConfigurationGeneration;
    m_ConfigurationGeneration = static_cast<LONG>(record.Generation);
    AudioEngine* audio = GetEngine()->GetAudioEngine();
    HRESULT result = audio->ApplyEngineConfiguration(record);
    if (result == kRingAllocationFailed) {
        // The engine could not set up its buffers: run without channels under
        // a generation no client holds.
        DeviceConfiguration empty = record;
        empty.InputChannels = 0;
        empty.InputEndpointCount = 0;
        empty.OutputChannels = 0;
        empty.OutputEndpointCount = 0;
        empty.PassthroughPlane = 0;
        // Moves the generation nearly half the 32-bit range away, wrapping as needed: 5 becomes
        // 0x80000004.
        empty.Generation = record.Generation + 0x7FFFFFFFu;
        m_ConfigurationGeneration = static_cast<LONG>(empty.Generation);
        // The empty apply's result is ignored; the caller gets kRingAllocationFailed and the sink
        // is not called.
        audio->ApplyEngineConfiguration(empty);
        return kRingAllocationFailed;
    }
    // Only a non-negative result reaches the sink.
    if (result >= 0 && m_EventSink != nullptr) {
        m_EventSink->OnConfigurationChanged();
    }
    return result;
}

HRESULT DeviceModel::SetMidiConfiguration(const MidiConfiguration& record) {
    // Unlike SetConfiguration there is no generation check, so every call reapplies. Holding the
    // spin lock raises IRQL to dispatch level while ApplyMidiConfiguration runs.
    QueuedSpinLockGuard guard(&m_ModelLock);
    const MidiConfiguration copy = record;
    m_MidiConfigurationGeneration = static_cast<LONG>(copy.Generation);
    return GetEngine()->GetMidiInterface()->ApplyMidiConfiguration(copy);
}

void DeviceModel::PeriodicPoll() {
    // The source is checked again on each tick, so a tick while source 0 is selected does nothing.
    if (IsExternalClock()) {
        PollClockState();
    }
}
