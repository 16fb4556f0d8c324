// A control's state: visibility, clipping, enabled state, scroll offset, value, text
// and looks. Stand-in bodies that keep the layout flags and the counts the tree
// relies on; the full behaviour (notifications, invalidation, relayout) replaces them.
#include <cmath>

#include "ControlBase/Control.h"

namespace TS {

const LLayoutDescriptor& LControl::Layout() const {
    static const RCPtr<LLayoutDescriptor> defaults(new LLayoutDescriptor());
    return m_Layout ? *m_Layout : *defaults;
}

bool LControl::IsVisible() const {
    return Layout().m_IsVisible;
}

bool LControl::GetClipToParent() const {
    return Layout().m_ClipToParent;
}

TSRESULT LControl::SetVisible(bool visible) {
    if (!m_Layout || m_Layout->m_IsVisible == visible)
        return 1;
    m_Layout->m_IsVisible = visible;
    return S_OK;
}

TSRESULT LControl::SetClipToParent(bool clip) {
    if (!m_Layout || m_Layout->m_ClipToParent == clip)
        return 1;
    m_Layout->m_ClipToParent = clip;
    if (m_Parent) {
        m_Parent->AddUnclippedCount(clip ? -1 : 1);
        m_Parent->m_ChildList.Changed();
    }
    return S_OK;
}

TSRESULT LControl::SetEnabled(bool enabled) {
    if (!m_Layout || m_Layout->m_IsEnabled == enabled)
        return 1;
    m_Layout->m_IsEnabled = enabled;
    return S_OK;
}

TSRESULT LControl::SetScrollOffset(const PointT<double>& offset) {
    const PointT<double> old = m_ScrollOffset;
    m_ScrollOffset = {static_cast<double>(ClampedRound(offset.m_X)), static_cast<double>(ClampedRound(offset.m_Y))};
    if (m_ScrollOffset.m_X == old.m_X && m_ScrollOffset.m_Y == old.m_Y)
        return 1;
    OnScrollOffsetChanged(old, m_ScrollOffset);
    return S_OK;
}

TSRESULT LControl::SetText(const StringT<wchar_t, char>& text) {
    if (m_Text == text)
        return 1;
    m_Text = text;
    return S_OK;
}

TSRESULT LControl::SetValue(double value) {
    const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
    if (clamped == m_NormalizedValue)
        return 1;
    m_NormalizedValue = clamped;
    OnValueChanged();
    return S_OK;
}

TSRESULT LControl::OnValueChanged() {
    return S_OK;
}

TSRESULT LControl::SetValueRange(double minimum, double maximum, int32_t scale) {
    m_ValueMinimum = minimum;
    m_ValueMaximum = maximum;
    m_ValueScale = scale;
    return S_OK;
}

TSRESULT LControl::BeginUpdate() {
    return S_OK;
}

TSRESULT LControl::EndUpdate() {
    return S_OK;
}

TSRESULT LControl::OnScrollOffsetChanged(const PointT<double>&, const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnChildLayoutChanged(const RCPtr<LControl>&) {
    return S_OK;
}

TSRESULT LControl::OnParentScrolled(const PointT<double>&, const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnChildRectChanged(const RCPtr<LControl>&) {
    return S_OK;
}

TSRESULT LControl::OnConditionsChanged(const RCPtr<LConditionsParam>&) {
    return S_OK;
}

TSRESULT LControl::SelectLook(int32_t index) {
    const uint32_t count = m_LookWeights.GetCount();
    if (index < 0 || static_cast<uint32_t>(index) >= count)
        return E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i)
        *m_LookWeights.GetAt(i) = i == static_cast<uint32_t>(index) ? 1.0f : 0.0f;
    return S_OK;
}

TSRESULT LControl::AddLook(const RCPtr<LLook>& look) {
    const int32_t index = m_Looks.Append(look);
    if (index < 0)
        return index;
    while (m_LookWeights.GetCount() < m_Looks.GetCount())
        m_LookWeights.Append(0.0f);
    return S_OK;
}

uint32_t LControl::GetLookColorAtPoint(const PointT<long>&, int32_t) {
    return 0x00FFFFFF;
}

}  // namespace TS
