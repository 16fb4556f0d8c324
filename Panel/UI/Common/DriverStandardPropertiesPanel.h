#pragma once
// Shows and edits the driver's standard properties, parameters 2 to 8: the buffer
// size and its range (through the buffer-size panel), the sample rate and the
// available rates (through the sample-rate panel), the clock source and its list (a
// combo box), the clock state (two warning labels) and the latencies. In the
// window's mirror of the parameter tree it is the driver-standard-properties module:
// the main control routes the parameters to SetParamValueLocal, and the panel
// reports the user's choices to the main control.
#include <cstdint>
#include <string>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Label.h"
#include "Engine/ModuleInterfaces.h"
#include "Notification/NotificationHandler.h"
#include "UI/Common/BufferSizePanel.h"
#include "UI/Common/SampleRatePanel.h"

namespace TS {

class LComboBox;

// Distributed (synchronously) with an LHolder<double> of each reported sample rate.
constexpr wchar_t NID_SAMPLE_RATE_CHANGED[] = L"NID_SAMPLE_RATE_CHANGED";
// Received from the application centre with an LHolder<bool>: true while streaming.
constexpr wchar_t NID_GLOBAL_STREAMING_STATUS_CHANGED[] = L"NID_GLOBAL_STREAMING_STATUS_CHANGED";

// Offsets of the root module's parameters that the panel reads from the engine.
constexpr int32_t kClockStateOffset = 7;
constexpr int32_t kLatenciesOffset = -248;

class LDriverStandardPropertiesPanel : public LPanel, public IDriverStandardProperties {
public:
    // An entry of the clock-source list: its position, type code and second value.
    struct ClockSourceID {
        int32_t m_Position;
        int32_t m_Type;
        int32_t m_Value;
    };

    LDriverStandardPropertiesPanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The factory's create function of "ControlPanel.Panel.DriverStandardProperties".
    static RCPtr<LControl>& Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                   const ConstRCPtr<LControlDescriptor>& descriptor);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // Finds its parts (a part the skin lacks is skipped), subscribes to them and hides
    // the latency labels.
    TSRESULT Initialize() override;
    // Shows the engine's clock state and the buffer information.
    TSRESULT PostInitialize() override;

    // A routed value of parameters 2 to 8; any other identifier throws the logic error.
    int SetParamValueLocal(int32_t id, const Variant& value) override;

    // 0; E_FAIL at the first type code the panel has no text for.
    int SetClockSourceList(const Variant& list);
    void SelectClockSource(int32_t position);
    void SetClockState(int32_t state);
    void UpdateLatencies();

    const RCPtr<LComboBox>& GetClockSourceComboBox() const { return m_ClockSource; }
    const RCPtr<LSampleRatePanel>& GetSampleRatePanel() const { return m_SampleRatePanel; }
    const RCPtr<LBufferSizePanel>& GetBufferSizePanel() const { return m_BufferSizePanel; }
    int32_t GetPendingBufferSize() const { return m_PendingBufferSize; }
    int32_t GetPendingClockSource() const { return m_PendingClockSource; }

protected:
    ~LDriverStandardPropertiesPanel() override;

private:
    // Reports the user's choice of the parameter at that offset from the root's first identifier.
    void Report(int32_t offset, const Variant& value);
    void SetRates(const Variant& value);

    int OnBufferSizeChange(const RCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    int OnSampleRateChange(const RCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    int OnClockSourceSelection(const RCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);
    int OnStreamingStatusChanged(const RCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LDriverStandardPropertiesPanel>> m_Handlers;
    RCPtr<LComboBox> m_ClockSource;
    RCPtr<LLabel> m_BufferInfo;
    RCPtr<LLabel> m_ClockExternalAbsent;
    RCPtr<LLabel> m_ClockRateMismatch;
    RCPtr<LLabel> m_InputLatencyLabel;
    RCPtr<LLabel> m_InputLatency;
    RCPtr<LLabel> m_OutputLatencyLabel;
    RCPtr<LLabel> m_OutputLatency;
    RCPtr<LLabel> m_RoundTripLatencyLabel;
    RCPtr<LLabel> m_RoundTripLatency;
    RCPtr<LSampleRatePanel> m_SampleRatePanel;
    RCPtr<LBufferSizePanel> m_BufferSizePanel;
    int32_t m_PendingBufferSize;
    bool m_RangeReceived;
    // A position that arrived before the list; 20 until then.
    int32_t m_PendingClockSource;
    bool m_ClockListReceived;
};

// The text of a part the skin lacks.
std::string DriverStandardPropertiesMissingPartText(const wchar_t* name);

}  // namespace TS
