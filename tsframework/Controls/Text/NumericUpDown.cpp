/*
 * Keeps the panel's normalised value and a child text box in step. Typed text is read, clamped and
 * written back formatted, and the two child buttons' auto-repeat notifications step the value by
 * m_Step. Initialize finds the three skin children by name and class, then registers handlers on
 * them in m_Handlers; ReceiveNotification and Unregister route through that table before the
 * panel. A value change rewrites the text box and runs its validation, which comes back through
 * OnValidating, and Up and Down keys from the children become simulated clicks on the buttons.
 */
#include "Controls/Text/NumericUpDown.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ControlBase/OwnHandlerTable.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Key code words compared whole; both are among the codes the text box's IsUpOrDown declines to
// act on.
constexpr int32_t kUp = 0x20260000;
constexpr int32_t kDown = 0x20280000;

// The dynamic_cast makes a child whose class is not T come back as a null pointer, so a wrong
// class is treated like an absent part.
template <class T>
RCPtr<T> ChildAs(const LControl& parent, const wchar_t* name) {
    return RCPtr<T>(dynamic_cast<T*>(parent.FindChild(W(name)).Get()));
}

}  // namespace

LNumericUpDown::LNumericUpDown(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LPanel(parent, name), m_Step(1.0), m_DecimalCount(0) {}

// Releases the four references in this order, with the handler table last.
LNumericUpDown::~LNumericUpDown() {
    m_ButtonDown = RCPtr<LButton>();
    m_ButtonUp = RCPtr<LButton>();
    m_TextBox = RCPtr<LTextBox>();
    m_Handlers = RCPtr<LNotificationHandler<LNumericUpDown>>();
}

int LNumericUpDown::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                        const ConstRCPtr<LNotification>& notification) {
    // The table serves before initialisation ends too.
    return ReceiveThroughOwnTable<LPanel>(*this, m_Handlers, true, sender, notification);
}

int LNumericUpDown::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_Handlers, distributor, name);
}

// The value mapping may run either way, so the ends are taken as the smaller and larger of the
// values at normalised 0 and 1.
double LNumericUpDown::Minimum() const {
    return std::fmin(NormalizedToValue(0), NormalizedToValue(1));
}

double LNumericUpDown::Maximum() const {
    return std::fmax(NormalizedToValue(0), NormalizedToValue(1));
}

// Builds a printf format with m_DecimalCount digits after the point: 2 gives "%0.2f", showing
// 3.14159 as "3.14"; 0 rounds to a whole number.
StringT<wchar_t, char> LNumericUpDown::FormatValue() const {
    if (m_DecimalCount == 0)
        return W::Format(L"%0.0f", GetCurrentValue());
    const W format = W(L"%0.").Concat(W::Format(L"%df", m_DecimalCount));
    return W::Format(format.GetData(), GetCurrentValue());
}

// The true flag makes the filter a list of allowed characters; the point and the minus are offered
// only when decimals or negative values can occur.
void LNumericUpDown::UpdateAllowedCharacters() {
    if (!m_TextBox)
        return;
    W allowed(L"0123456789");
    if (m_DecimalCount > 0)
        allowed.Append(W(L"."));
    if (Minimum() < 0)
        allowed.Append(W(L"-"));
    m_TextBox->SetCharacterFilter(allowed, true);
}

TSRESULT LNumericUpDown::SetText(const StringT<wchar_t, char>& text) {
    // _wtof reads the leading number, so "12abc" gives 12; ValueToNormalized and SetValue then map
    // and apply it.
    SetValue(ValueToNormalized(_wtof(text.GetData())));
    return S_OK;
}

TSRESULT LNumericUpDown::OnValueChanged() {
    const TSRESULT result = LPanel::OnValueChanged();
    if (m_TextBox) {
        // A local reference holds the text box while SetText and CanLoseFocus run notifications.
        const RCPtr<LTextBox> textBox = m_TextBox;
        textBox->SetText(FormatValue());
        // Runs the box's validation on the freshly formatted text, so listeners hear it validated
        // again and OnValidating compares that text with the new value.
        textBox->CanLoseFocus();
    }
    return result;
}

TSRESULT LNumericUpDown::SetValueRange(double minimum, double maximum, int32_t scale) {
    // Only the range changes: the normalised value is kept, so 50 in 0..100 (0.5) reads as 5 in
    // 0..10. A base error returns before the filter or the text are touched.
    const TSRESULT result = LPanel::SetValueRange(minimum, maximum, scale);
    if (result < 0)
        return result;
    UpdateAllowedCharacters();
    if (m_TextBox)
        m_TextBox->SetText(FormatValue());
    return S_OK;
}

TSRESULT LNumericUpDown::HandleChildKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 0;
    // Keeps this control referenced while the notification to the button runs.
    const RCPtr<LControl> self(this);
    // This method changes no value itself; in the up-down test the step appears only after the
    // button's press has been shown.
    if (event->m_KeyCode == kUp && m_ButtonUp)
        SendNotificationTo(RCPtr<LControl>(m_ButtonUp), L"NID_SIMULATE_CLICK", ConstRCPtr<LRefCountedObject>());
    else if (event->m_KeyCode == kDown && m_ButtonDown)
        SendNotificationTo(RCPtr<LControl>(m_ButtonDown), L"NID_SIMULATE_CLICK", ConstRCPtr<LRefCountedObject>());
    // Every key of the children ends here.
    return 0;
}

