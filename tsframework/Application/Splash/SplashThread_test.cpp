#include "Application/Splash/SplashThread.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {
namespace {

// Waits up to half a minute for the condition, looking every few milliseconds;
// the limit is reached only when something is broken.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        Sleep(5);
    }
    return condition();
}

RECT WorkArea() {
    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

ConstRCPtr<LBitmap> Image(long width, long height) {
    ColorT<float> blue;
    blue.SetARGB(0xFF2040C0);
    return LBitmap::CreateFilledBitmap({width, height}, blue);
}

int BarPosition(HWND bar) {
    return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
}

// What the splash wrote to the debugger's output.
std::mutex g_DebugLock;
std::vector<std::string> g_Debug;

void RecordDebug(const char* text) {
    std::lock_guard<std::mutex> hold(g_DebugLock);
    g_Debug.push_back(text);
}

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_DebugLock);
        g_Debug.clear();
        SplashThread::SetDebugOutput(&RecordDebug);
    }
    void TearDown() override {
        SplashThread::SetDebugOutput(nullptr);
        EXPECT_TRUE(WaitFor([] { return SplashThread::GetLiveStateCount() == 0; }));
    }

    static std::vector<std::string> Debug() {
        std::lock_guard<std::mutex> hold(g_DebugLock);
        return g_Debug;
    }

    // Short waits; the animation's period as given.
    static SplashTimings Short(UINT timerPeriodMs = 250) {
        SplashTimings timings;
        timings.m_HandshakeWaitMs = 2000;
        timings.m_StopWaitMs = 2000;
        timings.m_TimerPeriodMs = timerPeriodMs;
        return timings;
    }

    // A splash of a 300 x 200 image, started.
    static std::unique_ptr<SplashThread> Started(const SplashTimings& timings) {
        auto splash = std::make_unique<SplashThread>(timings);
        splash->SetImage(Image(300, 200));
        splash->Start();
        return splash;
    }
};

