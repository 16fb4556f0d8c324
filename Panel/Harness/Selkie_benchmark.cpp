// The control panel program's speed under Wine, against the simulated Selkie:
// start-up to the window's first painted picture, and a full repaint of the window
// (invalidated and painted at once), with the default renderer (GDI+).
//   selkie_benchmark [runs]   (default 5 starts, 200 repaints per start)
#include <windows.h>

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

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int repaints = 200;
    std::vector<double> firstPaint;
    std::vector<double> repaint;
    for (int run = 0; run < runs; ++run) {
        harness::PanelProcess panel;
        if (!panel.Start(Wide(SELKIE_PROGRAM), {{L"SELKIE_QUILLON_MACHINE", Wide(SELKIE_MACHINE_DLL)}})) {
            std::fprintf(stderr, "cannot start the panel\n");
            return 1;
        }
        if (panel.WaitForWindow(60000) == nullptr) {
            std::fprintf(stderr, "the panel showed no window\n");
            return 1;
        }
        double painted = 0;
        for (const double end = Seconds() + 60; Seconds() < end; Sleep(1)) {
            if (IsPainted(panel.Capture())) {
                painted = panel.GetMillisecondsSinceStart();
                break;
            }
        }
        if (painted == 0) {
            std::fprintf(stderr, "the panel painted nothing\n");
            return 1;
        }
        firstPaint.push_back(painted);
        // Repaints of the settled window, values and all.
        panel.WaitForSettledPicture(500, 30000);
        const double start = Seconds();
        for (int i = 0; i < repaints; ++i)
            panel.Repaint();
        repaint.push_back((Seconds() - start) * 1000.0 / repaints);
        panel.Close();
        DWORD exitCode = 0;
        panel.WaitForExit(30000, exitCode);
    }
    std::printf("renderer GDI+ (324 x 200 window), %d starts\n", runs);
    std::printf("start-up to first paint: median %.1f ms, best %.1f ms\n", Median(firstPaint),
                *std::min_element(firstPaint.begin(), firstPaint.end()));
    std::printf("full repaint: median %.3f ms, best %.3f ms (%d repaints per start)\n", Median(repaint),
                *std::min_element(repaint.begin(), repaint.end()), repaints);
    return 0;
}
