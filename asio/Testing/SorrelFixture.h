#pragma once
// Test fixture for the ASIO driver in win64: the simulated machine (driver, kernel
// streaming, simulated Selkies) loaded from SelkieMachine.dll as a program loads
// it, so that the driver's device I/O reaches it; the test device-parameter
// library beside the tests listing the devices the test names; the desktop
// stood in for; and HKEY_LOCAL_MACHINE redirected to a private key of this
// process, so that parallel test programs do not share the driver's registry key.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Binding/QuillonApi.h"
#include "System/Desktop.h"
#include "System/DriverRegistry.h"
#include "Testing/DeviceListLibrary.h"

namespace sorrel {
namespace testing {

// The desktop as tests see it: nothing is shown or started, everything is noted.
class RecordingDesktop final : public IDesktop {
public:
    void ShowMessage(const char* caption, const char* text) override {
        m_Messages.push_back(std::string(caption) + "|" + text);
    }
    HWND FindWindowOfClass(const char* className) override {
        m_Searches.push_back(className);
        return m_Window;
    }
    void RaiseWindow(HWND window) override { m_Raised.push_back(window); }
    bool StartProgram(const char* path) override {
        m_Started.push_back(path);
        return true;
    }

    HWND m_Window = nullptr;  // what the window search finds
    std::vector<std::string> m_Messages;
    std::vector<std::string> m_Searches;
    std::vector<HWND> m_Raised;
    std::vector<std::string> m_Started;
};

class SorrelFixture : public ::testing::Test {
protected:
    typedef int32_t(__cdecl* StartFn)(uint32_t flags);
    typedef int32_t(__cdecl* StopFn)();
    typedef int32_t(__cdecl* PlugFn)(uint32_t* device);
    typedef int32_t(__cdecl* UnplugFn)(uint32_t device);
    typedef int32_t(__cdecl* GetIdFn)(uint32_t device, uint8_t id[32]);
    typedef int32_t(__cdecl* GetPathFn)(uint32_t device, char* path, uint32_t bytes);
    typedef uint32_t(__cdecl* ProblemsFn)(char* text, uint32_t bytes);

    void SetUp() override {
        ASSERT_TRUE(RedirectMachineKey());
        m_Machine = LoadLibraryW(L"SelkieMachine.dll");
        ASSERT_NE(m_Machine, nullptr);
        m_Library = LoadLibraryW(L"Quillon.dll");
        ASSERT_NE(m_Library, nullptr);
        Resolve(m_Machine, m_Start, "SelkieMachine_Start");
        Resolve(m_Machine, m_Stop, "SelkieMachine_Stop");
        Resolve(m_Machine, m_Plug, "SelkieMachine_PlugSelkie");
        Resolve(m_Machine, m_Unplug, "SelkieMachine_UnplugSelkie");
        Resolve(m_Machine, m_GetId, "SelkieMachine_GetDeviceId");
        Resolve(m_Machine, m_GetPath, "SelkieMachine_GetDevicePath");
        Resolve(m_Machine, m_Problems, "SelkieMachine_Problems");
        Resolve(m_Library, m_SetBytes, "DeviceList_SetBytes");
        Resolve(m_Library, m_TakeCalls, "DeviceList_TakeCalls");
        Resolve(m_Library, m_WaitForCalls, "DeviceList_WaitForCalls");
        Resolve(m_Library, m_HoldSet, "DeviceList_HoldSet");
        Resolve(m_Library, m_WaitForHeld, "DeviceList_WaitForHeld");
        Resolve(m_Library, m_HeldThread, "DeviceList_HeldThread");
        Resolve(m_Library, m_LetHeldGo, "DeviceList_LetHeldGo");
        ASSERT_EQ(m_Start(0), 0);
        m_SetBytes(nullptr, 0);
        SetDesktop(&m_Desktop);
        DriverRegistry::Shared().Forget();
    }

    void TearDown() override {
        if (m_LetHeldGo != nullptr) {
            m_LetHeldGo();  // a test that failed before it let go strands no thread
        }
        SetDesktop(nullptr);
        EXPECT_EQ(m_Stop(), 0);
        EXPECT_EQ(MachineProblems(), "");
        m_SetBytes(nullptr, 0);
        TakeCalls();
        if (RedirectMachineKey()) {
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software");
        }
        DriverRegistry::Shared().Forget();
        FreeLibrary(m_Library);
        FreeLibrary(m_Machine);
    }

    std::string MachineProblems() {
        std::string text(m_Problems(nullptr, 0), '\0');
        m_Problems(&text[0], static_cast<uint32_t>(text.size()));
        text.resize(text.size() - 1);
        return text;
    }

