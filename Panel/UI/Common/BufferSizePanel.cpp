/*
 * Lets the user pick a buffer size from a list built from a minimum, maximum and step. A doubling
 * list is shown as a combo box, and a linear list as a slider with step buttons. BufferSizeList
 * maps between list indices and sizes, clamping to the maximum. SetBufferSizeRange rebuilds the
 * list and the visible control, and SetBufferSize selects from outside. User actions go through
 * Choose, which normalizes m_CurrentIndex, updates the controls and raises NID_BUFFER_SIZE_CHANGE,
 * while m_Showing mutes the notifications the panel's own control moves cause.
 */
#include "UI/Common/BufferSizePanel.h"

#include <cmath>

#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/DropDown/ComboBox.h"
#include "Controls/Range/Slider.h"
#include "Exceptions/Exception.h"
#include "ObjectBase/Holder.h"
#include "UI/Common/ViewParts.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

const wchar_t kSelectionChange[] = L"NID_SELECTION_CHANGE";
const wchar_t kButtonRepeat[] = L"NID_BUTTON_AUTOREPEAT";
const wchar_t kValueChange[] = L"NID_VALUE_CHANGE";

// Caps the doubling loop in Count and the shift in DoubledValue, keeping that 64-bit shift below
// 64.
constexpr uint32_t kMaxDoublings = 32;

const char kFunction[] = "TS::LBufferSizePanel::Initialize";
const char kPath[] = "UI\\Common\\BufferSizePanel";

template <class T>
RCPtr<T> FindOwnPart(const LControl& panel, const wchar_t* name, int line) {
    return FindPart<T>(panel, name, MissingPartText("LBufferSizePanel", name, kFunction, kPath, line));
}

}  // namespace

// Linear example: min 64, max 256, step 100 gives (192 + 99) / 100 + 1 = 3 entries, 64, 164 and
// 256, the last clamped by SizeAtIndex. Doubling example: min 64, max 256 gives 64, 128 and 256,
// also three entries. A zero size stops the doubling.
uint64_t BufferSizeList::Count() const {
    if (m_Min >= m_Max)
        return 1;
    if (m_Linear) {
        // Valid lists have a step; a step of 0 is a one-entry list.
        if (m_Step == 0)
            return 1;
        return (uint64_t(m_Max - m_Min) + m_Step - 1) / m_Step + 1;
    }
    uint64_t count = 1;
    for (uint64_t size = m_Min; size < m_Max && count <= kMaxDoublings + 1 && size != 0; size *= 2)
        ++count;
    return count;
}

// Works in 64 bits so that index * step and repeated doubling cannot wrap, then clamps to m_Max;
// any index past the end therefore yields m_Max.
uint32_t BufferSizeList::SizeAtIndex(uint32_t index) const {
    if (m_Min >= m_Max)
        return m_Min;
    uint64_t size;
    if (m_Linear) {
        size = uint64_t(m_Min) + uint64_t(index) * m_Step;
    } else {
        size = m_Min;
        for (uint32_t i = 0; i < index && size < m_Max && size != 0; ++i)
            size *= 2;
    }
    return size < m_Max ? static_cast<uint32_t>(size) : m_Max;
}

// Rounds up to the first entry not below size, clamped to the last. With 64, 164, 256, a size of
// 150 gives (86 + 99) / 100 = 1, and 1000 gives the last index, 2. With 64, 128, 256, a size of
// 150 also gives 2.
uint32_t BufferSizeList::IndexOfSize(uint32_t size) const {
    if (m_Min >= m_Max || size <= m_Min)
        return 0;
    const uint32_t last = static_cast<uint32_t>(Count() - 1);
    if (m_Linear) {
        if (m_Step == 0)
            return 0;
        const uint64_t steps = (uint64_t(size - m_Min) + m_Step - 1) / m_Step;
        return steps < last ? static_cast<uint32_t>(steps) : last;
    }
    uint32_t index = 0;
    for (uint64_t entry = m_Min; entry < size && entry < m_Max && index < last; entry *= 2)
        ++index;
    return index;
}