TSRESULT LNumericUpDown::Initialize() {
    const TSRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    // All three lookups run before the check, so a found part stays stored even when another is
    // missing.
    m_TextBox = ChildAs<LTextBox>(*this, L"textBox");
    m_ButtonUp = ChildAs<LButton>(*this, L"buttonUp");
    m_ButtonDown = ChildAs<LButton>(*this, L"buttonDown");
    // A skin without the three parts gets an error, never a null part used.
    if (!m_TextBox || !m_ButtonUp || !m_ButtonDown)
        return E_FAIL;
    m_ButtonUp->SetAutoRepeat(true);
    m_ButtonDown->SetAutoRepeat(true);
    UpdateAllowedCharacters();
    // The table is created only after every part was found; both buttons share OnAutoRepeat, which
    // tells them apart by sender.
    m_Handlers = LNotificationHandler<LNumericUpDown>::Create(this);
    m_Handlers->AddHandler(&LNumericUpDown::OnValidating, RCPtr<LNotificationDistributor>(m_TextBox),
                           L"NID_TEXTBOX_VALIDATING", 0);
    m_Handlers->AddHandler(&LNumericUpDown::OnValidated, RCPtr<LNotificationDistributor>(m_TextBox),
                           L"NID_TEXTBOX_VALIDATED", 0);
    m_Handlers->AddHandler(&LNumericUpDown::OnAutoRepeat, RCPtr<LNotificationDistributor>(m_ButtonUp),
                           L"NID_BUTTON_AUTOREPEAT", 0);
    m_Handlers->AddHandler(&LNumericUpDown::OnAutoRepeat, RCPtr<LNotificationDistributor>(m_ButtonDown),
                           L"NID_BUTTON_AUTOREPEAT", 0);
    return result;
}

TSRESULT LNumericUpDown::PostInitialize() {
    // The panel itself can take focus; the two buttons are made unfocusable.
    SetNotFocusable(false);
    if (m_ButtonUp)
        m_ButtonUp->SetNotFocusable(true);
    if (m_ButtonDown)
        m_ButtonDown->SetNotFocusable(true);
    return S_OK;
}

int LNumericUpDown::OnValidating(const RCPtr<LNotificationDistributor>&,
                                 const ConstRCPtr<LNotification>& notification) {
    // Keeps this control referenced while the notifications below run.
    const RCPtr<LControl> self(this);
    const ConstRCPtr<LTextValidationParams> params(
        dynamic_cast<const LTextValidationParams*>(notification->GetPayload().Get()));
    if (!params)
        return 1;
    // The up-down's own listeners see the box's parameters first and may reject or rewrite the
    // text; their m_Text is what gets parsed.
    RaiseNotification(L"NID_TEXTBOX_VALIDATING", ConstRCPtr<LRefCountedObject>(params));
    if (!params->m_Accept)
        return 1;
    const double low = Minimum();
    const double high = Maximum();
    // The typed number is clamped into the range before the comparison, so 150 in 0..100 becomes
    // 100.
    const double v = std::max(low, std::min(high, _wtof(params->m_Text.GetData())));
    const double current = GetCurrentValue();
    // Equal within the rounding of the normalised value (7 in 0..100 comes back as 7.000000000000001).
    const double tolerance = 1e-9 * std::max(1.0, high - low);
    // At either end of the range an unchanged value still falls through to reformatting, so "0100"
    // typed at 100 shows as "100".
    if (std::fabs(v - current) <= tolerance) {
        if (current - low > tolerance && high - current > tolerance)
            return 1;  // inside the range the typed text stays as typed (007)
    } else {
        // A new value goes through SetValue, whose OnValueChanged rewrites the box; the params
        // below then carry that same formatted text, so Validate finds nothing left to commit.
        SetValue(ValueToNormalized(v));
    }
    params->m_Text = FormatValue();
    params->m_Accept = true;
    return 1;
}

int LNumericUpDown::OnValidated(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    // Passes the box's accepted parameters on to the up-down's own listeners.
    RaiseNotification(L"NID_TEXTBOX_VALIDATED", notification->GetPayload());
    return 1;
}

int LNumericUpDown::OnAutoRepeat(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    // Senders are matched by identity against the two buttons, and any other sender is ignored.
    // The step is applied in real units, ±m_Step (which starts at 1), then mapped back to
    // normalised form.
    if (sender.Get() == static_cast<LNotificationDistributor*>(m_ButtonUp.Get()))
        SetValue(ValueToNormalized(GetCurrentValue() + m_Step));
    else if (sender.Get() == static_cast<LNotificationDistributor*>(m_ButtonDown.Get()))
        SetValue(ValueToNormalized(GetCurrentValue() - m_Step));
    return 1;
}

}  // namespace TS
