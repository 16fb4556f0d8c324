#pragma once
// Where the stand-in library takes its devices' parameters from. The library
// itself only keeps connections and reports values; a source reads and sets them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Binding/DeviceParams.h"
#include "Binding/QuillonApi.h"
#include "Variant/Variant.h"

namespace quillon {

// Results of a source, passed on by the exports.
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;  // no such device, not connected, or a bad argument
constexpr int32_t kUnknownParam = -2;
constexpr int32_t kReadOnlyParam = -3;
constexpr int32_t kValueRefused = -4;

// Whether a parameter can be set: kOk for those callers set, kReadOnlyParam for
// those only read, kUnknownParam for the rest. The same for every source.
inline int32_t SettableParam(int32_t paramId) {
    switch (paramId) {
        case kParamBufferSize:
        case kParamSampleRate:
        case kParamClockSource:
        case PARAM_ID_MONITOR_GAIN:
        case PARAM_ID_MONITOR_ENABLE:
        case PARAM_ID_MONITOR_CONTROL:
            return kOk;
        case kParamAttached:
        case kParamLatencies:
            return kReadOnlyParam;
        default:
            return paramId >= 0 && paramId < kParamCount ? kReadOnlyParam : kUnknownParam;
    }
}

// Told of parameters whose values changed, whatever the cause. May be called on any
// thread, also from inside a source's SetParam; it takes only the library's own lock.
class IParamChangeSink {
public:
    virtual void OnParamsChanged(const DeviceId& device, const int32_t* paramIds, size_t count) = 0;

protected:
    ~IParamChangeSink() = default;
};

// Sources synchronise themselves: they are called on callers' threads and on the
// library's reporting thread at once, never while the library holds its lock, and
// they call the sink without holding a lock of their own.
class IParamSource {
public:
    virtual ~IParamSource() = default;

    virtual std::vector<DeviceId> FindDevices() = 0;
    virtual bool IsAttached(const DeviceId& device) = 0;
    virtual int32_t GetParam(const DeviceId& device, int32_t paramId, Variant& value) = 0;
    virtual int32_t SetParam(const DeviceId& device, int32_t paramId, const Variant& value) = 0;
};

}  // namespace quillon
