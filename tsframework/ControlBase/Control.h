#pragma once
// The base of every control: a node of the control tree with its name, text,
// rectangle, layout rules, looks and string table. A control receives notifications
// (it is a client), raises its own (it is a distributor), can carry a tag, and takes
// pointer and keyboard input through UITarget. The top-level control of a tree is
// attached to a root window, which paints it, feeds it input and runs its idle work.
//
// The implementation is split by concern: Control.cpp (construction, lifecycle,
// breaking cycles), ControlChildren.cpp (the child list, its orders, attaching,
// detaching, deferred removal), ControlNotifications.cpp (routing and idle requests),
// ControlEditTarget.cpp, and one file per later concern (state, layout, drawing,
// focus, input, drag, context menus, descriptor application).
#include <cstdint>

#include "ControlBase/ControlDescriptor.h"
#include "ControlBase/ControlServices.h"
#include "ControlBase/Look.h"
#include "ControlBase/MenuDescriptor.h"
#include "ControlBase/RootWindowServices.h"
#include "ControlBase/StringTable.h"
#include "Notification/Notification.h"
#include "Notification/NotificationCenter.h"
#include "Notification/NotificationClient.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationHandler.h"
#include "Notification/NotificationParams.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "ObjectBase/TaggableObject.h"
#include "Renderer/FontText.h"
#include "Renderer/Renderer.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Geometry/RectRegion.h"
#include "Utilities/Storage/ArrayBuffer.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// The input interface of every control, in its fixed order. Points are in the
// receiving control's coordinates, except the wheel's (root-window client
// coordinates). Results: 0 done, 1 nothing done (for the wheel: not used).
class UITarget {
public:
    virtual TSRESULT OnMouseEnter() = 0;
    virtual TSRESULT OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& event) = 0;
    virtual TSRESULT OnMouseDown(const ConstRCPtr<LMouseButtonParam>& event) = 0;
    virtual TSRESULT OnMouseUp(const ConstRCPtr<LMouseButtonParam>& event) = 0;
    virtual TSRESULT OnMouseLeave() = 0;
    // Button 0 keeps the press point; another button must be down.
    virtual TSRESULT BeginMouseCapture(int32_t button, int32_t x, int32_t y) = 0;
    virtual TSRESULT EndMouseCapture() = 0;
    // The key's visited-controls list grows as the key passes controls.
    virtual TSRESULT OnKeyEvent(const RCPtr<LKeyParam>& event) = 0;
    virtual TSRESULT OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) = 0;
    virtual TSRESULT OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) = 0;
    virtual TSRESULT Relayout(const PointT<long>& parentSize) = 0;
    virtual bool CanLoseFocus() = 0;
    virtual TSRESULT KillFocus() = 0;

protected:
    ~UITarget() = default;
};

// The condition bits of a control.
enum ConditionBit : uint32_t {
    ConditionHasFocus = 0x1,
    ConditionContainsFocus = 0x2,
    ConditionPointerOver = 0x4,
    ConditionCaptured = 0x8,
    ConditionLeftPressed = 0x10,
    ConditionMiddlePressed = 0x20,
    ConditionRightPressed = 0x40,
    ConditionLeftDragging = 0x80,
    ConditionMiddleDragging = 0x100,
    ConditionRightDragging = 0x200,
    ConditionEnabled = 0x400,
    ConditionVisible = 0x800,
    ConditionHover = 0x1000,
};

// The orders of a control's children.
enum ChildOrder : int32_t {
    OrderRaw = 0,       // insertion order
    OrderStacking = 1,  // drawing order: ClipToParent first, then docked axes, then Z_Order
    OrderTab = 2,       // TabStop
};

class LMenuItemUpdater;
class IPopupMenu;

