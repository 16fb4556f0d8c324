/*
 * Implements the panel that mirrors the driver's standard properties. The main control routes
 * parameter values into SetParamValueLocal. That method dispatches by offset from the panel's
 * first parameter identifier to the buffer-size panel, the sample-rate panel, the clock-source
 * combo box, the clock-state labels and the latency labels. Initialize must run first: it creates
 * the handler table, looks up each part by name and subscribes to the parts' change notifications
 * and to the application centre's streaming status. A buffer size or clock source that arrives
 * before its range or list is held in a pending field and applied once, when that range or list is
 * first accepted. User choices flow the other way, because the notification handlers turn part
 * changes into Report calls on the view host.
 */
#include "UI/Common/DriverStandardPropertiesPanel.h"

#include <stdexcept>
#include <vector>

#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/DropDown/ComboBox.h"
#include "Exceptions/Exception.h"
#include "Notification/NotificationCenter.h"
#include "ObjectBase/Holder.h"
#include "UI/Common/ViewHost.h"
#include "UI/Common/ViewParts.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Notification name under which the clock-source combo box's selection changes are subscribed.
const wchar_t kSelectionChange[] = L"NID_SELECTION_CHANGE";

// Packs four characters into one int32 with the first character in the top byte, so each table
// entry below compares directly with the type code read from a clock-source record.
constexpr int32_t FourCharCode(const char (&code)[5]) {
    return static_cast<int32_t>((uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                                (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
}

// The clock-source texts by type code.
struct ClockSourceText {
    int32_t m_Type;
    const wchar_t* m_Identifier;
};
// Two codes can share one identifier. A type code missing from this table makes SetClockSourceList
// fail at that entry.
constexpr ClockSourceText kClockSourceTexts[] = {
    {0, L"CLOCK_SOURCE_INTERNAL"},
    {FourCharCode("spdf"), L"CLOCK_SOURCE_SPDIF"},
    {FourCharCode("spdo"), L"CLOCK_SOURCE_SPDIF"},
    {FourCharCode("wrdc"), L"CLOCK_SOURCE_WORDCLOCK"},
    {FourCharCode("adto"), L"CLOCK_SOURCE_ADAT"},
    {FourCharCode("adt9"), L"CLOCK_SOURCE_ADAT"},
    {FourCharCode("asbu"), L"CLOCK_SOURCE_AES"},
};

// The parts in the order they are looked up, with the line of their missing-part text.
constexpr const wchar_t* kPartNames[] = {
    L"comboBoxClockSource",
    L"panelBufferSize",
    L"panelSampleRate",
    L"labelBufferInfo",
    L"labelClockExternalAbsent",
    L"labelClockRateMismatch",
    L"labelInputLatencyLabel",
    L"labelInputLatency",
    L"labelOutputLatencyLabel",
    L"labelOutputLatency",
    L"labelRoundTripLatencyLabel",
    L"labelRoundTripLatency",
};

const char kFunction[] = "TS::LDriverStandardPropertiesPanel::Initialize";
const char kPath[] = "UI\\Common\\DriverStandardPropertiesPanel";

// Pairs the typed part lookup with the text that part's name maps to, so a missing part can be
// reported by name.
template <class T>
RCPtr<T> FindOwnPart(const LControl& panel, const wchar_t* name) {
    return FindPart<T>(panel, name, DriverStandardPropertiesMissingPartText(name));
}

// Builds a Variant from the raw bytes of the value under the int32 type tag; the handlers use it
// to report choices.
Variant Int32Value(int32_t value) {
    Variant variant;
    variant.Set(Variant::kInt32, &value, sizeof value);
    return variant;
}

Variant DoubleValue(double value) {
    Variant variant;
    variant.Set(Variant::kDouble, &value, sizeof value);
    return variant;
}

// An index that cannot be read yields 0.0 instead of failing. Absent latencies therefore show as
// 0.
double RecordAsDouble(const Variant& list, uint32_t index) {
    Variant record;
    return list.GetListItem(index, record) == 0 ? record.ToDouble() : 0.0;
}

int32_t RecordAsInt32(const Variant& list, uint32_t index) {
    Variant record;
    return list.GetListItem(index, record) == 0 ? record.ToInt32() : 0;
}

}  // namespace

// The value passed as line is 40 plus 3 times the name's index in kPartNames. For example,
// panelSampleRate at index 2 gives 46. A name not in the table passes 0.
std::string DriverStandardPropertiesMissingPartText(const wchar_t* name) {
    int line = 0;
    for (int i = 0; i < int(sizeof kPartNames / sizeof kPartNames[0]); ++i)
        if (W(kPartNames[i]) == W(name))
            line = 40 + 3 * i;
    return MissingPartText("LDriverStandardPropertiesPanel", name, kFunction, kPath, line);
}

// m_PendingClockSource starts at 20. A first accepted list of 21 or more entries therefore selects
// position 20 even when no position was routed. With 20 or fewer entries, position 20 is out of
// range and nothing is selected.
LDriverStandardPropertiesPanel::LDriverStandardPropertiesPanel(const RCPtr<LControl>& parent,
                                                               const StringT<wchar_t, char>& name)
    : LPanel(parent, name),
      m_PendingBufferSize(0),
      m_RangeReceived(false),
      m_PendingClockSource(20),
      m_ClockListReceived(false) {}

// Releases the handler table created in Initialize.
LDriverStandardPropertiesPanel::~LDriverStandardPropertiesPanel() {
    m_Handlers = RCPtr<LNotificationHandler<LDriverStandardPropertiesPanel>>();
}

RCPtr<LControl>& LDriverStandardPropertiesPanel::Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                                        const ConstRCPtr<LControlDescriptor>& descriptor) {
    // Hands construction from the descriptor to the shared control factory helper for this class.
    return CreateControlOfClass<LDriverStandardPropertiesPanel>(control, parent, descriptor);
}

int LDriverStandardPropertiesPanel::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                                        const ConstRCPtr<LNotification>& notification) {
    // Passes the handler table and whether Initialize has run to the shared own-table helper,
    // naming LPanel as the base class.
    return ReceiveThroughOwnTable<LPanel>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LDriverStandardPropertiesPanel::Unregister(const RCPtr<LNotificationDistributor>& distributor,
                                               const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_Handlers, distributor, name);
}

