// SelkieMachine.dll as a user-mode program uses it under Wine: loaded at run
// time, a Selkie plugged in, its control filter found through the registry
// the way the ASIO driver finds it, opened and spoken to with
// IOCTL_KS_PROPERTY, streaming into the process's own memory and setting the
// process's own events, and the device pulled out under an open handle.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "machine/SelkieMachine.h"

namespace {

// What a client declares of the control filter for itself.
struct Property {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
constexpr ULONG kGet = 1;
constexpr ULONG kSet = 2;
constexpr uint32_t kIoctlKsProperty = 0x2F0003;
const GUID kDeviceSet = {0x7B2E94D1, 0x3C58, 0x4A6F, {0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13}};
const GUID kStreamingSet = {0xA4D17C39, 0xE825, 0x4B03, {0x96, 0xFA, 0x1C, 0x7E, 0x38, 0xB2, 0x5D, 0x64}};
const char kSharedKey[] = "Software\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
constexpr ULONG kHalfFrames = 256;

struct Buffers {
    ULONG64 Slots[20][2];
    ULONG BytesPerHalf;
    ULONG Padding;
};
static_assert(sizeof(Buffers) == 328, "layout");

class MachineDll {
public:
    MachineDll() : m_Module(LoadLibraryA("SelkieMachine.dll")) {}
    ~MachineDll() {
        if (m_Module != nullptr) {
            FreeLibrary(m_Module);
        }
    }
    bool Loaded() const { return m_Module != nullptr; }
    template <class F>
    F Get(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_Module, name)));
    }

private:
    HMODULE m_Module;
};

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

