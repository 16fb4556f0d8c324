/*
 * Answers parameter reads and writes for one fixed device identifier, with only a buffer size and
 * monitor settings as mutable state; everything else is a constant. GetParam and SetParam first
 * turn away any other identifier with kFailed, then take m_Lock. Writes go through Apply, which
 * checks the value and records at most one changed id; SetParam tells the sink only after the lock
 * is released. Ids the model does not handle itself are passed to MonitorSettings.
 */
#include "SelkieModel.h"

#include <cstddef>
#include <cstring>

#include "Binding/CriticalSectionLock.h"
#include "ParamValues.h"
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

// Sizes must lie on the 32-frame grid from 64 to 2048. For 256, (256 - 64) % 32 is 0, so it
// passes; 100 leaves 4 and is refused; 32 and 2080 fall outside the range.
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
    // Compares the whole identifier byte for byte, so a change in any byte, even the last, makes
    // it unknown.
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
            // A list holding one nested list: the internal clock's index followed by a zero.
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
        default:
            // Any other id, known or not, is left to the monitor settings, and their result is
            // returned as is.
            return m_State.m_Monitor.Get(paramId, value);
    }
}

int32_t SelkieModel::SetParam(const DeviceId& device, int32_t paramId, const Variant& value) {
    if (!IsAttached(device))
        return kFailed;
    // Room for one id is enough, because each path through Apply reports at most one change.
    int32_t changed[1];
    size_t changedCount = 0;
    int32_t result;
    {
        CriticalSectionLock lock(m_Lock);
        result = Apply(paramId, value, changed, &changedCount);
    }
    // The sink is called outside the lock, so it never runs while m_Lock is held. It is called
    // only when a value actually changed.
    if (changedCount != 0)
        m_Sink.OnParamsChanged(device, changed, changedCount);
    return result;
}

int32_t SelkieModel::Apply(int32_t paramId, const Variant& value, int32_t* changed, size_t* changedCount) {
    // Ids that cannot be set are turned away here with SettableParam's own result, before the
    // value is looked at.
    const int32_t settable = SettableParam(paramId);
    if (settable != kOk)
        return settable;
    // Monitor parameters are handled before the empty-value check, so MonitorSettings alone
    // decides what it accepts, including an empty value.
    if (MonitorSettings::Owns(paramId)) {
        bool monitorChanged = false;
        const int32_t result = m_State.m_Monitor.Set(paramId, value, &monitorChanged);
        if (monitorChanged)
            changed[(*changedCount)++] = paramId;
        return result;
    }
    if (value.GetType() == Variant::kEmpty)
        return kValueRefused;

    switch (paramId) {
        case kParamBufferSize: {
            // Through ToInt32, a double such as 1024.0 can set the size as well.
            const int32_t frames = value.ToInt32();
            if (!IsValidBufferSize(frames))
                return kValueRefused;
            // Setting the current size again succeeds but reports no change.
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
        // An id that passed SettableParam but has no case here is reported as unknown.
        default:
            return kUnknownParam;
    }
}

}  // namespace quillon
