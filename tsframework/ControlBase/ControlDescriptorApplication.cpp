// A control takes its layout rules from its descriptor, creates its children and
// initialises. Stand-in bodies: the layout record is copied, the rectangle taken from
// the absolute rules and the tab stop decides focusability.
#include "ControlBase/Control.h"

namespace TS {

TSRESULT LControl::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    m_Descriptor = descriptor;
    if (descriptor && descriptor->m_Layout) {
        const bool wasUnclipped = m_Layout && !m_Layout->m_ClipToParent;
        m_Layout = descriptor->m_Layout->Clone();
        if (m_Parent) {
            const bool unclipped = !m_Layout->m_ClipToParent;
            if (unclipped != wasUnclipped)
                m_Parent->AddUnclippedCount(unclipped ? 1 : -1);
            m_Parent->m_ChildList.Changed();
        }
        m_NotFocusable = m_Layout->m_TabStop < 0;
        m_Rect = {m_Layout->m_XPositionAbs, m_Layout->m_YPositionAbs, m_Layout->m_XSizeAbs, m_Layout->m_YSizeAbs};
    }
    return S_OK;
}

TSRESULT LControl::CreateChildren(const ConstRCPtr<LControlDescriptor>&) {
    return S_OK;
}

TSRESULT LControl::Initialize() {
    HandlerTable();
    ReadCreateParams();
    InitializeLocalHotKeys();
    return S_OK;
}

TSRESULT LControl::PostInitialize() {
    return S_OK;
}

namespace {

// A creation flag: true when its text, trimmed and lower-cased, is "true".
bool ReadFlag(const LStringTable& params, const wchar_t* name, bool& flag) {
    StringT<wchar_t, char> text;
    if (!params.GetString(name, text))
        return false;
    flag = text.Trim().ToLower().EqualsChars(L"true");
    return true;
}

}  // namespace

TSRESULT LControl::ReadCreateParams() {
    const LStringTable* params = m_Descriptor ? m_Descriptor->m_CreateParams.Get() : nullptr;
    bool notFocusable = m_Layout && m_Layout->m_TabStop < 0;
    if (params != nullptr) {
        ReadFlag(*params, L"NOT_FOCUSABLE", notFocusable);
        ReadFlag(*params, L"USE_PARENT_TOOLTIP", m_UseParentToolTip);
        ReadFlag(*params, L"WANTS_TAB", m_WantsTab);
    }
    SetNotFocusable(notFocusable);
    return S_OK;
}

TSRESULT LControl::AdjustWindowRect(RectT<long>&) {
    return S_OK;
}

TSRESULT LControl::OnFontChanged() {
    return S_OK;
}

TSRESULT LControl::UpdateFontText() {
    return S_OK;
}

}  // namespace TS
