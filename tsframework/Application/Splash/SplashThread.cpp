/*
 * Shows the splash window on a thread of its own. The object fills a shared State with the image
 * and title. Start hands the thread a heap-held shared_ptr to that State and waits on the
 * handshake event until the window is up. Later calls post thread messages that Run's loop turns
 * into bar moves. WindowProc finds the State through the window's user data to paint and to create
 * the bar. Stop posts a quit, waits a bounded time and swaps in a fresh State, so a thread that
 * outlives the wait keeps the old one and frees it.
 */
#include "Application/Splash/SplashThread.h"

#include <commctrl.h>
#include <process.h>

#include <algorithm>

namespace TS {

namespace {

constexpr wchar_t kWindowClass[] = L"SplashWnd";
constexpr int kStandardApplicationIcon = 32512;
// The bar: 4 pixels from the left and right edges, 20 above the bottom, 16 high.
constexpr int kBarInset = 4;
constexpr int kBarAboveBottom = 20;
constexpr int kBarHeight = 16;

// Each State constructor adds one and each destructor takes one away, so this counts every State
// still held by an object or a thread.
std::atomic<int32_t> g_LiveStates(0);

void DebuggerOutput(const char* text) {
    OutputDebugStringA(text);
}

// Atomic because a test may set these on one thread while the splash thread reads them; null means
// the debugger's output, or no hook.
std::atomic<SplashThread::DebugOutput> g_DebugOutput(nullptr);
std::atomic<SplashThread::HandshakeHook> g_HandshakeHook(nullptr);

}  // namespace

// Example: start 0, end 50, one second gives steps = 4 * 1 = 4 and step = 50 / 4 = 12, so the
// steps leave the bar at 0 + 12 * 4 = 48, not 50.
SplashAnimation SplashAnimation::FromMessage(WPARAM wParam, LPARAM lParam) {
    // LOWORD and HIWORD are unsigned, so start and end arrive as 0..65535 whatever sign
    // AnimateProgress packed.
    const int32_t start = LOWORD(wParam);
    const int32_t end = HIWORD(wParam);
    // A duration below one second would divide by zero.
    const int64_t seconds = std::max<int64_t>(static_cast<int64_t>(lParam), 1);
    SplashAnimation animation;
    animation.m_Start = start;
    animation.m_Steps = kTicksPerSecond * seconds;
    // Integer division truncates toward zero: 100 to 0 over 2 seconds gives -100 / 8 = -12.
    animation.m_Step = static_cast<int32_t>((end - start) / animation.m_Steps);
    return animation;
}

// Shared by the object and its thread; the last of them to let go frees it.
struct SplashThread::State {
    explicit State(const SplashTimings& timings) : m_Timings(timings) { ++g_LiveStates; }
    // The image and the event are released here, so whichever side drops the last shared_ptr frees
    // them.
    ~State() {
        if (m_Image)
            Gdiplus::DllExports::GdipDisposeImage(m_Image);
        if (m_Handshake)
            CloseHandle(m_Handshake);
        --g_LiveStates;
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const SplashTimings m_Timings;
    HANDLE m_Handshake = nullptr;  // auto-reset, set once the window is up
    Gdiplus::GpImage* m_Image = nullptr;
    StringT<wchar_t, char> m_Title;
    // Written by the splash thread only.
    std::atomic<HWND> m_Window{nullptr};
    std::atomic<HWND> m_ProgressBar{nullptr};
    // Ticks left in the current animation; only Run reads or writes it, all on the splash thread.
    int64_t m_RemainingSteps = 0;
    // Set by Stop: a thread that had no queue yet when Stop posted its quit ends by it.
    std::atomic<bool> m_StopRequested{false};
};

// m_State exists from the start so SetImage and SetTitle can fill it before Start; the timings are
// kept too so Stop can build the next State.
SplashThread::SplashThread(const SplashTimings& timings)
    : m_Thread(nullptr), m_ThreadId(0), m_State(std::make_shared<State>(timings)), m_Timings(timings) {}

SplashThread::~SplashThread() {
    if (m_Thread)
        Stop();
}

void SplashThread::SetDebugOutput(DebugOutput output) {
    g_DebugOutput = output;
}

void SplashThread::SetHandshakeHook(HandshakeHook hook) {
    g_HandshakeHook = hook;
}

int32_t SplashThread::GetLiveStateCount() {
    return g_LiveStates;
}

void SplashThread::WriteDebug(const char* text) {
    const DebugOutput output = g_DebugOutput;
    if (output)
        output(text);
    else
        DebuggerOutput(text);
}

HWND SplashThread::GetWindow() const {
    return m_State->m_Window;
}

HWND SplashThread::GetProgressBar() const {
    return m_State->m_ProgressBar;
}

// Only the first image is kept: once the State holds one, later calls do nothing until Stop
// replaces the State. If the bitmap has no native image or the clone fails, nothing is stored and
// the thread will exit without a window.
void SplashThread::SetImage(const ConstRCPtr<LBitmap>& bitmap) {
    if (m_State->m_Image || !bitmap)
        return;
    Gdiplus::GpBitmap* native = bitmap->GetNativeBitmap();
    Gdiplus::GpImage* copy = nullptr;
    if (native && Gdiplus::DllExports::GdipCloneImage(native, &copy) == Gdiplus::Ok)
        m_State->m_Image = copy;
}

void SplashThread::SetTitle(const StringT<wchar_t, char>& title) {
    m_State->m_Title = title;
}

void SplashThread::Start() {
    if (m_Thread)
        return;
    // The event is auto-reset, so one SetEvent releases one wait.
    if (!m_State->m_Handshake)
        m_State->m_Handshake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // _beginthreadex passes only a void*, so the thread's reference travels in a heap holder.
    // ThreadMain takes it over and deletes the holder; on a failed start it is deleted here
    // instead.
    auto* shared = new std::shared_ptr<State>(m_State);
    unsigned id = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, &SplashThread::ThreadMain, shared, 0, &id);
    if (!thread) {
        delete shared;
        WriteDebug("Error starting SplashThread\n");
        return;
    }
    m_Thread = reinterpret_cast<HANDLE>(thread);
    m_ThreadId = id;
    // A missing event or a timeout is only reported. The thread stays recorded, so Stop still ends
    // it.
    if (!m_State->m_Handshake ||
        WaitForSingleObject(m_State->m_Handshake, m_Timings.m_HandshakeWaitMs) != WAIT_OBJECT_0)
        WriteDebug("Error starting SplashThread\n");
}

void SplashThread::SetProgress(int32_t position) {
    // Posted with no window, so Run's loop sees it with a null hwnd. With no thread the id is 0
    // and the post fails, unchecked.
    PostThreadMessageW(m_ThreadId, kSetProgressMessage, static_cast<WPARAM>(position), 0);
}

void SplashThread::AnimateProgress(int32_t start, int32_t end, int32_t seconds) {
    // Start and end are cut to 16 bits each to share wParam; the seconds ride in lParam.
    PostThreadMessageW(m_ThreadId, kAnimateProgressMessage,
                       MAKEWPARAM(static_cast<WORD>(start), static_cast<WORD>(end)), static_cast<LPARAM>(seconds));
}

void SplashThread::Stop() {
    if (m_Thread) {
        // Set before the quit is posted, so a thread that had no queue when the quit went out sees
        // the flag at its handshake and skips its loop.
        m_State->m_StopRequested = true;
        PostThreadMessageW(m_ThreadId, WM_QUIT, 0, 0);
        // If the wait lapses, the handle is still closed and the thread runs on with its own
        // reference to the old State.
        WaitForSingleObject(m_Thread, m_Timings.m_StopWaitMs);
        CloseHandle(m_Thread);
    }
    m_Thread = nullptr;
    m_ThreadId = 0;
    // A fresh state: no image, no title. A thread still running holds the old one.
    m_State = std::make_shared<State>(m_Timings);
}

unsigned __stdcall SplashThread::ThreadMain(void* shared) {
    // Moving out leaves the holder empty, so deleting it drops no reference; the local copy keeps
    // the State alive until Run returns.
    std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(shared));
    delete static_cast<std::shared_ptr<State>*>(shared);
    Run(*state);
    return 0;
}

