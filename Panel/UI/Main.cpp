// The control panel program: the framework's entry routine with the panel's
// application class.
#include <windows.h>

#include "Application/MFCFrameworkApp.h"
#include "UI/Application.h"

TS::MFCFrameworkApp<TS::LApplication> theApp;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand) {
    return TS::FrameworkWinMain(instance, previousInstance, commandLine, showCommand, static_cast<LCID>(-1));
}
