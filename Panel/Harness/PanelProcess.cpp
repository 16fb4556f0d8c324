/*
 * Drives a separate panel process from outside it. Start sets environment variables around
 * CreateProcessW and restores them afterwards. WaitForWindow polls for the panel's visible
 * top-level window and keeps it in m_Window, which Capture, Drag, Repaint and Close all need, so
 * it must succeed first. Capture copies the client area through a top-down 32-bit DIB, and the
 * wait methods repeat captures or window searches every 20 ms until a GetTickCount64 deadline.
 * SavePng writes a picture through GDI+.
 */
#include "PanelProcess.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <memory>

namespace harness {

namespace {

// Polls for what another process does; short enough that waits end promptly.
constexpr DWORD kPollMilliseconds = 20;

ULONGLONG Now() {
    return GetTickCount64();
}

// Carries the filter in and the result list out through EnumWindows' LPARAM.
struct FoundWindows {
    DWORD m_ProcessId;
    const wchar_t* m_ClassName;
    std::vector<HWND>* m_Windows;
};

// Always returns TRUE so every top-level window is checked; windows of other processes and hidden
// ones are skipped, and class names must match exactly.
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    auto* found = reinterpret_cast<FoundWindows*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != found->m_ProcessId || !IsWindowVisible(window))
        return TRUE;
    if (found->m_ClassName != nullptr) {
        wchar_t name[128] = {};
        GetClassNameW(window, name, 128);
        if (wcscmp(name, found->m_ClassName) != 0)
            return TRUE;
    }
    found->m_Windows->push_back(window);
    return TRUE;
}

// Text is cut at 2047 characters.
std::wstring WindowText(HWND window) {
    wchar_t text[2048] = {};
    GetWindowTextW(window, text, 2048);
    return text;
}

// A screen point as SendInput's absolute coordinates (0 to 65535 over the primary screen).
INPUT MouseInput(POINT screen, DWORD flags) {
    const int width = std::max(GetSystemMetrics(SM_CXSCREEN), 2);
    const int height = std::max(GetSystemMetrics(SM_CYSCREEN), 2);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Rounds to nearest over width - 1: on a 1920-wide screen x 960 gives (62913600 + 959) / 1919
    // = 32785, and x 1919 gives exactly 65535; max(…, 2) keeps the divisor non-zero.
    input.mi.dx = static_cast<LONG>((screen.x * 65535LL + (width - 1) / 2) / (width - 1));
    input.mi.dy = static_cast<LONG>((screen.y * 65535LL + (height - 1) / 2) / (height - 1));
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    return input;
}

bool SendMouse(POINT screen, DWORD flags) {
    INPUT input = MouseInput(screen, flags);
    return SendInput(1, &input, sizeof input) == 1;
}

// The size covers the ImageCodecInfo array and the strings it points into, hence one raw byte
// buffer rather than an array of structs.
bool PngEncoder(CLSID& clsid) {
    UINT count = 0;
    UINT size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    std::unique_ptr<char[]> buffer(new char[size]);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
    if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

// Kills a panel that is still running, waits up to 5 s for it to end, then closes both handles;
// nothing happens when Start never succeeded.
PanelProcess::~PanelProcess() {
    if (m_Process.hProcess != nullptr) {
        if (IsRunning())
            TerminateProcess(m_Process.hProcess, 1);
        WaitForSingleObject(m_Process.hProcess, 5000);
        CloseHandle(m_Process.hProcess);
        CloseHandle(m_Process.hThread);
    }
}

bool PanelProcess::Start(const std::wstring& program,
                         const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    // The child takes this process's environment: set the variables around the start.
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (const auto& variable : variables) {
        wchar_t old[4096];
        const DWORD length = GetEnvironmentVariableW(variable.first.c_str(), old, 4096);
        // A variable that is absent, or 4096 characters or longer, is saved as empty and so
        // removed on restore.
        saved.emplace_back(variable.first, length > 0 && length < 4096 ? std::wstring(old, length) : std::wstring());
        SetEnvironmentVariableW(variable.first.c_str(), variable.second.empty() ? nullptr : variable.second.c_str());
    }
    // Quoted so a path with spaces stays one argument; CreateProcessW may write into the buffer,
    // hence the non-const pointer.
    std::wstring commandLine = L"\"" + program + L"\"";
    // Keeps the trailing separator; with no separator npos + 1 wraps to 0, giving an empty folder,
    // and the child inherits this process's current directory.
    std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    QueryPerformanceCounter(&m_Started);
    const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup, &m_Process);
    for (const auto& variable : saved)
        SetEnvironmentVariableW(variable.first.c_str(), variable.second.empty() ? nullptr : variable.second.c_str());
    return started != FALSE;
}

std::vector<HWND> PanelProcess::ProcessWindows(const wchar_t* className) const {
    std::vector<HWND> windows;
    FoundWindows found = {m_Process.dwProcessId, className, &windows};
    EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&found));
    return windows;
}

bool PanelProcess::IsRunning() const {
    return m_Process.hProcess != nullptr && WaitForSingleObject(m_Process.hProcess, 0) == WAIT_TIMEOUT;
}

// Checks at least once even for 0 ms, and stops early when the program has exited.
HWND PanelProcess::WaitForWindow(DWORD milliseconds) {
    const ULONGLONG end = Now() + milliseconds;
    do {
        const std::vector<HWND> windows = ProcessWindows(kPanelWindowClass);
        if (!windows.empty()) {
            m_Window = windows.front();
            return m_Window;
        }
        if (!IsRunning())
            return nullptr;
        Sleep(kPollMilliseconds);
    } while (Now() < end);
    return nullptr;
}