    // Plugs a Selkie in; the machine writes its LastPath.
    uint32_t Plug() {
        uint32_t device = 0;
        EXPECT_EQ(m_Plug(&device), 0);
        return device;
    }
    void Unplug(uint32_t device) { EXPECT_EQ(m_Unplug(device), 0); }
    DeviceId Id(uint32_t device) {
        DeviceId id = {};
        EXPECT_EQ(m_GetId(device, id.m_Bytes), 0);
        return id;
    }
    std::string Path(uint32_t device) {
        char path[260] = {};
        EXPECT_EQ(m_GetPath(device, path, sizeof(path)), 0);
        return path;
    }
    // What the library lists: these identifiers in this order.
    void List(const std::vector<DeviceId>& ids) {
        m_SetBytes(ids.data(), static_cast<uint32_t>(ids.size() * sizeof(DeviceId)));
    }
    void ListBytes(const void* bytes, uint32_t size) { m_SetBytes(bytes, size); }
    // Plugs `count` Selkies and lists them all.
    std::vector<uint32_t> PlugAndList(int count) {
        std::vector<uint32_t> devices;
        std::vector<DeviceId> ids;
        for (int i = 0; i < count; ++i) {
            devices.push_back(Plug());
            ids.push_back(Id(devices.back()));
        }
        List(ids);
        return devices;
    }
    std::vector<DeviceListCall> TakeCalls() {
        std::vector<DeviceListCall> calls(256);
        const uint32_t count = m_TakeCalls(calls.data(), static_cast<uint32_t>(calls.size()));
        calls.resize(count < calls.size() ? count : calls.size());
        return calls;
    }
    // Until `count` calls named `name` wait to be taken (another thread's
    // calls), within a generous minute.
    bool WaitForCalls(const char* name, uint32_t count) { return m_WaitForCalls(name, count, 60000) != 0; }
    // The next set of this parameter and value stays inside the library until
    // LetHeldGo; HeldThread waits (a generous minute) until it is there and
    // answers its thread, 0 if it never came; IsHeld says whether it still waits.
    void HoldSet(int32_t paramId, int32_t value) { m_HoldSet(paramId, value); }
    DWORD HeldThread() { return m_WaitForHeld(60000); }
    bool IsHeld() { return m_HeldThread() != 0; }
    void LetHeldGo() { m_LetHeldGo(); }

    // Values of the shared key (one place serves both registry views here).
    static void SetValue(const char* name, const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(key);
    }
    static void DeleteKey(const std::string& path) { RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str()); }

    RecordingDesktop m_Desktop;

private:
    template <class Fn>
    static void Resolve(HMODULE module, Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        ASSERT_NE(fn, nullptr) << name;
    }

    // Once per program: HKLM becomes a key of this process under HKCU. Nothing
    // is written or deleted under HKLM unless this succeeded.
    static bool RedirectMachineKey() {
        static const bool redirected = [] {
            const std::string path = "Software\\SelkieTests\\Sorrel-" + std::to_string(GetCurrentProcessId());
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS) {
                return false;
            }
            bool done = RegOverridePredefKey(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
            // Proof that it took: a key made under HKLM appears under ours.
            HKEY marker = nullptr;
            done = done && RegCreateKeyExA(HKEY_LOCAL_MACHINE, "RedirectionMarker", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &marker, nullptr) == ERROR_SUCCESS;
            if (marker != nullptr) {
                RegCloseKey(marker);
            }
            done = done && RegOpenKeyExA(key, "RedirectionMarker", 0, KEY_READ, &marker) == ERROR_SUCCESS;
            if (done) {
                RegCloseKey(marker);
            }
            RegCloseKey(key);
            // The program's private key goes with the program.
            std::atexit([] {
                RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
                const std::string own = "Software\\SelkieTests\\Sorrel-" + std::to_string(GetCurrentProcessId());
                RegDeleteTreeA(HKEY_CURRENT_USER, own.c_str());
                RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\SelkieTests");  // only when empty
            });
            return done;
        }();
        return redirected;
    }

    HMODULE m_Machine = nullptr;
    HMODULE m_Library = nullptr;
    StartFn m_Start = nullptr;
    StopFn m_Stop = nullptr;
    PlugFn m_Plug = nullptr;
    UnplugFn m_Unplug = nullptr;
    GetIdFn m_GetId = nullptr;
    GetPathFn m_GetPath = nullptr;
    ProblemsFn m_Problems = nullptr;
    DeviceList_SetBytesFn m_SetBytes = nullptr;
    DeviceList_TakeCallsFn m_TakeCalls = nullptr;
    DeviceList_WaitForCallsFn m_WaitForCalls = nullptr;
    DeviceList_HoldSetFn m_HoldSet = nullptr;
    DeviceList_WaitForHeldFn m_WaitForHeld = nullptr;
    DeviceList_HeldThreadFn m_HeldThread = nullptr;
    DeviceList_LetHeldGoFn m_LetHeldGo = nullptr;
};

}  // namespace testing
}  // namespace sorrel
