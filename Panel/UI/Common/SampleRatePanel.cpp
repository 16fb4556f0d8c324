/*
 * Implements the sample-rate chooser. Initialize looks up an optional combo box and eight optional
 * rate buttons by name, and subscribes to their selection and click notifications. The parent then
 * supplies the rate list, position and lock through SetAvailableRates, the measured rate through
 * SetSampleRate, and the clock mode through SetExternalClock; these refill the box, enable the
 * matching buttons and write the rate text. A user's choice returns through OnRateSelected or
 * OnRateButtonClick and leaves as NID_SAMPLE_RATE_CHANGE via DistributeRate. The panel's own state
 * changes only when the parent calls it again.
 */
#include "UI/Common/SampleRatePanel.h"

#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/DropDown/ComboBox.h"
#include "Exceptions/Exception.h"
#include "ObjectBase/Holder.h"
#include "UI/Common/ViewHost.h"
#include "UI/Common/ViewParts.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

const wchar_t kSelectionChange[] = L"NID_SELECTION_CHANGE";
const wchar_t kLeftClick[] = L"NID_LEFT_CLICK";
constexpr UINT kIconError = 16;

const char kFunction[] = "TS::LSampleRatePanel::Initialize";
const char kPath[] = "UI\\Common\\SampleRatePanel";

}  // namespace

const wchar_t* const LSampleRatePanel::kRateButtonNames[kRateButtonCount] = {
    L"button8000",  L"button22050", L"button44100",  L"button48000",
    L"button88200", L"button96000", L"button176400", L"button192000"};
const double LSampleRatePanel::kRateButtonRates[kRateButtonCount] = {8000,  22050, 44100,  48000,
                                                                     88200, 96000, 176400, 192000};

LSampleRatePanel::LSampleRatePanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LPanel(parent, name), m_CurrentPosition(0), m_CurrentRate(0.0), m_ExternalClock(true), m_UpdatingText(false) {}

LSampleRatePanel::~LSampleRatePanel() {
    // Releases the handler table created in Initialize with this panel as its target.
    m_Handlers = RCPtr<LNotificationHandler<LSampleRatePanel>>();
}

RCPtr<LControl>& LSampleRatePanel::Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                          const ConstRCPtr<LControlDescriptor>& descriptor) {
    return CreateControlOfClass<LSampleRatePanel>(control, parent, descriptor);
}

int LSampleRatePanel::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                          const ConstRCPtr<LNotification>& notification) {
    // Dispatch uses m_Handlers, which stays null until Initialize has created it.
    return ReceiveThroughOwnTable<LPanel>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LSampleRatePanel::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_Handlers, distributor, name);
}

TSRESULT LSampleRatePanel::Initialize() {
    const TSRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    m_Handlers = LNotificationHandler<LSampleRatePanel>::Create(this);
    // Without a handler table the parts are never looked up, so the panel later answers E_NOTIMPL.
    if (!m_Handlers)
        return result;
    m_ComboBox = RCPtr<LComboBox>(dynamic_cast<LComboBox*>(FindChild(W(L"comboBoxSampleRate")).Get()));
    // The combo box is optional; when it is present, a failed subscription throws through
    // RequireRegistered.
    if (m_ComboBox)
        RequireRegistered(
            m_Handlers->AddHandler(&LSampleRatePanel::OnRateSelected, AsSender(m_ComboBox), kSelectionChange, 0),
            kFunction, kPath, 38);
    for (int i = 0; i < kRateButtonCount; ++i) {
        m_RateButtons[i] = RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(W(kRateButtonNames[i])).Get()));
        // A button the skin lacks stays null and is skipped; UpdateRateButtons reports a listed
        // rate whose button is missing.
        if (!m_RateButtons[i])
            continue;
        m_RateButtons[i]->SetRadio(true);
        RequireRegistered(
            m_Handlers->AddHandler(&LSampleRatePanel::OnRateButtonClick, AsSender(m_RateButtons[i]), kLeftClick, 0),
            kFunction, kPath, 45 + 7 * i);
    }
    return S_OK;
}

bool LSampleRatePanel::HasRateButtons() const {
    for (const RCPtr<LButton>& button : m_RateButtons)
        if (button)
            return true;
    return false;
}

int LSampleRatePanel::SetAvailableRates(const std::vector<double>& rates, int32_t position, bool locked) {
    if (rates.empty() || position < 0 || static_cast<size_t>(position) >= rates.size())
        return E_INVALIDARG;
    const bool hasButtons = HasRateButtons();
    if (!m_ComboBox && !hasButtons)
        return E_NOTIMPL;
    // The comparison is element by element, so the same rates in another order count as a change.
    const bool changed = rates != m_Rates;
    m_Rates = rates;
    const bool positionChanged = position != m_CurrentPosition || changed;
    m_CurrentPosition = position;
    // Under an external clock an already known rate is kept, because it comes from SetSampleRate
    // rather than from the list.
    if (!m_ExternalClock || m_CurrentRate == 0.0)
        m_CurrentRate = m_Rates[position];
    if (m_ComboBox) {
        if (changed) {
            if (m_ComboBox->GetListBox()) {
                // The selection is cleared before the items are removed, so no index points past
                // the new list.
                m_ComboBox->SetSelectedIndex(-1);
                m_ComboBox->GetListBox()->RemoveAllItems();
            }
            m_ComboBox->SetItemCount(static_cast<uint32_t>(m_Rates.size()));
            for (size_t i = 0; i < m_Rates.size(); ++i)
                m_ComboBox->SetItemString(static_cast<int32_t>(i), DoubleToString(m_Rates[i], 0));
        }
        if (positionChanged) {
            // Reported like a user's choice: the parent passes it on to the device.
            m_ComboBox->SetSelectedIndex(m_CurrentPosition);
            ShowRateText(m_CurrentRate);
        }
        // With a single rate there is nothing to choose, so the box stays disabled even when
        // unlocked.
        m_ComboBox->SetEnabled(!locked && m_Rates.size() >= 2);
    }
    if (hasButtons)
        UpdateRateButtons(locked);
    // S_FALSE tells the caller that an identical list and position changed nothing.
    return changed || positionChanged ? S_OK : S_FALSE;
}