TEST(SelkieMachineDll, AProgramFindsOpensAndStreamsThroughTheControlFilter) {
    MachineDll dll;
    ASSERT_TRUE(dll.Loaded());
    auto start = dll.Get<decltype(&SelkieMachine_Start)>("SelkieMachine_Start");
    auto stop = dll.Get<decltype(&SelkieMachine_Stop)>("SelkieMachine_Stop");
    auto plug = dll.Get<decltype(&SelkieMachine_PlugSelkie)>("SelkieMachine_PlugSelkie");
    auto unplug = dll.Get<decltype(&SelkieMachine_UnplugSelkie)>("SelkieMachine_UnplugSelkie");
    auto deviceId = dll.Get<decltype(&SelkieMachine_GetDeviceId)>("SelkieMachine_GetDeviceId");
    auto open = dll.Get<decltype(&SelkieMachine_OpenDevice)>("SelkieMachine_OpenDevice");
    auto ioctl = dll.Get<decltype(&SelkieMachine_DeviceIoControl)>("SelkieMachine_DeviceIoControl");
    auto close = dll.Get<decltype(&SelkieMachine_CloseHandle)>("SelkieMachine_CloseHandle");
    auto problems = dll.Get<decltype(&SelkieMachine_Problems)>("SelkieMachine_Problems");
    ASSERT_TRUE(start && stop && plug && unplug && deviceId && open && ioctl && close && problems);

    ASSERT_EQ(start(SELKIE_MACHINE_REAL_TIME), 0);
    uint32_t device = 0;
    ASSERT_EQ(plug(&device), 0);

    // The path as the installation leaves it for the ASIO driver.
    uint8_t id[32];
    ASSERT_EQ(deviceId(device, id), 0);
    const std::string key = std::string(kSharedKey) + "\\" + Hex(id, 16) + "\\Instances\\" + Hex(id + 16, 16);
    HKEY instance = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &instance), ERROR_SUCCESS);
    char path[260] = {};
    DWORD bytes = sizeof(path);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(instance, "LastPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes),
              ERROR_SUCCESS);
    RegCloseKey(instance);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(std::string(path, 4), "\\\\?\\");

    SelkieMachineHandle handle = nullptr;
    ASSERT_EQ(open(path, &handle), 0);
    auto request = [&](const GUID& set, ULONG id, ULONG flags, void* data, uint32_t length) {
        Property property{set, id, flags};
        uint32_t returned = 0;
        return ioctl(handle, kIoctlKsProperty, &property, sizeof(property), data, length, &returned, 64);
    };

    ULONG running = 1;
    EXPECT_EQ(request(kStreamingSet, 1, kGet, &running, sizeof(running)), 0);
    EXPECT_EQ(running, 0u);
    UCHAR description[344] = {};
    ASSERT_EQ(request(kDeviceSet, 0, kGet, description, sizeof(description)), 0);
    EXPECT_EQ(*reinterpret_cast<ULONG*>(description), 4u);
    EXPECT_STREQ(reinterpret_cast<char*>(description + 20), "Selkie");

    HANDLE notification = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONG64 notificationHandle = reinterpret_cast<ULONG_PTR>(notification);
    ASSERT_EQ(request(kDeviceSet, 7, kSet, &notificationHandle, sizeof(notificationHandle)), 0);

    // Halves in the process's memory, events of its own.
    auto* memory = static_cast<UCHAR*>(
        VirtualAlloc(nullptr, 2 * 4 * 2 * kHalfFrames * 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    // The last input channel names pages the process may only read: the
    // driver must leave them out rather than write into them.
    void* readOnly = VirtualAlloc(nullptr, 2 * kHalfFrames * 4, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_NE(readOnly, nullptr);
    for (ULONG block = 0; block < 2; ++block) {
        Buffers buffers{};
        for (ULONG c = 0; c < 4; ++c) {
            for (ULONG h = 0; h < 2; ++h) {
                buffers.Slots[c][h] = reinterpret_cast<ULONG_PTR>(memory) + ((block * 4 + c) * 2 + h) * kHalfFrames * 4;
            }
        }
        if (block == 0) {
            buffers.Slots[3][0] = reinterpret_cast<ULONG_PTR>(readOnly);
            buffers.Slots[3][1] = reinterpret_cast<ULONG_PTR>(readOnly) + kHalfFrames * 4;
        }
        buffers.BytesPerHalf = kHalfFrames * 4;
        ASSERT_EQ(request(kStreamingSet, block == 0 ? 3 : 4, kSet, &buffers, sizeof(buffers)), 0);
    }
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    ULONG64 eventHandles[2] = {reinterpret_cast<ULONG_PTR>(events[0]), reinterpret_cast<ULONG_PTR>(events[1])};
    ASSERT_EQ(request(kStreamingSet, 5, kSet, eventHandles, sizeof(eventHandles)), 0);
    ULONG one = 1;
    ASSERT_EQ(request(kStreamingSet, 10, kSet, &one, sizeof(one)), 0);

    // The driver sets the process's events as halves complete. The deadline
    // only catches a stream that never runs: a loaded machine can be slow to
    // start it, and a restart there sets the position back to 0, so the
    // position has to move on at one of the switches, not at a given one.
    ULONG64 furthest = 0;
    for (int switches = 0; switches < 6; ++switches) {
        const DWORD which = WaitForMultipleObjects(2, events, FALSE, 60000);
        ASSERT_LT(which, WAIT_OBJECT_0 + 2) << "no half completed";
        ULONG other = 1 - (which - WAIT_OBJECT_0);
        request(kStreamingSet, 9, kSet, &other, sizeof(other));
        ULONG64 position[2] = {};
        ASSERT_EQ(request(kStreamingSet, 15, kGet, position, sizeof(position)), 0);
        furthest = position[0] > furthest ? position[0] : furthest;
    }
    EXPECT_GT(furthest, 0u);
    EXPECT_EQ(request(kStreamingSet, 11, kSet, &one, sizeof(one)), 0);
    // The device's capture signal reached the first input channel's halves.
    bool captured = false;
    for (ULONG i = 0; i < 2 * kHalfFrames * 4; ++i) {
        captured = captured || memory[i] != 0;
    }
    EXPECT_TRUE(captured);

    // Pulled out under the open handle: the client hears of it.
    ASSERT_EQ(unplug(device), 0);
    EXPECT_EQ(WaitForSingleObject(notification, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(close(handle), 0);
    EXPECT_EQ(close(handle), STATUS_INVALID_HANDLE);
    EXPECT_EQ(stop(), 0);
    char text[4096] = {};
    problems(text, sizeof(text));
    EXPECT_STREQ(text, "");
    VirtualFree(memory, 0, MEM_RELEASE);
    VirtualFree(readOnly, 0, MEM_RELEASE);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
    CloseHandle(notification);
}

}  // namespace
