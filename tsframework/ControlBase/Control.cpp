// A control's construction, its lifecycle at the top of the tree (root window,
// top-level control) and the breaking of its reference cycles.
#include "ControlBase/Control.h"

#include "ControlBase/ControlFactory.h"

namespace TS {

LControl::LControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : m_Name(name),
      m_Rect{0, 0, 0, 0},
      m_ScrollOffset{0, 0},
      m_UnclippedDescendants(0),
      m_HasFocus(false),
      m_ContainsFocus(false),
      m_PointerOver(false),
      m_Captured(false),
      m_LeftPressed(false),
      m_MiddlePressed(false),
      m_RightPressed(false),
      m_LeftDragging(false),
      m_MiddleDragging(false),
      m_RightDragging(false),
      m_ForcedHover(false),
      m_ExcludedFromHitTest(false),
      m_PressPoint{0, 0},
      m_DragStartScrollOffset{0, 0},
      m_DragMode(0),
      m_DragAxes(0),
      m_DragStartSize{0, 0},
      m_DragStartLayout{0, 0, 0, 0},
      m_WasUnclipped(false),
      m_XWasDocked(false),
      m_YWasDocked(false),
      m_LastDelta{0, 0},
      m_DragThreshold(1),
      m_InDragMove(false),
      m_NormalizedValue(0),
      m_ValueMinimum(0),
      m_ValueMaximum(0),
      m_ValueScale(0),
      m_Opacity(1.0f),
      m_WantsTab(false),
      m_NotFocusable(true),
      m_FocusScope(false),
      m_LabelTextFollowsScroll(false),
      m_FontInheritsFromParent(false),
      m_FontFaceInherited(false),
      m_FontSizeInherited(false),
      m_FontStyleInherited(false),
      m_FontSizeRelative(false),
      m_RelativeFontSize(0),
      m_UseParentToolTip(false),
      m_Initialized(false),
      m_InLayout(false),
      m_IdleRequestCount(0),
      m_Cursor(0),
      m_SavedCursor(0),
      m_ChildList(this) {
    m_ConditionsParam = RCPtr<LConditionsParam>(new LConditionsParam(0, 0, PointT<double>{0, 0}));
    if (parent) {
        // As SetParent does it, without holding this control: nothing may count it
        // before it joins, or a refusal would release it inside its constructor. A
        // refused control stays without parent.
        parent->ProcessDeferredRemovals();
        if (!parent->FindChild(m_Name))
            parent->m_ChildList.Add(RCPtr<LControl>(this));
    }
    if (LControlFactory* factory = LControlFactory::GetApplicationFactory())
        m_StringTable = factory->GetControlStringTable(parent, m_Name);
}

LControl::~LControl() = default;

RCPtr<LStringTable> LControl::GetStringTable() const {
    return m_StringTable;
}

IRootWindowServices* LControl::GetRootWindow() const {
    const LControl* top = this;
    while (top->m_Parent)
        top = top->m_Parent.Get();
    return top->m_RootWindow.Get();
}

RCPtr<LControl> LControl::GetTopLevelControl() {
    LControl* top = this;
    while (top->m_Parent)
        top = top->m_Parent.Get();
    return RCPtr<LControl>(top);
}

TSRESULT LControl::SetRootWindow(const RCPtr<IRootWindowServices>& rootWindow) {
    if (m_Parent)
        return E_FAIL;
    m_RootWindow = rootWindow;
    if (!rootWindow)
        return S_OK;
    rootWindow->SetTitle(m_Text);
    OnAttached();
    return S_OK;
}

TSRESULT LControl::OnLastExternalRelease() {
    // The caller's reference keeps this control alive throughout.
    DetachAllClients();
    if (m_MenuItemUpdater) {
        // The updater's pointer back to this control goes with it.
        AddHeldReferences(-1);
        m_MenuItemUpdater->Clear();
        m_MenuItemUpdater = RCPtr<LMenuItemUpdater>();
    }
    m_ChildList.RemoveAll();
    UnregisterAllNotifications();
    return (GetHeldCount() == 0 && GetRefCount() == 1) ? S_OK : E_FAIL;
}

}  // namespace TS