TEST_F(SplashTest, TheWindowIsCentredInTheWorkArea) {
    const RECT area = WorkArea();
    const long areaWidth = area.right - area.left;
    const long areaHeight = area.bottom - area.top;
    const struct {
        const char* m_Name;
        long m_Width;
        long m_Height;
        const wchar_t* m_Title;
        bool m_View;  // the image set is a view of a corner: the whole root image shows
    } cases[] = {
        {"small", 200, 100, L"", false},
        {"odd sizes", 201, 99, L"", false},
        {"larger than the work area", areaWidth + 120, areaHeight + 60, L"", false},
        {"with a title", 300, 150, L"Starting", false},
        {"a view", 240, 160, L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        SplashThread splash(Short());
        const ConstRCPtr<LBitmap> image = Image(c.m_Width, c.m_Height);
        splash.SetImage(c.m_View ? ConstRCPtr<LBitmap>(image->CreateSubBitmap(0, 0, 20, 10)) : image);
        splash.SetTitle(StringT<wchar_t, char>(c.m_Title));
        splash.Start();
        const HWND window = splash.GetWindow();
        ASSERT_TRUE(IsWindow(window));
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        EXPECT_STREQ(L"SplashWnd", name);
        RECT rect;
        GetWindowRect(window, &rect);
        const long left = (area.left + area.right - c.m_Width) / 2;
        const long top = (area.top + area.bottom - c.m_Height) / 2;
        EXPECT_EQ(left, rect.left);
        EXPECT_EQ(top, rect.top);
        EXPECT_EQ(c.m_Width, rect.right - rect.left);
        EXPECT_EQ(c.m_Height, rect.bottom - rect.top);
        // Beyond (or within) the work area by the same amount on each side, but for
        // the odd pixel.
        EXPECT_LE(std::abs((area.left - rect.left) - (rect.right - area.right)), 1);
        EXPECT_EQ(WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE,
                  GetWindowLongW(window, GWL_STYLE) & (WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE | WS_CAPTION));
        const bool tool = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
        EXPECT_EQ(c.m_Title[0] == 0, tool);
        wchar_t title[64] = {};
        GetWindowTextW(window, title, 64);
        EXPECT_STREQ(c.m_Title, title);
        EXPECT_EQ(nullptr, splash.GetProgressBar());

        splash.Stop();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(0u, splash.GetThreadId());
    }
    EXPECT_TRUE(Debug().empty());
}

TEST_F(SplashTest, TheFirstProgressCreatesTheBarAlongTheBottom) {
    const auto started = Started(Short());
    SplashThread& splash = *started;
    splash.SetProgress(40);
    ASSERT_TRUE(WaitFor([&] { return splash.GetProgressBar() && BarPosition(splash.GetProgressBar()) == 40; }));
    const HWND bar = splash.GetProgressBar();
    wchar_t name[64] = {};
    GetClassNameW(bar, name, 64);
    EXPECT_STREQ(L"msctls_progress32", name);
    EXPECT_EQ(splash.GetWindow(), GetParent(bar));
    RECT rect;
    GetWindowRect(bar, &rect);
    MapWindowPoints(nullptr, splash.GetWindow(), reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(4, rect.left);
    EXPECT_EQ(200 - 20, rect.top);
    EXPECT_EQ(300 - 8, rect.right - rect.left);
    EXPECT_EQ(16, rect.bottom - rect.top);
    PBRANGE range = {};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(0, range.iLow);
    EXPECT_EQ(100, range.iHigh);

    // One bar only.
    splash.SetProgress(70);
    ASSERT_TRUE(WaitFor([&] { return BarPosition(bar) == 70; }));
    EXPECT_EQ(bar, splash.GetProgressBar());
}

TEST_F(SplashTest, AnimationsStepFourTimesASecond) {
    const struct {
        int32_t m_Start;
        int32_t m_End;
        LPARAM m_Seconds;
        int32_t m_Step;
        int64_t m_Steps;
        int32_t m_Last;  // where the steps leave the bar
    } cases[] = {
        {0, 100, 8, 3, 32, 96},    // start-up's animation; 100 comes from the closing SetProgress
        {0, 50, 1, 12, 4, 48},     //
        {100, 0, 2, -12, 8, 4},    // backwards, truncated toward zero
        {10, 10, 5, 0, 20, 10},    //
        {0, 100, 0, 25, 4, 100},   // below a second: one second
        {0, 100, -3, 25, 4, 100},  //
    };
    for (const auto& c : cases) {
        const SplashAnimation a = SplashAnimation::FromMessage(MAKEWPARAM(c.m_Start, c.m_End), c.m_Seconds);
        EXPECT_EQ(c.m_Start, a.m_Start);
        EXPECT_EQ(c.m_Step, a.m_Step) << c.m_Start << " to " << c.m_End;
        EXPECT_EQ(c.m_Steps, a.m_Steps);
        EXPECT_EQ(c.m_Last, a.m_Start + a.m_Step * a.m_Steps);
    }
}

// Asks the splash thread itself, between two of its messages, whether its animation
// timer is set (and leaves it set, at the period given).
const UINT g_TimerProbe = RegisterWindowMessageW(L"SplashTestTimerProbe");
UINT g_ProbePeriodMs;
bool g_TimerSet;

LRESULT CALLBACK TimerProbeHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->message == g_TimerProbe) {
        g_TimerSet = KillTimer(sent->hwnd, SplashThread::kAnimationTimer) != FALSE;
        if (g_TimerSet)
            SetTimer(sent->hwnd, SplashThread::kAnimationTimer, g_ProbePeriodMs, nullptr);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool AnimationTimerSet(const SplashThread& splash, UINT periodMs) {
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &TimerProbeHook, nullptr, splash.GetThreadId());
    EXPECT_NE(nullptr, hook);
    g_ProbePeriodMs = periodMs;
    g_TimerSet = false;
    SendMessageW(splash.GetWindow(), g_TimerProbe, 0, 0);
    UnhookWindowsHookEx(hook);
    return g_TimerSet;
}

TEST_F(SplashTest, AShortenedAnimationRunsAndStopsByItself) {
    const auto started = Started(Short(10));
    SplashThread& splash = *started;
    splash.AnimateProgress(0, 50, 1);
    ASSERT_TRUE(WaitFor([&] { return splash.GetProgressBar() && BarPosition(splash.GetProgressBar()) == 48; }));
    // The tick of the last step ends the timer: nothing moves the bar on.
    EXPECT_FALSE(AnimationTimerSet(splash, 10));
    EXPECT_EQ(48, BarPosition(splash.GetProgressBar()));
}

TEST_F(SplashTest, SetProgressStopsAnAnimation) {
    // A period no test waits out: the animation is set going and never steps.
    const UINT kPeriodMs = 600000;
    const auto started = Started(Short(kPeriodMs));
    SplashThread& splash = *started;
    splash.AnimateProgress(10, 100, 8);
    ASSERT_TRUE(WaitFor([&] { return splash.GetProgressBar() && BarPosition(splash.GetProgressBar()) == 10; }));
    EXPECT_TRUE(AnimationTimerSet(splash, kPeriodMs));
    splash.SetProgress(5);
    ASSERT_TRUE(WaitFor([&] { return BarPosition(splash.GetProgressBar()) == 5; }));
    EXPECT_FALSE(AnimationTimerSet(splash, kPeriodMs));
    EXPECT_EQ(5, BarPosition(splash.GetProgressBar()));
}

TEST_F(SplashTest, ABarColourBeforeAnyProgressCreatesTheBarAtZero) {
    const auto started = Started(Short());
    SplashThread& splash = *started;
    const COLORREF red = RGB(255, 0, 0);
    ASSERT_TRUE(PostThreadMessageW(splash.GetThreadId(), SplashThread::kSetBarColorMessage, 0, red));
    ASSERT_TRUE(WaitFor([&] {
        return splash.GetProgressBar() && SendMessageW(splash.GetProgressBar(), PBM_GETBARCOLOR, 0, 0) == LRESULT(red);
    }));
    EXPECT_EQ(0, BarPosition(splash.GetProgressBar()));
}

TEST_F(SplashTest, StartingTwiceStartsOneThread) {
    SplashThread splash(Short());
    splash.SetImage(Image(120, 80));
    splash.Start();
    const DWORD thread = splash.GetThreadId();
    const HWND window = splash.GetWindow();
    ASSERT_NE(0u, thread);
    splash.Start();
    EXPECT_EQ(thread, splash.GetThreadId());
    EXPECT_EQ(window, splash.GetWindow());
}

// Holds the splash thread at its handshake until the test lets it go.
HANDLE g_AtHandshake;
HANDLE g_GiveHandshake;

void HoldHandshake() {
    SetEvent(g_AtHandshake);
    WaitForSingleObject(g_GiveHandshake, 60000);
}

TEST_F(SplashTest, StartReturnsOnlyOnceTheThreadGivesTheHandshake) {
    g_AtHandshake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_GiveHandshake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SplashThread::SetHandshakeHook(&HoldHandshake);
    SplashTimings timings = Short();
    timings.m_HandshakeWaitMs = 60000;  // reached only when something is broken
    SplashThread splash(timings);
    splash.SetImage(Image(120, 80));
    std::thread starter([&] {
        splash.Start();
        SetEvent(returned);
    });

    const DWORD held = WaitForSingleObject(g_AtHandshake, 30000);
    // The thread is held with its window up: Start is still waiting. (A Start that
    // does not wait has returned long before the thread got its window.)
    const DWORD early = WaitForSingleObject(returned, 100);
    SetEvent(g_GiveHandshake);
    const DWORD after = WaitForSingleObject(returned, 30000);
    starter.join();
    SplashThread::SetHandshakeHook(nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, held);
    EXPECT_EQ(WAIT_TIMEOUT, early) << "Start returned before the handshake";
    EXPECT_EQ(WAIT_OBJECT_0, after);
    EXPECT_TRUE(IsWindow(splash.GetWindow()));
    EXPECT_TRUE(Debug().empty());
    splash.Stop();
    CloseHandle(returned);
    CloseHandle(g_GiveHandshake);
    CloseHandle(g_AtHandshake);
}

TEST_F(SplashTest, WithoutAnImageStartWaitsOutTheHandshake) {
    SplashTimings timings = Short();
    timings.m_HandshakeWaitMs = 100;
    SplashThread splash(timings);
    splash.SetImage(ConstRCPtr<LBitmap>());
    splash.Start();  // returns once the handshake has timed out
    EXPECT_EQ(nullptr, splash.GetWindow());
    EXPECT_EQ(std::vector<std::string>{"Error starting SplashThread\n"}, Debug());
    // Messages find no window; stopping is quiet.
    splash.SetProgress(50);
    splash.Stop();
    EXPECT_EQ(1u, Debug().size());
}

// Once armed, holds the splash thread as it takes its next paint until released: the
// paint then runs after the object has gone. Paints taken before (the window's first,
// the bar's) pass, or the thread would be held with the test's round trip pending.
HANDLE g_Blocked;
HANDLE g_Release;
std::atomic<bool> g_HoldNextPaint{false};

LRESULT CALLBACK BlockingHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == WM_PAINT && g_HoldNextPaint &&
        WaitForSingleObject(g_Blocked, 0) == WAIT_TIMEOUT) {
        SetEvent(g_Blocked);
        WaitForSingleObject(g_Release, INFINITE);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(SplashTest, StopReturnsWhileTheThreadRunsAndTheThreadFreesWhatItUses) {
    g_Blocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SplashTimings timings = Short();
    timings.m_StopWaitMs = 50;
    auto splash = Started(timings);
    splash->SetProgress(30);
    const HWND window = splash->GetWindow();
    const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &BlockingHook, nullptr, splash->GetThreadId());
    ASSERT_NE(nullptr, hook);
    // A round trip, so that the thread has seen the hook before it takes the paint.
    SendMessageW(window, WM_NULL, 0, 0);
    g_HoldNextPaint = true;
    // An invalidation can merge into a paint the thread takes just as the hook is
    // armed: it is made again until the thread holds a paint.
    DWORD held = WAIT_TIMEOUT;
    for (int tries = 0; tries < 300 && held != WAIT_OBJECT_0; ++tries) {
        InvalidateRect(window, nullptr, FALSE);
        held = WaitForSingleObject(g_Blocked, 100);
    }
    ASSERT_EQ(WAIT_OBJECT_0, held);

    splash->Stop();
    EXPECT_EQ(nullptr, splash->GetWindow());  // the object's fresh state
    splash.reset();
    // The thread still has its window, its bar and its image.
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(1, SplashThread::GetLiveStateCount());

    SetEvent(g_Release);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(window) && SplashThread::GetLiveStateCount() == 0; }));
    UnhookWindowsHookEx(hook);
    g_HoldNextPaint = false;
    CloseHandle(g_Blocked);
    CloseHandle(g_Release);
}

}  // namespace
}  // namespace TS
