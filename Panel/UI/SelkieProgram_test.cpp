// Selkie.exe as shipped, run from outside under Wine: against the simulated Selkie
// (the stand-in library brings the machine into the panel's process) it shows the
// hardware connected; a slider drag of real mouse input changes the driver's
// buffer size, and the rate and clock source the panel sets reach the driver, as
// the library's record of the driver's control filter shows; without the library
// the fatal box comes once and the program ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/testlib/EngineTestSupport.h"
#include "PanelProcess.h"

namespace {

using harness::Picture;

std::wstring Wide(const char* text) {
    return std::wstring(text, text + strlen(text));
}

std::wstring TempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"selkie-program-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

// One line of the library's record: the set it follows and what the driver holds.
struct RecordLine {
    std::string m_Set;
    int m_Result = 0;
    int m_BufferSize = 0;
    int m_SampleRate = 0;
    int m_ClockSource = 0;
};

std::vector<RecordLine> ReadRecord(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    std::vector<RecordLine> lines;
    std::string text = all.str();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::map<std::string, std::string> fields;
        std::istringstream words(text.substr(start, end - start));
        for (std::string word; words >> word;)
            fields[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        RecordLine line;
        line.m_Set = fields["set"];
        line.m_Result = std::atoi(fields["result"].c_str());
        line.m_BufferSize = std::atoi(fields["buffer_size"].c_str());
        line.m_SampleRate = std::atoi(fields["sample_rate"].c_str());
        line.m_ClockSource = std::atoi(fields["clock_source"].c_str());
        lines.push_back(line);
    }
    return lines;
}

// The widths of the skin's texts in its font (Arial 9 points, at 96 dots per inch).
int TextWidth(const wchar_t* text) {
    HDC screen = GetDC(nullptr);
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
    HGDIOBJ old = SelectObject(screen, font);
    SIZE size = {};
    GetTextExtentPoint32W(screen, text, static_cast<int>(wcslen(text)), &size);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    return size.cx;
}

// The horizontal extent of dark (text) pixels in the rows [top, bottom).
int DarkExtent(const Picture& picture, int top, int bottom) {
    int left = picture.m_Width;
    int right = -1;
    for (int y = top; y < bottom && y < picture.m_Height; ++y) {
        for (int x = 0; x < picture.m_Width; ++x) {
            const uint32_t p = picture.At(x, y);
            if (((p >> 16) & 0xFF) < 96 && ((p >> 8) & 0xFF) < 96 && (p & 0xFF) < 96) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right >= left ? right - left + 1 : 0;
}

// The slider thumb's centre on the row: the run of the thumb's face colour.
int ThumbCentre(const Picture& picture, int y) {
    int sum = 0;
    int count = 0;
    for (int x = 0; x < picture.m_Width; ++x) {
        if ((picture.At(x, y) & 0xFFFFFF) == 0xC8CED6) {  // the thumb's face in the skin image
            sum += x;
            ++count;
        }
    }
    return count > 0 ? sum / count : -1;
}

std::string Lines(const std::vector<RecordLine>& lines) {
    std::string text;
    for (const RecordLine& l : lines)
        text += " [" + l.m_Set + " " + std::to_string(l.m_Result) + " " + std::to_string(l.m_BufferSize) + "]";
    return text;
}

class SelkieProgram : public ::testing::Test {
protected:
    void SetUp() override {
        m_Registry.Remove();  // the library beside the program
        m_Record = TempPath(L"record.txt");
        DeleteFileW(m_Record.c_str());
    }
    void TearDown() override { DeleteFileW(m_Record.c_str()); }

    bool StartWithMachine() {
        return m_Panel.Start(Wide(SELKIE_PROGRAM), {{L"SELKIE_QUILLON_MACHINE", Wide(SELKIE_MACHINE_DLL)},
                                                    {L"SELKIE_QUILLON_RECORD", m_Record}});
    }

    // Waits for a record line that satisfies the test.
    template <class Test>
    bool WaitForRecord(Test test, DWORD milliseconds) {
        const ULONGLONG end = GetTickCount64() + milliseconds;
        do {
            for (const RecordLine& line : ReadRecord(m_Record))
                if (test(line))
                    return true;
            Sleep(50);
        } while (GetTickCount64() < end);
        return false;
    }

    void CloseAndWait() {
        ASSERT_TRUE(m_Panel.Close());
        DWORD exitCode = 0;
        EXPECT_TRUE(m_Panel.WaitForExit(30000, exitCode));
    }

    TS::DriverRegistry m_Registry;
    std::wstring m_Record;
    harness::PanelProcess m_Panel;
};

TEST_F(SelkieProgram, ShowsTheHardwareConnectedAndSetsRateAndClockSourceInTheDriver) {
    ASSERT_TRUE(StartWithMachine());
    const HWND window = m_Panel.WaitForWindow(60000);
    ASSERT_NE(window, nullptr);
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 324);
    EXPECT_EQ(client.bottom, 200);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME, 0);

    // The panel passes on the rate its rate list selects and the clock source its
    // list selects; the driver's own filter then holds them.
    EXPECT_TRUE(WaitForRecord(
        [](const RecordLine& l) { return l.m_Set == "5" && l.m_Result == 0 && l.m_SampleRate == 48000; }, 30000));
    EXPECT_TRUE(WaitForRecord(
        [](const RecordLine& l) { return l.m_Set == "6" && l.m_Result == 0 && l.m_ClockSource == 0; }, 30000));

    // The attached state's row reads as wide as "Hardware Connected" in the skin's font.
    const Picture picture = m_Panel.WaitForSettledPicture(500, 30000);
    ASSERT_FALSE(picture.IsEmpty());
    const int shown = DarkExtent(picture, 60, 84);
    const int connected = TextWidth(L"Hardware Connected");
    const int notConnected = TextWidth(L"Hardware Not Connected");
    EXPECT_LT(std::abs(shown - connected), std::abs(shown - notConnected))
        << "shown " << shown << ", connected " << connected << ", not connected " << notConnected;
    CloseAndWait();
}

TEST_F(SelkieProgram, ASliderDragOfRealMouseInputChangesTheDriversBufferSize) {
    ASSERT_TRUE(StartWithMachine());
    ASSERT_NE(m_Panel.WaitForWindow(60000), nullptr);
    // The range and size have arrived once the panel has passed its first choices on.
    ASSERT_TRUE(WaitForRecord([](const RecordLine& l) { return l.m_Set == "6"; }, 30000));
    const Picture before = m_Panel.WaitForSettledPicture(500, 30000);
    ASSERT_FALSE(before.IsEmpty());
    const int initial = ReadRecord(m_Record).back().m_BufferSize;

    // The slider's row (see the skin: the buffer-size panel's slider, 12 pixels high).
    int row = -1;
    int thumb = -1;
    for (int y = 130; y < 190 && thumb < 0; ++y) {
        thumb = ThumbCentre(before, y);
        row = y;
    }
    ASSERT_GE(thumb, 0) << "no slider thumb in the picture";
    ASSERT_TRUE(m_Panel.Drag({thumb, row + 2}, {thumb + 150, row + 2}, 10));
    ASSERT_TRUE(WaitForRecord(
        [&](const RecordLine& l) { return l.m_Set == "3" && l.m_Result == 0 && l.m_BufferSize > initial; }, 30000))
        << "the driver keeps " << ReadRecord(m_Record).back().m_BufferSize;
    const int grown = ReadRecord(m_Record).back().m_BufferSize;

    // And back to the start of the track: the smallest size.
    const Picture after = m_Panel.WaitForSettledPicture(500, 30000);
    const int moved = ThumbCentre(after, row);
    ASSERT_GT(moved, thumb);
    ASSERT_TRUE(m_Panel.Drag({moved, row + 2}, {moved - 200, row + 2}, 10));
    EXPECT_TRUE(WaitForRecord(
        [&](const RecordLine& l) { return l.m_Set == "3" && l.m_Result == 0 && l.m_BufferSize < grown; }, 30000))
        << "thumb " << thumb << " moved " << moved << " now " << ThumbCentre(m_Panel.WaitForSettledPicture(500, 30000), row)
        << " grown " << grown << "; record:" << Lines(ReadRecord(m_Record));
    CloseAndWait();
}

TEST_F(SelkieProgram, WithoutTheLibraryTheFatalBoxComesOnceAndTheProgramEnds) {
    // The program alone in a folder: no device-parameter library beside it.
    const std::wstring folder = TempPath(L"alone");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring program = folder + L"\\Selkie.exe";
    ASSERT_TRUE(CopyFileW(Wide(SELKIE_PROGRAM).c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(m_Panel.Start(program, {}));

    harness::MessageBoxSeen box;
    ASSERT_TRUE(m_Panel.AnswerMessageBox(60000, box));
    EXPECT_EQ(box.m_Caption, L"Error");
    EXPECT_EQ(box.m_Text,
              L"This control panel must exit because the Driver Interface process was not found. If "
              L"this error persists, you may need to reinstall the driver package.");
    EXPECT_FALSE(m_Panel.AnswerMessageBox(10000, box)) << "a second box";
    DWORD exitCode = 0;
    EXPECT_TRUE(m_Panel.WaitForExit(30000, exitCode));
    DeleteFileW(program.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
