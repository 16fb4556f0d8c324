// Shows the control panel against the simulated Selkie and keeps a picture of it:
//   SelkiePanelShot <Selkie.exe> <SelkieMachine.dll> <picture.png>
// The panel program runs as shipped; its device-parameter library brings the
// simulated machine in (the variable names it). Once the window's picture has
// settled it is saved, and the window is closed. Exit code 0 when the picture was
// saved and the panel ended.
#include <windows.h>

#include <cstdio>
#include <string>

#include "PanelProcess.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fwprintf(stderr, L"usage: SelkiePanelShot <Selkie.exe> <SelkieMachine.dll> <picture.png>\n");
        return 2;
    }
    harness::PanelProcess panel;
    if (!panel.Start(argv[1], {{L"SELKIE_QUILLON_MACHINE", argv[2]}})) {
        std::fwprintf(stderr, L"cannot start %ls\n", argv[1]);
        return 1;
    }
    if (panel.WaitForWindow(30000) == nullptr) {
        std::fwprintf(stderr, L"the panel showed no window\n");
        return 1;
    }
    // The values arrive from the device after the first paint: wait until nothing changes.
    Sleep(1000);
    const harness::Picture picture = panel.WaitForSettledPicture(500, 20000);
    const bool saved = harness::SavePng(picture, argv[3]);
    if (!saved)
        std::fwprintf(stderr, L"cannot save the picture to %ls\n", argv[3]);
    else
        std::wprintf(L"saved %dx%d picture of the panel to %ls\n", picture.m_Width, picture.m_Height, argv[3]);
    panel.Close();
    DWORD exitCode = 0;
    if (!panel.WaitForExit(20000, exitCode)) {
        std::fwprintf(stderr, L"the panel did not end after its window was closed\n");
        return 1;
    }
    return saved ? 0 : 1;
}