Picture PanelProcess::Capture() const {
    Picture picture;
    RECT client;
    if (m_Window == nullptr || !IsWindow(m_Window) || !GetClientRect(m_Window, &client))
        return picture;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return picture;
    HDC window = GetDC(m_Window);
    HDC memory = CreateCompatibleDC(window);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes a top-down DIB, so row 0 is the top row.
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY)) {
            // Pending GDI drawing must be flushed before the DIB bits are read directly.
            GdiFlush();
            picture.m_Width = width;
            picture.m_Height = height;
            const auto* pixels = static_cast<const uint32_t*>(bits);
            picture.m_Pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
            // Forces the alpha byte to 0xFF so comparisons and saved PNGs do not depend on what
            // the copy left there.
            for (uint32_t& pixel : picture.m_Pixels)
                pixel |= 0xFF000000u;
        }
        SelectObject(memory, old);
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(m_Window, window);
    return picture;
}

// Returns empty at once when a capture is empty, and empty on timeout; settle 100 with total 1000
// allows about ten comparisons.
Picture PanelProcess::WaitForSettledPicture(DWORD settleMilliseconds, DWORD milliseconds) {
    const ULONGLONG end = Now() + milliseconds;
    Picture last = Capture();
    while (Now() < end) {
        Sleep(settleMilliseconds);
        Picture next = Capture();
        if (next.IsEmpty())
            return next;
        if (next == last)
            return next;
        last = std::move(next);
    }
    return Picture();
}

// Returns a different or empty picture at once, or `before` itself when the time runs out, so
// callers compare the result to tell.
Picture PanelProcess::WaitForChange(const Picture& before, DWORD milliseconds) {
    const ULONGLONG end = Now() + milliseconds;
    do {
        Picture next = Capture();
        if (next.IsEmpty() || next != before)
            return next;
        Sleep(kPollMilliseconds);
    } while (Now() < end);
    return before;
}

// Brings the window forward first so the input reaches it; with start x 100, stop x 200 and 4
// steps the moves land at 125, 150, 175 and 200.
bool PanelProcess::Drag(POINT from, POINT to, int steps) {
    if (m_Window == nullptr)
        return false;
    SetForegroundWindow(m_Window);
    POINT start = from;
    POINT stop = to;
    ClientToScreen(m_Window, &start);
    ClientToScreen(m_Window, &stop);
    bool sent = SendMouse(start, MOUSEEVENTF_MOVE);
    Sleep(50);
    sent = SendMouse(start, MOUSEEVENTF_LEFTDOWN) && sent;
    Sleep(50);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        const POINT at = {start.x + (stop.x - start.x) * i / steps, start.y + (stop.y - start.y) * i / steps};
        // The send comes before && sent so every event is still sent after a failure, while any
        // failure makes the result false.
        sent = SendMouse(at, MOUSEEVENTF_MOVE) && sent;
        Sleep(30);
    }
    sent = SendMouse(stop, MOUSEEVENTF_LEFTUP) && sent;
    return sent;
}

bool PanelProcess::Repaint() {
    return m_Window != nullptr &&
           RedrawWindow(m_Window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

bool PanelProcess::AnswerMessageBox(DWORD milliseconds, MessageBoxSeen& seen) {
    const ULONGLONG end = Now() + milliseconds;
    do {
        // #32770 is the standard dialog class, which message boxes use.
        const std::vector<HWND> boxes = ProcessWindows(L"#32770");
        if (!boxes.empty()) {
            const HWND box = boxes.front();
            seen.m_Caption = WindowText(box);
            seen.m_Text = WindowText(GetDlgItem(box, 0xFFFF));
            // Posts the command an OK button click sends, with the button's handle; it returns
            // without waiting for the box to act.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
            // Gone before the next one is looked for.
            while (IsWindow(box) && Now() < end)
                Sleep(kPollMilliseconds);
            // True once a box was answered, even if it had not gone before the time ran out.
            return true;
        }
        if (!IsRunning())
            return false;
        Sleep(kPollMilliseconds);
    } while (Now() < end);
    return false;
}

bool PanelProcess::Close() {
    // Only posts the request; use WaitForExit to know the program ended.
    return m_Window != nullptr && PostMessageW(m_Window, WM_CLOSE, 0, 0);
}

bool PanelProcess::WaitForExit(DWORD milliseconds, DWORD& exitCode) {
    if (m_Process.hProcess == nullptr || WaitForSingleObject(m_Process.hProcess, milliseconds) != WAIT_OBJECT_0)
        return false;
    // exitCode is written only when the process has ended, that is, when this returns true.
    GetExitCodeProcess(m_Process.hProcess, &exitCode);
    return true;
}

double PanelProcess::GetMillisecondsSinceStart() const {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // Ticks since the counter reading taken in Start: 30,000,000 ticks at 10 MHz give 3000 ms.
    return (now.QuadPart - m_Started.QuadPart) * 1000.0 / frequency.QuadPart;
}

// Starts and shuts down GDI+ on each call, so it needs no setup.
bool SavePng(const Picture& picture, const std::wstring& path) {
    if (picture.IsEmpty())
        return false;
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return false;
    bool saved = false;
    {
        // The Bitmap wraps a non-const copy as its pixel memory, and the inner scope destroys it
        // before GdiplusShutdown; 0xAARRGGBB values lie in memory in the byte order
        // PixelFormat32bppARGB expects.
        std::vector<uint32_t> pixels = picture.m_Pixels;
        Gdiplus::Bitmap bitmap(picture.m_Width, picture.m_Height, picture.m_Width * 4, PixelFormat32bppARGB,
                               reinterpret_cast<BYTE*>(pixels.data()));
        CLSID png;
        saved = PngEncoder(png) && bitmap.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

}  // namespace harness
