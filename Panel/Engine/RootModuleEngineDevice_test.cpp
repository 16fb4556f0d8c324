// The engine against the simulated Selkie: the stand-in device-parameter library
// named in the registry, the simulated machine loaded in the process as a host of
// the driver. The engine connects, caches the driver's values as the library maps
// them, sets the driver's buffer size and hears changes and the Selkie's removal.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include <machine/SelkieMachine.h>

#include "Engine/DeviceConnection.h"
#include "Engine/RootModule.h"
#include "Engine/RootModuleEngine.h"
#include "Engine/testlib/ChangeListener.h"
#include "Engine/testlib/EngineTestSupport.h"

namespace TS {
namespace {

constexpr DWORD kPatience = 60000;  // ms; only reached when something is broken

template <class Fn>
Fn MachineExport(const char* name) {
    static const HMODULE machine = LoadLibraryA(SELKIE_MACHINE_DLL);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(machine, name)));
}

bool StartMachine() {
    static const bool started =
        MachineExport<decltype(&SelkieMachine_Start)>("SelkieMachine_Start") &&
        MachineExport<decltype(&SelkieMachine_Start)>("SelkieMachine_Start")(SELKIE_MACHINE_REAL_TIME) == 0;
    return started;
}

// The default buffer size as another client of the control filter reads and sets it
// (an instance with no buffers of its own).
class BufferSizeClient {
public:
    explicit BufferSizeClient(const char* path) {
        MachineExport<decltype(&SelkieMachine_OpenDevice)>("SelkieMachine_OpenDevice")(path, &m_Handle);
    }
    ~BufferSizeClient() {
        if (m_Handle)
            MachineExport<decltype(&SelkieMachine_CloseHandle)>("SelkieMachine_CloseHandle")(m_Handle);
    }
    bool IsOpen() const { return m_Handle != nullptr; }
    int32_t Get() { return Request(kGet, 0); }
    void Set(int32_t frames) { EXPECT_EQ(frames, Request(kSet, frames)); }

private:
    // KSPROPSETID_CtlDevice's buffer size, and IOCTL_KS_PROPERTY.
    static constexpr GUID kDeviceSet = {0x7B2E94D1, 0x3C58, 0x4A6F, {0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13}};
    static constexpr uint32_t kBufferSize = 5;
    static constexpr uint32_t kGet = 1;
    static constexpr uint32_t kSet = 2;
    static constexpr uint32_t kIoctlProperty = 0x002F0003;
    struct Property {
        GUID m_Set;
        uint32_t m_Id;
        uint32_t m_Flags;
    };

    int32_t Request(uint32_t flags, int32_t frames) {
        Property property = {kDeviceSet, kBufferSize, flags};
        uint32_t returned = 0;
        const int32_t status = MachineExport<decltype(&SelkieMachine_DeviceIoControl)>("SelkieMachine_DeviceIoControl")(
            m_Handle, kIoctlProperty, &property, sizeof property, &frames, sizeof frames, &returned, 64);
        return status == 0 ? frames : -1;
    }

    SelkieMachineHandle m_Handle = nullptr;
};

class EngineOverTheDriver : public NotificationTest {
protected:
    void SetUp() override {
        NotificationTest::SetUp();
        ASSERT_TRUE(StartMachine());
        ASSERT_EQ(0, MachineExport<decltype(&SelkieMachine_PlugSelkie)>("SelkieMachine_PlugSelkie")(&m_Selkie));
        char path[260] = {};
        ASSERT_EQ(0, MachineExport<decltype(&SelkieMachine_GetDevicePath)>("SelkieMachine_GetDevicePath")(
                         m_Selkie, path, sizeof path));
        m_Path = path;
        // The stand-in library's folder, as the installation names it.
        std::wstring folder(QUILLON_FOLDER, QUILLON_FOLDER + std::char_traits<char>::length(QUILLON_FOLDER));
        for (wchar_t& c : folder)
            c = c == L'/' ? L'\\' : c;
        m_Registry.Set(folder.c_str(), L"Quillon.dll");
        m_Center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    }
    void TearDown() override {
        m_Center = RCPtr<LNotificationCenter>();
        ReleaseRootModule();
        if (!m_Unplugged)
            Unplug();
        NotificationTest::TearDown();
    }