// The combo box label for an entry is m_Min shifted left by index, or m_Max when that does not fit
// in 32 bits.
uint32_t BufferSizeList::DoubledValue(uint32_t index) const {
    const uint64_t value = index < kMaxDoublings ? uint64_t(m_Min) << index : UINT64_MAX;
    return value <= UINT32_MAX ? static_cast<uint32_t>(value) : m_Max;
}

LBufferSizePanel::LBufferSizePanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LPanel(parent, name), m_CurrentIndex(0), m_Showing(false) {}

LBufferSizePanel::~LBufferSizePanel() {
    m_Handlers = RCPtr<LNotificationHandler<LBufferSizePanel>>();
}

RCPtr<LControl>& LBufferSizePanel::Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                          const ConstRCPtr<LControlDescriptor>& descriptor) {
    return CreateControlOfClass<LBufferSizePanel>(control, parent, descriptor);
}

int LBufferSizePanel::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                          const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LPanel>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LBufferSizePanel::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_Handlers, distributor, name);
}

// Parts that are absent stay empty, and every later use checks them. When the handler table cannot
// be created, no handlers are registered, but the default list is still set up and shown and the
// base result is returned.
TSRESULT LBufferSizePanel::Initialize() {
    TSRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    m_Handlers = LNotificationHandler<LBufferSizePanel>::Create(this);
    if (m_Handlers) {
        m_ComboBox = FindOwnPart<LComboBox>(*this, L"comboBoxBuffer", 41);
        m_LabelValue = FindOwnPart<LLabel>(*this, L"labelValue", 44);
        m_LabelBufferSize = FindOwnPart<LLabel>(*this, L"labelBufferSize", 47);
        m_LabelBufferSizePow2 = FindOwnPart<LLabel>(*this, L"labelBufferSizePow2", 50);
        m_ButtonInc = FindOwnPart<LButton>(*this, L"buttonInc", 53);
        m_ButtonDec = FindOwnPart<LButton>(*this, L"buttonDec", 58);
        m_Slider = FindOwnPart<LSlider>(*this, L"slider", 63);
        for (LButton* button : {m_ButtonInc.Get(), m_ButtonDec.Get()}) {
            if (button) {
                button->SetAutoRepeat(true);
                button->SetRepeatTimes(0.3, 0.25);
            }
        }
        if (m_Slider) {
            m_Slider->SetApplyPendingOnRelease(true);
            m_Slider->SetAnnounceOnRelease(true);
            m_Slider->SetSquareRootScale(true);
        }
        if (m_ComboBox)
            RequireRegistered(
                m_Handlers->AddHandler(&LBufferSizePanel::OnSelectionChange, AsSender(m_ComboBox), kSelectionChange, 0),
                kFunction, kPath, 67);
        if (m_ButtonInc)
            RequireRegistered(
                m_Handlers->AddHandler(&LBufferSizePanel::OnButtonRepeat, AsSender(m_ButtonInc), kButtonRepeat, 0),
                kFunction, kPath, 68);
        if (m_ButtonDec)
            RequireRegistered(
                m_Handlers->AddHandler(&LBufferSizePanel::OnButtonRepeat, AsSender(m_ButtonDec), kButtonRepeat, 0),
                kFunction, kPath, 69);
        if (m_Slider)
            RequireRegistered(
                m_Handlers->AddHandler(&LBufferSizePanel::OnSliderValueChange, AsSender(m_Slider), kValueChange, 0),
                kFunction, kPath, 70);
        result = S_OK;
    }
    // An empty doubling range: one entry, 0. Nobody listens yet.
    m_List = BufferSizeList();
    SetupControls(1);
    // Storing IndexOfSize of the shown size keeps m_CurrentIndex the canonical index of that size,
    // the same normalization Choose applies.
    m_CurrentIndex = m_List.IndexOfSize(m_List.SizeAtIndex(0));
    ShowIndex(0);
    PostBufferSize(m_List.SizeAtIndex(0));
    return result;
}

