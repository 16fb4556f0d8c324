// The DLL as a host loads it and unloads it: a host may release the driver and
// unload the DLL (as CoUninitialize does, whatever DllCanUnloadNow answers)
// while one of the driver's threads is still on its way out. Each thread holds
// the DLL until it has left its code.
#include <windows.h>

#include <gtest/gtest.h>

#include <asio/Asio.h>

#include "Binding/DeviceParams.h"
#include "Driver/TesselASIO.h"
#include "Extensions/SelectorRecords.h"
#include "Testing/SorrelFixture.h"
#include "Testing/Wait.h"
#include "workstation/MachineDll.h"

namespace sorrel {
namespace {

using testing::Signal;

// Where the driver's last thread is kept while the host lets go.
enum class Keeper { kWorkerInLibrary, kNotificationInResetRequest, kStreamingInBufferSwitch };

// The host's callbacks keep the thread that calls them until the test lets it
// go. ASIO callbacks carry no context: one such host at a time.
struct KeepingHost {
    KeepingHost() { s_Host = this; }
    ~KeepingHost() {
        m_MayReturn.Set();
        s_Host = nullptr;
    }

    static void OnSwitch(long, ASIOBool) {
        if (KeepingHost* host = s_Host) {
            host->Keep();
        }
    }
    static void OnRate(ASIOSampleRate) {}
    static long OnMessage(long selector, long, void*, double*) {
        if (selector != kAsioResetRequest) {
            return 0;
        }
        if (KeepingHost* host = s_Host) {
            host->Keep();
        }
        return 1;
    }
    void Keep() {
        if (InterlockedExchange(&m_Kept, 1) == 0) {
            m_Thread = GetCurrentThreadId();
            m_Inside.Set();
            m_MayReturn.Wait();
        }
    }

    static KeepingHost* s_Host;
    ASIOCallbacks m_Callbacks = {&OnSwitch, &OnRate, &OnMessage, nullptr};
    volatile LONG m_Kept = 0;
    DWORD m_Thread = 0;
    Signal m_Inside;
    Signal m_MayReturn;
};

KeepingHost* KeepingHost::s_Host = nullptr;

class UnloadingHost : public testing::SorrelFixture, public ::testing::WithParamInterface<Keeper> {
protected:
    typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
    typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

    void SetUp() override {
        SorrelFixture::SetUp();
        ASSERT_TRUE(m_Machine.Load());
        m_Device = PlugAndList(1)[0];
        ASSERT_EQ(GetModuleHandleW(L"Sorrel.dll"), nullptr);
        m_Dll = LoadLibraryW(L"Sorrel.dll");
        ASSERT_NE(m_Dll, nullptr);
        m_GetClassObject =
            reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_Dll, "DllGetClassObject")));
        m_CanUnloadNow =
            reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(m_Dll, "DllCanUnloadNow")));
        ASSERT_NE(m_GetClassObject, nullptr);
        ASSERT_NE(m_CanUnloadNow, nullptr);
    }
    void TearDown() override {
        if (m_Dll != nullptr) {
            FreeLibrary(m_Dll);
        }
        SorrelFixture::TearDown();
    }

    // The driver of the loaded DLL, initialised.
    IASIO* CreateDriver() {
        void* object = nullptr;
        if (m_GetClassObject(kAsioClassId, IID_IClassFactory, &object) != S_OK) {
            return nullptr;
        }
        auto* factory = static_cast<IClassFactory*>(object);
        object = nullptr;
        factory->CreateInstance(nullptr, kAsioClassId, &object);
        factory->Release();
        auto* asio = static_cast<IASIO*>(object);
        if (asio != nullptr && asio->init(nullptr) != 1) {
            asio->Release();
            asio = nullptr;
        }
        return asio;
    }
    // One input and one output at the preferred size, with the host's callbacks.
    static ASIOError CreateBuffers(IASIO& asio, KeepingHost& host, long* preferred) {
        long minimum = 0, maximum = 0, granularity = 0;
        asio.getBufferSize(&minimum, &maximum, preferred, &granularity);
        ASIOBufferInfo infos[2] = {{1, 0, {nullptr, nullptr}}, {0, 0, {nullptr, nullptr}}};
        return asio.createBuffers(infos, 2, *preferred, &host.m_Callbacks);
    }

    workstation::MachineDll m_Machine;
    uint32_t m_Device = 0;
    HMODULE m_Dll = nullptr;
    GetClassObjectFn m_GetClassObject = nullptr;
    CanUnloadNowFn m_CanUnloadNow = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Threads, UnloadingHost,
                         ::testing::Values(Keeper::kWorkerInLibrary, Keeper::kNotificationInResetRequest,
                                           Keeper::kStreamingInBufferSwitch),
                         [](const ::testing::TestParamInfo<Keeper>& info) {
                             switch (info.param) {
                                 case Keeper::kWorkerInLibrary:
                                     return "WorkerInLibrary";
                                 case Keeper::kNotificationInResetRequest:
                                     return "NotificationInResetRequest";
                                 default:
                                     return "StreamingInBufferSwitch";
                             }
                         });

TEST_P(UnloadingHost, TheDllStaysUntilTheDriversLastThreadHasLeftItsCode) {
    IASIO* asio = CreateDriver();
    ASSERT_NE(asio, nullptr);
    KeepingHost host;
    DWORD kept = 0;
    switch (GetParam()) {
        case Keeper::kWorkerInLibrary: {
            HoldSet(PARAM_ID_MONITOR_ENABLE, 1);
            int32_t on = 1;
            asio->future(kSelectorMonitorEnable, &on);
            kept = HeldThread();
            break;
        }
        case Keeper::kNotificationInResetRequest: {
            long preferred = 0;
            ASSERT_EQ(CreateBuffers(*asio, host, &preferred), ASE_OK);
            Unplug(m_Device);
            ASSERT_TRUE(host.m_Inside.Wait());
            kept = host.m_Thread;
            break;
        }
        case Keeper::kStreamingInBufferSwitch: {
            long preferred = 0;
            ASSERT_EQ(CreateBuffers(*asio, host, &preferred), ASE_OK);
            ASSERT_EQ(asio->start(), ASE_OK);
            for (uint32_t ms = 0; ms < 2 * static_cast<uint32_t>(preferred) / 48 + 2; ++ms) {
                ASSERT_EQ(m_Machine.AdvanceTime(10000), 0);
            }
            ASSERT_TRUE(host.m_Inside.Wait());
            kept = host.m_Thread;
            break;
        }
    }
    ASSERT_NE(kept, 0u);
    const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, kept);
    ASSERT_NE(thread, nullptr);

    // The host lets go and unloads the DLL while the thread is still kept.
    EXPECT_EQ(asio->Release(), 0u);
    EXPECT_EQ(m_CanUnloadNow(), S_FALSE);  // the object lives on in its thread
    FreeLibrary(m_Dll);
    m_Dll = nullptr;
    EXPECT_NE(GetModuleHandleW(L"Sorrel.dll"), nullptr) << "unloaded under the driver's thread";

    // Once the thread has ended, nothing holds the DLL any more.
    LetHeldGo();
    host.m_MayReturn.Set();
    EXPECT_EQ(WaitForSingleObject(thread, testing::kGenerousMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(GetModuleHandleW(L"Sorrel.dll"), nullptr);
}

}  // namespace
}  // namespace sorrel
