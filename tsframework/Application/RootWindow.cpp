/*
 * Connects an OS window, reached through IWindowOSServices, to a tree of controls. It sends
 * pointer, wheel, key and focus input to the hovered, captured or focused control. It collects
 * dirty rectangles and paints the tree, drawing pop-ups after the controls that collected them,
 * and it hands a requested close to the OS window once queue processing ends. The hover, capture,
 * focus, previous-focus and tool-tip pointers are shared by all input paths, and SetRootControl
 * resets the first four together. A window must be built through CreateRootWindowFor and needs a
 * root control before input reaches anything.
 */
#include "Application/RootWindow.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Application/CursorNames.h"
#include "Application/FrameworkApp.h"
#include "Application/HotKeys.h"
#include "Application/KeyCode.h"
#include "Application/WindowOSServices.h"
#include "ControlBase/Dialog.h"

namespace TS {
namespace {

// Equals 2^52, the magnitude past which every double is a whole number.
constexpr double kTwoPow52 = 4503599627370496.0;

// Limits a value to the range -2^52..2^52 before it is rounded or stored.
double Clamp52(double v) {
    return std::min(std::max(v, -kTwoPow52), kTwoPow52);
}

// Clamps, rounds through ClampedRound, and returns the result as a double so it can be added to
// other double coordinates.
double RoundHalfAway(double v) {
    return static_cast<double>(ClampedRound(Clamp52(v)));
}

// Rounds each coordinate separately through ClampedRound, with no clamping first.
PointT<long> Rounded(const PointT<double>& point) {
    return {ClampedRound(point.m_X), ClampedRound(point.m_Y)};
}

// Pop-ups are drawn lowest Z_Order first; equal orders keep the order of collection.
bool ComparePopupOrder(const std::pair<uint32_t, int32_t>& a, const std::pair<uint32_t, int32_t>& b) {
    // Only the Z order is compared, so std::stable_sort keeps collection order among equal orders.
    return a.second < b.second;
}

// The pop-ups collected by the drawing under way; one list for the process, reused
// at every level of the pop-up recursion.
RCPtrArray<LControl>& PopupScratchList() {
    // A function-local static: created on first use and then shared by every root window in the
    // process.
    static RCPtrArray<LControl> list;
    return list;
}

}  // namespace

// Builds the modifier mask from whether Ctrl, Shift and Alt are down; the toggled state is read
// but ignored. With Ctrl and Shift held the result is kModifierCtrl | kModifierShift. Without an
// application the result is 0.
int32_t GetModifierFlags() {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (application == nullptr)
        return 0;
    int32_t flags = 0;
    const int32_t keys[3][2] = {{VK_CONTROL, kModifierCtrl}, {VK_SHIFT, kModifierShift}, {VK_MENU, kModifierAlt}};
    for (const auto& key : keys) {
        uint8_t down = 0;
        uint8_t toggled = 0;
        application->GetKeyState(key[0], down, toggled);
        if (down)
            flags |= key[1];
    }
    return flags;
}

// Attaches the window as its own distributor and adds one held reference, which
// OnLastExternalRelease gives back.
RCPtr<LRootWindow> LRootWindow::CreateRootWindowFor(const RCPtr<LRenderer>& renderer, IWindowOSServices* services) {
    RCPtr<LRootWindow> rootWindow(new LRootWindow(renderer, services));
    rootWindow->AttachDistributor(rootWindow);
    rootWindow->AddHeldReferences(1);
    return rootWindow;
}

// The client rect starts at 1024x768 at the origin, and GetScreenRect replaces it once services
// exist.
LRootWindow::LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* services)
    : m_Renderer(renderer),
      m_Services(services),
      m_ClientRect{0, 0, 1024, 768},
      m_LayoutChanged(false),
      m_DoubleClickButtons(0),
      m_CloseRequested(false),
      m_CloseResult(0) {
    // Hot-key commands are posted to this window's own posting receiver.
    m_HotKeys =
        RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(RCPtr<LNotificationReceiver>(GetPostingReceiver())));
}

LRootWindow::~LRootWindow() = default;

