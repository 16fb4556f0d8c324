/*
 * A native MFC window that hosts one framework root window and its renderer. It turns Win32
 * messages (keys, characters, mouse buttons, moves and wheel, paint, size, move, focus, capture
 * and system commands) into calls on that root window. It also answers the root window's requests
 * for title, invalidation, coordinates, cursor, focus and modal runs. CreateRenderer starts the
 * idle timer and hands over to AttachRenderer, which builds the root window and registers it with
 * the application. Until then, and after the destructor takes it away, WindowProc routes every
 * message to OnMessageOfAnyWindow. While the window holds the mouse capture, the pointer position
 * and pressed-button bits are served from the cache that mouse messages keep, not read from the
 * system.
 */
#include "Application/OSWindow.h"

#include <windowsx.h>

#include <string>

#include "Application/ApplicationBaseWin.h"
#include "Application/FrameworkApp.h"
#include "Application/KeyCode.h"
#include "Application/SystemCalls.h"
#include "Application/WindowClassName.h"
#include "Notification/Notification.h"

namespace TS {
namespace {

// Identifier of the timer that CreateRenderer starts on each window.
constexpr UINT_PTR kIdleTimer = 1;
constexpr UINT kIdleTimerPeriod = 33;  // ms: idle processing runs at least this often
constexpr UINT kApplicationClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;  // 0x2B

// Because it is shared, SetCursor skips the work when any window has already set the same cursor.
HCURSOR g_CurrentCursor = nullptr;  // shared by every native window

}  // namespace

// Starts with no capture, no presses and zero wheel remainders. The object is not deleted with its
// window unless m_DeleteWhenDestroyed is set.
OSWindow::OSWindow()
    : m_LastPointerPosition{0, 0},
      m_PressedButtons(0),
      m_PressCount(0),
      m_WheelRemainder{0, 0},
      m_HasCapture(false),
      m_Modal(false),
      m_OutsideWorkArea(false),
      m_DeleteWhenDestroyed(false) {}

// The root window is swapped out of the member first, so m_RootWindow is already empty while its
// services are released and it leaves the application's list. The render context goes before the
// renderer.
OSWindow::~OSWindow() {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (auto* base = dynamic_cast<LApplicationBaseWin*>(application))
        base->OnWindowDestroyed(this);
    RCPtr<LRootWindow> rootWindow;
    rootWindow.Swap(m_RootWindow);
    if (rootWindow) {
        // Whoever still holds the root window finds no native window behind it.
        rootWindow->ReleaseServices();
        if (application != nullptr)
            application->RemoveRootWindow(rootWindow);
    }
    m_RenderContext = RCPtr<LRenderContextInfo>();
    m_Renderer = RCPtr<LRenderer>();
}

// --- the services

TSRESULT OSWindow::SetTitle(const StringT<wchar_t, char>& text) {
    // The parent also takes the text only when this is a real child (not a popup) whose GetParent,
    // which can name an owner, is its actual parent.
    if (m_hWnd == nullptr)
        return E_FAIL;
    SetWindowTextW(m_hWnd, text.GetData());
    HWND parent = ::GetParent(m_hWnd);
    if ((GetStyle() & WS_POPUP) == 0 && parent != nullptr && parent == GetAncestor(m_hWnd, GA_PARENT))
        SetWindowTextW(parent, text.GetData());
    return S_OK;
}

void OSWindow::InvalidateAll() {
    if (m_hWnd != nullptr)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void OSWindow::InvalidateRect(const RectT<long>& rect) {
    if (m_hWnd == nullptr)
        return;
    // Width and height become right and bottom: {10,20,30,40} gives RECT{10,20,40,60}. Unlike
    // InvalidateAll, it does not erase.
    const RECT area{rect.m_X, rect.m_Y, rect.m_X + rect.m_Width, rect.m_Y + rect.m_Height};
    ::InvalidateRect(m_hWnd, &area, FALSE);
}

// Leaves rect as the caller passed it when there is no window, the call fails or the area is
// inverted; AttachRenderer relies on its zero start.
void OSWindow::GetClientRect(RectT<long>& rect) {
    RECT client{};
    if (m_hWnd == nullptr || !::GetClientRect(m_hWnd, &client))
        return;
    if (client.right < client.left || client.bottom < client.top)
        return;
    rect = {client.left, client.top, client.right - client.left, client.bottom - client.top};
}

// Without a window the point is copied through unchanged; the same holds for ClientToScreen.
void OSWindow::ScreenToClient(PointT<long>& out, const PointT<long>& in) {
    POINT point{in.m_X, in.m_Y};
    if (m_hWnd != nullptr)
        ::ScreenToClient(m_hWnd, &point);
    out = {point.x, point.y};
}

void OSWindow::ClientToScreen(PointT<long>& out, const PointT<long>& in) {
    POINT point{in.m_X, in.m_Y};
    if (m_hWnd != nullptr)
        ::ClientToScreen(m_hWnd, &point);
    out = {point.x, point.y};
}

// rect is the wanted client area in screen coordinates, and the frame's offset and extra size are
// added to it. Example: window.left 100 and client origin 108 give x = 200 - 8 = 192; client width
// 800 with extra 16 gives a window width of 816.
TSRESULT OSWindow::SetClientRect(const RectT<long>& rect) {
    if (m_hWnd == nullptr)
        return E_FAIL;
    RECT window{};
    RECT client{};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    const LONG extraWidth = (window.right - window.left) - (client.right - client.left);
    const LONG extraHeight = (window.bottom - window.top) - (client.bottom - client.top);
    SetWindowPos(m_hWnd, nullptr, rect.m_X + (window.left - origin.x), rect.m_Y + (window.top - origin.y),
                 rect.m_Width + extraWidth, rect.m_Height + extraHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

// ShowWindow's result says whether the window was visible before the call, not whether the call
// worked.
bool OSWindow::Show(int command) {
    return m_hWnd != nullptr && ::ShowWindow(m_hWnd, command) != FALSE;
}

TSRESULT OSWindow::UpdateNow() {
    // Invalidates and erases the whole window and paints it before returning.
    if (m_hWnd == nullptr || !RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE))
        return E_FAIL;
    return S_OK;
}

TSRESULT OSWindow::BringToTop() {
    if (m_hWnd == nullptr)
        return E_FAIL;
    BringWindowToTop(m_hWnd);
    return S_OK;
}

TSRESULT OSWindow::SetTopMost(bool topMost) {
    if (m_hWnd == nullptr)
        return E_FAIL;
    SetWindowPos(m_hWnd, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return S_OK;
}

// A modal window ends its loop with result; any other window is destroyed instead.
TSRESULT OSWindow::EndModal(int32_t result) {
    if (m_Modal) {
        EndModalLoop(result);
        m_Modal = false;
        if (m_hWnd != nullptr)
            EndDialog(m_hWnd, result);
        return S_OK;
    }
    DestroyWindow();  // the object deletes itself with its window
    return S_OK;
}

// Only a parent that this call disabled is enabled again afterwards, so a parent that was already
// disabled stays disabled. Returns -1 without a window; after it returns the object may already be
// deleted.
int32_t OSWindow::RunModal() {
    if (m_hWnd == nullptr)
        return -1;
    m_Modal = true;
    HWND parent = ::GetParent(m_hWnd);
    if (parent != nullptr && parent != GetDesktopWindow() && IsWindowEnabled(parent))
        EnableWindow(parent, FALSE);
    else
        parent = nullptr;
    EnableWindow(m_hWnd, TRUE);
    // The object outlives its window until the loop's result is taken.
    const bool deleteAtEnd = m_DeleteWhenDestroyed;
    // With the flag cleared, PostNcDestroy keeps the object alive through DestroyWindow below; the
    // deletion happens at the end, if the flag had been set.
    m_DeleteWhenDestroyed = false;
    const int32_t result = RunModalLoop();
    if (parent != nullptr) {
        EnableWindow(parent, TRUE);
        // The parent is enabled again before the window is destroyed, so it can take the
        // activation back.
        if (m_hWnd != nullptr && GetActiveWindow() == m_hWnd)
            SetActiveWindow(parent);
    }
    m_Modal = false;
    DestroyWindow();
    if (deleteAtEnd)
        delete this;
    return result;
}

bool OSWindow::IsActive() {
    if (m_hWnd == nullptr)
        return false;
    HWND active = GetActiveWindow();
    // The main root window also counts as active when the window that holds it is the active one.
    if (IsMainRootWindow())
        return active == m_hWnd || active == ::GetParent(m_hWnd);
    return active == m_hWnd;
}

bool OSWindow::HasFocus() {
    return m_hWnd != nullptr && GetFocus() == m_hWnd;
}

TSRESULT OSWindow::SetFocus() {
    if (m_hWnd == nullptr)
        return E_FAIL;
    ::SetFocus(m_hWnd);
    return S_OK;
}

// The class cursor is set as well, so the cursor applied on WM_SETCURSOR matches; this changes it
// for every window of the class. Returns the previous shared cursor.
HCURSOR OSWindow::SetCursor(HCURSOR cursor) {
    const HCURSOR previous = g_CurrentCursor;
    if (cursor != g_CurrentCursor) {
        if (m_hWnd != nullptr)
            SetClassLongPtrW(m_hWnd, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
        ::SetCursor(cursor);
        g_CurrentCursor = cursor;
    }
    return previous;
}

// While captured, this returns the position the last mouse message stored; otherwise it reads the
// system cursor and converts it to client coordinates.
void OSWindow::GetCursorPos(PointT<long>& point) {
    if (!m_HasCapture) {
        POINT screen{0, 0};
        ::GetCursorPos(&screen);
        if (m_hWnd != nullptr)
            ::ScreenToClient(m_hWnd, &screen);
        m_LastPointerPosition = {screen.x, screen.y};
    }
    point = m_LastPointerPosition;
}

// Bits 1, 2 and 4 stand for left, middle and right, as in ButtonOf. While captured, the bits kept
// by button down and up are returned unchanged.
int32_t OSWindow::GetMouseButtons() {
    if (!m_HasCapture) {
        m_PressedButtons = 0;
        if (GetKeyState(VK_LBUTTON) & 0x8000)
            m_PressedButtons |= 1;
        if (GetKeyState(VK_MBUTTON) & 0x8000)
            m_PressedButtons |= 2;
        if (GetKeyState(VK_RBUTTON) & 0x8000)
            m_PressedButtons |= 4;
    }
    return m_PressedButtons;
}

// --- the window's own operations

void OSWindow::ReleaseDC(HDC dc) {
    if (m_hWnd != nullptr)
        ::ReleaseDC(m_hWnd, dc);
}

HDC OSWindow::GetDC() {
    return m_hWnd != nullptr ? ::GetDC(m_hWnd) : nullptr;
}

void OSWindow::Show(bool show) {
    Show(show ? SW_SHOW : SW_HIDE);
}

// The renderer is replaced only when it differs, and the render context is always set up again for
// the current client area. Each call builds a new root window and adds it to the application; the
// result is always S_OK.
TSRESULT OSWindow::AttachRenderer(const RCPtr<LRenderer>& renderer) {
    if (renderer.Get() != m_Renderer.Get())
        m_Renderer = renderer;
    RectT<long> client{0, 0, 0, 0};
    GetClientRect(client);
    if (m_Renderer)
        m_Renderer->InitRenderContextInfo(client, m_hWnd, m_RenderContext);
    m_RootWindow = LRootWindow::CreateRootWindowFor(m_Renderer, this);
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (m_RootWindow && application != nullptr)
        application->AddRootWindow(m_RootWindow);
    return S_OK;
}

TSRESULT OSWindow::CreateRenderer(int rendererType) {
    RectT<long> client{0, 0, 0, 0};
    GetClientRect(client);
    RCPtr<LRenderer> renderer = LRenderer::Create(rendererType, client, m_hWnd);
    // The idle timer starts whether or not Create gave a renderer.
    SetTimer(m_hWnd, kIdleTimer, kIdleTimerPeriod, nullptr);
    return AttachRenderer(renderer);
}

// Turns the proposed window rectangle into a client size, using the current frame extra, and lets
// the root window adjust it. Example: 816x639 with extras 16 and 39 gives 800x600; if the answer
// is 1 with 640x480, right becomes left + 656 and bottom becomes top + 519. Left and top stay
// fixed.
void OSWindow::ConstrainWindowRect(RECT& windowRect) {
    if (!m_RootWindow || m_hWnd == nullptr)
        return;
    RECT window{};
    RECT client{};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    const LONG extraWidth = (window.right - window.left) - (client.right - client.left);
    const LONG extraHeight = (window.bottom - window.top) - (client.bottom - client.top);
    PointT<long> size{(windowRect.right - windowRect.left) - extraWidth,
                      (windowRect.bottom - windowRect.top) - extraHeight};
    if (m_RootWindow->ConstrainClientSize(size) == 1) {
        windowRect.right = windowRect.left + size.m_X + extraWidth;
        windowRect.bottom = windowRect.top + size.m_Y + extraHeight;
    }
}

// Registers the class only once; later calls find it and return its name. Registration goes
// through the SystemCalls table, so tests can replace it, and a failure throws an MFC resource
// exception.
const wchar_t* OSWindow::RegisterWindowClass() {
    const wchar_t* name = StoreApplicationWindowClassName();
    HINSTANCE instance = GetApplicationModule();
    WNDCLASSW existing{};
    if (GetClassInfoW(instance, name, &existing))
        return name;
    WNDCLASSW windowClass{};
    windowClass.style = kApplicationClassStyle;
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    if (!GetSystemCalls().m_RegisterClass(&windowClass))
        AfxThrowResourceException();
    return name;
}

BOOL OSWindow::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CWnd::PreCreateWindow(cs))
        return FALSE;
    cs.style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    const wchar_t* applicationClass = StoreApplicationWindowClassName();
    // An atom class name is not a string and cannot be compared. Any other class, null included,
    // gets an MFC-registered class with the same style bits.
    if (cs.lpszClass != nullptr && !IS_INTRESOURCE(cs.lpszClass) && std::wstring(cs.lpszClass) == applicationClass)
        cs.lpszClass = RegisterWindowClass();
    else
        cs.lpszClass =
            AfxRegisterWndClass(CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorW(nullptr, IDC_ARROW));
    return TRUE;
}

BOOL OSWindow::DestroyWindow() {
    // Only the main root window with no parent saves its placement, under the section named by the
    // class name. It has to be read before CWnd::DestroyWindow removes the window.
    if (m_hWnd != nullptr && IsMainRootWindow() && ::GetParent(m_hWnd) == nullptr) {
        CWinApp* app = AfxGetApp();
        const wchar_t* section = GetApplicationWindowClassName();
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (app != nullptr && section != nullptr && GetWindowPlacement(m_hWnd, &placement))
            app->WriteProfileBinary(section, kWindowPlacementEntry, reinterpret_cast<LPBYTE>(&placement),
                                    sizeof placement);
    }
    return CWnd::DestroyWindow();
}

void OSWindow::BeginModalState() {
    if (m_hWnd != nullptr)
        EnableWindow(m_hWnd, FALSE);
}

void OSWindow::EndModalState() {
    if (m_hWnd != nullptr)
        EnableWindow(m_hWnd, TRUE);
}

// The window's last message. RunModal clears the flag to put off this deletion until its result is
// taken.
void OSWindow::PostNcDestroy() {
    if (m_DeleteWhenDestroyed)
        delete this;
}

// --- messages

bool OSWindow::IsMainRootWindow() const {
    // The main root window is the first one registered with the application; the answer is false
    // without a root window or an application.
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    return m_RootWindow && application != nullptr && application->GetRootWindows().GetCount() != 0 &&
           application->GetRootWindows().GetAtConst(0)->Get() == m_RootWindow.Get();
}

void OSWindow::InvalidateClientArea() {
    if (!m_RootWindow)
        return;
    PointT<long> size{0, 0};
    m_RootWindow->GetClientSize(size);
    // Invalidates the whole client area in the root window's own coordinates.
    m_RootWindow->InvalidateRect({0, 0, size.m_X, size.m_Y});
}

void OSWindow::OnCopyData(const COPYDATASTRUCT* data) {
    // Only the command-line record (kCopyDataCommandLine) is taken; any other WM_COPYDATA record
    // is ignored.
    if (data == nullptr || data->dwData != kCopyDataCommandLine)
        return;
    // The text ends at its first zero byte, and never beyond the record's byte count.
    const char* bytes = static_cast<const char*>(data->lpData);
    DWORD length = 0;
    while (bytes != nullptr && length < data->cbData && bytes[length] != '\0')
        ++length;
    StringT<char, wchar_t> text;
    if (length != 0) {
        const std::string copy(bytes, length);
        text = StringT<char, wchar_t>(copy.c_str());
    }
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    // While a modal run disables the window, handed-over text is dropped. Empty text is still
    // passed on.
    if (application != nullptr && IsWindowEnabled(m_hWnd))
        application->OnCopyDataText(text);
}

LRESULT OSWindow::OnSysCommand(WPARAM command) {
    // Only close is handled here; every other system command goes to the default handling.
    if (command != SC_CLOSE)
        return Default();
    // Without a root window, close is swallowed. The main window asks the application to exit
    // through a notification instead of closing itself.
    if (!m_RootWindow)
        return 0;
    if (IsMainRootWindow()) {
        if (RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter())
            center->PostByName(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>());
    } else {
        m_RootWindow->OnCloseCommand();
    }
    return 0;
}

// --- input

int32_t OSWindow::GetMouseModifierFlags(WPARAM flags) {
    int32_t modifiers = 0;
    if (flags & MK_CONTROL)
        modifiers |= kModifierCtrl;
    if (flags & MK_SHIFT)
        modifiers |= kModifierShift;
    if (IsKeyDown(VK_MENU))
        modifiers |= kModifierAlt;
    return modifiers;
}

int32_t OSWindow::GetKeyModifierFlags(UINT messageFlags) {
    // Side bits join their general bit; both sides down give both side bits.
    int32_t modifiers = 0;
    if (IsKeyDown(VK_SHIFT)) {
        modifiers |= kModifierShift;
        if (IsKeyDown(VK_LSHIFT))
            modifiers |= kModifierLeftShift;
        if (IsKeyDown(VK_RSHIFT))
            modifiers |= kModifierRightShift;
    }
    if (IsKeyDown(VK_CONTROL)) {
        modifiers |= kModifierCtrl;
        if (IsKeyDown(VK_LCONTROL))
            modifiers |= kModifierLeftCtrl;
        if (IsKeyDown(VK_RCONTROL))
            modifiers |= kModifierRightCtrl;
    }
    if (IsKeyDown(VK_LWIN))
        modifiers |= kModifierCmd | kModifierLeftCmd;
    if (IsKeyDown(VK_RWIN))
        modifiers |= kModifierCmd | kModifierRightCmd;
    // Alt counts only as the message reports it held.
    if (messageFlags & KF_ALTDOWN) {
        modifiers |= kModifierAlt;
        if (IsKeyDown(VK_LMENU))
            modifiers |= kModifierLeftAlt;
        if (IsKeyDown(VK_RMENU))
            modifiers |= kModifierRightAlt;
    }
    return modifiers;
}

// Left buttons and any other message give 1.
int32_t OSWindow::ButtonOf(UINT message) {
    switch (message) {
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
            return 2;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
            return 4;
        default:
            return 1;
    }
}

// The high bit of GetKeyState shows the key as down at the time of the message being handled.
bool OSWindow::IsKeyDown(int virtualKey) {
    return (GetKeyState(virtualKey) & 0x8000) != 0;
}

bool OSWindow::IsAnyButtonDown() {
    return IsKeyDown(VK_LBUTTON) || IsKeyDown(VK_MBUTTON) || IsKeyDown(VK_RBUTTON);
}

bool OSWindow::IsOnNonClientArea(const POINT& screen) const {
    RECT window{};
    RECT client{};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    // The two points are the client rectangle's corners, mapped to the screen. A point inside the
    // window but outside the client area is on the frame.
    MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return PtInRect(&window, screen) && !PtInRect(&client, screen);
}

// Called only while m_RootWindow exists. A zero virtual key sends nothing. previous is 0 only on a
// first press: a release or an auto-repeated press gives 1.
void OSWindow::RunKeyEvent(UINT virtualKey, UINT messageFlags, bool pressed) {
    const int32_t modifiers = GetKeyModifierFlags(messageFlags);
    if (virtualKey == 0)
        return;
    // A release always had the key down; a press only when the keyboard repeats it.
    const uint8_t previous = !pressed || (messageFlags & KF_REPEAT) != 0 ? 1 : 0;
    const KeyCode code = KeyCode::FromVirtualKey(static_cast<int32_t>(virtualKey), pressed, previous, modifiers);
    m_RootWindow->OnKey(LKeyParam::Create(code.m_Code, code.m_SideModifiers, previous != 0, true));
}

void OSWindow::RunCharEvent(wchar_t character, UINT messageFlags) {
    // Characters typed while a Windows key is down are dropped; side bits are never set here.
    if (IsKeyDown(VK_LWIN) || IsKeyDown(VK_RWIN))
        return;
    int32_t modifiers = 0;
    if (IsKeyDown(VK_SHIFT))
        modifiers |= kModifierShift;
    if (IsKeyDown(VK_CONTROL))
        modifiers |= kModifierCtrl;
    if (messageFlags & KF_ALTDOWN)
        modifiers |= kModifierAlt;
    const KeyCode code = KeyCode::FromCharacter(character, modifiers);
    m_RootWindow->OnKey(LKeyParam::Create(code.m_Code, code.m_SideModifiers, false, true));
}

// The position and button bit are stored even without a root window. Focus moves to the native
// window only when no control holds it.
void OSWindow::OnButtonDown(int32_t kind, int32_t button, WPARAM flags, LPARAM position) {
    m_LastPointerPosition = {GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    m_PressedButtons |= button;
    if (!m_RootWindow)
        return;
    if (!m_RootWindow->GetFocusedControl())
        ::SetFocus(m_hWnd);
    // m_PressCount goes back to zero only when the capture ends, so the capture is taken once per
    // press sequence.
    if (m_PressCount++ == 0 && !m_HasCapture) {
        m_HasCapture = true;
        SetCapture(m_hWnd);
    }
    // A copy: asking for the pointer position on the way may store a new one.
    const PointT<long> point = m_LastPointerPosition;
    m_RootWindow->OnMouseButton(kind, button, GetMouseModifierFlags(flags), point);
}

void OSWindow::OnButtonUp(int32_t button, WPARAM flags, LPARAM position) {
    m_PressedButtons &= ~button;
    m_LastPointerPosition = {GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    if (!m_RootWindow)
        return;
    const PointT<long> point = m_LastPointerPosition;  // a copy, as for a press
    POINT screen{point.m_X, point.m_Y};
    ::ClientToScreen(m_hWnd, &screen);
    const int32_t modifiers = GetMouseModifierFlags(flags);
    // The last button let go outside the window ends the capture after its release.
    if (WindowFromPoint(screen) != m_hWnd && !IsAnyButtonDown() && m_PressCount != 0) {
        m_PressCount = 0;
        m_HasCapture = false;
        m_RootWindow->OnMouseButton(MouseButtonRelease, button, modifiers, point);
        ReleaseCapture();
        return;
    }
    m_RootWindow->OnMouseButton(MouseButtonRelease, button, modifiers, point);
}

void OSWindow::OnMouseMoveMessage(WPARAM flags, LPARAM position) {
    const PointT<long> point{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    POINT screen{point.m_X, point.m_Y};
    ::ClientToScreen(m_hWnd, &screen);
    // The window follows the pointer beyond its edges while it is in the foreground.
    // No window of the program has a frame window for parent, so only its own
    // foreground state counts.
    if (m_HasCapture) {
        // The capture is given up once no button is down and the pointer is off the window or on
        // its frame.
        if (!IsAnyButtonDown() && (WindowFromPoint(screen) != m_hWnd || IsOnNonClientArea(screen))) {
            m_HasCapture = false;
            ReleaseCapture();
        }
    } else if (GetForegroundWindow() == m_hWnd && !IsOnNonClientArea(screen)) {
        m_HasCapture = true;
        SetCapture(m_hWnd);
    }
    m_LastPointerPosition = point;
    if (m_RootWindow)
        m_RootWindow->OnMouseMove(point, GetMouseModifierFlags(flags));
}

// axis is 0 for vertical and 1 for horizontal. Example: a delta of 360 gives one event and
// remainder 0; 60 then 90 give one event and remainder 30. A remainder of -250 becomes -10,
// keeping its sign.
void OSWindow::OnWheel(int axis, WPARAM wParam, LPARAM position) {
    int32_t& remainder = m_WheelRemainder[axis];
    remainder += static_cast<int16_t>(HIWORD(wParam));
    // One event however many notches the message held; the rest waits for more.
    int32_t direction = 0;
    if (remainder >= WHEEL_DELTA) {
        remainder %= WHEEL_DELTA;
        // Direction codes: vertical 1 up and 0 down, horizontal 3 and 2.
        direction = axis == 0 ? 1 : 3;
    } else if (remainder <= -WHEEL_DELTA) {
        remainder = -(-remainder % WHEEL_DELTA);
        direction = axis == 0 ? 0 : 2;
    } else {
        return;
    }
    // Wheel messages carry screen coordinates, so the position is converted to client coordinates.
    POINT point{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    ::ScreenToClient(m_hWnd, &point);
    m_LastPointerPosition = {point.x, point.y};
    if (m_RootWindow)
        m_RootWindow->OnMouseWheel({point.x, point.y}, GetMouseModifierFlags(LOWORD(wParam)), direction);
}

// --- painting, size and place

void OSWindow::OnPaint() {
    // The whole window is validated at once, so WM_PAINT is not sent again. The root window's
    // dirty region is taken even without a renderer, which empties it. Called only while
    // m_RootWindow exists.
    RECT update{};
    GetUpdateRect(m_hWnd, &update, FALSE);
    ValidateRect(m_hWnd, nullptr);
    RectRegion local;
    m_RootWindow->TakeDirtyRegion(local);
    if (!m_Renderer || !m_RenderContext)
        return;
    // What the system alone invalidated is presented again from the renderer's last
    // image; it is drawn anew only when it is the whole client area.
    RectRegion& present = m_RenderContext->GetPresentRegion();
    present.Clear();
    present.CopyRects(local);
    present.AddRect(update);
    m_Renderer->BeginPaint(m_RenderContext);
    // Ends the renderer's paint when the scope ends, even if painting throws.
    struct EndPaintAtEnd {
        OSWindow& m_Window;
        ~EndPaintAtEnd() { m_Window.m_Renderer->EndPaint(m_Window.m_RenderContext); }
    } endPaint{*this};
    if (present.EqualsRect(m_RenderContext->GetClientRect()))
        m_RootWindow->PaintRoot(present);
    else
        m_RootWindow->PaintRoot(local);
}

void OSWindow::OnMove() {
    // A move that leaves the work area sets the flag; the next move triggers one layout and clears
    // it.
    if (m_OutsideWorkArea) {
        m_RootWindow->SetLayoutChanged();
        m_OutsideWorkArea = false;
    }
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (application == nullptr)
        return;
    const RectT<long> work = application->GetWorkArea();
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    if (window.left < work.m_X || window.top < work.m_Y || window.right > work.m_X + work.m_Width ||
        window.bottom > work.m_Y + work.m_Height)
        m_OutsideWorkArea = true;
}

LRESULT OSWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Before the root window exists, and after it is gone, only the platform and the
    // window's own handling answer.
    if (!m_RootWindow)
        return OnMessageOfAnyWindow(message, wParam, lParam);
    // Most handlers below assume m_RootWindow exists.
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // No default: system keys such as Alt+F4 or F10 make no system command.
            RunKeyEvent(static_cast<UINT>(wParam), HIWORD(lParam), true);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            RunKeyEvent(static_cast<UINT>(wParam), HIWORD(lParam), false);
            return 0;
        case WM_CHAR:
            RunCharEvent(static_cast<wchar_t>(wParam), HIWORD(lParam));
            // The character is passed to the root window and then to the default handling as well.
            return Default();
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
            OnButtonDown(MouseButtonPress, ButtonOf(message), wParam, lParam);
            return Default();
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            OnButtonDown(MouseButtonDoubleClick, ButtonOf(message), wParam, lParam);
            return Default();
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP:
            OnButtonUp(ButtonOf(message), wParam, lParam);
            return Default();
        case WM_NCLBUTTONDOWN:
        case WM_NCMBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
            m_RootWindow->OnSetFocus();
            return Default();
        case WM_SIZING:
            if (lParam != 0)
                ConstrainWindowRect(*reinterpret_cast<RECT*>(lParam));
            return Default();
        case WM_SIZE: {
            const long width = LOWORD(lParam);
            const long height = HIWORD(lParam);
            // A minimised size does not resize the root window, but the render context still takes
            // the new size.
            if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) {
                m_RootWindow->OnResize({width, height});
                m_RootWindow->SetLayoutChanged();
            }
            if (m_RenderContext)
                m_RenderContext->SetClientRect({0, 0, width, height});
            return Default();
        }
        case WM_MOVE:
            OnMove();
            return Default();
        case WM_MOUSEMOVE:
            OnMouseMoveMessage(wParam, lParam);
            return Default();
        case WM_MOUSEWHEEL:
            OnWheel(0, wParam, lParam);
            return Default();
        case WM_MOUSEHWHEEL:
            OnWheel(1, wParam, lParam);
            return 0;
        case WM_CAPTURECHANGED:
            // lParam is the window that gains the capture; losing it to any other window, or to
            // none, resets the press state.
            if (reinterpret_cast<HWND>(lParam) != m_hWnd) {
                m_PressCount = 0;
                m_HasCapture = false;
                m_RootWindow->CancelMouseCapture();
            }
            return 0;
        case WM_SETFOCUS:
            m_RootWindow->OnSetFocus();
            return Default();
        case WM_KILLFOCUS:
            if (m_HasCapture) {
                m_HasCapture = false;
                ReleaseCapture();
            }
            m_RootWindow->OnKillFocus();
            return Default();
        case WM_SYSCOMMAND:
            return OnSysCommand(wParam);
        case WM_DISPLAYCHANGE:
            InvalidateClientArea();
            return 1;
        case WM_POWERBROADCAST: {
            LRESULT result = TRUE;
            LFrameworkApp* application = LFrameworkApp::GetInstance();
            // Only the main root window asks the application about power events; other windows
            // answer TRUE.
            if (IsMainRootWindow() && application != nullptr)
                result = application->OnPowerBroadcast(wParam, lParam);
            InvalidateClientArea();
            return result;
        }
        default:
            return OnMessageOfAnyWindow(message, wParam, lParam);
    }
}

LRESULT OSWindow::OnMessageOfAnyWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow();  // the object deletes itself with its window
            return 0;
        case WM_SYSCOMMAND:
            return OnSysCommand(wParam);
        case WM_COPYDATA:
            OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
            return Default();
        // MFC's idle message: lParam is the idle count, 0 on the first pass. TRUE asks for more
        // only in passes 0 and 1, so a count of 2 gives FALSE whatever OnIdle says.
        case WM_KICKIDLE: {
            LFrameworkApp* application = LFrameworkApp::GetInstance();
            const bool more = application != nullptr && application->OnIdle(lParam == 0);
            return more && lParam < 2 ? TRUE : FALSE;
        }
        case WM_DESTROYCLIPBOARD:
            // Losing clipboard ownership empties the application's clipboard contents.
            if (LFrameworkApp* application = LFrameworkApp::GetInstance())
                if (application->GetClipboard())
                    application->GetClipboard()->SetContents(ConstRCPtr<LRefCountedObject>());
            return 0;
        case WM_RENDERFORMAT:
        // Nothing is rendered on request; both messages answer 0.
        case WM_RENDERALLFORMATS:
            return 0;
        case WM_POWERBROADCAST:
        case WM_DISPLAYCHANGE:
            // Without a root window these are answered without any work: 1 for a display change,
            // TRUE for power.
            return message == WM_DISPLAYCHANGE ? 1 : TRUE;
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}

}  // namespace TS
