#pragma once
// The base of every control: a node of the control tree with its name, text,
// rectangle, layout rules and string table, attached to a root window at the top,
// drawn through the renderer and fed pointer and keyboard input through UITarget.
//
// Declared interface of the control system's LControl, reduced to what the
// application core calls; until the control system lands, a stand-in (fake/)
// implements it and test control classes derive from it.
#include <cstdint>
#include <vector>

#include "ControlBase/ControlDescriptor.h"
#include "ControlBase/RootWindowServices.h"
#include "ControlBase/StringTable.h"
#include "Notification/NotificationParams.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/Renderer.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Geometry/RectRegion.h"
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

class LControl : public virtual LRefCountedObject, public UITarget {
public:
    // An empty parent makes a top-level control; a control with a parent joins the
    // end of its parent's children.
    LControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The create functions' four steps, in this order.
    virtual TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual TSRESULT CreateChildren(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual TSRESULT Initialize();
    virtual TSRESULT PostInitialize();

    // Attaches a top-level control to a root window; E_FAIL for a control with a parent.
    TSRESULT SetRootWindow(const RCPtr<IRootWindowServices>& rootWindow);
    // Ends its capture, hides it and takes it out of its parent, or off its root window.
    virtual TSRESULT Detach();
    // The root window of the tree's top-level control, or null.
    IRootWindowServices* GetRootWindow() const;
    RCPtr<LControl> GetTopLevelControl();

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    const StringT<wchar_t, char>& GetText() const { return m_Text; }
    void SetText(const StringT<wchar_t, char>& text) { m_Text = text; }
    // In the parent's client coordinates.
    const RectT<double>& GetRect() const { return m_Rect; }
    void SetRect(const RectT<double>& rect) { m_Rect = rect; }
    const PointT<double>& GetScrollOffset() const { return m_ScrollOffset; }
    // Stored as whole numbers.
    virtual TSRESULT SetScrollOffset(const PointT<double>& offset);
    float GetOpacity() const { return m_Opacity; }
    LControl* GetParent() const { return m_Parent; }
    // In insertion order.
    const RCPtrArray<LControl>& GetChildren() const { return m_Children; }
    const ConstRCPtr<LControlDescriptor>& GetDescriptor() const { return m_Descriptor; }
    // The control's own copy of its descriptor's layout rules; null before the first descriptor.
    const RCPtr<LLayoutDescriptor>& GetLayout() const { return m_Layout; }
    bool IsVisible() const;
    bool GetClipToParent() const;
    // The control's own texts, or null.
    RCPtr<LStringTable> GetStringTable() const { return m_StringTable; }
    void SetStringTable(const RCPtr<LStringTable>& table) { m_StringTable = table; }
    bool IsInitialized() const { return m_Initialized; }
    void SetInitialized() { m_Initialized = true; }

    // Drawing: controls whose ClipToParent equals the pass flag belong to the other
    // pass (E_INVALIDARG); visible unclipped children are appended to unclipped.
    virtual TSRESULT Draw(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, RCPtrArray<LControl>& unclipped,
                          bool unclippedPass);
    virtual TSRESULT DrawBeforeChildren(const RCPtr<LRenderer>& renderer);
    virtual TSRESULT DrawAfterChildren(const RCPtr<LRenderer>& renderer);
    // A rectangle in the control's coordinates up to the root window; 1 when nothing
    // of it is visible.
    virtual TSRESULT InvalidateRect(const RectT<double>& rect, bool clip);
    // The deepest control under point (the control's coordinates), children tried
    // from the topmost; outPoint is the point in that control's coordinates.
    virtual RCPtr<LControl> HitTest(const PointT<long>& point, bool insideAncestors, PointT<long>& outPoint,
                                    int32_t& bestZ);
    // Nothing drawn at the point lets it through to what lies below.
    virtual bool IsTransparentAtPoint(const PointT<long>& point);
    // The largest Z_Order of the unclipped controls on the way up; the lowest int32 when all are clipped.
    int32_t GetEffectiveZOrder() const;
    // The client rectangle of the look (-1: the default one); (0, 0, width, height) without looks.
    RectT<double> GetLookClientRect(int32_t index) const;
    // Where the control's (0, 0) lies in the root window's client coordinates.
    PointT<double> GetPositionInRootWindow() const;

    // Tool tips.
    virtual StringT<wchar_t, char> GetToolTipText() const;
    virtual TSRESULT ShowToolTip(bool show);
    bool GetUseParentToolTip() const { return m_UseParentToolTip; }
    // The control whose tool tip stands for this one: itself, or up the parents while
    // the text is empty and the parent's tool tip is asked for.
    LControl* GetToolTipOwner();

    // Focus: the control, or for a container its focused or first (last when not
    // forward) focusable descendant, takes the keyboard focus.
    virtual TSRESULT SetFocus(bool forward);
    virtual bool HasFocusableDescendant() const;
    bool CanTakeFocus() const;
    bool HasFocus() const { return m_HasFocus; }
    bool HasCapture() const { return m_Captured; }

    // Layout: the rules of both axes replaced and the control laid out again; true
    // when the stored rules differ from the ones given.
    bool SetLayoutRules(const PositionRule& xPosition, const SizeRule& xSize, const PositionRule& yPosition,
                        const SizeRule& ySize);
    // One layout pass; E_FAIL without rules, or for a top-level control without root window.
    TSRESULT UpdateLayout();
    // The minimum and then the maximum rules on a proposed position and size: 0
    // unchanged, 1 changed.
    TSRESULT ApplyMinimumSize(PointT<double>& position, PointT<double>& size);
    TSRESULT ApplyMaximumSize(PointT<double>& position, PointT<double>& size);

    // Wheel hooks: 1 when the control does not use the turn.
    virtual TSRESULT HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event);
    virtual TSRESULT HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event);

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

protected:
    ~LControl() override;

    void SetUseParentToolTip(bool use) { m_UseParentToolTip = use; }

private:
    const LLayoutDescriptor& Layout() const;
    // The parent's rectangle in this control's coordinates.
    RectT<double> GetParentRectLocal() const;
    // The children in drawing order, the topmost last.
    std::vector<RCPtr<LControl>> GetStackingOrder() const;
    LControl* FindFocusHolder();
    TSRESULT ApplySizeLimits(bool maximum, PointT<double>& position, PointT<double>& size) const;

    LControl* m_Parent;  // not counted: the parent holds its children
    StringT<wchar_t, char> m_Name;
    StringT<wchar_t, char> m_Text;
    RectT<double> m_Rect;
    PointT<double> m_ScrollOffset;
    float m_Opacity;
    ConstRCPtr<LControlDescriptor> m_Descriptor;
    RCPtr<LLayoutDescriptor> m_Layout;
    RCPtr<LStringTable> m_StringTable;
    RCPtr<IRootWindowServices> m_RootWindow;  // on a top-level control only
    RCPtrArray<LControl> m_Children;
    bool m_Initialized;
    bool m_NotFocusable;
    bool m_HasFocus;
    bool m_Captured;
    bool m_PointerOver;
    bool m_UseParentToolTip;
};

// The position and size rules of a layout record against the reference frame of one
// pass: a parent, or for a top-level control the screen rectangle (the work area
// seen from the client area), the client extent and the named origin (the pointer).
// 0, or E_INVALIDARG without rules.
TSRESULT ComputeLayoutRect(const LLayoutDescriptor* layout, const LControl* parent, const RectT<double>& screenRect,
                           const PointT<double>& clientExtent, const PointT<double>& namedOrigin, RectT<double>& out);

}  // namespace TS