// Marks the whole client area dirty and then asks the OS window to paint at once instead of
// waiting for the next paint cycle. A null window is ignored.
void LRootWindow::RedrawNow(const RCPtr<LRootWindow>& rootWindow) {
    if (!rootWindow)
        return;
    PointT<long> size{0, 0};
    rootWindow->GetClientSize(size);
    rootWindow->InvalidateRect({0, 0, size.m_X, size.m_Y});
    if (rootWindow->m_Services != nullptr)
        rootWindow->m_Services->UpdateNow();
}

// --- pointer input

bool LRootWindow::TakesMouseInput() const {
    // Pointer input is handled only while the OS window exists and is active.
    return m_Services != nullptr && m_Services->IsActive();
}

void LRootWindow::HideToolTip() {
    if (RCPtr<LControl> toolTip = m_ToolTipControl)
        toolTip->ShowToolTip(false);
}

PointT<long> LRootWindow::RelativeTo(const LControl& control, const PointT<long>& point) const {
    // Example: point (50,40) and a control origin that rounds to (11,20) give (39,20).
    const PointT<long> origin = Rounded(control.GetPositionInRootWindow());
    return {point.m_X - origin.m_X, point.m_Y - origin.m_Y};
}

// Clears both outputs, then hit-tests the root with the point moved into the root's coordinates.
// It returns the same reference it filled in, and it updates the hover state only when asked.
RCPtr<LControl>& LRootWindow::ControlAtPoint(RCPtr<LControl>& control, const PointT<long>& point,
                                             PointT<long>& localPoint, bool updateHover) {
    control = RCPtr<LControl>();
    localPoint = {0, 0};
    if (RCPtr<LControl> root = m_RootControl) {
        const RectT<double>& rect = root->GetRect();
        int32_t bestZ = INT32_MIN;
        control = root->HitTest({point.m_X - ClampedRound(rect.m_X), point.m_Y - ClampedRound(rect.m_Y)}, true,
                                localPoint, bestZ);
    }
    if (updateHover)
        SetHoverControl(control);
    return control;
}

// While a capture is held, only the capture owner can become the hover control, so pointer
// movement over other controls shows hover on none. An unchanged target returns early, so enter,
// leave and tool-tip calls are not repeated.
void LRootWindow::SetHoverControl(const RCPtr<LControl>& control) {
    RCPtr<LControl> target = control;
    if (m_CaptureControl && target && target.Get() != m_CaptureControl.Get())
        target = RCPtr<LControl>();
    if (target.Get() == m_HoverControl.Get())
        return;

    RCPtr<LControl> owner;
    // The capture owner never gets a tool tip, and an owner with empty tool-tip text counts as no
    // owner.
    if (target && target.Get() != m_CaptureControl.Get()) {
        owner = RCPtr<LControl>(target->GetToolTipOwner());
        if (owner && owner->GetToolTipText().IsEmpty())
            owner = RCPtr<LControl>();
    }
    // The old tool tip is hidden before the new one is shown, so at most one is visible.
    if (owner.Get() != m_ToolTipControl.Get()) {
        RCPtr<LControl> old = m_ToolTipControl;
        if (old)
            old->ShowToolTip(false);
        m_ToolTipControl = owner;
        if (owner)
            owner->ShowToolTip(true);
    }

    RCPtr<LControl> old = m_HoverControl;
    m_HoverControl = target;
    // A control already taken out of its tree is only dropped.
    if (old && (old->GetParent() != nullptr || old->GetRootWindow() != nullptr))
        old->OnMouseLeave();
    if (target)
        target->OnMouseEnter();
}

// Hover is updated first. The capture owner then gets the move in its own coordinates even when
// the pointer is outside it; otherwise the control hit gets the point local to it.
void LRootWindow::OnMouseMove(const PointT<long>& point, int32_t modifiers) {
    if (!TakesMouseInput())
        return;
    RCPtr<LControl> hit;
    PointT<long> local{0, 0};
    ControlAtPoint(hit, point, local, true);
    if (RCPtr<LControl> owner = m_CaptureControl)
        owner->OnMouseMove(LPointWithModifiersParam::Create(RelativeTo(*owner, point), modifiers));
    else if (hit)
        hit->OnMouseMove(LPointWithModifiersParam::Create(local, modifiers));
}