TSRESULT LDriverStandardPropertiesPanel::Initialize() {
    TSRESULT result = LPanel::Initialize();
    if (result >= 0) {
        // The table must exist before any AddHandler call. If it cannot be created, no part is
        // looked up and the result is E_FAIL.
        m_Handlers = LNotificationHandler<LDriverStandardPropertiesPanel>::Create(this);
        if (!m_Handlers) {
            result = E_FAIL;
        } else {
            // Each lookup uses the same kPartNames index that
            // DriverStandardPropertiesMissingPartText maps to its line value. A part the skin
            // lacks stays null, and later uses test the pointer first.
            m_ClockSource = FindOwnPart<LComboBox>(*this, kPartNames[0]);
            m_BufferSizePanel = FindOwnPart<LBufferSizePanel>(*this, kPartNames[1]);
            m_SampleRatePanel = FindOwnPart<LSampleRatePanel>(*this, kPartNames[2]);
            m_BufferInfo = FindOwnPart<LLabel>(*this, kPartNames[3]);
            m_ClockExternalAbsent = FindOwnPart<LLabel>(*this, kPartNames[4]);
            m_ClockRateMismatch = FindOwnPart<LLabel>(*this, kPartNames[5]);
            m_InputLatencyLabel = FindOwnPart<LLabel>(*this, kPartNames[6]);
            m_InputLatency = FindOwnPart<LLabel>(*this, kPartNames[7]);
            m_OutputLatencyLabel = FindOwnPart<LLabel>(*this, kPartNames[8]);
            m_OutputLatency = FindOwnPart<LLabel>(*this, kPartNames[9]);
            m_RoundTripLatencyLabel = FindOwnPart<LLabel>(*this, kPartNames[10]);
            m_RoundTripLatency = FindOwnPart<LLabel>(*this, kPartNames[11]);
            // Only parts that were found are subscribed to. Each registration is checked by
            // RequireRegistered with this function's name and path.
            if (m_BufferSizePanel)
                RequireRegistered(m_Handlers->AddHandler(&LDriverStandardPropertiesPanel::OnBufferSizeChange,
                                                         AsSender(m_BufferSizePanel), NID_BUFFER_SIZE_CHANGE, 0),
                                  kFunction, kPath, 76);
            if (m_SampleRatePanel)
                RequireRegistered(m_Handlers->AddHandler(&LDriverStandardPropertiesPanel::OnSampleRateChange,
                                                         AsSender(m_SampleRatePanel), NID_SAMPLE_RATE_CHANGE, 0),
                                  kFunction, kPath, 77);
            if (m_ClockSource)
                RequireRegistered(m_Handlers->AddHandler(&LDriverStandardPropertiesPanel::OnClockSourceSelection,
                                                         AsSender(m_ClockSource), kSelectionChange, 0),
                                  kFunction, kPath, 78);
            // Streaming status comes from the application-wide centre rather than from a part.
            // Without that centre, the rate and clock controls are never disabled by streaming.
            const RCPtr<LNotificationCenter> center =
                LNotificationCenterManager::GetInstance()->GetCenter(L"application");
            if (center)
                RequireRegistered(m_Handlers->AddHandler(&LDriverStandardPropertiesPanel::OnStreamingStatusChanged,
                                                         RCPtr<LNotificationDistributor>(center),
                                                         NID_GLOBAL_STREAMING_STATUS_CHANGED, 0),
                                  kFunction, kPath, 79);
            result = S_OK;
        }
    }
    // Their texts are kept current, but nothing shows them.
    for (const RCPtr<LLabel>* label : {&m_InputLatencyLabel, &m_InputLatency, &m_OutputLatencyLabel, &m_OutputLatency,
                                       &m_RoundTripLatencyLabel, &m_RoundTripLatency})
        ShowPart(*label, false);
    return result;
}

