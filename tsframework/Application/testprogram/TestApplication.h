#pragma once
// The entry test program's application class, in place of the control panel's: its
// settings files, renderer type, folders and cursors as the panel has them, one
// control class for the main control, and faults and records that the tests ask for
// through the environment:
//   SELKIE_ENTRY_RECORD  a file that receives one line per event (error boxes,
//                        second-instance command lines)
//   SELKIE_ENTRY_FAULT   the start-up step that fails (see Main.cpp)
#include <string>

#include "Application/ApplicationBase.h"

// Appends one line to the record file, when there is one.
void RecordEvent(const std::string& line);
// The fault the tests asked for; empty for none.
const std::string& EntryFault();

class LApplication : public TS::LApplicationBase<LApplication> {
public:
    LApplication(const TS::RCPtr<TS::LControlFactory>& controlFactory,
                 const TS::RCPtr<TS::LStringTable>& frameworkStringTable,
                 const TS::StringT<wchar_t, char>& commandLine);

    TS::TSRESULT ParseCommandLine(const TS::StringT<wchar_t, char>& commandLine) override;
    TS::TSRESULT OnCopyDataText(const TS::StringT<char, wchar_t>& text) override;
    TS::StringT<wchar_t, char> GetSettingsVersion() override;
    TS::StringT<wchar_t, char> GetMainControlName() override;
    HCURSOR LoadCursor(const TS::StringT<wchar_t, char>& name) override;
    TS::StringT<wchar_t, char> GetFolder(int32_t identifier) override;
    int32_t GetSettingsFile(int32_t identifier) override;
    int GetRendererType() override;
    TS::TSRESULT CreateMainWindow(int rendererType) override;
    TS::TSRESULT RunApplicationStartup() override;
    bool CanExit() override { return true; }

private:
    int32_t m_SettingsFiles[2];
    int m_RendererType;  // -1 until read
};