// If the reported point differs from the cursor position, a move is sent first so that hover and
// hit-testing match the point of the click. Any tool tip is hidden before the button is handled.
void LRootWindow::OnMouseButton(int32_t kind, int32_t button, int32_t modifiers, const PointT<long>& point) {
    if (!TakesMouseInput())
        return;
    PointT<long> cursor{0, 0};
    GetCursorPos(cursor);
    if (point != cursor)
        OnMouseMove(point, modifiers);
    HideToolTip();
    const int32_t pressed = GetMouseButtons();

    // Releases go only to the capture owner, and a release without capture is dropped.
    if (kind == MouseButtonRelease) {
        RCPtr<LControl> owner = m_CaptureControl;
        if (!owner)
            return;
        // Example: a double-click of button 2 sets bit 2. The matching release reports doubleClick
        // and clears the bit, so a later single press reports false.
        const bool doubleClick = (m_DoubleClickButtons & button) != 0;
        m_DoubleClickButtons &= ~button;
        owner->OnMouseUp(LMouseButtonParam::Create(button, RelativeTo(*owner, point), modifiers, doubleClick, pressed));
        return;
    }

    RCPtr<LControl> target = m_CaptureControl;
    PointT<long> local{0, 0};
    if (target)
        local = RelativeTo(*target, point);
    else
        ControlAtPoint(target, point, local, true);
    if (!target)
        return;
    const bool doubleClick = kind == MouseButtonDoubleClick;
    if (doubleClick)
        m_DoubleClickButtons |= button;
    else
        m_DoubleClickButtons &= ~button;
    target->OnMouseDown(LMouseButtonParam::Create(button, local, modifiers, doubleClick, pressed));
}

// Wheel direction 0 or 1 is vertical and any other value is horizontal. Delivery goes to the
// capture owner, or else to the control under the pointer.
void LRootWindow::OnMouseWheel(const PointT<long>& point, int32_t modifiers, int32_t direction) {
    if (!TakesMouseInput())
        return;
    HideToolTip();
    RCPtr<LControl> target = m_CaptureControl;
    if (!target) {
        PointT<long> local{0, 0};
        ControlAtPoint(target, point, local, true);
    }
    if (!target)
        return;
    // The point stays in client coordinates: wheel routing hit-tests with it.
    const ConstRCPtr<LMouseWheelParam> event = LMouseWheelParam::Create(point, modifiers, direction);
    const bool vertical = direction == 0 || direction == 1;
    auto deliver = [&](LControl& control) {
        return vertical ? control.OnMouseWheel(event) : control.OnMouseHWheel(event);
    };
    // A turn nobody under the pointer used goes to the focused control, unless that
    // control was just asked.
    if (deliver(*target) == 1) {
        RCPtr<LControl> focused = m_FocusedControl;
        if (focused && focused.Get() != target.Get())
            deliver(*focused);
    }
}

// Only asks the owner to end its capture; m_CaptureControl is not reset here.
void LRootWindow::CancelMouseCapture() {
    if (RCPtr<LControl> owner = m_CaptureControl)
        owner->EndMouseCapture();
}

// Rejects null. Any earlier owner is told to end its capture before the new one is stored, and
// this happens even when it is the same control.
TSRESULT LRootWindow::SetCaptureControl(const RCPtr<LControl>& control) {
    if (!control)
        return E_INVALIDARG;
    // The copy keeps the new owner alive and unchanged even if the passed reference changes while
    // the previous owner ends its capture.
    RCPtr<LControl> keep = control;
    if (RCPtr<LControl> previous = m_CaptureControl)
        previous->EndMouseCapture();
    m_CaptureControl = keep;
    return S_OK;
}

TSRESULT LRootWindow::ClearCaptureControl() {
    m_CaptureControl = RCPtr<LControl>();
    return S_OK;
}

// --- keys and focus

void LRootWindow::OnKey(const RCPtr<LKeyParam>& key) {
    // Keys reach only the focused control, and are dropped when nothing has focus.
    HideToolTip();
    if (RCPtr<LControl> focused = m_FocusedControl)
        focused->OnKeyEvent(key);
}

void LRootWindow::SetFocusedControl(const RCPtr<LControl>& control) {
    m_FocusedControl = control;
}

