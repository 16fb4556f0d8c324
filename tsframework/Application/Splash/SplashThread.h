#pragma once
// The splash screen: a picture with a progress bar beneath it, shown while the
// program starts. Its window lives on a thread of its own, so that it paints and its
// bar moves while the user-interface thread loads skins and string tables.
//
// The user-interface thread makes the object, sets the image, starts and stops the
// thread and posts the progress messages; the splash thread owns the window and the
// bar. What the splash thread uses (image, window and bar handles, the animation) lives
// in a state the two share: when a stop gives up waiting for the thread, the thread
// keeps that state, image included, and frees it as it leaves, so that it never paints
// a freed image, and the object can go.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "ObjectBase/RCPtr.h"
#include "Utilities/Graphics/Bitmap.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// The splash's waits and animation period; tests shorten them.
struct SplashTimings {
    DWORD m_HandshakeWaitMs = 5000;  // Start waits this long for the thread's window
    DWORD m_StopWaitMs = 1000;       // Stop waits this long for the thread to end
    UINT m_TimerPeriodMs = 250;      // one animation step
};

// One animation as the thread runs it: the bar goes to the start, then moves by the
// step once per timer tick, four ticks a second, for the number of steps.
struct SplashAnimation {
    int32_t m_Start;
    int32_t m_Step;
    int64_t m_Steps;

    static constexpr int32_t kTicksPerSecond = 4;

    // From the animation message: start in the low 16 bits of wParam, end in the high
    // ones, whole seconds in lParam (below 1 taken as 1). The step is truncated toward 0.
    static SplashAnimation FromMessage(WPARAM wParam, LPARAM lParam);
};

class SplashThread {
public:
    // Thread messages, numbered as the progress-bar messages they lead to.
    static constexpr UINT kSetProgressMessage = WM_USER + 2;      // wParam: position 0..100
    static constexpr UINT kAnimateProgressMessage = WM_USER + 4;  // see SplashAnimation
    static constexpr UINT kSetBarColorMessage = WM_USER + 9;      // passed on as PBM_SETBARCOLOR
    static constexpr UINT_PTR kAnimationTimer = 10;

    explicit SplashThread(const SplashTimings& timings = SplashTimings());
    // Stops a thread still running.
    ~SplashThread();

    SplashThread(const SplashThread&) = delete;
    SplashThread& operator=(const SplashThread&) = delete;

    // Before Start: keeps a GDI+ copy of the bitmap's image (a view's root image),
    // unless the object has one already.
    void SetImage(const ConstRCPtr<LBitmap>& bitmap);
    // Before Start: the window's title; without one the window is a tool window.
    void SetTitle(const StringT<wchar_t, char>& title);
    // Starts the thread unless one exists, and returns once its window is up and its
    // queue takes messages, or after the handshake wait ("Error starting
    // SplashThread\n" to the debugger then).
    void Start();
    void SetProgress(int32_t position);
    // Moves the bar from start to end over the seconds.
    void AnimateProgress(int32_t start, int32_t end, int32_t seconds);
    // Asks the thread to end and waits for it a while; drops the image and the title.
    // Returns also when the thread still runs: it then frees what it uses itself.
    void Stop();

    DWORD GetThreadId() const { return m_ThreadId; }
    // The splash window and its bar, while the thread has them; null otherwise.
    HWND GetWindow() const;
    HWND GetProgressBar() const;

    // Where the splash writes its failures: the debugger's output unless a test
    // replaces it (null restores it). Called on either thread.
    using DebugOutput = void (*)(const char* text);
    static void SetDebugOutput(DebugOutput output);
    // Called on the splash thread once its window is up, just before it lets Start
    // return; tests hold the thread there. null: nothing.
    using HandshakeHook = void (*)();
    static void SetHandshakeHook(HandshakeHook hook);
    // The states alive, this object's and those that stopped threads still hold.
    static int32_t GetLiveStateCount();

private:
    struct State;

    static unsigned __stdcall ThreadMain(void* state);
    static void Run(State& state);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void WriteDebug(const char* text);

    HANDLE m_Thread;
    DWORD m_ThreadId;
    std::shared_ptr<State> m_State;
    SplashTimings m_Timings;
};

}  // namespace TS
