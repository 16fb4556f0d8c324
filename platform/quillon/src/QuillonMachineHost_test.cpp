// The stand-in Quillon.dll bringing the simulated machine into a program that knows
// nothing of it (as the control panel runs under the tests and the README command):
// the variables name the machine and a record file, the library plugs a Selkie in on
// first use, and the record shows what the driver's own control filter holds after
// each set.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Binding/DeviceParams.h"
#include "Binding/QLN_DeviceInterface.h"
#include "TestValues.h"

namespace {

using PanelBinding = QLN_DeviceInterface<wchar_t>;

std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class MachineHost : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t folder[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
        m_Record = std::wstring(folder) + L"quillon-machine-host-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        DeleteFileW(m_Record.c_str());
        SetEnvironmentVariableA("SELKIE_QUILLON_MACHINE", SELKIE_MACHINE_DLL);
        SetEnvironmentVariableW(L"SELKIE_QUILLON_RECORD", m_Record.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"SELKIE_QUILLON_MACHINE", nullptr);
        SetEnvironmentVariableW(L"SELKIE_QUILLON_RECORD", nullptr);
        DeleteFileW(m_Record.c_str());
    }

    // The last line, up to the driver's buffer size (the rest is checked where it matters).
    std::string LastLine() const {
        std::string all = ReadFile(m_Record);
        if (!all.empty())
            all.pop_back();
        std::string line = all.substr(all.rfind('\n') + 1);
        return line.substr(0, line.find(" sample_rate="));
    }

    std::wstring m_Record;
};

// First: the machine's module, once loaded, stays for the process.
TEST_F(MachineHost, AMachineThatCannotBeLoadedGivesNoDevice) {
    SetEnvironmentVariableW(L"SELKIE_QUILLON_MACHINE", L"no-such-folder\\SelkieMachine.dll");
    PanelBinding binding(nullptr);
    ASSERT_TRUE(binding.IsLoaded());
    Variant list;
    EXPECT_LT(binding.FindDevices(list), 0);
    EXPECT_EQ(GetModuleHandleW(L"SelkieMachine.dll"), nullptr);
    EXPECT_EQ(GetFileAttributesW(m_Record.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MachineHost, PlugsASelkieOnFirstUseAndRecordsWhatTheDriverHoldsAfterEachSet) {
    ASSERT_EQ(GetModuleHandleW(L"SelkieMachine.dll"), nullptr);
    {
        PanelBinding binding(nullptr);
        ASSERT_TRUE(binding.IsLoaded());
        Variant list;
        ASSERT_EQ(binding.FindDevices(list), 1);
        EXPECT_NE(GetModuleHandleW(L"SelkieMachine.dll"), nullptr);
        DeviceId device;
        size_t size = 0;
        ASSERT_EQ(size_t(sizeof device), (list.GetData(&size), size));
        std::memcpy(&device, list.GetData(&size), sizeof device);
        ASSERT_EQ(binding.ConnectDevice(device, nullptr, nullptr), 0);
        // The first line holds the driver's defaults.
        const std::string first = ReadFile(m_Record);
        EXPECT_EQ(first.rfind("set=none result=0 buffer_size=", 0), 0u) << first;

        Variant range;
        ASSERT_EQ(binding.GetParamValue(kParamBufferSizeRange, range), 0);
        const std::vector<double> limits = Items(range);
        ASSERT_EQ(limits.size(), 3u);
        Variant current;
        ASSERT_EQ(binding.GetParamValue(kParamBufferSize, current), 0);
        const int32_t other = current.ToInt32() == int32_t(limits[0]) ? int32_t(limits[1]) : int32_t(limits[0]);
        ASSERT_EQ(binding.SetParamValue(kParamBufferSize, Int32(other)), 0);
        EXPECT_EQ(LastLine(), "set=3 result=0 buffer_size=" + std::to_string(other));
        // A rate of the device's list ([current, locked, rates...]) is taken; one the
        // device lacks is refused and the driver keeps its rate.
        Variant rates;
        ASSERT_EQ(binding.GetParamValue(kParamSampleRates, rates), 0);
        const std::vector<double> entries = Items(rates);
        ASSERT_GE(entries.size(), 3u);
        const double rate = entries.back();
        const int32_t refused = binding.SetParamValue(kParamSampleRate, Double(rate == 44100.0 ? 22050.0 : 44100.0));
        EXPECT_LT(refused, 0);
        EXPECT_EQ(LastLine(), "set=5 result=" + std::to_string(refused) + " buffer_size=" + std::to_string(other));
        ASSERT_EQ(binding.SetParamValue(kParamSampleRate, Double(rate)), 0);
        EXPECT_EQ(LastLine(), "set=5 result=0 buffer_size=" + std::to_string(other));
        EXPECT_NE(ReadFile(m_Record).rfind("sample_rate=" + std::to_string(int(rate)) + " "), std::string::npos);
        // A refused set is recorded too: the driver keeps what it had.
        EXPECT_LT(binding.SetParamValue(kParamClockSource, Int32(99)), 0);
        const std::string all = ReadFile(m_Record);
        EXPECT_EQ(all.substr(all.size() - 15), "clock_source=0\n") << all;
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5) << all;
    }
    // Releasing the library stops the machine: a new use plugs a new Selkie in.
    PanelBinding again(nullptr);
    Variant list;
    EXPECT_EQ(again.FindDevices(list), 1);
}

}  // namespace