// Remembers the control that had focus so that OnSetFocus can give focus back to it.
void LRootWindow::ClearFocusedControl() {
    m_PreviouslyFocusedControl = m_FocusedControl;
    m_FocusedControl = RCPtr<LControl>();
}

// Clearing hover also hides any tool tip, because the window no longer gets pointer input.
void LRootWindow::OnKillFocus() {
    SetHoverControl(RCPtr<LControl>());
    if (RCPtr<LControl> root = m_RootControl) {
        // Leaves the control that had the focus, or the first focusable one, as the
        // one to give it back to.
        root->SetFocus(true);
        root->KillFocus();
    }
}

// The previously focused control is restored only when nothing has focus and it still belongs to
// this window, which is checked through its top-level control. Otherwise the root picks the
// control to focus.
void LRootWindow::OnSetFocus() {
    RCPtr<LControl> previous = m_PreviouslyFocusedControl;
    if (!m_FocusedControl && previous &&
        previous->GetTopLevelControl()->GetRootWindow() == static_cast<IRootWindowServices*>(this)) {
        previous->SetFocus(true);
        return;
    }
    if (RCPtr<LControl> root = m_RootControl)
        root->SetFocus(true);
}

// Does nothing unless the window is active and not modal. Shift in the key code reverses the
// direction, and a null key means forward.
void LRootWindow::MoveFocusToNextWindow(const RCPtr<LKeyParam>& key) {
    if (m_Services == nullptr || !m_Services->IsActive() || m_Services->IsModal())
        return;
    const bool forward = !key || (key->m_KeyCode & kKeyShift) == 0;
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    const int32_t count = application != nullptr ? static_cast<int32_t>(application->GetRootWindows().GetCount()) : 0;
    // With one window or none, focus cycles inside this window's own tree instead.
    if (count <= 1) {
        if (RCPtr<LControl> root = m_RootControl) {
            root->KillFocus();
            root->SetFocus(forward);
        }
        return;
    }
    // Wraps around at both ends. Example: with 3 windows, forward from index 2 gives 3, which
    // becomes 0.
    int32_t index = application->GetRootWindowIndex(this) + (forward ? 1 : -1);
    if (index < 0)
        index = count - 1;
    else if (index >= count)
        index = 0;
    RCPtr<LRootWindow> next(*application->GetRootWindows().GetAtConst(static_cast<uint32_t>(index)));
    IWindowOSServices* services = next ? next->m_Services : nullptr;
    // A window that is already active is left alone.
    if (services != nullptr && !services->IsActive())
        services->SetFocus();
}

// --- the pointer and the client area

HCURSOR LRootWindow::SetCursor(HCURSOR cursor) {
    if (m_Services == nullptr)
        return nullptr;
    return m_Services->SetCursor(cursor != nullptr ? cursor : LoadUICursor(UICursor::Arrow));
}

// Passes the integer through as a cursor handle and returns the previous handle as an integer.
int32_t LRootWindow::SetControlCursor(int32_t cursor) {
    const HCURSOR previous = SetCursor(reinterpret_cast<HCURSOR>(static_cast<intptr_t>(cursor)));
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(previous));
}

// Re-runs the hit test at the current pointer position only for its hover and tool-tip side
// effects; the control found is discarded.
void LRootWindow::UpdateHoverAtCursor() {
    PointT<long> cursor{0, 0};
    GetCursorPos(cursor);
    RCPtr<LControl> control;
    PointT<long> local{0, 0};
    ControlAtPoint(control, cursor, local, true);
}

// An active window asks its own services; an inactive one asks the application. Without services
// the result is 0.
int32_t LRootWindow::GetMouseButtons() {
    if (m_Services == nullptr)
        return 0;
    if (m_Services->IsActive())
        return m_Services->GetMouseButtons();
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    return application != nullptr ? application->GetMouseButtons() : 0;
}

// An inactive window converts the application's screen position into client coordinates. Without
// services the result stays (0,0).
void LRootWindow::GetCursorPos(PointT<long>& point) {
    point = {0, 0};
    if (m_Services == nullptr)
        return;
    if (m_Services->IsActive()) {
        m_Services->GetCursorPos(point);
        return;
    }
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (application != nullptr)
        m_Services->ScreenToClient(point, application->GetCursorPos());
}

