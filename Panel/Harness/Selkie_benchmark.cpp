// The control panel program's speed under Wine, against the simulated Selkie:
// start-up to the window's first painted picture, and a full repaint of the window
// (invalidated and painted at once), with the GDI+ and the OpenGL renderer.
//   selkie_benchmark [starts]   (default 5 starts per renderer, 200 repaints per start)
// The program runs from a folder of its own with the device-parameter and settings
// libraries beside it, so that the renderer can be chosen through its settings file
// ("RendererType" of AppSettings.ini); the setting is put back to GDI+ at the end.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PanelProcess.h"

namespace {

std::wstring Wide(const char* text) {
    return std::wstring(text, text + strlen(text));
}

// More than one colour: something has been painted.
bool IsPainted(const harness::Picture& picture) {
    return !picture.IsEmpty() && std::any_of(picture.m_Pixels.begin(), picture.m_Pixels.end(),
                                             [&](uint32_t p) { return p != picture.m_Pixels.front(); });
}

double Seconds() {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The program with both libraries in a temporary folder; the path of its copy.
std::wstring StageProgram() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"selkie-benchmark";
    CreateDirectoryW(folder.c_str(), nullptr);
    const bool copied = CopyFileW(Wide(SELKIE_PROGRAM).c_str(), (folder + L"\\Selkie.exe").c_str(), FALSE) &&
                        CopyFileW(Wide(QUILLON_DLL).c_str(), (folder + L"\\Quillon.dll").c_str(), FALSE) &&
                        CopyFileW(Wide(FENNICK_DLL).c_str(), (folder + L"\\Fennick.dll").c_str(), FALSE);
    return copied ? folder + L"\\Selkie.exe" : std::wstring();
}

// Writes "RendererType" into the panel's per-machine settings file.
bool SetRendererType(int32_t type) {
    using Open = int32_t(__cdecl*)(const char*, const char*, const char*, int32_t*);
    using SetInt = int32_t(__cdecl*)(int32_t, const char*, int32_t);
    using Close = int32_t(__cdecl*)(int32_t, int32_t);
    char common[MAX_PATH];
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, common) != S_OK)
        return false;
    std::string folder = std::string(common) + "\\Halvard Audio";
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += "\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
    CreateDirectoryA(folder.c_str(), nullptr);
    const HMODULE fennick = LoadLibraryW(Wide(FENNICK_DLL).c_str());
    if (fennick == nullptr)
        return false;
    const auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(fennick, "OpenIniFile")));
    const auto set = reinterpret_cast<SetInt>(reinterpret_cast<void*>(GetProcAddress(fennick, "SetIniValueInt")));
    const auto close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(fennick, "CloseIniFile")));
    int32_t handle = 0;
    const bool written = open && set && close &&
                         open((folder + "\\AppSettings.ini").c_str(), "1_0_0", "VantorDJSelkie", &handle) >= 0 &&
                         set(handle, "RendererType", type) >= 0;
    if (close && handle != 0)
        close(handle, 1);
    FreeLibrary(fennick);
    return written;
}

struct Figures {
    std::vector<double> m_FirstPaint;
    std::vector<double> m_Repaint;
    std::string m_Failure;
};

Figures Measure(const std::wstring& program, int starts, int repaints) {
    Figures figures;
    for (int run = 0; run < starts && figures.m_Failure.empty(); ++run) {
        harness::PanelProcess panel;
        if (!panel.Start(program, {{L"SELKIE_QUILLON_MACHINE", Wide(SELKIE_MACHINE_DLL)}})) {
            figures.m_Failure = "cannot start the panel";
            break;
        }
        double painted = 0;
        for (const double end = Seconds() + 60; Seconds() < end && painted == 0; Sleep(1)) {
            harness::MessageBoxSeen box;
            if (panel.GetWindow() == nullptr && panel.AnswerMessageBox(0, box)) {
                figures.m_Failure = "a message box: " + std::string(box.m_Text.begin(), box.m_Text.end());
                break;
            }
            if (panel.GetWindow() == nullptr && panel.WaitForWindow(0) == nullptr)
                continue;
            if (IsPainted(panel.Capture()))
                painted = panel.GetMillisecondsSinceStart();
        }
        if (painted == 0) {
            if (figures.m_Failure.empty())
                figures.m_Failure = "the panel painted nothing";
            break;
        }
        figures.m_FirstPaint.push_back(painted);
        // Repaints of the settled window, values and all.
        panel.WaitForSettledPicture(500, 30000);
        const double start = Seconds();
        for (int i = 0; i < repaints; ++i)
            panel.Repaint();
        figures.m_Repaint.push_back((Seconds() - start) * 1000.0 / repaints);
        panel.Close();
        DWORD exitCode = 0;
        panel.WaitForExit(30000, exitCode);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int repaints = 200;
    const std::wstring program = StageProgram();
    if (program.empty()) {
        std::fprintf(stderr, "cannot stage the panel program\n");
        return 1;
    }
    int status = 0;
    const struct {
        const char* m_Name;
        int32_t m_Type;
    } renderers[] = {{"GDI+", 1}, {"OpenGL", 0}};
    for (const auto& renderer : renderers) {
        if (!SetRendererType(renderer.m_Type)) {
            std::fprintf(stderr, "cannot choose the %s renderer\n", renderer.m_Name);
            status = 1;
            continue;
        }
        const Figures figures = Measure(program, starts, repaints);
        if (!figures.m_Failure.empty()) {
            std::printf("%s: %s\n", renderer.m_Name, figures.m_Failure.c_str());
            status = 1;
            continue;
        }
        std::printf(
            "%s, 324 x 200 window, %d starts: start-up to first paint median %.1f ms (best %.1f); "
            "full repaint median %.3f ms (best %.3f, %d per start)\n",
            renderer.m_Name, starts, Median(figures.m_FirstPaint),
            *std::min_element(figures.m_FirstPaint.begin(), figures.m_FirstPaint.end()), Median(figures.m_Repaint),
            *std::min_element(figures.m_Repaint.begin(), figures.m_Repaint.end()), repaints);
    }
    SetRendererType(1);
    return status;
}