TSRESULT LDriverStandardPropertiesPanel::PostInitialize() {
    LPanel::PostInitialize();
    IViewHost* host = FindViewHost(*this);
    // Without a view host the state is taken as 0, which shows the external-clock-absent warning.
    SetClockState(host != nullptr ? host->GetEngineParamValue(kClockStateOffset).ToInt32() : 0);
    ShowPart(m_BufferInfo, true);
    return S_OK;
}

int LDriverStandardPropertiesPanel::SetParamValueLocal(int32_t id, const Variant& value) {
    // The subtraction is done in 64 bits so an identifier far from the first one cannot overflow
    // before falling to the default case.
    switch (static_cast<int64_t>(id) - GetFirstParamID()) {
        case 0:
            // The range counts as received only when SetBufferSizeRange accepts it. A pending size
            // is applied only on the first accepted range and only if it is positive: 256 is
            // applied, while 0 or -5 stay pending and are never applied.
            if (m_BufferSizePanel && m_BufferSizePanel->SetBufferSizeRange(value) >= 0) {
                if (!m_RangeReceived && m_PendingBufferSize > 0)
                    m_BufferSizePanel->SetBufferSize(static_cast<uint32_t>(m_PendingBufferSize));
                m_RangeReceived = true;
            }
            break;
        case 1:
            // Before the range arrives, the size is only stored. Latencies are re-read after every
            // size, whether it was applied or held.
            if (m_RangeReceived && m_BufferSizePanel)
                m_BufferSizePanel->SetBufferSize(static_cast<uint32_t>(value.ToInt32()));
            else
                m_PendingBufferSize = value.ToInt32();
            UpdateLatencies();
            break;
        case 2:
            SetRates(value);
            break;
        case 3: {
            const double rate = value.ToDouble();
            if (m_SampleRatePanel)
                m_SampleRatePanel->SetSampleRate(rate);
            UpdateLatencies();
            // Listeners of NID_SAMPLE_RATE_CHANGED get the rate in an LHolder<double> after the
            // sample-rate panel and latencies are updated.
            RCPtr<LHolder<double>> holder = LHolder<double>::Create();
            holder->Value() = rate;
            RaiseNotification(NID_SAMPLE_RATE_CHANGED,
                              ConstRCPtr<LRefCountedObject>(ConstRCPtr<LHolder<double>>(holder)));
            break;
        }
        case 4:
            // A position that arrives before a list is only stored. Each later arrival overwrites
            // it.
            if (m_ClockListReceived)
                SelectClockSource(value.ToInt32());
            else
                m_PendingClockSource = value.ToInt32();
            break;
        case 5:
            SetClockState(value.ToInt32());
            break;
        case 6:
            // A list that fails leaves m_ClockListReceived false, so the pending position is tried
            // again with the next list. It is applied only when it lies within the combo box's
            // item count.
            if (SetClockSourceList(value) >= 0) {
                const int32_t items = m_ClockSource && m_ClockSource->GetListBox()
                                          ? static_cast<int32_t>(m_ClockSource->GetListBox()->GetItemCount())
                                          : 0;
                if (!m_ClockListReceived && m_PendingClockSource >= 0 && m_PendingClockSource < items)
                    SelectClockSource(m_PendingClockSource);
                m_ClockListReceived = true;
            }
            break;
        default:
            // Identifiers outside the seven offsets throw, which the tests check by message text.
            throw Exception<std::logic_error>(
                TS_EXCEPTION_TEXT("Logic Error", "TS::LDriverStandardPropertiesPanel::SetParamValueLocal",
                                  "UI\\Common\\DriverStandardPropertiesPanel", 338));
    }
    return 0;
}