// Refreshes the cache from the services: the size comes from the client rect and the position from
// the screen point of the client origin. Without services the cached rect is returned.
void LRootWindow::GetScreenRect(RectT<long>& rect) {
    if (m_Services != nullptr) {
        RectT<long> client = m_ClientRect;
        m_Services->GetClientRect(client);
        PointT<long> origin{0, 0};
        m_Services->ClientToScreen(origin, PointT<long>{0, 0});
        m_ClientRect = {origin.m_X, origin.m_Y, client.m_Width, client.m_Height};
    }
    rect = m_ClientRect;
}

void LRootWindow::GetClientSize(PointT<long>& size) {
    RectT<long> rect{0, 0, 0, 0};
    GetScreenRect(rect);
    size = {rect.m_Width, rect.m_Height};
}

// An unchanged rect is ignored. Otherwise the whole root is invalidated using the root's own
// clip-to-parent flag.
void LRootWindow::SetScreenRect(const RectT<long>& rect) {
    if (m_Services == nullptr)
        return;
    RectT<long> current{0, 0, 0, 0};
    GetScreenRect(current);
    if (rect == current)
        return;
    m_Services->SetClientRect(rect);
    if (RCPtr<LControl> root = m_RootControl)
        root->InvalidateRect({0, 0, root->GetRect().m_Width, root->GetRect().m_Height}, root->GetClipToParent());
}

// The root lays itself out again for the new client size.
void LRootWindow::OnResize(const PointT<long>& clientSize) {
    if (RCPtr<LControl> root = m_RootControl)
        root->Relayout(clientSize);
}

// Returns E_FAIL without a root, 1 when the size had to change, and 0 when it is kept or there is
// no layout. Each side is raised to at least 1 first, so (0,300) becomes (1,300) before the layout
// sees it.
int32_t LRootWindow::ConstrainClientSize(PointT<long>& clientSize) {
    RCPtr<LControl> root = m_RootControl;
    if (!root)
        return E_FAIL;
    const PointT<long> proposed{std::max<long>(clientSize.m_X, 1), std::max<long>(clientSize.m_Y, 1)};
    clientSize = proposed;

    LFrameworkApp* application = LFrameworkApp::GetInstance();
    const RectT<long> workArea = application != nullptr ? application->GetWorkArea() : RectT<long>{0, 0, 0, 0};
    const PointT<long> cursor = application != nullptr ? application->GetCursorPos() : PointT<long>{0, 0};
    RectT<long> screen{0, 0, 0, 0};
    GetScreenRect(screen);
    // The screen and the pointer seen from the client area.
    const RectT<double> screenRect{Clamp52(-double(screen.m_X)), Clamp52(-double(screen.m_Y)),
                                   Clamp52(double(workArea.m_Width)), Clamp52(double(workArea.m_Height))};
    const PointT<double> namedOrigin{Clamp52(double(cursor.m_X) - screen.m_X),
                                     Clamp52(double(cursor.m_Y) - screen.m_Y)};
    RectT<double> rect{0, 0, 0, 0};
    if (ComputeLayoutRect(root->GetLayout().Get(), nullptr, screenRect, {double(proposed.m_X), double(proposed.m_Y)},
                          namedOrigin, rect) < 0)
        return 0;  // no rules: nothing limits the size
    // The rect is snapped before the limits apply and again afterwards, because the minimum and
    // maximum sizes can bring back fractional values.
    rect.SnapToPixels();
    PointT<double> position{rect.m_X, rect.m_Y};
    PointT<double> size{rect.m_Width, rect.m_Height};
    root->ApplyMinimumSize(position, size);
    root->ApplyMaximumSize(position, size);
    rect = {Clamp52(position.m_X), Clamp52(position.m_Y), Clamp52(size.m_X), Clamp52(size.m_Y)};
    rect.SnapToPixels();
    clientSize = {ClampedRound(rect.m_Width), ClampedRound(rect.m_Height)};
    // This compares against the size after the raise to 1, so (0,300) with no other limit still
    // returns 0.
    return clientSize != proposed ? 1 : 0;
}