TSRESULT LBufferSizePanel::PostInitialize() {
    LPanel::PostInitialize();
    ApplyVisibility();
    return S_OK;
}

// Expects a record list of three integers: minimum, maximum and step, where -1 asks for a doubling
// list. The old size is read first so that the new list keeps the nearest entry not below it; for
// example, 128 becomes 164 in min 64, max 256, step 100. An unchanged range returns 1, and no
// notification is raised in either case.
int LBufferSizePanel::SetBufferSizeRange(const Variant& range) {
    const uint32_t oldSize = m_List.SizeAtIndex(m_CurrentIndex);
    if (range.GetType() != Variant::kRecordList || range.GetSize() <= 4 || range.GetListCount() != 3)
        return E_INVALIDARG;
    Variant record;
    int32_t fields[3];
    for (uint32_t i = 0; i < 3; ++i) {
        range.GetListItem(i, record);
        fields[i] = record.ToInt32();
    }
    const uint32_t min = static_cast<uint32_t>(fields[0]);
    const uint32_t max = static_cast<uint32_t>(fields[1]);
    const int32_t step = fields[2];
    if (step < -1 || min > max)
        return E_INVALIDARG;
    // Ranges whose list would never reach the maximum.
    if (min < max && (step == 0 || (step == -1 && min == 0)))
        return E_INVALIDARG;
    if (min == m_List.m_Min && max == m_List.m_Max &&
        ((step == -1 && !m_List.m_Linear) || (step != -1 && static_cast<uint32_t>(step) == m_List.m_Step)))
        return 1;
    m_List.m_Min = min;
    m_List.m_Max = max;
    // A single-size range is never linear, whatever its step, and the step is kept only for linear
    // lists.
    m_List.m_Linear = step != -1 && min < max;
    m_List.m_Step = m_List.m_Linear ? static_cast<uint32_t>(step) : 0;
    SetupControls(m_List.Count());
    const uint32_t newIndex = m_List.IndexOfSize(oldSize);
    m_CurrentIndex = m_List.IndexOfSize(m_List.SizeAtIndex(newIndex));
    ShowIndex(newIndex);
    return S_OK;
}

// The size is rounded up to a list entry. When that entry is already current, 1 comes back and
// nothing is posted.
int LBufferSizePanel::SetBufferSize(uint32_t size) {
    const uint32_t index = m_List.IndexOfSize(size);
    if (index == m_CurrentIndex)
        return 1;
    Choose(index, true);
    return S_OK;
}

// Only the control of the current kind is configured. The slider gets an index range from 0 to
// count - 1, and the combo box gets one item per entry, labelled by DoubledValue.
void LBufferSizePanel::SetupControls(uint64_t count) {
    ApplyVisibility();
    if (m_List.m_Linear) {
        if (m_Slider) {
            m_Slider->SetTrackStep(1.0 / double(count));
            m_Slider->SetValueRange(0.0, double(count) - 1.0, 0);
        }
    } else if (m_ComboBox) {
        m_ComboBox->SetItemCount(static_cast<uint32_t>(count));
        for (uint32_t i = 0; i < count; ++i)
            m_ComboBox->SetItemString(static_cast<int32_t>(i), IntegerToString(m_List.DoubledValue(i), 0));
    }
}

// A linear list shows the slider, the step buttons, labelValue and labelBufferSizePow2; a doubling
// list shows only the combo box and labelBufferSize.
void LBufferSizePanel::ApplyVisibility() {
    const bool linear = m_List.m_Linear;
    ShowPart(m_ComboBox, !linear);
    ShowPart(m_Slider, linear);
    ShowPart(m_ButtonInc, linear);
    ShowPart(m_ButtonDec, linear);
    ShowPart(m_LabelValue, linear);
    ShowPart(m_LabelBufferSize, !linear);
    ShowPart(m_LabelBufferSizePow2, linear);
}

