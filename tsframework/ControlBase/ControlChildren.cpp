// The child list of a control with its three orders, attaching and detaching
// controls, and removal deferred to the next idle pass.
#include <algorithm>
#include <stdexcept>

#include "ControlBase/Control.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

// Throws a runtime error that names GetAt and carries the given line tag unchanged. It is marked
// noreturn, so RawPosition's switch needs no return after its default case.
[[noreturn]] void ThrowGetAt(int line) {
    throw Exception<std::runtime_error>(
        ExceptionText("Runtime Error", {}, "TS::LControl::ChildControlList::GetAt", "ControlBase\\Control", line));
}

// Sorts a control that has no layout as if it had a default-constructed descriptor: clipped,
// z-order 0, tab stop 0, not docked. The shared default is built on the first call and kept for
// the rest of the program.
const LLayoutDescriptor& LayoutOf(const LControl& control) {
    static const RCPtr<LLayoutDescriptor> defaults(new LLayoutDescriptor());
    return control.GetLayout() ? *control.GetLayout() : *defaults;
}

// The unclipped controls a child brings into a subtree: its own descendants, and
// itself when it is not clipped.
int32_t UnclippedWeight(const LControl& child) {
    // A child without a layout counts as clipped here. Example: an unclipped child with 3
    // unclipped descendants weighs 3 + 1 = 4.
    const bool unclipped = child.GetLayout() && !child.GetLayout()->m_ClipToParent;
    return child.GetUnclippedDescendantCount() + (unclipped ? 1 : 0);
}

}  // namespace

// Both sort contexts point at this list's own children. The change counter starts at 1 and the
// sorted counter at 0, so the first ordered GetAt sorts.
LControl::ChildControlList::ChildControlList(LControl* owner)
    : m_TabContext(&m_Children),
      m_StackingContext(&m_Children),
      m_ChangeCounter(1),
      m_SortedAtCounter(0),
      m_Owner(owner) {}

LControl::ChildControlList::~ChildControlList() = default;

// Sibling names must be unique. A duplicate returns E_FAIL, and a failed Append returns
// E_OUTOFMEMORY, both before any count changes. On success the weight is added to the owner and
// its ancestors, the child gets a counted pointer to the owner, and the owner records one more
// held reference. Unlink undoes each of these steps.
TSRESULT LControl::ChildControlList::Add(const RCPtr<LControl>& child) {
    if (!child)
        return E_INVALIDARG;
    for (uint32_t i = m_Children.GetCount(); i-- > 0;)
        if ((*m_Children.GetAt(i))->m_Name == child->m_Name)
            return E_FAIL;
    if (m_Children.Append(child) < 0)
        return E_OUTOFMEMORY;
    m_Owner->AddUnclippedCount(UnclippedWeight(*child));
    child->m_Parent = RCPtr<LControl>(m_Owner);
    m_Owner->AddHeldReferences(1);
    Changed();
    return S_OK;
}

// The weight is subtracted from the owner upward while the child is still linked. The child's
// parent pointer moves into a local, so it is empty by the time OnChildRemoved runs. The owner
// reference in that local is released only when the function returns. OnChildRemoved receives the
// raw position the child had.
void LControl::ChildControlList::Unlink(LControl& child, uint32_t position) {
    RCPtr<LControl> held(&child);  // the list's reference goes below
    m_Owner->AddUnclippedCount(-UnclippedWeight(child));
    m_Owner->AddHeldReferences(-1);
    RCPtr<LControl> parent;
    parent.Swap(child.m_Parent);
    RCPtr<LControl> removed;
    m_Children.RemoveItem(position, removed);
    Changed();
    m_Owner->OnChildRemoved(held, position);
}