// --- the control tree

TSRESULT LRootWindow::SetRootControl(const ConstRCPtr<LControl>& control) {
    m_FocusedControl = RCPtr<LControl>();
    m_PreviouslyFocusedControl = RCPtr<LControl>();
    m_HoverControl = RCPtr<LControl>();
    m_CaptureControl = RCPtr<LControl>();

    // Each root holds one held reference, and it is released here before the old tree is detached
    // and its hot keys cleared.
    if (RCPtr<LControl> old = m_RootControl) {
        AddHeldReferences(-1);
        old->Detach();
        m_HotKeys->GetHotKeys().Clear();
    }
    m_RootControl = RCPtr<LControl>(const_cast<LControl*>(control.Get()));
    RCPtr<LControl> root = m_RootControl;
    if (!root)
        return S_OK;

    // Hot keys come from the new root's string table under the key "GHK".
    if (RCPtr<LStringTable> table = root->GetStringTable())
        m_HotKeys->GetHotKeys().LoadFromDescriptor(table.Get(), StringT<wchar_t, char>(L"GHK"));
    // A root that already names a root window keeps it.
    if (root->GetRootWindow() == nullptr)
        root->SetRootWindow(RCPtr<IRootWindowServices>(this));
    // The root control fills the client area, whatever its skin asked for; docking
    // and reference names stay.
    PositionRule xPosition;
    PositionRule yPosition;
    SizeRule xSize;
    SizeRule ySize;
    // Rules start from the root's layout when it has one, so fields not overwritten below are
    // kept.
    if (const RCPtr<LLayoutDescriptor>& layout = root->GetLayout()) {
        layout->GetAxisRules(0, xPosition, xSize);
        layout->GetAxisRules(1, yPosition, ySize);
    }
    for (PositionRule* position : {&xPosition, &yPosition}) {
        position->m_Reference = PositionClient;
        position->m_Anchor = 0.0f;
        position->m_Rel = 0.0f;
        position->m_Abs = 0.0;
    }
    for (SizeRule* size : {&xSize, &ySize}) {
        size->m_Reference = SizeClient;
        size->m_Rel = 1.0f;
        size->m_Abs = 0.0;
    }
    root->SetLayoutRules(xPosition, xSize, yPosition, ySize);
    // Without services, or when some control already has focus, focus is left as it is.
    if (!m_FocusedControl && m_Services != nullptr) {
        if (m_Services->HasFocus())
            root->SetFocus(true);
        else
            m_Services->SetFocus();  // its focus message gives the tree the focus
    }
    // Paired with the AddHeldReferences(-1) above when this root is replaced or removed.
    AddHeldReferences(1);
    PointT<long> size{0, 0};
    GetClientSize(size);
    InvalidateRect({0, 0, size.m_X, size.m_Y});
    return S_OK;
}

// An empty name clears the root. A missing factory or a failed creation returns E_FAIL and leaves
// the current root in place.
TSRESULT LRootWindow::SetRootControlByName(const StringT<wchar_t, char>& name) {
    RCPtr<LControl> control;
    if (!name.IsEmpty()) {
        LFrameworkApp* application = LFrameworkApp::GetInstance();
        const RCPtr<LControlFactory>& factory =
            application != nullptr ? application->GetControlFactory() : RCPtr<LControlFactory>();
        if (!factory)
            return E_FAIL;
        factory->CreateControlByName(control, name, this);
        if (!control)
            return E_FAIL;
    }
    return SetRootControl(control);
}

// --- invalidation and painting

void LRootWindow::InvalidateRect(const RectT<long>& rect) {
    PointT<long> size{0, 0};
    GetClientSize(size);
    RectT<long> inside{0, 0, 0, 0};
    if (!RectT<long>::Intersect(inside, rect, RectT<long>{0, 0, size.m_X, size.m_Y}))
        return;
    m_DirtyRegion.AddRect(RECT{inside.m_X, inside.m_Y, inside.Right(), inside.Bottom()});
    if (m_Services != nullptr)
        m_Services->InvalidateRect(inside);
}

void LRootWindow::InvalidateAll() {
    PointT<long> size{0, 0};
    GetClientSize(size);
    InvalidateRect({0, 0, size.m_X, size.m_Y});
}

