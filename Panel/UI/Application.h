#pragma once
// The control panel's application class: its folders and settings files, the
// settings version, the main control's name, its cursors, the renderer option of
// the command line, the five control classes of the window, and the parameter
// engine, which it creates at start-up and keeps for the life of the process.
#include <cstdint>
#include <vector>

#include "Application/ApplicationBase.h"
#include "Engine/RootModuleEngine.h"

namespace TS {

class LApplication : public LApplicationBase<LApplication> {
public:
    LApplication(const RCPtr<LControlFactory>& controlFactory, const RCPtr<LStringTable>& frameworkStringTable,
                 const StringT<wchar_t, char>& commandLine);

    // Options start at "-" or "/" and end at the next "-", "/" or space, without
    // regard to case; "renderer_gdi" selects the GDI+ renderer. 0.
    TSRESULT ParseCommandLine(const StringT<wchar_t, char>& commandLine) override;
    StringT<wchar_t, char> GetSettingsVersion() override;
    StringT<wchar_t, char> GetMainControlName() override;
    // The drop cursors from the program's resources (102 move, 103 copy), none for the
    // split, rotate and magnifier names, the system's for the others.
    HCURSOR LoadCursor(const StringT<wchar_t, char>& name) override;
    // 2 and 3: the per-machine and per-user application-data folders + company + the
    // class identifier, each level created when missing; empty when the shell has none.
    StringT<wchar_t, char> GetFolder(int32_t identifier) override;
    // The handle of "AppSettings.ini" (0) or "UserSettings.ini" (1), opened on first
    // use; 0 for other values and while the file cannot be opened.
    int32_t GetSettingsFile(int32_t identifier) override;
    // "RendererType" of the per-machine file (default 1), read once.
    int GetRendererType() override;
    // The framework's start-up, then the window's control classes and the engine.
    TSRESULT RunApplicationStartup() override;
    // What the main control answers; true without one.
    bool CanExit() override;

    // Writes "RendererType"; true when the write did not fail.
    bool SetRendererType(int32_t value);
    const RCPtr<LRootModuleEngine>& GetRootModuleEngine() const { return m_Engine; }

protected:
    // Releases the engine (which disconnects the device) before the framework goes.
    ~LApplication() override;

private:
    RCPtr<LRootModuleEngine> m_Engine;
    int32_t m_SettingsFiles[2];
    int m_RendererType;  // -1 until read
};

// The option names ParseCommandLine finds in the line, lower-cased, in order.
std::vector<StringT<wchar_t, char>> CommandLineOptions(const StringT<wchar_t, char>& commandLine);

}  // namespace TS
