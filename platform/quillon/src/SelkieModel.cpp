#include "SelkieModel.h"

#include <cstddef>
#include <cstring>

#include "Binding/CriticalSectionLock.h"
#include "RecordList.h"

namespace quillon {

namespace {

// Versions of the driver (7.0.0.3500) and of the device's firmware (bcdDevice 0x0123).
const char kDriverVersion[] = "7.0.0.3500";
const char kFirmwareVersion[] = "0.12.3.0";

// What the driver adds to a buffer at 48 kHz: packet frames e = 50, a capture
// callback delay of 3 ms, and the product's extra frames.
constexpr int32_t kInputBaseFrames = 50 * 2 + 50 + 25;
constexpr int32_t kOutputBaseFrames = 50 + 25;
constexpr int32_t kInputExtraFrames = 54;
constexpr int32_t kOutputExtraFrames = 55;

constexpr int32_t kClockInternal = 0;
constexpr int32_t kClockStateNormal = 1;

void SetBool(Variant& value, bool b) {
    const char byte = b ? 1 : 0;
    value.Set(Variant::kBool, &byte, 1);
}

void SetInt32(Variant& value, int32_t n) {
    value.Set(Variant::kInt32, &n, sizeof n);
}

void SetDouble(Variant& value, double d) {
    value.Set(Variant::kDouble, &d, sizeof d);
}

bool IsValidBufferSize(int32_t frames) {
    return frames >= SelkieModel::kMinimumBufferSize && frames <= SelkieModel::kMaximumBufferSize &&
           (frames - SelkieModel::kMinimumBufferSize) % SelkieModel::kBufferSizeStep == 0;
}

}  // namespace

const DeviceId& SelkieModel::Device() {
    // Vendor and product, then the instance: opaque to the library's callers.
    static const DeviceId id = {{0x9B, 0x2E, 0x47, 0x0A, 'S', 'E', 'L', 'K', 'I', 'E', 0, 0, 0, 0, 0, 0,
                                 1,    0,    0,    0,    0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0}};
    return id;
}

SelkieModel::SelkieModel(IParamChangeSink& sink) : m_Sink(sink), m_State() {
    InitializeCriticalSection(&m_Lock);
    m_State.m_BufferSize = kDefaultBufferSize;
}

SelkieModel::~SelkieModel() {
    DeleteCriticalSection(&m_Lock);
}

std::vector<DeviceId> SelkieModel::FindDevices() {
    return {Device()};
}

bool SelkieModel::IsAttached(const DeviceId& device) {
    return std::memcmp(&device, &Device(), sizeof device) == 0;
}

void SelkieModel::Latencies(int32_t bufferSize, double* input, double* output) {
    *input = (bufferSize + kInputExtraFrames + kInputBaseFrames) * 1000.0 / kRate;
    *output = (bufferSize + kOutputExtraFrames + kOutputBaseFrames) * 1000.0 / kRate;
}

int32_t SelkieModel::GetParam(const DeviceId& device, int32_t paramId, Variant& value) {
    if (!IsAttached(device))
        return kFailed;
    CriticalSectionLock lock(m_Lock);
    switch (paramId) {
        case kParamVersion:
            value.SetString(kDriverVersion);
            return kOk;
        case kParamVersion + 1:
            value.SetString(kFirmwareVersion);
            return kOk;
        case kParamBufferSizeRange:
            RecordList()
                .AddInt32(kMinimumBufferSize)
                .AddInt32(kMaximumBufferSize)
                .AddInt32(kBufferSizeStep)
                .StoreIn(value);
            return kOk;
        case kParamBufferSize:
            SetInt32(value, m_State.m_BufferSize);
            return kOk;
        case kParamSampleRates:
            // The current rate's position, the position the clock is locked to, the rates.
            RecordList().AddInt32(0).AddInt32(0).AddDouble(kRate).StoreIn(value);
            return kOk;
        case kParamSampleRate:
            SetDouble(value, kRate);
            return kOk;
        case kParamClockSource:
            SetInt32(value, 0);
            return kOk;
        case kParamClockState:
            SetInt32(value, kClockStateNormal);
            return kOk;
        case kParamClockSources:
            RecordList().AddList(RecordList().AddInt32(kClockInternal).AddInt32(0)).StoreIn(value);
            return kOk;
        case kParamStreaming:
        case kParamAudioStatus:
            SetBool(value, false);
            return kOk;
        case kParamAttached:
            SetBool(value, true);
            return kOk;
        case kParamLatencies: {
            double input, output;
            Latencies(m_State.m_BufferSize, &input, &output);
            RecordList().AddDouble(input).AddDouble(output).StoreIn(value);
            return kOk;
        }
        case PARAM_ID_MONITOR_ENABLE:
            SetBool(value, m_State.m_MonitorEnable);
            return kOk;
        case PARAM_ID_MONITOR_CONTROL:
            SetBool(value, m_State.m_MonitorControl);
            return kOk;
        default:
            return kUnknownParam;  // the monitor gain is only ever set
    }
}

int32_t SelkieModel::SetParam(const DeviceId& device, int32_t paramId, const Variant& value) {
    if (!IsAttached(device))
        return kFailed;
    int32_t changed[1];
    size_t changedCount = 0;
    int32_t result;
    {
        CriticalSectionLock lock(m_Lock);
        result = Apply(paramId, value, changed, &changedCount);
    }
    if (changedCount != 0)
        m_Sink.OnParamsChanged(device, changed, changedCount);
    return result;
}

int32_t SelkieModel::Apply(int32_t paramId, const Variant& value, int32_t* changed, size_t* changedCount) {
    switch (paramId) {
        case kParamVersion:
        case kParamVersion + 1:
        case kParamBufferSizeRange:
        case kParamSampleRates:
        case kParamClockState:
        case kParamClockSources:
        case kParamStreaming:
        case kParamAudioStatus:
        case kParamAttached:
        case kParamLatencies:
            return kReadOnlyParam;
        case kParamBufferSize:
        case kParamSampleRate:
        case kParamClockSource:
        case PARAM_ID_MONITOR_GAIN:
        case PARAM_ID_MONITOR_ENABLE:
        case PARAM_ID_MONITOR_CONTROL:
            break;
        default:
            return kUnknownParam;
    }
    if (value.GetType() == Variant::kEmpty)
        return kValueRefused;

    switch (paramId) {
        case kParamBufferSize: {
            const int32_t frames = value.ToInt32();
            if (!IsValidBufferSize(frames))
                return kValueRefused;
            if (frames != m_State.m_BufferSize) {
                m_State.m_BufferSize = frames;
                changed[(*changedCount)++] = kParamBufferSize;
            }
            return kOk;
        }
        case kParamSampleRate:
            // One rate and one clock: only what is already set can be set.
            return value.ToDouble() == kRate ? kOk : kValueRefused;
        case kParamClockSource:
            return value.ToInt32() == 0 ? kOk : kValueRefused;
        case PARAM_ID_MONITOR_GAIN: {
            // {left dB, right dB, the channel's index within the device}; the data
            // belongs to the caller and is read no further than its size.
            size_t size = 0;
            const void* data = value.GetData(&size);
            MonitorGain gain = {};
            if (!data || size < offsetof(MonitorGain, m_Channel) + sizeof gain.m_Channel)
                return kValueRefused;
            std::memcpy(&gain, data, size < sizeof gain ? size : sizeof gain);
            if (gain.m_Channel < 0 || gain.m_Channel >= kInputChannels)
                return kValueRefused;
            m_State.m_Gains[gain.m_Channel] = gain;
            return kOk;
        }
        case PARAM_ID_MONITOR_ENABLE:
        case PARAM_ID_MONITOR_CONTROL: {
            bool& state = paramId == PARAM_ID_MONITOR_ENABLE ? m_State.m_MonitorEnable : m_State.m_MonitorControl;
            const bool on = value.ToBool();
            if (on != state) {
                state = on;
                changed[(*changedCount)++] = paramId;
            }
            return kOk;
        }
        default:
            return kUnknownParam;
    }
}

}  // namespace quillon