// A pending layout change becomes a full invalidation first. The region is then normalized, copied
// out and emptied, so each dirty area is handed out once.
void LRootWindow::TakeDirtyRegion(RectRegion& out) {
    if (m_LayoutChanged) {
        InvalidateAll();
        m_LayoutChanged = false;
    }
    m_DirtyRegion.Normalize();
    out.Clear();
    out.CopyRects(m_DirtyRegion);
    m_DirtyRegion.Clear();
}

// Nothing is drawn without a root, without a renderer, or for an empty region.
void LRootWindow::PaintRoot(const RectRegion& region) {
    RCPtr<LControl> root = m_RootControl;
    if (!root || !m_Renderer || region.GetCount() == 0)
        return;
    if (m_Renderer->GetStateDepth() != 0) {
        // A drawing is under way: no nested drawing, a full repaint later.
        if (m_Services != nullptr)
            m_Services->InvalidateAll();
        return;
    }
    // The clip is the root rect intersected with the region's bounds. Example: root (0,0,800,600)
    // and bounds (700,500)-(900,700) give a clip of (700,500,100,100).
    RECT bounds{};
    region.GetBounds(bounds);
    const RectT<double>& rect = root->GetRect();
    const double left = std::max<double>(rect.m_X, bounds.left);
    const double top = std::max<double>(rect.m_Y, bounds.top);
    const double right = std::min<double>(rect.Right(), bounds.right);
    const double bottom = std::min<double>(rect.Bottom(), bounds.bottom);
    // Apart, the two leave an empty clip rather than one turned inside out.
    const RectT<double> clip{left, top, std::max(right - left, 0.0), std::max(bottom - top, 0.0)};
    PointT<long> size{0, 0};
    GetClientSize(size);
    // The guard's render state lasts until the whole tree, pop-ups included, has been drawn.
    RenderStateGuard state(m_Renderer, {0, 0, double(size.m_X), double(size.m_Y)}, clip, ConstRCPtr<LStencil>(), false);
    DrawControlTree(root, region, false);
}

// Draw fills the scratch list with the pop-ups it meets. Each pop-up is then drawn after the tree,
// in Z order, through a recursive call with popupPass set.
void LRootWindow::DrawControlTree(const RCPtr<LControl>& control, const RectRegion& region, bool popupPass) {
    RCPtrArray<LControl>& scratch = PopupScratchList();
    // The list holds no control once the drawing is left, on any way out.
    struct EmptyAtEnd {
        RCPtrArray<LControl>& m_List;
        ~EmptyAtEnd() { m_List.SetCount(0); }
    } emptyAtEnd{scratch};
    // Cleared on entry as well, so leftovers from an outer level are never drawn twice.
    scratch.SetCount(0);
    control->Draw(m_Renderer, region, scratch, popupPass);
    if (scratch.GetCount() == 0)
        return;

    // The recursion reuses the scratch list: the pop-ups move to a list of their own.
    RCPtrArray<LControl> popups;
    std::vector<std::pair<uint32_t, int32_t>> order;
    for (uint32_t i = 0; i < scratch.GetCount(); ++i) {
        const RCPtr<LControl>& popup = *scratch.GetAt(i);
        popups.Append(popup);
        // A pop-up without a layout sorts as Z order 0.
        order.emplace_back(i, popup->GetLayout() ? popup->GetLayout()->m_ZOrder : 0);
    }
    // Emptied before the recursion, which refills the same list.
    scratch.SetCount(0);
    std::stable_sort(order.begin(), order.end(), &ComparePopupOrder);

    for (const auto& entry : order) {
        RCPtr<LControl> popup = *popups.GetAt(entry.first);
        // The origin of the parent's client area in the root window.
        PointT<double> origin{0, 0};
        if (const LControl* parent = popup->GetParent()) {
            const PointT<double> position = parent->GetPositionInRootWindow();
            const RectT<double> client = parent->GetLookClientRect(-1);
            // Example: a parent at (10,20) whose client area starts at (2,3) and is scrolled by
            // (0,15) gives origin (12,8).
            origin = {RoundHalfAway(position.m_X) + RoundHalfAway(client.m_X) - parent->GetScrollOffset().m_X,
                      RoundHalfAway(position.m_Y) + RoundHalfAway(client.m_Y) - parent->GetScrollOffset().m_Y};
        }
        // A pop-up shows at its own opacity, whatever its ancestors'.
        m_Renderer->SetOpacity(popup->GetOpacity());
        // Each pop-up also starts without the stencil of the control it came from.
        m_Renderer->SetStencilSet(false);
        RenderStateGuard state(m_Renderer, {origin.m_X, origin.m_Y, 0, 0}, popup->GetRect(), ConstRCPtr<LStencil>(),
                               false);
        DrawControlTree(popup, region, true);
    }
}

