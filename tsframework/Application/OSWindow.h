#pragma once
// The platform window behind every top-level window of the program: an MFC window
// that owns the window's renderer and render context, creates the root window that
// holds the control tree and serves it as IWindowOSServices. It registers the
// application's window class, keeps idle processing alive with a 33 ms timer, runs
// modal loops, hands the command line of a second instance to the application,
// turns the main window's close box into an exit request and saves the main
// window's placement when it is destroyed.
// Mouse, key, focus, size and paint messages become calls on the root window.
// User-interface thread only.
#include <windows.h>

#include <cstdint>

#include "Application/RootWindow.h"
#include "Application/WindowOSServices.h"
#include "ObjectBase/RCPtr.h"
#include "Renderer/RenderContextInfo.h"
#include "Renderer/Renderer.h"
#include "afxwin.h"

namespace TS {

// The main window's placement in the profile: a WINDOWPLACEMENT of exactly 44 bytes.
constexpr const wchar_t* kWindowPlacementEntry = L"WP";
constexpr UINT kWindowPlacementSize = 44;
static_assert(sizeof(WINDOWPLACEMENT) == kWindowPlacementSize, "the stored placement's layout");

// The hand-over of a second instance's command line (WM_COPYDATA's wParam and dwData).
constexpr ULONG_PTR kCopyDataCommandLine = 1125;

class OSWindow : public CWnd, public IWindowOSServices {
public:
    OSWindow();
    ~OSWindow() override;

    // IWindowOSServices.
    TSRESULT SetTitle(const StringT<wchar_t, char>& text) override;
    void InvalidateAll() override;
    void InvalidateRect(const RectT<long>& rect) override;
    void GetClientRect(RectT<long>& rect) override;
    void ScreenToClient(PointT<long>& out, const PointT<long>& in) override;
    void ClientToScreen(PointT<long>& out, const PointT<long>& in) override;
    TSRESULT SetClientRect(const RectT<long>& rect) override;
    bool Show(int command) override;
    TSRESULT UpdateNow() override;
    TSRESULT BringToTop() override;
    TSRESULT SetTopMost(bool topMost) override;
    TSRESULT EndModal(int32_t result) override;
    int32_t RunModal() override;
    bool IsModal() override { return m_Modal; }
    bool IsActive() override;
    bool HasFocus() override;
    TSRESULT SetFocus() override;
    HCURSOR SetCursor(HCURSOR cursor) override;
    void GetCursorPos(PointT<long>& point) override;
    int32_t GetMouseButtons() override;
    HWND GetNativeHandle() override { return m_hWnd; }

    // The window's own operations, in their fixed order.
    virtual void ReleaseDC(HDC dc);
    virtual HDC GetDC();
    virtual void Show(bool show);
    // Keeps the renderer, makes the render context and the root window, and adds the
    // root window to the application's. S_OK.
    virtual TSRESULT AttachRenderer(const RCPtr<LRenderer>& renderer);
    // A renderer of the type for the client area (a type the renderer refuses throws),
    // the 33 ms timer, then AttachRenderer.
    virtual TSRESULT CreateRenderer(int rendererType);

    // Fits a window rectangle to the client size that the root window allows.
    void ConstrainWindowRect(RECT& windowRect);

    // Registers the application's window class once per module: style 0x2B, the
    // default window procedure, the arrow cursor. A refused registration throws the
    // platform's resource exception. The class name.
    static const wchar_t* RegisterWindowClass();

    BOOL DestroyWindow() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void BeginModalState() override;
    void EndModalState() override;

    const RCPtr<LRootWindow>& GetRootWindow() const { return m_RootWindow; }
    const RCPtr<LRenderContextInfo>& GetRenderContext() const { return m_RenderContext; }

    // From a successful creation on, the object deletes itself when its window is gone.
    void SetDeleteWhenDestroyed() { m_DeleteWhenDestroyed = true; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

private:
    // Mouse modifiers: MK_CONTROL 0x1, MK_SHIFT 0x8, and 0x40 while Alt is down.
    static int32_t GetMouseModifierFlags(WPARAM flags);
    // Key modifiers from the live key states, Alt from the message's context bit.
    static int32_t GetKeyModifierFlags(UINT messageFlags);
    static bool IsKeyDown(int virtualKey);
    static bool IsAnyButtonDown();
    static int32_t ButtonOf(UINT message);
    // Outside the client area, inside the window (screen coordinates).
    bool IsOnNonClientArea(const POINT& screen) const;

    // What every window handles, with or without a root window; the rest is the platform's.
    LRESULT OnMessageOfAnyWindow(UINT message, WPARAM wParam, LPARAM lParam);
    void RunKeyEvent(UINT virtualKey, UINT messageFlags, bool pressed);
    void RunCharEvent(wchar_t character, UINT messageFlags);
    void OnButtonDown(int32_t kind, int32_t button, WPARAM flags, LPARAM position);
    void OnButtonUp(int32_t button, WPARAM flags, LPARAM position);
    void OnMouseMoveMessage(WPARAM flags, LPARAM position);
    // axis 0 vertical, 1 horizontal.
    void OnWheel(int axis, WPARAM wParam, LPARAM position);
    void OnPaint();
    void OnMove();
    bool IsMainRootWindow() const;
    void OnCopyData(const COPYDATASTRUCT* data);
    LRESULT OnSysCommand(WPARAM command);
    void InvalidateClientArea();

    RCPtr<LRootWindow> m_RootWindow;
    RCPtr<LRenderer> m_Renderer;
    RCPtr<LRenderContextInfo> m_RenderContext;
    PointT<long> m_LastPointerPosition;
    int32_t m_PressedButtons;
    int32_t m_PressCount;
    int32_t m_WheelRemainder[2];
    bool m_HasCapture;
    bool m_Modal;
    bool m_OutsideWorkArea;
    bool m_DeleteWhenDestroyed;
};

}  // namespace TS