void SplashThread::Run(State& state) {
    // With no image there is no window and no handshake, so Start waits out its full handshake
    // time.
    if (!state.m_Image)
        return;
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &SplashThread::WindowProc;
    windowClass.hInstance = module;
    windowClass.hIcon = LoadIconW(module, MAKEINTRESOURCEW(kStandardApplicationIcon));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    // A later thread finds the class already registered and goes on with it.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        WriteDebug("Unable to register class SplashWnd\n");
        return;
    }
    // The bar's window class.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    UINT imageWidth = 0;
    UINT imageHeight = 0;
    Gdiplus::DllExports::GdipGetImageWidth(state.m_Image, &imageWidth);
    Gdiplus::DllExports::GdipGetImageHeight(state.m_Image, &imageHeight);
    const int width = static_cast<int>(imageWidth);
    const int height = static_cast<int>(imageHeight);
    // Centred in the work area; a larger image overlaps it equally on both sides.
    const int x = (area.left + area.right - width) / 2;
    const int y = (area.top + area.bottom - height) / 2;

    // An empty title makes a tool window, which stays off the taskbar.
    const HWND window =
        CreateWindowExW(state.m_Title.IsEmpty() ? WS_EX_TOOLWINDOW : 0, kWindowClass, state.m_Title.GetData(),
                        WS_POPUP | WS_CLIPCHILDREN, x, y, width, height, nullptr, nullptr, module, nullptr);
    if (!window) {
        WriteDebug("Unable to create SplashWnd\n");
        return;
    }
    state.m_Window = window;
    // The State is attached only after creation, so messages sent during CreateWindowExW reach
    // WindowProc with no state and go to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    MSG message;
    // Peeking makes the system create this thread's queue before the handshake, so messages posted
    // once Start returns are not lost.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (const HandshakeHook hook = g_HandshakeHook)
        hook();
    SetEvent(state.m_Handshake);

    // Stop may have posted its quit before this thread had a queue to take it.
    BOOL got = state.m_StopRequested ? 0 : 1;
    while (got != 0 && (got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        // GetMessageW returns -1 on failure; the loop carries on instead of ending.
        if (got == -1)
            continue;
        const HWND bar = state.m_ProgressBar;
        if (message.message == WM_TIMER && message.hwnd == window && message.wParam == kAnimationTimer) {
            // A tick queued before the animation ended steps nothing.
            if (state.m_RemainingSteps > 0) {
                SendMessageW(bar, PBM_STEPIT, 0, 0);
                --state.m_RemainingSteps;
            }
            if (state.m_RemainingSteps <= 0)
                KillTimer(window, kAnimationTimer);
        } else if (message.hwnd == nullptr && message.message == kSetProgressMessage) {
            // A set position ends any running animation before the bar moves.
            KillTimer(window, kAnimationTimer);
            state.m_RemainingSteps = 0;
            SendMessageW(window, kSetProgressMessage, message.wParam, message.lParam);
        } else if (message.hwnd == nullptr && message.message == kAnimateProgressMessage) {
            const SplashAnimation animation = SplashAnimation::FromMessage(message.wParam, message.lParam);
            // Going through WindowProc creates the bar if needed, which is why the next line
            // re-reads m_ProgressBar rather than using bar, still null on a first animation.
            SendMessageW(window, kSetProgressMessage, static_cast<WPARAM>(animation.m_Start), 0);
            SendMessageW(state.m_ProgressBar, PBM_SETSTEP, static_cast<WPARAM>(animation.m_Step), 0);
            state.m_RemainingSteps = animation.m_Steps;
            SetTimer(window, kAnimationTimer, state.m_Timings.m_TimerPeriodMs, nullptr);
        } else if (message.hwnd == nullptr && message.message == kSetBarColorMessage) {
            // A colour before any progress first creates the bar at position 0.
            if (!bar)
                SendMessageW(window, kSetProgressMessage, 0, 0);
            SendMessageW(state.m_ProgressBar, PBM_SETBARCOLOR, message.wParam, message.lParam);
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Destroying the window also destroys the bar, its child; the handles are cleared afterwards
    // so the getters report null.
    DestroyWindow(window);
    state.m_ProgressBar = nullptr;
    state.m_Window = nullptr;
}

LRESULT CALLBACK SplashThread::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until Run attaches the State just after creation.
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!state)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(window, &paint);
            Gdiplus::GpGraphics* graphics = nullptr;
            if (state->m_Image && Gdiplus::DllExports::GdipCreateFromHDC(dc, &graphics) == Gdiplus::Ok) {
                UINT width = 0;
                UINT height = 0;
                Gdiplus::DllExports::GdipGetImageWidth(state->m_Image, &width);
                Gdiplus::DllExports::GdipGetImageHeight(state->m_Image, &height);
                // Drawn at the image's own size from the client origin, matching the size Run gave
                // the window.
                Gdiplus::DllExports::GdipDrawImageRectI(graphics, state->m_Image, 0, 0, static_cast<INT>(width),
                                                        static_cast<INT>(height));
                Gdiplus::DllExports::GdipDeleteGraphics(graphics);
            }
            EndPaint(window, &paint);
            ValidateRect(window, nullptr);
            return 0;
        }
        case kSetProgressMessage: {
            HWND bar = state->m_ProgressBar;
            if (!bar) {
                RECT client;
                GetClientRect(window, &client);
                // Example: a 300 x 200 client puts the bar at x 4 and y 180, 292 wide and 16 high.
                bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, kBarInset,
                                      client.bottom - kBarAboveBottom, client.right - 2 * kBarInset, kBarHeight, window,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
                // Positions run 0 to 100, matching kSetProgressMessage's range.
                SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
                state->m_ProgressBar = bar;
            }
            SendMessageW(bar, PBM_SETPOS, wParam, 0);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace TS