// --- closing and release

TSRESULT LRootWindow::RequestClose(int32_t result) {
    if (m_Services == nullptr)
        return E_FAIL;
    m_CloseResult = result;
    m_CloseRequested = true;
    return S_OK;
}

TSRESULT LRootWindow::SetTitle(const StringT<wchar_t, char>& text) {
    // Fails without services; otherwise returns what the services return.
    return m_Services != nullptr ? m_Services->SetTitle(text) : E_FAIL;
}

// A root that converts to a dialog pointer closes itself with result 2; otherwise a close with
// result 0 is requested.
void LRootWindow::OnCloseCommand() {
    RCPtr<LDialog> dialog(m_RootControl);
    if (dialog) {
        dialog->Close(2);
        return;
    }
    if (m_Services != nullptr)
        RequestClose(0);
}

// The local reference keeps the window alive while notifications or EndModal release others. The
// flag is reset before EndModal so that a nested call cannot repeat the close.
bool LRootWindow::ProcessQueue(bool idle) {
    RCPtr<LRootWindow> self(this);  // ending the window releases its references
    const bool remaining = ProcessNotifications(idle);
    if (m_CloseRequested) {
        m_CloseRequested = false;
        if (m_Services != nullptr)
            m_Services->EndModal(m_CloseResult);
    }
    return remaining;
}

// Services are dropped before the root is cleared, so clearing the root neither moves focus nor
// reaches the OS window. The creation's held reference is released last. Success requires no held
// references and a reference count of exactly 1.
TSRESULT LRootWindow::OnLastExternalRelease() {
    DetachAllClients();
    m_Services = nullptr;
    SetRootControlByName(StringT<wchar_t, char>());
    Shutdown();
    AddHeldReferences(-1);
    return (GetHeldCount() == 0 && GetRefCount() == 1) ? S_OK : E_FAIL;
}

// --- what controls ask of their window

int32_t LRootWindow::HandleHotKey(const KeyTriple& key) {
    // Returns 1 when there is no hot-key manager.
    return m_HotKeys ? m_HotKeys->HandleKey(key) : 1;
}

bool LRootWindow::HasHotKeyCommand(const wchar_t* command) {
    // False for a null command or a missing manager.
    return m_HotKeys && command != nullptr && m_HotKeys->GetHotKeys().HasCommand(StringT<wchar_t, char>(command));
}

KeyTriple LRootWindow::GetFirstHotKey(const wchar_t* command) {
    // A default KeyTriple means no key was found.
    if (!m_HotKeys || command == nullptr)
        return KeyTriple();
    const KeyCode key = m_HotKeys->GetHotKeys().GetFirstKeyCode(StringT<wchar_t, char>(command));
    return KeyTriple{key.m_Code, key.m_SideModifiers, key.m_PreviousState};
}

RCPtr<LNotificationReceiver> LRootWindow::GetHotKeyReceiver() {
    return m_HotKeys ? m_HotKeys->GetReceiver() : RCPtr<LNotificationReceiver>();
}

// The same as ControlAtPoint, but returns the control by value.
RCPtr<LControl> LRootWindow::HitTestPoint(const PointT<long>& point, bool updateHover, PointT<long>& local) {
    RCPtr<LControl> control;
    ControlAtPoint(control, point, local, updateHover);
    return control;
}

// If the name loads no cursor, SetCursor falls back to the arrow.
void LRootWindow::SetCursorByName(const wchar_t* name) {
    SetCursor(LoadUICursor(StringT<wchar_t, char>(name)));
}

}  // namespace TS
