#pragma once
// The stand-in library's own model of one Selkie, used when there is no driver to
// ask: the parameters the control panel and the ASIO driver read and set, with the
// product's values (one rate, 48 kHz; buffer sizes 64 to 2048 frames in steps of
// 32; one internal clock; four inputs).
#include <windows.h>

#include "Binding/DeviceParams.h"
#include "MonitorSettings.h"
#include "ParamSource.h"

namespace quillon {

class SelkieModel : public IParamSource {
public:
    static constexpr double kRate = 48000.0;
    static constexpr int32_t kMinimumBufferSize = 64;
    static constexpr int32_t kMaximumBufferSize = 2048;
    static constexpr int32_t kBufferSizeStep = 32;
    static constexpr int32_t kDefaultBufferSize = 512;

    // The identifier the model lists its one device under.
    static const DeviceId& Device();

    explicit SelkieModel(IParamChangeSink& sink);
    ~SelkieModel() override;

    std::vector<DeviceId> FindDevices() override;
    bool IsAttached(const DeviceId& device) override;
    int32_t GetParam(const DeviceId& device, int32_t paramId, Variant& value) override;
    int32_t SetParam(const DeviceId& device, int32_t paramId, const Variant& value) override;

    // Input and output latency in milliseconds for a buffer size at the model's rate.
    static void Latencies(int32_t bufferSize, double* input, double* output);

private:
    struct State {
        int32_t m_BufferSize;
        MonitorSettings m_Monitor;
    };

    // Under the lock; reports the identifier in `changed` when the value changed.
    int32_t Apply(int32_t paramId, const Variant& value, int32_t* changed, size_t* changedCount);

    IParamChangeSink& m_Sink;
    CRITICAL_SECTION m_Lock;
    State m_State;
};

}  // namespace quillon