    void Unplug() {
        m_Unplugged = true;
        EXPECT_EQ(0, MachineExport<decltype(&SelkieMachine_UnplugSelkie)>("SelkieMachine_UnplugSelkie")(m_Selkie));
    }

    // Runs the window's idle passes until the listener has heard what `heard` wants.
    bool IdleUntil(ChangeListener& listener, const std::function<bool(const ChangeListener&)>& heard) {
        for (DWORD waited = 0; waited < kPatience; waited += 10) {
            m_Center->ProcessNotifications(false);
            if (heard(listener))
                return true;
            Sleep(10);
        }
        return false;
    }

    static size_t Heard(const ChangeListener& listener, unsigned key, const std::function<bool(const Variant&)>& is) {
        size_t count = 0;
        for (const auto& change : listener.m_Changes)
            count += change.first == key && is(change.second);
        return count;
    }

    DriverRegistry m_Registry;
    RCPtr<LNotificationCenter> m_Center;
    uint32_t m_Selkie = 0;
    std::string m_Path;
    bool m_Unplugged = false;
};

TEST_F(EngineOverTheDriver, ConnectsCachesSetsAndHearsTheSelkieGo) {
    BufferSizeClient client(m_Path.c_str());
    ASSERT_TRUE(client.IsOpen());
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    ASSERT_EQ(0, engine->Initialize(0));
    const RCPtr<LRootModule> root = GetCurrentRootModule();
    ASSERT_TRUE(root);
    ASSERT_FALSE(root->IsOffline());

    // The cache holds the driver's values as the library maps them.
    EXPECT_STREQ("7.0.0.3500", root->GetStoredParamValue(0).GetString());
    const Variant range = root->GetStoredParamValue(2);
    ASSERT_EQ(3u, range.GetListCount());
    Variant minimum, step;
    range.GetListItem(0, minimum);
    range.GetListItem(2, step);
    ASSERT_GT(step.ToInt32(), 0);
    EXPECT_EQ(client.Get(), root->GetStoredParamValue(3).ToInt32());
    EXPECT_EQ(48000.0, root->GetStoredParamValue(5).ToDouble());
    EXPECT_EQ(0, root->GetStoredParamValue(6).ToInt32());
    EXPECT_EQ(1, root->GetStoredParamValue(7).ToInt32());
    EXPECT_FALSE(root->GetStoredParamValue(9).ToBool());
    Variant attached;
    EXPECT_EQ(0, engine->GetParamValue(-2, attached));
    EXPECT_TRUE(attached.ToBool());

    // The panel's set changes the driver's default buffer size and returns as a change.
    ChangeListener listener(m_Center);
    const int32_t base = minimum.ToInt32();
    const int32_t size = client.Get() == base + step.ToInt32() ? base + 2 * step.ToInt32() : base + step.ToInt32();
    EXPECT_EQ(0, engine->SetParamValue(3, Int32(size)));
    EXPECT_EQ(size, client.Get());
    EXPECT_TRUE(IdleUntil(listener, [&](const ChangeListener& l) {
        return Heard(l, 3, [&](const Variant& v) { return v.ToInt32() == size; }) != 0;
    }));

    // Another client's change reaches the engine as the library's report: announced twice.
    const int32_t other = size + step.ToInt32();
    client.Set(other);
    EXPECT_TRUE(IdleUntil(listener, [&](const ChangeListener& l) {
        return Heard(l, 3, [&](const Variant& v) { return v.ToInt32() == other; }) == 2;
    }));
    EXPECT_EQ(other, root->GetStoredParamValue(3).ToInt32());

    // Unplugging the Selkie arrives as an attached-state report.
    Unplug();
    EXPECT_TRUE(IdleUntil(listener, [&](const ChangeListener& l) {
        return Heard(l, static_cast<unsigned>(-2), [](const Variant& v) { return !v.ToBool(); }) != 0;
    }));
    EXPECT_EQ(0, engine->GetParamValue(-2, attached));
    EXPECT_FALSE(attached.ToBool());
}

// The machine is stopped as the host's exit would: after every engine let go.
class MachineStopped : public ::testing::Environment {
public:
    void TearDown() override {
        if (StartMachine()) {
            EXPECT_EQ(0, MachineExport<decltype(&SelkieMachine_Stop)>("SelkieMachine_Stop")());
        }
    }
};
const auto* const g_MachineStopped = ::testing::AddGlobalTestEnvironment(new MachineStopped);

}  // namespace
}  // namespace TS
