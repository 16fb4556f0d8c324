/*
 * Keeps one normalised value shared by this box and the slider in its drop-down panel, and shows
 * that value as text. Initialize finds the child "dropDownPanel", hides it and listens for
 * NID_VALUE_CHANGE from the panel's "slider" child. A slider change calls SetValue, which pushes
 * the value back to the slider and stores it through LControl. OnValueChanged copies the value to
 * the slider again and rewrites the text. ShowDropDown pulls the panel left so that it stays
 * inside the top-level control. Every step that needs a missing panel or slider is skipped.
 */
#include "Controls/DropDown/ComboSlider.h"

#include <cwchar>

#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"

namespace TS {

LComboSlider::LComboSlider(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LDropDownControl(parent, name) {}

// Drops the references held to the panel and to the handler table that routes the slider's
// notifications.
LComboSlider::~LComboSlider() {
    m_DropDownPanel = RCPtr<LPanel>();
    m_ComboSliderHandlers = RCPtr<LNotificationHandler<LComboSlider>>();
}

int LComboSlider::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                      const ConstRCPtr<LNotification>& notification) {
    // Notifications go through this class's own table first, where the slider's value change is
    // handled, with LDropDownControl named as the base for the rest.
    return ReceiveThroughOwnTable<LDropDownControl>(*this, m_ComboSliderHandlers, IsInitialized(), sender,
                                                    notification);
}

int LComboSlider::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LDropDownControl>(*this, m_ComboSliderHandlers, distributor, name);
}

RCPtr<LSlider> LComboSlider::GetSlider() const {
    if (!m_DropDownPanel)
        return RCPtr<LSlider>();
    // The dynamic_cast gives null for a child of any other class, so a "slider" part that is not a
    // slider is neither driven nor followed.
    return RCPtr<LSlider>(dynamic_cast<LSlider*>(m_DropDownPanel->FindChild(L"slider").Get()));
}

double LComboSlider::SetValue(double value) {
    // Setting the slider can notify back into OnSliderValueChange and so re-enter SetValue; the
    // hold keeps this control alive through that.
    const RCPtr<LControl> self = HoldControl(this);
    if (const RCPtr<LSlider> slider = GetSlider())
        slider->SetValue(value);
    return LControl::SetValue(value);
}

TSRESULT LComboSlider::OnValueChanged() {
    const double value = GetValue();
    if (const RCPtr<LSlider> slider = GetSlider())
        slider->SetValue(value);
    wchar_t text[400];
    // The normalised value is converted into the value range and rounded to no decimals: with a
    // range of 0 to 100, 0.25 becomes 25 and is shown as "25".
    std::swprintf(text, sizeof text / sizeof text[0], L"%0.0f", NormalizedToValue(value));
    SetText(StringT<wchar_t, char>(text));
    return S_OK;
}

TSRESULT LComboSlider::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LDropDownControl::OnConditionsChanged(conditions);
    // The look is chosen after the base has handled the press, so it already reflects a drop-down
    // that the press just opened.
    SelectLook(LookOfState());
    return result;
}

TSRESULT LComboSlider::Initialize() {
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    // Without a usable panel, initialisation still succeeds; later IsDropDownOpen reports closed
    // and ShowDropDown returns E_FAIL.
    const RCPtr<LControl>& panel = FindChild(L"dropDownPanel");
    m_DropDownPanel = RCPtr<LPanel>(dynamic_cast<LPanel*>(panel.Get()));
    if (!m_DropDownPanel)
        return S_OK;
    // The panel starts hidden, so the box starts closed until it is pressed.
    m_DropDownPanel->SetVisible(false);
    m_ComboSliderHandlers = LNotificationHandler<LComboSlider>::Create(this);
    // The subscription is made only when the slider exists; a failed registration throws through
    // CheckRegistration.
    if (const RCPtr<LSlider> slider = GetSlider())
        CheckRegistration(
            m_ComboSliderHandlers->AddHandler(&LComboSlider::OnSliderValueChange,
                                              RCPtr<LNotificationDistributor>(slider), L"NID_VALUE_CHANGE", 0),
            "TS::LComboSlider::Initialize", 87);
    return S_OK;
}

bool LComboSlider::IsDropDownOpen() const {
    if (!m_DropDownPanel || !m_DropDownPanel->IsVisible())
        return false;
    const RectT<double>& rect = m_DropDownPanel->GetRect();
    // A visible panel with zero width or height still counts as closed.
    return rect.m_Width > 0 && rect.m_Height > 0;
}

TSRESULT LComboSlider::ShowDropDown(bool show) {
    if (!m_DropDownPanel)
        return E_FAIL;
    const RCPtr<LControl> self = HoldControl(this);
    // The panel is repositioned only when both its skin layout and its live layout exist;
    // otherwise only its visibility changes.
    if (show && m_DropDownPanel->GetDescriptor() && m_DropDownPanel->GetDescriptor()->m_Layout &&
        m_DropDownPanel->GetLayout()) {
        PointT<double> point{m_DropDownPanel->GetDescriptor()->m_Layout->m_XPositionAbs, 0};
        const RCPtr<LControl> top = GetTopLevelControl();
        // The skin's x, taken in this control's coordinates, is converted into the top-level
        // control's coordinates so it can be compared with the window width.
        top->ConvertPointFromControl(this, point);
        const double width = m_DropDownPanel->GetRect().m_Width;
        const double topWidth = top->GetRect().m_Width;
        if (point.m_X + width > topWidth) {
            // Pushed left until its right edge meets the window's, and never past x 0. For
            // example, in a 400-wide window a box at 300 puts a 150-wide panel at 250 and a
            // 500-wide one at 0. The point is then converted back into this control's coordinates.
            point.m_X = topWidth - width > 0 ? topWidth - width : 0;
            ConvertPointFromControl(top.Get(), point);
        } else {
            // When the panel fits, it goes back to its skin position, replacing the converted
            // point.
            point.m_X = m_DropDownPanel->GetDescriptor()->m_Layout->m_XPositionAbs;
        }
        PositionRule position;
        SizeRule size;
        m_DropDownPanel->GetLayout()->GetAxisRules(0, position, size);
        // Only axis 0 (x) is rewritten, and only when it differs, which avoids a layout change on
        // every opening.
        if (point.m_X != position.m_Abs) {
            position.m_Abs = point.m_X;
            m_DropDownPanel->SetAxisPlacement(0, position, size);
        }
    }
    m_DropDownPanel->SetVisible(show);
    return S_OK;
}

int LComboSlider::OnSliderValueChange(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    // The sender's value is read through LControl, so any control that raised the notification can
    // drive the box.
    if (LControl* slider = dynamic_cast<LControl*>(sender.Get()))
        SetValue(slider->GetValue());
    return 1;
}

}  // namespace TS