// Matches by pointer identity, searching from the end. Returns the raw index that was removed, or
// -1 when the control is not a child.
int32_t LControl::ChildControlList::Remove(const RCPtr<LControl>& child) {
    for (uint32_t i = m_Children.GetCount(); i-- > 0;) {
        if (m_Children.GetAt(i)->Get() == child.Get()) {
            Unlink(*child, i);
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Returns 1 on an empty list, a success value distinct from S_OK. Otherwise it unlinks from the
// last child to the first, so OnChildRemoved sees positions descending: with 3 children it sees 2,
// 1, 0.
TSRESULT LControl::ChildControlList::RemoveAll() {
    if (m_Children.GetCount() == 0)
        return 1;
    while (uint32_t count = m_Children.GetCount())
        Unlink(**m_Children.GetAt(count - 1), count - 1);
    return S_OK;
}

// Rebuilds both permutations from the identity. Stacking order puts clipped before unclipped, then
// fewer docked axes first, then lower z-order, then raw position. Tab order is ascending tab stop,
// so negative stops come first, then raw position. Example: raw A (z 2), B (unclipped, z 0), C (z
// 1), none docked, give a stacking index of [2, 0, 1].
TSRESULT LControl::ChildControlList::Sort() {
    const uint32_t count = m_Children.GetCount();
    m_TabIndex.SetCount(count);
    m_StackingIndex.SetCount(count);
    for (uint32_t i = 0; i < count; ++i)
        *m_TabIndex.GetAt(i) = *m_StackingIndex.GetAt(i) = i;
    const RCPtrArray<LControl>& tab = *m_TabContext;
    const RCPtrArray<LControl>& stacking = *m_StackingContext;
    // Whole keys ending in the raw position: any sort gives the same order.
    std::sort(m_StackingIndex.GetData(), m_StackingIndex.GetData() + count, [&stacking](uint32_t a, uint32_t b) {
        const LLayoutDescriptor& la = LayoutOf(**stacking.GetAtConst(a));
        const LLayoutDescriptor& lb = LayoutOf(**stacking.GetAtConst(b));
        const int ka = la.m_ClipToParent ? 0 : 1, kb = lb.m_ClipToParent ? 0 : 1;
        if (ka != kb)
            return ka < kb;
        const int da = int(la.m_XIsDocked) + int(la.m_YIsDocked), db = int(lb.m_XIsDocked) + int(lb.m_YIsDocked);
        if (da != db)
            return da < db;
        if (la.m_ZOrder != lb.m_ZOrder)
            return la.m_ZOrder < lb.m_ZOrder;
        return a < b;
    });
    std::sort(m_TabIndex.GetData(), m_TabIndex.GetData() + count, [&tab](uint32_t a, uint32_t b) {
        const int32_t ta = LayoutOf(**tab.GetAtConst(a)).m_TabStop, tb = LayoutOf(**tab.GetAtConst(b)).m_TabStop;
        if (ta != tb)
            return ta < tb;
        return a < b;
    });
    // Records the counter the indexes match, so SortIfChanged skips sorting until the change
    // counter moves.
    m_SortedAtCounter = m_ChangeCounter;
    return S_OK;
}

// Ordered reads are const, but the index caches are refreshed lazily, hence the const_cast.
void LControl::ChildControlList::SortIfChanged() const {
    if (m_SortedAtCounter != m_ChangeCounter)
        const_cast<ChildControlList*>(this)->Sort();
}

// The position is checked against the child count before the order is looked at, so an
// out-of-range position throws even for raw order. An unknown order also throws. The two line
// arguments only tag which check failed.
uint32_t LControl::ChildControlList::RawPosition(uint32_t position, int32_t order, int positionLine,
                                                 int orderLine) const {
    if (position >= m_Children.GetCount())
        ThrowGetAt(positionLine);
    switch (order) {
        case OrderRaw:
            return position;
        case OrderStacking:
            SortIfChanged();
            return *m_StackingIndex.GetAtConst(position);
        case OrderTab:
            SortIfChanged();
            return *m_TabIndex.GetAtConst(position);
        default:
            ThrowGetAt(orderLine);
    }
}

// Maps a position in the chosen order to its raw slot. Stacking or tab order may run Sort first.
RCPtr<LControl>& LControl::ChildControlList::GetAt(uint32_t position, int32_t order) {
    return *m_Children.GetAt(RawPosition(position, order, 3084, 3104));
}

const RCPtr<LControl>& LControl::ChildControlList::GetAt(uint32_t position, int32_t order) const {
    return *m_Children.GetAtConst(RawPosition(position, order, 3112, 3132));
}

// A control without a parent takes any name with no check. Under a parent, the rename goes through
// RenameChild for the uniqueness check and the update of sibling references.
TSRESULT LControl::SetName(const StringT<wchar_t, char>& name) {
    if (!m_Parent) {
        m_Name = name;
        return S_OK;
    }
    return m_Parent->m_ChildList.RenameChild(RCPtr<LControl>(this), name);
}

// Returns 1 when the name is unchanged. Every sibling is checked before anything is written:
// another sibling with the name gives E_FAIL, and a child that is not in this list gives
// E_INVALIDARG.
TSRESULT LControl::ChildControlList::RenameChild(const RCPtr<LControl>& child, const StringT<wchar_t, char>& name) {
    if (!child)
        return E_INVALIDARG;
    if (child->m_Name == name)
        return 1;
    int32_t position = -1;
    for (uint32_t i = m_Children.GetCount(); i-- > 0;) {
        LControl* sibling = m_Children.GetAt(i)->Get();
        if (sibling == child.Get())
            position = static_cast<int32_t>(i);
        else if (sibling->m_Name == name)
            return E_FAIL;
    }
    if (position < 0)
        return E_INVALIDARG;
    const StringT<wchar_t, char> old = child->m_Name;
    child->m_Name = name;
    // Later siblings that place or size themselves against the old name follow it.
    for (uint32_t i = static_cast<uint32_t>(position) + 1; i < m_Children.GetCount(); ++i) {
        LLayoutDescriptor* layout = (*m_Children.GetAt(i))->m_Layout.Get();
        if (layout == nullptr)
            continue;
        // All four references are compared, whatever reference type each axis uses. Siblings
        // before the renamed child are never rewritten.
        for (StringT<wchar_t, char>* reference : {&layout->m_XPositionControlName, &layout->m_YPositionControlName,
                                                  &layout->m_XSizeControlName, &layout->m_YSizeControlName})
            if (*reference == old)
                *reference = name;
    }
    return S_OK;
}

// Adds delta to this control and to each ancestor up to the root, so every subtree's count stays
// the sum of its children's weights.
void LControl::AddUnclippedCount(int32_t delta) {
    if (delta == 0)
        return;
    for (LControl* control = this; control != nullptr; control = control->m_Parent.Get())
        control->m_UnclippedDescendants += delta;
}

// Returns 1 when the parent is already that control. self keeps the control alive while the old
// parent's list drops its reference, and the control invalidates its own rectangle before leaving.
// A control without an old parent drops its root window instead. The new parent flushes its
// deferred removals before the add. If Add fails, for example on a duplicate name, the control is
// left without a parent and the error is returned.
TSRESULT LControl::SetParent(const RCPtr<LControl>& parent) {
    if (parent.Get() == m_Parent.Get())
        return 1;
    RCPtr<LControl> self(this);
    if (RCPtr<LControl> old = m_Parent) {
        InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
        old->m_ChildList.Remove(self);
    } else {
        m_RootWindow = RCPtr<IRootWindowServices>();
    }
    if (parent) {
        parent->ProcessDeferredRemovals();
        const TSRESULT result = parent->m_ChildList.Add(self);
        if (result < 0)
            return result;
    }
    return S_OK;
}

// Returns E_FAIL for a null child or descriptor. The descriptor is applied only after the child is
// attached.
TSRESULT LControl::AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) {
    if (!child || !descriptor)
        return E_FAIL;
    const TSRESULT result = child->SetParent(RCPtr<LControl>(this));
    if (result >= 0)
        child->ApplyDescriptor(descriptor);
    return result;
}

// When no child has the name, returns a reference to a static empty pointer, so callers always get
// a valid reference.
const RCPtr<LControl>& LControl::FindChild(const StringT<wchar_t, char>& name) const {
    static const RCPtr<LControl> none;
    const RCPtrArray<LControl>& children = m_ChildList.GetChildren();
    for (uint32_t i = children.GetCount(); i-- > 0;)
        if ((*children.GetAtConst(i))->m_Name == name)
            return *children.GetAtConst(i);
    return none;
}

// The index returned is the position in the requested order, not the raw one. Stacking or tab
// order may trigger a sort.
int32_t LControl::IndexOfChild(const LControl* child, int32_t order) const {
    for (uint32_t i = m_ChildList.GetCount(); i-- > 0;)
        if (m_ChildList.GetAt(i, order).Get() == child)
            return static_cast<int32_t>(i);
    return -1;
}

TSRESULT LControl::OnChildRemoved(const RCPtr<LControl>&, uint32_t) {
    return S_OK;
}

// Registers the idle handler when idle requests are outstanding; if registration fails, the
// request count is reset to zero. Then it recurses into every child, each held by a counted copy
// during its call.
TSRESULT LControl::OnAttached() {
    if (m_IdleRequestCount > 0) {
        RCPtr<LNotificationDistributor> distributor = GetIdleDistributor();
        if (distributor && HandlerTable()->AddHandler(&LControl::HandleIdle, distributor, L"NID_IDLE", 0) < 0)
            m_IdleRequestCount = 0;
    }
    for (uint32_t i = m_ChildList.GetCount(); i-- > 0;)
        RCPtr<LControl>(m_ChildList.GetAt(i, OrderRaw))->OnAttached();
    return S_OK;
}

// self keeps the control alive through the steps below. It hides, sets clipping, ends any capture
// and gives back every idle request before leaving its parent or, at top level, clearing its root
// window.
TSRESULT LControl::Detach() {
    RCPtr<LControl> self(this);
    SetVisible(false);
    SetClipToParent(true);
    if (m_Captured)
        EndMouseCapture();
    while (m_IdleRequestCount > 0)
        ReleaseIdleRequest();
    if (m_Parent)
        return SetParent(RCPtr<LControl>());
    return SetRootWindow(RCPtr<IRootWindowServices>());
}

// Only accepts this control's own children. Capture and visibility change at once; the detach
// waits for ProcessDeferredRemovals. Only the first queued entry requests idle, and that single
// request is given back when the queue empties. A child queued twice is detached once, because of
// the parent check.
TSRESULT LControl::RemoveChildDeferred(const RCPtr<LControl>& child) {
    if (!child || child->m_Parent.Get() != this)
        return E_INVALIDARG;
    if (child->m_Captured)
        child->EndMouseCapture();
    child->SetVisible(false);
    const int32_t position = m_DeferredRemovals.Append(child);
    if (position < 0)
        return E_INVALIDARG;
    if (position == 0)
        RequestIdle();
    return S_OK;
}

// Handles at most the entries queued on entry, and stops early if the queue empties. Entries that
// Detach queues during the pass wait for a later pass.
TSRESULT LControl::ProcessDeferredRemovals() {
    const uint32_t count = m_DeferredRemovals.GetCount();
    if (count == 0)
        return S_OK;
    RCPtr<LControl> self(this);
    for (uint32_t i = 0; i < count && m_DeferredRemovals.GetCount() > 0; ++i) {
        RCPtr<LControl> child;
        m_DeferredRemovals.RemoveItem(0, child);
        // A child that left this control meanwhile is not taken from its new place.
        if (child->m_Parent.Get() == this)
            child->Detach();
    }
    // Entries queued during this pass keep the idle request, so another pass follows.
    if (m_DeferredRemovals.GetCount() > 0)
        return S_OK;
    // The idle request that the first deferred removal took.
    if (m_IdleRequestCount > 0 && --m_IdleRequestCount == 0)
        UnregisterIdle();
    return S_OK;
}

}  // namespace TS