class LControl : public LNotificationClient,
                 public LNotificationDistributor,
                 public virtual LTaggableObject,
                 public UITarget {
public:
    // The children of a control in insertion order, with the stacking and tab orders
    // as permutations that are sorted again only when an ordered access finds that
    // something changed since the last sort.
    class ChildControlList {
    public:
        explicit ChildControlList(LControl* owner);
        virtual ~ChildControlList();

        ChildControlList(const ChildControlList&) = delete;
        ChildControlList& operator=(const ChildControlList&) = delete;

        // E_INVALIDARG for null, E_FAIL when a child has the name already; else the
        // child joins the end of the raw order.
        TSRESULT Add(const RCPtr<LControl>& child);
        // The child's former raw position, or -1 when it is not a child.
        int32_t Remove(const RCPtr<LControl>& child);
        // 1 when there was nothing to remove.
        TSRESULT RemoveAll();
        TSRESULT Sort();
        // 1 when the name is the child's already, E_FAIL when another child has it,
        // E_INVALIDARG when the child is not in the list.
        TSRESULT RenameChild(const RCPtr<LControl>& child, const StringT<wchar_t, char>& name);
        // Throws for a position past the end or an unknown order.
        RCPtr<LControl>& GetAt(uint32_t position, int32_t order);
        const RCPtr<LControl>& GetAt(uint32_t position, int32_t order) const;
        uint32_t GetCount() const { return m_Children.GetCount(); }
        // Something that an order depends on changed.
        void Changed() { ++m_ChangeCounter; }

        const RCPtrArray<LControl>& GetChildren() const { return m_Children; }
        int32_t GetChangeCounter() const { return m_ChangeCounter; }
        int32_t GetSortedAtCounter() const { return m_SortedAtCounter; }

    private:
        void SortIfChanged() const;
        // The raw position of a position in an order; throws with the lines given.
        uint32_t RawPosition(uint32_t position, int32_t order, int positionLine, int orderLine) const;
        void Unlink(LControl& child, uint32_t position);

        const RCPtrArray<LControl>* m_TabContext;
        const RCPtrArray<LControl>* m_StackingContext;
        RCPtrArray<LControl> m_Children;
        mutable ArrayBuffer<uint32_t> m_TabIndex;
        mutable ArrayBuffer<uint32_t> m_StackingIndex;
        int32_t m_ChangeCounter;
        mutable int32_t m_SortedAtCounter;
        LControl* m_Owner;
    };

    // An empty parent makes a top-level control; a control with a parent joins the
    // end of its parent's children. The control's string table is looked up here.
    LControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // --- the virtual operations, in their fixed order

    // Offered to the handler table once the control is initialised; before, nothing.
    virtual int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                    const ConstRCPtr<LNotification>& notification);
    // The client's receiving slot hands every notification to ReceiveNotification.
    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) final {
        return ReceiveNotification(sender, notification);
    }
    // The handler entry goes first, then the client-level registration.
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // 0 changed, 1 unchanged.
    virtual TSRESULT SetText(const StringT<wchar_t, char>& text);
    // Clamped into 0..1 (NaN gives 0); the stored normalised value.
    virtual double SetValue(double value);
    virtual TSRESULT OnValueChanged();
    virtual TSRESULT SetValueRange(double minimum, double maximum, int32_t scale);
    virtual TSRESULT BeginUpdate();
    virtual TSRESULT EndUpdate();
    virtual TSRESULT OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset);
    virtual TSRESULT OnChildLayoutChanged(const RCPtr<LControl>& child);
    virtual TSRESULT SetClipToParent(bool clip);
    // Stored as whole numbers; 1 when that is the offset already.
    virtual TSRESULT SetScrollOffset(const PointT<double>& offset);
    // The control's own texts, or null.
    virtual RCPtr<LStringTable> GetStringTable() const;
    virtual bool IsEditTarget() const;
    // The nearest control up the parent chain that is an edit target, or null.
    virtual RCPtr<LControl> GetEditTarget();
    // Edit commands: 0 delete, 1 cut, 2 copy, 3 paste.
    virtual bool CanPerformEdit(int32_t command);
    // Every edit target overrides it; the base throws.
    virtual TSRESULT PerformEdit(int32_t command);
    virtual TSRESULT SetDragMode(int32_t mode, int32_t axes);
    virtual TSRESULT BeginDrag();
    virtual TSRESULT ApplyDragDelta();
    // The point in the control's coordinates.
    virtual TSRESULT OnDragMove(const ConstRCPtr<LPointWithModifiersParam>& event);
    virtual TSRESULT OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>& event);
    virtual TSRESULT EndDrag();
    // The point in root-window coordinates; null when no control accepts the drop.
    virtual RCPtr<LControl> FindDropTarget(const RCPtr<LControl>& dragged, const PointT<double>& point);
    virtual bool CanAcceptDrop(const RCPtr<LControl>& dragged);
    // 0x4 right, 0x8 left, 0x10 up, 0x20 down.
    virtual int32_t GetAutoScrollDirections(const RCPtr<LControl>& dragged);
    virtual RectT<double> GetScrollRange();
    virtual RectT<double> GetViewportRect();
    virtual TSRESULT GetDragRange(RectT<double>& range);
    virtual TSRESULT OnDragEnter(const RCPtr<LControl>& dragged);
    virtual TSRESULT OnDragOver(const RCPtr<LControl>& dragged, const PointT<double>& point);
    virtual TSRESULT OnDragLeave(const RCPtr<LControl>& dragged);
    virtual TSRESULT Drop(const RCPtr<LControl>& dragged);
    // Focus: the control, or for a container its focused or first (last when not
    // forward) focusable descendant, takes the keyboard focus.
    virtual TSRESULT SetFocus(bool forward);
    virtual TSRESULT SetNotFocusable(bool notFocusable);
    virtual bool HasFocusableDescendant() const;
    virtual TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions);
    // Hides it, ends its capture, releases its idle requests and takes it out of its
    // parent, or off its root window.
    virtual TSRESULT Detach();
    // The tree reached a root window: idle handlers are registered again.
    virtual TSRESULT OnAttached();
    virtual TSRESULT OnChildRemoved(const RCPtr<LControl>& child, uint32_t position);
    virtual TSRESULT SetVisible(bool visible);
    // Nothing drawn at the point lets it through to what lies below.
    virtual bool IsTransparentAtPoint(const PointT<long>& point);
    virtual uint32_t GetLookColorAtPoint(const PointT<long>& point, int32_t look);
    // 1: the control does not know the command and leaves the state alone.
    virtual TSRESULT QueryCommandState(const RCPtr<LMenuDescriptor>& menu, int32_t index, const wchar_t* command,
                                       LMenuItemState& state);
    virtual RCPtr<LMenuDescriptor>& GetContextMenu();
    virtual TSRESULT OnContextMenuOpening(const RCPtr<IPopupMenu>& popup);
    virtual TSRESULT SelectLook(int32_t index);
    virtual TSRESULT AddLook(const RCPtr<LLook>& look);
    virtual TSRESULT AdjustWindowRect(RectT<long>& rect);
    virtual TSRESULT SetEnabled(bool enabled);
    virtual TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor);
    // Drawing: controls whose ClipToParent equals the pass flag belong to the other
    // pass (E_INVALIDARG); visible unclipped children are appended to unclipped.
    virtual TSRESULT Draw(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, RCPtrArray<LControl>& unclipped,
                          bool unclippedPass);
    // A rectangle in the control's coordinates up to the root window; 1 when nothing
    // of it is visible.
    virtual TSRESULT InvalidateRect(const RectT<double>& rect, bool clip);
    // The deepest control under point (the control's coordinates), children tried
    // from the topmost; outPoint is the point in that control's coordinates.
    virtual RCPtr<LControl> HitTest(const PointT<long>& point, bool insideAncestors, PointT<long>& outPoint,
                                    int32_t& bestZ);
    virtual TSRESULT OnFontChanged();
    virtual TSRESULT RequestFocus(const RCPtr<LControl>& requester);
    virtual TSRESULT OnLeftMouseDown(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnMiddleMouseDown(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnMiddleMouseUp(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnRightMouseDown(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnRightMouseUp(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event);
    // Wheel hooks: 1 when the control does not use the turn.
    virtual TSRESULT HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event);
    virtual TSRESULT HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event);
    virtual TSRESULT OnClick(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnLeftClick(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnMiddleClick(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT OnRightClick(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT LeftClickAction(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT MiddleClickAction(const ConstRCPtr<LMouseButtonParam>& event);
    virtual TSRESULT RightClickAction(const ConstRCPtr<LMouseButtonParam>& event);
    virtual bool ContainsPoint(const PointT<long>& point);
    virtual RCPtr<LControl> GetNextTabChild(const RCPtr<LControl>& child, bool backwards);
    // 0 for a key the control used, 1 for one it did not.
    virtual TSRESULT HandleKey(const RCPtr<LKeyParam>& event);
    virtual TSRESULT DistributeSiblingKey(const RCPtr<LKeyParam>& event);
    virtual TSRESULT HandleChildKey(const RCPtr<LKeyParam>& event);
    virtual TSRESULT MoveFocus(const RCPtr<LKeyParam>& event);
    // Client indices in the order the clients are asked from the end backward.
    virtual TSRESULT OrderSiblingKeyClients(const RCPtr<LKeyParam>& key,
                                            const RCPtrArray<LNotificationReceiver>& clients, Array<uint32_t>& order);
    virtual TSRESULT UpdateFontText();
    virtual TSRESULT OnParentScrolled(const PointT<double>& oldOffset, const PointT<double>& newOffset);
    virtual TSRESULT OnChildRectChanged(const RCPtr<LControl>& child);
    // Called at every idle pass while the control holds an idle request.
    virtual TSRESULT OnIdle();
    virtual TSRESULT DrawBeforeChildren(const RCPtr<LRenderer>& renderer);
    virtual TSRESULT DrawAfterChildren(const RCPtr<LRenderer>& renderer);
    // The create functions' steps after ApplyDescriptor, in this order.
    virtual TSRESULT CreateChildren(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual TSRESULT Initialize();
    virtual TSRESULT ReadCreateParams();
    // E_FAIL without child or descriptor; the descriptor is applied only when the
    // child joined this control.
    virtual TSRESULT AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual TSRESULT PostInitialize();
    virtual StringT<wchar_t, char> GetToolTipText() const;
    virtual TSRESULT ShowToolTip(bool show);

    // UITarget.
    TSRESULT OnMouseEnter() override;
    TSRESULT OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& event) override;
    TSRESULT OnMouseDown(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT OnMouseUp(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT OnMouseLeave() override;
    TSRESULT BeginMouseCapture(int32_t button, int32_t x, int32_t y) override;
    TSRESULT EndMouseCapture() override;
    TSRESULT OnKeyEvent(const RCPtr<LKeyParam>& event) override;
    TSRESULT OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT Relayout(const PointT<long>& parentSize) override;
    bool CanLoseFocus() override;
    TSRESULT KillFocus() override;

    // Breaks the cycles through the children's parent pointers, the registrations
    // and the menu-item updater; 0 when only the caller's reference is left.
    TSRESULT OnLastExternalRelease() override;

    // A control is both a client and a distributor: both kinds of registration.
    using LNotificationDistributor::Register;
    using LNotificationDistributor::Unregister;

    // --- the tree

    // The root window of the tree's top-level control, or null.
    IRootWindowServices* GetRootWindow() const;
    RCPtr<LControl> GetTopLevelControl();
    // 1 when the parent is the present one; the result of the new parent's list otherwise.
    TSRESULT SetParent(const RCPtr<LControl>& parent);
    // Attaches a top-level control to a root window; E_FAIL for a control with a parent.
    TSRESULT SetRootWindow(const RCPtr<IRootWindowServices>& rootWindow);
    // The last child of that name, or a null pointer.
    const RCPtr<LControl>& FindChild(const StringT<wchar_t, char>& name) const;
    int32_t IndexOfChild(const LControl* child, int32_t order) const;
    // Hides the child and detaches it at the next idle pass; E_INVALIDARG for a control
    // that is not a child.
    TSRESULT RemoveChildDeferred(const RCPtr<LControl>& child);
    TSRESULT ProcessDeferredRemovals();
    ChildControlList& GetChildList() { return m_ChildList; }
    const ChildControlList& GetChildList() const { return m_ChildList; }
    // In insertion order.
    const RCPtrArray<LControl>& GetChildren() const { return m_ChildList.GetChildren(); }
    LControl* GetParent() const { return m_Parent.Get(); }

    // --- notifications and idle requests

    // A new notification straight to one receiver, with no sender.
    TSRESULT SendNotificationTo(const RCPtr<LControl>& receiver, const wchar_t* name,
                                const ConstRCPtr<LRefCountedObject>& payload);
    TSRESULT RequestIdle();
    TSRESULT ReleaseIdleRequest();
    int32_t GetIdleRequestCount() const { return m_IdleRequestCount; }
    // Raises a notification of the control's own through its distributor.
    int RaiseNotification(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload);
    const RCPtr<LNotificationHandler<LControl>>& GetHandlerTable() const { return m_HandlerTable; }

    // --- state

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    // Without a parent the name is set; with one the parent's list renames the child
    // (E_FAIL when a sibling has the name, E_INVALIDARG when the child is not listed).
    TSRESULT SetName(const StringT<wchar_t, char>& name);
    const StringT<wchar_t, char>& GetText() const { return m_Text; }
    // In the parent's client coordinates.
    const RectT<double>& GetRect() const { return m_Rect; }
    // Only the layout sets it: 1 when nothing changed, else 0. A new size lays the
    // children out again; later siblings follow while their rectangles change.
    TSRESULT SetRect(const PointT<double>& origin, const PointT<double>& size);
    TSRESULT SetRect(const RectT<double>& rect) { return SetRect({rect.m_X, rect.m_Y}, {rect.m_Width, rect.m_Height}); }
    const PointT<double>& GetScrollOffset() const { return m_ScrollOffset; }
    float GetOpacity() const { return m_Opacity; }
    const ConstRCPtr<LControlDescriptor>& GetDescriptor() const { return m_Descriptor; }
    // The control's own copy of its descriptor's layout rules; null before the first descriptor.
    const RCPtr<LLayoutDescriptor>& GetLayout() const { return m_Layout; }
    int32_t GetUnclippedDescendantCount() const { return m_UnclippedDescendants; }
    // The layout record's flag alone.
    bool IsVisible() const;
    // The flag with a size above 0; along the chain, every ancestor's too.
    bool IsVisible(bool alongChain) const;
    bool IsEnabled(bool alongChain) const;
    bool GetClipToParent() const;
    // The areas of the subtree drawn outside the parents.
    TSRESULT InvalidateUnclipped();
    double GetValue() const { return m_NormalizedValue; }
    // 0 linear: minimum + (maximum - minimum) t; 1 logarithmic: minimum (maximum / minimum)^t.
    double NormalizedToValue(double normalized) const;
    double ValueToNormalized(double value) const;
    // The cursor shown while the pointer is over the control; 0 none.
    void SetCursor(int32_t cursor);
    int32_t GetCursor() const { return m_Cursor; }
    // The root window shows the control's cursor (0: the arrow); the cursor before.
    int32_t ApplyCursor();
    void SetStringTable(const RCPtr<LStringTable>& table) { m_StringTable = table; }
    bool IsInitialized() const { return m_Initialized; }
    void SetInitialized() { m_Initialized = true; }
    bool IsNotFocusable() const { return m_NotFocusable; }
    // The label text is drawn shifted by the scroll offset.
    void SetLabelTextFollowsScroll(bool follows) { m_LabelTextFollowsScroll = follows; }

    // The largest Z_Order of the unclipped controls on the way up; the lowest int32 when all are clipped.
    int32_t GetEffectiveZOrder() const;
    // The client rectangle of the look (-1: the default one); (0, 0, width, height) without looks.
    RectT<double> GetLookClientRect(int32_t index) const;
    // Where the control's (0, 0) lies in the root window's client coordinates.
    PointT<double> GetPositionInRootWindow() const;

    // Tool tips.
    bool GetUseParentToolTip() const { return m_UseParentToolTip; }
    // Composite controls let their parts show the owner's tool tip.
    void SetUseParentToolTip(bool use) { m_UseParentToolTip = use; }
    // The control whose tool tip stands for this one: itself, or up the parents while
    // the text is empty and the parent's tool tip is asked for.
    LControl* GetToolTipOwner();

    // The condition bits (ConditionBit) from the flags.
    uint32_t GetConditions() const;
    // Recomputes the bits and, when they changed, announces it.
    void UpdateConditions();
    const RCPtr<LConditionsParam>& GetConditionsParam() const { return m_ConditionsParam; }
    // The control looks hovered wherever the pointer is.
    void SetForcedHover(bool hover);
    // Along the chain, a focus scope shields the controls inside from its ancestors' flags.
    bool IsNotFocusable(bool alongChain) const;
    bool HasOrContainsFocus() const { return m_HasFocus || m_ContainsFocus; }
    bool CanTakeFocus() const;
    bool HasFocus() const { return m_HasFocus; }
    bool ContainsFocus() const { return m_ContainsFocus; }
    bool HasCapture() const { return m_Captured; }
    bool IsPointerOver() const { return m_PointerOver; }
    bool IsLeftPressed() const { return m_LeftPressed; }
    bool IsLeftDragging() const { return m_LeftDragging; }
    bool IsExcludedFromHitTest() const { return m_ExcludedFromHitTest; }
    void SetExcludedFromHitTest(bool excluded) { m_ExcludedFromHitTest = excluded; }
    void SetFocusScope(bool scope) { m_FocusScope = scope; }
    void SetWantsTab(bool wantsTab) { m_WantsTab = wantsTab; }
    // E_INVALIDARG for a negative threshold.
    TSRESULT SetDragThreshold(int32_t threshold);
    int32_t GetDragMode() const { return m_DragMode; }
    RCPtr<LControl> GetFocusedChild() const;
    RCPtr<LControl> GetFirstFocusableChild();
    RCPtr<LControl> GetLastFocusableChild();
    // The first key bound to the command in the local hot keys, or the empty key.
    KeyTriple GetLocalHotKey(const wchar_t* command) const;
    bool HasLocalHotKey(const wchar_t* command) const;
    // The local hot keys from the string table's "LHK" entries and, with a parent,
    // the sibling-key handler; part of Initialize.
    TSRESULT InitializeLocalHotKeys();

    // Context menus and tool tips.
    TSRESULT SetContextMenu(const ConstRCPtr<LMenuDescriptor>& menu);
    TSRESULT ShowContextMenu(const RCPtr<LMenuDescriptor>& menu);
    void GetContextMenuFromStrings(RCPtrArray<LMenuDescriptor>& out) const;
    RCPtr<LMenuItemUpdater> GetMenuItemUpdater();

    // Timed auto-scroll of one axis (0 x, 1 y) at speed units per second between the bounds.
    TSRESULT StartAutoScroll(int32_t axis, double speed, double upper, double lower, const RCPtr<LControl>& target);
    // 1 when the axis was not scrolling.
    TSRESULT StopAutoScroll(int32_t axis);
    bool IsAutoScrolling(int32_t axis) const { return m_AutoScroll[axis & 1].m_Active; }
    double GetAutoScrollSpeed(int32_t axis) const { return m_AutoScroll[axis & 1].m_Speed; }

    // Layout: the rules of both axes replaced and the control laid out again; true
    // when the stored rules differ from the ones given.
    bool SetLayoutRules(const PositionRule& xPosition, const SizeRule& xSize, const PositionRule& yPosition,
                        const SizeRule& ySize);
    // One layout pass; E_FAIL without rules, or for a top-level control without root window.
    TSRESULT UpdateLayout();
    bool SetAxisPlacement(int axis, const PositionRule& position, const SizeRule& size);
    bool SetAxisSizeLimits(int axis, const SizeLimitRule& minimum, const SizeLimitRule& maximum);
    // The minimum rules and the text on a proposed position and size: 0 unchanged, 1
    // changed, E_FAIL when the anchor rules out a named minimum.
    TSRESULT ApplyMinimumSize(PointT<double>& position, PointT<double>& size);
    // The maximum rules: 0 unchanged, 1 changed.
    TSRESULT ApplyMaximumSize(PointT<double>& position, PointT<double>& size);
    // The size the minimum rules and the text alone give.
    PointT<double> MeasureLayoutSize();
    // The X and Y maxima that name no control (0 for the others).
    PointT<double> GetAbsoluteMaxSize() const;

    // Looks. An index outside the list: the first visible look, else the first one.
    RCPtr<LLook>& GetLook(int32_t index);
    const RCPtr<LLook>& GetLook(int32_t index) const;
    int32_t GetFirstVisibleLook() const;
    uint32_t GetLookCount() const { return m_Looks.GetCount(); }
    float GetLookWeight(uint32_t index) const;
    // A weight outside 0..1 is ignored; exclusive sets the others to 0.
    TSRESULT SetLookWeight(uint32_t index, float weight, bool exclusive);
    TSRESULT SetLookRegion(int32_t index, const RectRegion& region);
    TSRESULT ResetLookRegion(int32_t index);
    TSRESULT ResetLookRegions();
    TSRESULT ClipLookOutsideLook(int32_t a, int32_t b);
    TSRESULT SetLookImage(int32_t index, const RCPtr<LBitmap>& bitmap, int32_t resizeType, bool replacesClient);
    TSRESULT SetLookTextPart(const ConstRCPtr<LVisualPart>& part, int32_t index);
    bool IsTextTruncated() const;
    // Appends the unclipped controls of the subtree; the number appended.
    uint32_t CollectUnclipped(RCPtrArray<LControl>& list, bool visibleOnly, bool includeSelf);
    // A point of the other control's coordinates in this control's.
    void ConvertPointFromControl(const LControl* other, PointT<double>& point) const;
    // The parent's rectangle in this control's coordinates.
    RectT<double> GetParentRectLocal() const;

    // Text and fonts: true when the text changed.
    bool UpdateText(const StringT<wchar_t, char>& text, bool relayout);
    // An empty face, a size of 0 or less and the style -1 come from the base font (the
    // parent's, or the application's); relative multiplies the base size.
    TSRESULT SetFont(const StringT<wchar_t, char>& faceName, float size, int32_t style, bool relative);
    // E_INVALIDARG for null, 1 when equal to the current font.
    TSRESULT SetFontText(const RCPtr<LFontText>& font);
    RCPtr<LFontText>& GetFontTextRef() { return m_FontText; }

protected:
    ~LControl() override;

private:
    const LLayoutDescriptor& Layout() const;
    // A reference for the length of a call once something counts the control; none
    // while nothing does yet (a constructor applying its descriptor).
    RCPtr<LControl> Hold() { return GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>(); }
    // The NID_IDLE handler: deferred removals, then OnIdle.
    int HandleIdle(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    // The root window's distributor, on which NID_IDLE is registered; null while detached.
    RCPtr<LNotificationDistributor> GetIdleDistributor() const;
    const RCPtr<LNotificationHandler<LControl>>& HandlerTable();
    // Undoes the idle registration (count already 0): the unregistration's result, or
    // E_FAIL when no entry was removed.
    TSRESULT UnregisterIdle();
    // The unclipped-descendant counts of the control and its ancestors.
    void AddUnclippedCount(int32_t delta);
    LControl* FindFocusHolder();
    // Focus moves within the tree.
    bool TakeContainsFocus(LControl* from);
    bool FocusRequestStaysHere() const;
    int HandleSiblingKey(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int HandleMenuCommand(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    void ChangeMenuCommandHandlers(const LMenuDescriptor& menu, bool add);
    // Timed auto-scroll steps at idle time.
    void StepAutoScroll();
    void DecideDropTarget(const PointT<double>& pointer, int32_t (&direction)[2], double (&distance)[2]);
    void UpdateAutoScroll(LControl* host, const int32_t (&direction)[2], const double (&distance)[2]);
    // A named child's rectangle in the parent's coordinates for a size limit on axis.
    bool LimitBox(int axis, const SizeLimitRule& rule, bool maximum, const PointT<double>& position,
                  PointT<double>& boxOrigin, PointT<double>& boxExtent) const;
    // Adds the default look's frame on the axis to a children's extent; true when it is not 0.
    bool AddLookFrame(int axis, double& extent) const;
    // Draws the children of one group of the stacking order; the position after it.
    uint32_t DrawChildGroup(uint32_t start, int dockedAxes, const RCPtr<LRenderer>& renderer, const RectRegion& dirty,
                            RCPtrArray<LControl>& unclipped, bool skip);
    uint32_t ContentPassCount() const;
    int32_t ContentPassLook(uint32_t pass) const;
    void DrawHookPieces(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, bool after);
    // The root window's hover is tested again at the pointer (nothing while detached).
    void RetestHover() const;
    // The base font: the parent's when inherited, else the application's default.
    RCPtr<LFontText> GetBaseFont() const;

    // Members in their fixed order.
    RCPtr<LNotificationHandler<LControl>> m_HandlerTable;
    StringT<wchar_t, char> m_Name;
    ConstRCPtr<LControlDescriptor> m_Descriptor;
    RCPtr<LLayoutDescriptor> m_Layout;
    RectT<double> m_Rect;
    PointT<double> m_ScrollOffset;
    int32_t m_UnclippedDescendants;
    RCPtr<LConditionsParam> m_ConditionsParam;
    // The condition bytes.
    bool m_HasFocus;
    bool m_ContainsFocus;
    bool m_PointerOver;
    bool m_Captured;
    bool m_LeftPressed;
    bool m_MiddlePressed;
    bool m_RightPressed;
    bool m_LeftDragging;
    bool m_MiddleDragging;
    bool m_RightDragging;
    bool m_ForcedHover;
    bool m_ExcludedFromHitTest;
    // Pointer and drag state.
    PointT<double> m_PressPoint;
    PointT<double> m_DragStartScrollOffset;
    int32_t m_DragMode;
    int32_t m_DragAxes;
    PointT<double> m_DragStartSize;
    double m_DragStartLayout[4];
    bool m_WasUnclipped;
    bool m_XWasDocked;
    bool m_YWasDocked;
    RCPtr<LControl> m_DropTarget;
    PointT<double> m_LastDelta;
    int32_t m_DragThreshold;
    bool m_InDragMove;
    double m_NormalizedValue;
    double m_ValueMinimum;
    double m_ValueMaximum;
    int32_t m_ValueScale;
    RCPtrArray<LLook> m_Looks;
    ArrayBuffer<float> m_LookWeights;
    float m_Opacity;
    RCPtr<LControl> m_Parent;                 // counted; the parent counts it as held
    RCPtr<IRootWindowServices> m_RootWindow;  // on a top-level control only
    RCPtr<LStringTable> m_StringTable;
    bool m_WantsTab;
    bool m_NotFocusable;
    bool m_FocusScope;
    bool m_LabelTextFollowsScroll;
    // Font flags.
    bool m_FontInheritsFromParent;
    bool m_FontFaceInherited;
    bool m_FontSizeInherited;
    bool m_FontStyleInherited;
    bool m_FontSizeRelative;
    float m_RelativeFontSize;
    RCPtr<LFontText> m_FontText;
    StringT<wchar_t, char> m_Text;
    RCPtr<LMenuDescriptor> m_ContextMenu;
    StringT<wchar_t, char> m_ToolTipText;
    bool m_UseParentToolTip;
    bool m_Initialized;
    bool m_InLayout;
    int32_t m_IdleRequestCount;
    // Auto-scroll state, per axis.
    struct AutoScrollAxis {
        bool m_Active = false;
        double m_Time = 0;
        double m_Speed = 0;
        double m_Low = 0;
        double m_High = 0;
        RCPtr<LControl> m_Target;
    };
    AutoScrollAxis m_AutoScroll[2];
    RCPtr<IHotKeyTable> m_LocalHotKeys;
    int32_t m_Cursor;
    int32_t m_SavedCursor;
    RCPtrArray<LControl> m_DeferredRemovals;
    RCPtr<LMenuItemUpdater> m_MenuItemUpdater;
    RCPtr<LNotificationCenter> m_ApplicationNotificationCenter;  // kept by Initialize for derived controls
    ChildControlList m_ChildList;
};

// The payload of NID_SIBLING_KEY: a key offered to the local hot keys of a control's
// siblings. Handled is 0 once a handler used the key; anything else means nobody did.
class LSiblingKeyParam : public virtual LRefCountedObject {
public:
    LSiblingKeyParam(const KeyTriple& key, const ConstRCPtr<LControl>& origin) : m_Key(key), m_Origin(origin) {}

    KeyTriple m_Key;
    ConstRCPtr<LControl> m_Origin;
    int32_t m_Handled = -1;

protected:
    ~LSiblingKeyParam() override = default;
};

// What menus hold to reach the control they belong to.
class LMenuItemUpdater : public virtual LRefCountedObject {
public:
    explicit LMenuItemUpdater(const RCPtr<LControl>& control) : m_Control(control) {}

    const RCPtr<LControl>& GetControl() const { return m_Control; }
    void Clear() { m_Control = RCPtr<LControl>(); }

protected:
    ~LMenuItemUpdater() override = default;

private:
    RCPtr<LControl> m_Control;
};

// What the control base asks of the pop-up menu it shows as a context menu; the
// pop-up menu control implements it.
class IPopupMenu : public virtual LRefCountedObject {
public:
    // The pop-up shows its own copy of the menu.
    virtual TSRESULT SetMenu(const ConstRCPtr<LMenuDescriptor>& menu) = 0;
    virtual TSRESULT ShowAtCursor() = 0;

protected:
    ~IPopupMenu() override = default;
};

// What the control base asks of the tool tip it shows; the tool-tip control
// implements it (and takes its text through SetText).
class IToolTip : public virtual LRefCountedObject {
public:
    virtual TSRESULT Show() = 0;
    virtual TSRESULT Hide() = 0;

protected:
    ~IToolTip() override = default;
};

// The position and size rules of a layout record against the reference frame of one
// pass: a parent, or for a top-level control the screen rectangle (the work area
// seen from the client area), the client extent and the named origin (the pointer).
// 0, or E_INVALIDARG without rules.
TSRESULT ComputeLayoutRect(const LLayoutDescriptor* layout, const LControl* parent, const RectT<double>& screenRect,
                           const PointT<double>& clientExtent, const PointT<double>& namedOrigin, RectT<double>& out);

}  // namespace TS
