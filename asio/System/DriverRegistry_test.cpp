// The shared key as the driver reads it, in this test program's private copy of
// HKEY_LOCAL_MACHINE.
#include "System/DriverRegistry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Testing/SorrelFixture.h"

namespace sorrel {
namespace {

class DriverKey : public testing::SorrelFixture {
protected:
    // Unlike SetValue, writes any type and any byte count, so a string can be stored without its
    // zero or as a non-string type.
    static void SetRaw(const char* name, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
        RegCloseKey(key);
    }
};

// The destination has 260 bytes. "Fits" stores 259 characters plus the zero, which is 260 bytes,
// and is found; "TooLong" stores 261 bytes and is missing. "UnterminatedFull" stores 259 bytes
// without a zero, and the reader adds one in byte 260; "UnterminatedTooLong" stores 260 bytes and
// would need 261. REG_EXPAND_SZ is not REG_SZ, so it counts as missing.
TEST_F(DriverKey, StringsAreReadWithinTheirStoredSize) {
    const DWORD number = 7;
    const std::string long259(259, 'x');
    SetRaw("Number", REG_DWORD, &number, sizeof(number));
    SetRaw("Unterminated", REG_SZ, "abc", 3);
    SetRaw("Expandable", REG_EXPAND_SZ, "%TEMP%", 7);
    SetRaw("Fits", REG_SZ, long259.c_str(), 260);
    SetRaw("TooLong", REG_SZ, (long259 + "y").c_str(), 261);
    SetRaw("UnterminatedFull", REG_SZ, long259.c_str(), 259);
    SetRaw("UnterminatedTooLong", REG_SZ, (long259 + "y").c_str(), 260);
    SetRaw("Empty", REG_SZ, "", 0);
    struct Case {
        const char* m_Name;
        bool m_Found;
        std::string m_Value;
    } const cases[] = {
        {"Missing", false, ""},
        {"Number", false, ""},
        {"Expandable", false, ""},
        {"Unterminated", true, "abc"},
        {"Fits", true, long259},
        {"TooLong", false, ""},
        {"UnterminatedFull", true, long259},
        {"UnterminatedTooLong", false, ""},
        {"Empty", true, ""},
    };
    for (const Case& c : cases) {
        char value[kPathBytes];
        // The '#' fill has no zero, so std::string(value) only stops in bounds if the reader
        // terminated the buffer, even when it failed.
        std::memset(value, '#', sizeof(value));
        EXPECT_EQ(ReadRegistryString(kSharedKeyPath, KEY_WOW64_32KEY, c.m_Name, value, sizeof(value)), c.m_Found)
            << c.m_Name;
        EXPECT_EQ(std::string(value), c.m_Value) << c.m_Name;
    }
}

// Byte i is i*9 truncated to 8 bits: byte 1 gives "09", byte 16 gives 144, written "90", and byte
// 31 gives 279, which wraps to 23 and is written "17".
TEST_F(DriverKey, DeviceKeysAreNamedAfterTheIdentifierInUpperCaseHex) {
    DeviceId id;
    for (int i = 0; i < 32; ++i) {
        id.m_Bytes[i] = static_cast<unsigned char>(i * 9);
    }
    EXPECT_EQ(InstanceKeyPath(id),
              "Software\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}\\"
              "0009121B242D363F48515A636C757E87\\Instances\\9099A2ABB4BDC6CFD8E1EAF3FC050E17");
}

// A fresh DriverRegistry rather than Shared(), so the cached state starts empty.
TEST_F(DriverKey, PathsJoinTwoValuesAndAreLookedUpAgainWhileUnknown) {
    DriverRegistry registry;
    EXPECT_EQ(registry.LibraryPath(), "");
    EXPECT_EQ(registry.ControlPanelPath(), "");
    SetValue("SoftwarePath", "C:\\Program Files\\Vantor");
    // The missing ControlPanelApp makes the whole path unknown, and that unknown result is not
    // kept.
    EXPECT_EQ(registry.ControlPanelPath(), "");
    SetValue("DeviceInterfaceLib", "Quillon.dll");
    SetValue("ControlPanelApp", "Selkie.exe");
    EXPECT_EQ(registry.LibraryPath(), "C:\\Program Files\\Vantor\\Quillon.dll");
    EXPECT_EQ(registry.ControlPanelPath(), "C:\\Program Files\\Vantor\\Selkie.exe");
    // Found once, kept for the process.
    SetValue("ControlPanelApp", "Other.exe");
    EXPECT_EQ(registry.ControlPanelPath(), "C:\\Program Files\\Vantor\\Selkie.exe");
    registry.Forget();
    EXPECT_EQ(registry.ControlPanelPath(), "C:\\Program Files\\Vantor\\Other.exe");
    // A joined path that does not fit is unknown.
    registry.Forget();
    // The joined path has 60 + 1 + 200 = 261 characters, plus the zero that makes 262 bytes, which
    // is more than 260.
    SetValue("ControlPanelApp", std::string(200, 'a').c_str());
    SetValue("SoftwarePath", std::string(60, 'b').c_str());
    EXPECT_EQ(registry.ControlPanelPath(), "");
}

TEST_F(DriverKey, TheDriverNameIsTheValueWithAsioAndAtMost31Characters) {
    DriverRegistry registry;
    EXPECT_EQ(registry.DriverName(), "");                  // missing: looked up again later
    SetValue("DriverName", "Vantor Selkie Audio Device");  // 26 characters
    // The name has 26 characters, and adding " ASIO" brings it to exactly 31.
    EXPECT_EQ(registry.DriverName(), "Vantor Selkie Audio Device ASIO");
    registry.Forget();
    SetValue("DriverName", "Vantor Selkie Audio Device Two");
    // 30 characters plus " ASIO" would make 35, and cutting to 31 leaves the trailing space.
    EXPECT_EQ(registry.DriverName(), "Vantor Selkie Audio Device Two ");
    registry.Forget();
    SetValue("DriverName", std::string(259, 'n').c_str());
    // 259 characters plus the zero fill the 260-byte read buffer, so the value is found, then cut
    // to 31.
    EXPECT_EQ(registry.DriverName(), std::string(31, 'n'));
    registry.Forget();
    SetValue("DriverName", std::string(260, 'n').c_str());  // too long for its buffer: missing
    EXPECT_EQ(registry.DriverName(), "");
}

}  // namespace
}  // namespace sorrel