void LDriverStandardPropertiesPanel::SetRates(const Variant& value) {
    // Anything but a record list of at least the two leading records changes nothing.
    if (value.GetType() != Variant::kRecordList || value.GetListCount() < 2 || !m_SampleRatePanel)
        return;
    const uint32_t count = value.GetListCount() - 2;
    std::vector<double> rates;
    rates.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        rates.push_back(RecordAsDouble(value, i + 2));
    const int32_t first = RecordAsInt32(value, 0);
    const int32_t second = RecordAsInt32(value, 1);
    // Casting to unsigned makes a negative second field never count as below the count. For
    // example, {0, 1, 44100, 48000} gives count 2: since 1 < 2, position 1 is selected and the
    // list is locked. {0, 5, ...} is unlocked and selects the first field, 0.
    const bool locked = static_cast<uint32_t>(second) < count;
    m_SampleRatePanel->SetAvailableRates(rates, locked ? second : first, locked);
}

int LDriverStandardPropertiesPanel::SetClockSourceList(const Variant& list) {
    // Anything but a record list empties the combo box.
    const uint32_t count = list.GetType() == Variant::kRecordList ? list.GetListCount() : 0;
    if (m_ClockSource)
        m_ClockSource->SetItemCount(count);
    std::vector<ClockSourceID> sources;
    sources.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Variant record;
        list.GetListItem(i, record);
        // An unreadable record yields 0 for both fields, and type 0 reads as the internal clock.
        sources.push_back({static_cast<int32_t>(i), RecordAsInt32(record, 0), RecordAsInt32(record, 1)});
    }
    for (const ClockSourceID& source : sources) {
        const wchar_t* identifier = nullptr;
        // The scan covers the whole table, so the last matching entry wins.
        for (const ClockSourceText& text : kClockSourceTexts)
            if (text.m_Type == source.m_Type)
                identifier = text.m_Identifier;
        if (identifier == nullptr)
            return E_FAIL;
        if (m_ClockSource)
            m_ClockSource->SetItemString(source.m_Position, GetAppString(identifier));
    }
    return S_OK;
}