int LSampleRatePanel::SetSampleRate(double rate) {
    m_CurrentRate = rate;
    // m_CurrentRate is stored even when the panel has no parts to show it.
    if (!m_ComboBox && !HasRateButtons())
        return E_NOTIMPL;
    // Under the internal clock the text keeps the chosen entry, so a measured rate such as 47993.6
    // is stored but not shown.
    if (m_ExternalClock && !m_Rates.empty() && m_ComboBox)
        ShowRateText(rate);
    return S_OK;
}

void LSampleRatePanel::SetExternalClock(bool on) {
    // With rate buttons the rate is always the chosen entry's.
    m_ExternalClock = on && !HasRateButtons();
    if (m_ExternalClock)
        return;
    // On switching to the internal clock, the rate snaps to the chosen entry; for example, with
    // {44100, 48000} at position 1 the text becomes "48000".
    if (m_CurrentPosition >= 0 && static_cast<size_t>(m_CurrentPosition) < m_Rates.size()) {
        m_CurrentRate = m_Rates[m_CurrentPosition];
        if (m_ComboBox)
            ShowRateText(m_CurrentRate);
    }
}

void LSampleRatePanel::ShowRateText(double rate) {
    // If SetText raises a selection change, OnRateSelected sees this flag and does not distribute
    // it.
    m_UpdatingText = true;
    m_ComboBox->SetText(DoubleToString(rate, 0));
    m_UpdatingText = false;
}

void LSampleRatePanel::UpdateRateButtons(bool locked) {
    if (!HasRateButtons())
        return;
    // Every button is disabled first, so a button whose rate is not listed stays disabled.
    for (const RCPtr<LButton>& button : m_RateButtons)
        if (button)
            button->SetEnabled(false);
    for (size_t i = 0; i < m_Rates.size(); ++i) {
        int found = -1;
        // This is an exact comparison of doubles. A listed rate with no button at all, such as
        // 32000, is silently skipped.
        for (int b = 0; b < kRateButtonCount; ++b)
            if (m_Rates[i] == kRateButtonRates[b])
                found = b;
        if (found < 0)
            continue;
        const RCPtr<LButton>& button = m_RateButtons[found];
        if (!button) {
            ShowRateNotSupported(m_Rates[i]);
            continue;
        }
        const bool current = static_cast<int32_t>(i) == m_CurrentPosition;
        // Locked: only the current rate's button stays enabled. For example, {44100, 48000, 96000}
        // at position 1 enables only 48000.
        if (!locked || current)
            button->SetEnabled(true);
        if (current) {
            button->SetValue(1.0);
            if (ContainsFocus())
                button->SetFocus(true);
        }
    }
}

void LSampleRatePanel::ShowRateNotSupported(double rate) {
    // The rate is written with DoubleToString(rate, -1), which for 48000 gives "48000.000000",
    // between the two string segments.
    const W text = GetAppString(L"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1") + W(L" ") + DoubleToString(rate, -1) +
                   W(L" ") + GetAppString(L"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2");
    ShowMessageBox(GetAppString(L"PANEL_ERROR_CAPTION"), text, kIconError);
}

int LSampleRatePanel::DistributeRate(double rate) {
    // The rate travels in a fresh LHolder<double> as the notification's payload.
    RCPtr<LHolder<double>> holder = LHolder<double>::Create();
    holder->Value() = rate;
    return RaiseNotification(NID_SAMPLE_RATE_CHANGE,
                             ConstRCPtr<LRefCountedObject>(ConstRCPtr<LHolder<double>>(holder)));
}

int LSampleRatePanel::OnRateButtonClick(const RCPtr<LNotificationDistributor>& sender,
                                        const ConstRCPtr<LNotification>&) {
    for (int i = 0; i < kRateButtonCount; ++i) {
        if (m_RateButtons[i] && sender.Get() == AsSender(m_RateButtons[i]).Get()) {
            // The rate comes from the fixed button table, not from m_Rates; the position and
            // display wait for the device to report back.
            DistributeRate(kRateButtonRates[i]);
            break;
        }
    }
    return 1;
}

int LSampleRatePanel::OnRateSelected(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    // This ignores other senders and selection changes caused by ShowRateText.
    if (!m_ComboBox || sender.Get() != AsSender(m_ComboBox).Get() || m_UpdatingText)
        return 1;
    const int32_t selected = m_ComboBox->GetSelectedIndex();
    // A cleared selection (-1) or an index beyond the list distributes nothing.
    if (selected >= 0 && static_cast<size_t>(selected) < m_Rates.size())
        DistributeRate(m_Rates[selected]);
    return 1;
}

}  // namespace TS
