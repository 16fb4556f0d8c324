#pragma once
// Runs the control panel program as a user would meet it, from another process:
// starts it, waits for its window, takes pictures of the window's client area,
// answers its message boxes, drives the mouse over it and closes it. Used by the
// README command that shows the panel, the program's end-to-end tests and its
// benchmark. Windows (Wine) only; one panel per object.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// The panel's main window class.
constexpr wchar_t kPanelWindowClass[] = L"{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}_ControlPanel";

// A picture of a window's client area: 0xAARRGGBB pixels, rows from the top.
struct Picture {
    int m_Width = 0;
    int m_Height = 0;
    std::vector<uint32_t> m_Pixels;

    bool IsEmpty() const { return m_Pixels.empty(); }
    uint32_t At(int x, int y) const { return m_Pixels[static_cast<size_t>(y) * m_Width + x]; }
    bool operator==(const Picture& other) const {
        return m_Width == other.m_Width && m_Height == other.m_Height && m_Pixels == other.m_Pixels;
    }
    bool operator!=(const Picture& other) const { return !(*this == other); }
};

// A message box the panel showed: its caption and text.
struct MessageBoxSeen {
    std::wstring m_Caption;
    std::wstring m_Text;
};

class PanelProcess {
public:
    PanelProcess() = default;
    // Ends a panel that is still running.
    ~PanelProcess();
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;

    // Starts the program with the given variables added to this process's
    // environment (name, value; an empty value removes the name). False when it
    // cannot be started.
    bool Start(const std::wstring& program, const std::vector<std::pair<std::wstring, std::wstring>>& variables);
    // The panel's main window, once it is visible; null when none shows within the
    // time or the program ends first.
    HWND WaitForWindow(DWORD milliseconds);
    // A picture of the window's client area; empty when the window is gone.
    Picture Capture() const;
    // Waits until two pictures taken settleMilliseconds apart are the same and
    // returns the last; empty when the window goes or the time runs out first.
    Picture WaitForSettledPicture(DWORD settleMilliseconds, DWORD milliseconds);
    // Waits until the picture differs from `before`.
    Picture WaitForChange(const Picture& before, DWORD milliseconds);

    // A left-button drag in client coordinates, as real mouse input: press at from,
    // moves in steps, release at to.
    bool Drag(POINT from, POINT to, int steps);
    // Repaints the whole window at once (invalidate and paint before returning).
    bool Repaint();

    // The next message box the program shows within the time; it is answered with
    // OK. False when none shows (or the program ends first).
    bool AnswerMessageBox(DWORD milliseconds, MessageBoxSeen& seen);
    // Asks the window to close (as its close button does).
    bool Close();
    // Waits for the program to end; false when it is still running after the time.
    bool WaitForExit(DWORD milliseconds, DWORD& exitCode);
    bool IsRunning() const;

    HWND GetWindow() const { return m_Window; }
    DWORD GetProcessId() const { return m_Process.dwProcessId; }
    // Milliseconds from Start to the window's first picture that is not blank.
    double GetMillisecondsSinceStart() const;

private:
    // The process's visible top-level windows of the class (null: any class).
    std::vector<HWND> ProcessWindows(const wchar_t* className) const;

    PROCESS_INFORMATION m_Process = {};
    HWND m_Window = nullptr;
    LARGE_INTEGER m_Started = {};
};

// Writes the picture as a PNG file (through GDI+). False on failure.
bool SavePng(const Picture& picture, const std::wstring& path);

}  // namespace harness