void LDriverStandardPropertiesPanel::SelectClockSource(int32_t position) {
    if (m_ClockSource)
        m_ClockSource->SetSelectedIndex(position);
    // The first entry is the internal clock, whose rate the user may choose.
    if (m_SampleRatePanel) {
        // Any nonzero position counts as external and disables rate choice.
        m_SampleRatePanel->SetExternalClock(position != 0);
        m_SampleRatePanel->SetEnabled(position == 0);
    }
}

void LDriverStandardPropertiesPanel::SetClockState(int32_t state) {
    // Values outside 0 to 2 leave both warnings as they were. State 1 hides both warnings.
    if (state < 0 || state > 2)
        return;
    ShowPart(m_ClockExternalAbsent, state == 0);
    ShowPart(m_ClockRateMismatch, state == 2);
}

void LDriverStandardPropertiesPanel::UpdateLatencies() {
    IViewHost* host = FindViewHost(*this);
    // Without a host, the empty Variant makes both latencies 0.
    const Variant latencies = host != nullptr ? host->GetEngineParamValue(kLatenciesOffset) : Variant();
    const double input = RecordAsDouble(latencies, 0);
    const double output = RecordAsDouble(latencies, 1);
    if (m_InputLatency)
        m_InputLatency->SetText(DoubleToString(input, 0));
    if (m_OutputLatency)
        m_OutputLatency->SetText(DoubleToString(output, 0));
    if (m_RoundTripLatency)
        m_RoundTripLatency->SetText(DoubleToString(input + output, 0));
}

void LDriverStandardPropertiesPanel::Report(int32_t offset, const Variant& value) {
    if (IViewHost* host = FindViewHost(*this))
        host->OnParamValueChanged(GetRoot()->GetFirstParamID() + offset, value);
}

int LDriverStandardPropertiesPanel::OnBufferSizeChange(const RCPtr<LNotificationDistributor>&,
                                                       const ConstRCPtr<LNotification>& notification) {
    // A missing notification or a payload of another type reports nothing. Each handler returns 1
    // either way.
    const auto* size = notification ? dynamic_cast<const LHolder<long>*>(notification->GetPayload().Get()) : nullptr;
    if (size != nullptr)
        Report(kDriverStandardPropertiesOffset + 1, Int32Value(static_cast<int32_t>(size->Value())));
    return 1;
}

int LDriverStandardPropertiesPanel::OnSampleRateChange(const RCPtr<LNotificationDistributor>&,
                                                       const ConstRCPtr<LNotification>& notification) {
    const auto* rate = notification ? dynamic_cast<const LHolder<double>*>(notification->GetPayload().Get()) : nullptr;
    if (rate != nullptr)
        Report(kDriverStandardPropertiesOffset + 3, DoubleValue(rate->Value()));
    return 1;
}

int LDriverStandardPropertiesPanel::OnClockSourceSelection(const RCPtr<LNotificationDistributor>&,
                                                           const ConstRCPtr<LNotification>&) {
    if (m_ClockSource)
        Report(kDriverStandardPropertiesOffset + 4, Int32Value(m_ClockSource->GetSelectedIndex()));
    return 1;
}

int LDriverStandardPropertiesPanel::OnStreamingStatusChanged(const RCPtr<LNotificationDistributor>&,
                                                             const ConstRCPtr<LNotification>& notification) {
    const auto* streaming =
        notification ? dynamic_cast<const LHolder<bool>*>(notification->GetPayload().Get()) : nullptr;
    if (streaming != nullptr) {
        // While streaming, both the rate and clock controls are disabled. When streaming stops,
        // both are re-enabled regardless of the selected clock source.
        if (m_SampleRatePanel)
            m_SampleRatePanel->SetEnabled(!streaming->Value());
        if (m_ClockSource)
            m_ClockSource->SetEnabled(!streaming->Value());
    }
    return 1;
}

}  // namespace TS
