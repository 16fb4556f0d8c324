/*
 * Draws a fraction done on child controls found by name. ShowProgress is the one drawing path, and
 * a SetValue reaches it through OnValueChanged. The path sizes the overlay horizontally through
 * ShowOverlayLength and writes the whole percentage into a label. Initialize looks up the parts
 * and sets the value to 0. PostInitialize then draws again.
 */
#include "Controls/Meter/ProgressBar.h"

#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Meter/Overlay.h"

namespace TS {

LProgressBar::LProgressBar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name) {}

LProgressBar::~LProgressBar() {
    m_ActiveOverlay = RCPtr<LControl>();
    m_TimeRemainingLabel = RCPtr<LLabel>();
    m_PercentCompleteLabel = RCPtr<LLabel>();
    m_BarHandlers = RCPtr<LNotificationHandler<LProgressBar>>();
}

int LProgressBar::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                      const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LControl>(*this, m_BarHandlers, IsInitialized(), sender, notification);
}

int LProgressBar::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_BarHandlers, distributor, name);
}

TSRESULT LProgressBar::OnValueChanged() {
    return ShowProgress(GetValue());
}

TSRESULT LProgressBar::ShowProgress(double fraction) {
    if (m_ActiveOverlay)
        ShowOverlayLength(*m_ActiveOverlay, 0, GetRect().m_Width * fraction);
    if (m_PercentCompleteLabel)
        m_PercentCompleteLabel->SetText(DoubleToString(fraction * 100, 0));
    return S_OK;
}

TSRESULT LProgressBar::Initialize() {
    const TSRESULT result = LControl::Initialize();
    m_BarHandlers = LNotificationHandler<LProgressBar>::Create(this);
    m_ActiveOverlay = FindChild(L"activeOverlay");
    // A part named here that is not a label gives a null pointer and is skipped.
    m_TimeRemainingLabel = RCPtr<LLabel>(dynamic_cast<LLabel*>(FindChild(L"timeRemainingLabel").Get()));
    // This label is hidden and never written to.
    if (m_TimeRemainingLabel)
        m_TimeRemainingLabel->SetVisible(false);
    m_PercentCompleteLabel = RCPtr<LLabel>(dynamic_cast<LLabel*>(FindChild(L"percentCompleteLabel").Get()));
    SetValue(0);
    return result;
}

TSRESULT LProgressBar::PostInitialize() {
    SetNotFocusable(true);
    // Draws again once the layout has been done, so the overlay's width uses the final rectangle.
    OnValueChanged();
    return S_OK;
}

}  // namespace TS