void LBufferSizePanel::ShowIndex(uint32_t index) {
    // The slider and the combo box report what they are set to like a user's choice;
    // the panel reports (or not) for itself.
    struct Showing {
        bool& m_Flag;
        const bool m_Before;
        explicit Showing(bool& flag) : m_Flag(flag), m_Before(flag) { m_Flag = true; }
        ~Showing() { m_Flag = m_Before; }
    } showing(m_Showing);
    if (m_Slider)
        m_Slider->SetValue(m_Slider->ValueToNormalized(double(index)));
    if (m_LabelValue)
        m_LabelValue->SetText(IntegerToString(m_List.SizeAtIndex(index), 0));
    // The combo box is left alone while the slider thumb is dragged, and an index too large for
    // int32 clears its selection with -1.
    if (m_ComboBox && !IsThumbDragging())
        m_ComboBox->SetSelectedIndex(index <= INT32_MAX ? static_cast<int32_t>(index) : -1);
}

// The size travels as a long inside an LHolder, which is the payload listeners read from
// NID_BUFFER_SIZE_CHANGE.
int LBufferSizePanel::PostBufferSize(uint32_t size) {
    RCPtr<LHolder<long>> holder = LHolder<long>::Create();
    holder->Value() = static_cast<long>(size);
    return RaiseNotification(NID_BUFFER_SIZE_CHANGE, ConstRCPtr<LRefCountedObject>(ConstRCPtr<LHolder<long>>(holder)));
}

// m_CurrentIndex becomes IndexOfSize of the chosen size, so an index past the end collapses to the
// last entry: with 64, 164, 256, Choose(3) gives size 256 and current index 2. The controls are
// still shown the index passed in.
void LBufferSizePanel::Choose(uint32_t index, bool post) {
    const uint32_t size = m_List.SizeAtIndex(index);
    m_CurrentIndex = m_List.IndexOfSize(size);
    ShowIndex(index);
    if (post)
        PostBufferSize(size);
}

bool LBufferSizePanel::IsThumbDragging() const {
    return m_Slider && m_Slider->IsThumbDragging();
}

int LBufferSizePanel::OnSelectionChange(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    if (m_Showing)
        return 1;
    // A cleared selection chooses nothing.
    const int32_t selected = m_ComboBox ? m_ComboBox->GetSelectedIndex() : -1;
    if (selected >= 0)
        Choose(static_cast<uint32_t>(selected), true);
    return 1;
}

int LBufferSizePanel::OnButtonRepeat(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    if (!m_List.m_Linear || m_Showing)
        return 1;
    // The increment is not bounded here, because Choose clamps it to the last entry. The decrement
    // stops at index 0 so that the unsigned index never wraps.
    if (m_ButtonInc && sender.Get() == AsSender(m_ButtonInc).Get()) {
        Choose(m_CurrentIndex + 1, true);
    } else if (m_ButtonDec && sender.Get() == AsSender(m_ButtonDec).Get() && m_CurrentIndex != 0) {
        Choose(m_CurrentIndex - 1, true);
    }
    return 1;
}

int LBufferSizePanel::OnSliderValueChange(const RCPtr<LNotificationDistributor>&,
                                          const ConstRCPtr<LNotification>& notification) {
    // The hidden slider of a doubling list still follows the shown position, clamped
    // to its last range: what it then reports is no choice.
    const LValueParam* value =
        notification ? dynamic_cast<const LValueParam*>(notification->GetPayload().Get()) : nullptr;
    if (value == nullptr || !m_List.m_Linear || m_Showing)
        return 1;
    // std::round takes 2.5 to 3 and 2.4 to 2. NaN and non-positive values become 0, and values
    // beyond uint32 become UINT32_MAX, which SizeAtIndex turns into m_Max. While the thumb is
    // being dragged, the choice is kept and shown but not posted.
    const double rounded = std::round(value->m_ScaledValue);
    const uint32_t index = rounded <= 0 || std::isnan(rounded) ? 0
                           : rounded >= double(UINT32_MAX)     ? UINT32_MAX
                                                               : static_cast<uint32_t>(rounded);
    Choose(index, !IsThumbDragging());
    return 1;
}

}  // namespace TS
