/*
 * Drives the engine against a fake device-parameter library loaded beside the test program and
 * named by the driver's registry key. Each test creates and initialises an engine, steers the fake
 * through FakeLibrary, drains the application centre with ProcessNotifications as the window's
 * idle pass would, and checks what a ChangeListener recorded. Parameters 0 to 10 start at 100 plus
 * their identifier, so every expected number traces back to DefaultSetup and Reset.
 */
#include "Engine/RootModuleEngine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Engine/DeviceConnection.h"
#include "Notification/NotificationTestSupport.h"
#include "ObjectBase/Holder.h"
#include "Engine/testlib/ChangeListener.h"
#include "Engine/testlib/EngineTestSupport.h"

namespace TS {
namespace {

class EngineTest : public NotificationTest {
protected:
    // Each test starts from fresh fake values and a registry whose SoftwarePath is the program's
    // folder, so the engine loads this same fake.
    void SetUp() override {
        NotificationTest::SetUp();
        ASSERT_TRUE(m_Fake.IsLoaded());
        m_Fake.Reset(FakeLibrary::DefaultSetup());
        m_Registry.SetLibrary(L"Quillon.dll");
        m_Center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    }
    // The centre is dropped and the root released here so that no root or queued change carries
    // into the next test.
    void TearDown() override {
        m_Center = RCPtr<LNotificationCenter>();
        ReleaseRootModule();
        NotificationTest::TearDown();
    }

    ConstRCPtr<LNotification> ChangeRequest(const ConstRCPtr<LRefCountedObject>& payload) {
        return LNotification::Create(NID_PARAM_MODULE_CHANGE_REQ, payload);
    }

    FakeLibrary m_Fake{L"Quillon.dll"};
    DriverRegistry m_Registry;
    RCPtr<LNotificationCenter> m_Center;
};

TEST_F(EngineTest, AReportedChangeArrivesTwiceAtTheNextIdlePassNotDuringTheReport) {
    m_Fake.SetValue(9, Bool(false));
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    ASSERT_EQ(0, engine->Initialize(0));
    EXPECT_TRUE(engine->IsInitialised());
    ChangeListener listener(m_Center);

    // Report returns only once the library's callback has run, yet the listener is still empty:
    // the engine only posted, and the centre holds two queued notifications until the idle pass
    // below delivers them.
    ASSERT_EQ(0, m_Fake.Report(9, Bool(true)));
    EXPECT_TRUE(listener.m_Changes.empty());
    EXPECT_EQ(2u, m_Center->GetCount());

    m_Center->ProcessNotifications(false);
    ASSERT_EQ(2u, listener.m_Changes.size());
    for (const auto& change : listener.m_Changes) {
        EXPECT_EQ(9u, change.first);
        EXPECT_EQ(Variant::kBool, change.second.GetType());
        EXPECT_TRUE(change.second.ToBool());
    }
    Variant streaming;
    EXPECT_EQ(0, engine->GetParamValue(9, streaming));
    EXPECT_TRUE(streaming.ToBool());

    // Hardware-attached reports are posted with their offset as an unsigned key.
    listener.m_Changes.clear();
    // The hardware-attached report arrives once, unlike the parameter report above.
    ASSERT_EQ(0, m_Fake.Report(-2, Bool(false)));
    m_Center->ProcessNotifications(false);
    ASSERT_EQ(1u, listener.m_Changes.size());
    EXPECT_EQ(static_cast<unsigned>(-2), listener.m_Changes[0].first);
}

TEST_F(EngineTest, AnOfflineSetStoresAndPostsOneChange) {
    // No library of this name loads, so the root is offline; a set there is stored and announced
    // once, and GetParamValue reads it back.
    m_Registry.SetLibrary(L"Missing.dll");
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    ASSERT_EQ(0, engine->Initialize(0));
    ASSERT_TRUE(GetCurrentRootModule()->IsOffline());
    ChangeListener listener(m_Center);

    EXPECT_EQ(0, engine->SetParamValue(5, Double(48000.0)));
    EXPECT_TRUE(listener.m_Changes.empty());
    m_Center->ProcessNotifications(false);
    ASSERT_EQ(1u, listener.m_Changes.size());
    EXPECT_EQ(5u, listener.m_Changes[0].first);
    EXPECT_EQ(48000.0, listener.m_Changes[0].second.ToDouble());
    Variant rate;
    engine->GetParamValue(5, rate);
    EXPECT_EQ(48000.0, rate.ToDouble());
}

TEST_F(EngineTest, AnnounceParamValuesPostsEveryValueByOffset) {
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    ASSERT_EQ(0, engine->Initialize(0));
    ChangeListener listener(m_Center);
    // Offsets 0 to 10 are posted in order, so entry i has key i and value 100 + i from Reset.
    EXPECT_EQ(0, engine->AnnounceParamValues(0, 11));
    m_Center->ProcessNotifications(false);
    ASSERT_EQ(11u, listener.m_Changes.size());
    for (unsigned offset = 0; offset < 11; ++offset) {
        EXPECT_EQ(offset, listener.m_Changes[offset].first);
        EXPECT_EQ(100 + int(offset), listener.m_Changes[offset].second.ToInt32());
    }
}

TEST_F(EngineTest, ChangeRequestsSetTheirParameterAndAreAlwaysHandled) {
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    // Before Initialize has finished nothing is dispatched.
    EXPECT_EQ(0, engine->Receive(m_Center, ChangeRequest(LParamChange::Create(3, Int32(64)))));
    ASSERT_EQ(0, engine->Initialize(0));

    // Each m_BufferSize is what the fake holds for parameter 3 afterwards. The first case sets
    // 256, the next two leave it because a non-LParamChange payload and a null one are ignored,
    // and the last sets 512 through Distribute instead of a direct Receive.
    const struct {
        const char* m_Name;
        ConstRCPtr<LRefCountedObject> m_Payload;
        int32_t m_BufferSize;  // in the library afterwards
    } cases[] = {
        {"a parameter change", LParamChange::Create(3, Int32(256)), 256},
        {"another payload", LHolder<long>::Create(), 256},
        {"no payload", ConstRCPtr<LRefCountedObject>(), 256},
        {"through the centre", LParamChange::Create(3, Int32(512)), 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        if (std::string(c.m_Name) == "through the centre")
            EXPECT_EQ(0, m_Center->Distribute(ChangeRequest(c.m_Payload)));
        else
            EXPECT_EQ(1, engine->Receive(m_Center, ChangeRequest(c.m_Payload)));
        // The engine's cached value must match the library's after every case.
        EXPECT_EQ(c.m_BufferSize, m_Fake.GetValue(3).ToInt32());
        Variant stored;
        engine->GetParamValue(3, stored);
        EXPECT_EQ(c.m_BufferSize, stored.ToInt32());
    }
}

TEST_F(EngineTest, WithoutARootModuleReadsAreEmptyAndTheRestFails) {
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    // No Initialize runs, so no root is current.
    ChangeListener listener(m_Center);
    Variant value = Int32(5);
    EXPECT_EQ(0, engine->GetParamValue(3, value));
    EXPECT_EQ(Variant::kEmpty, value.GetType());
    EXPECT_EQ(E_FAIL, engine->SetParamValue(3, Int32(5)));
    EXPECT_EQ(E_FAIL, engine->AnnounceParamValues(0, 11));
    // A change announced after the release is dropped.
    const Variant change = Int32(1);
    // The engine pointer is valid, but GetCurrentFirstParamID finds no root, so the call returns 1
    // without posting or calling the library.
    EXPECT_EQ(1, LRootModuleEngine::AnnounceParamChange(engine.Get(), 3, &change));
    EXPECT_EQ(0u, m_Center->GetCount());
    EXPECT_TRUE(m_Fake.Calls().empty());
}

// An engine whose application centre is missing, so that its registration fails.
class EngineWithoutCenter : public LRootModuleEngine {
public:
    static RCPtr<EngineWithoutCenter> Create() { return RCPtr<EngineWithoutCenter>(new EngineWithoutCenter()); }

protected:
    // A null centre makes the registration inside Initialize fail.
    RCPtr<LNotificationCenter> GetApplicationCenter() const override { return RCPtr<LNotificationCenter>(); }
};

TEST_F(EngineTest, AFailedRegistrationThrowsTheFailedResultText) {
    RCPtr<EngineWithoutCenter> engine = EngineWithoutCenter::Create();
    std::string text;
    try {
        engine->Initialize(0);
    } catch (const std::runtime_error&) {
        text = "caught as a runtime error";
    } catch (const FailedResultException& e) {
        text = e.what();
    }
    EXPECT_EQ(
        "Failed Result : TSRESULT = 80070057 : LRootModuleEngine::Initialize : Engine\\RootModuleEngine : Line 38",
        text);
    // The throw comes before ConnectRootModule, so no root exists and the library saw no call.
    EXPECT_FALSE(engine->IsInitialised());
    EXPECT_FALSE(GetCurrentRootModule());
    EXPECT_TRUE(m_Fake.Calls().empty());
}

TEST_F(EngineTest, DestroyingTheEngineReleasesTheRootModule) {
    RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
    ASSERT_EQ(0, engine->Initialize(0));
    ASSERT_TRUE(GetCurrentRootModule());
    // Dropping the last reference runs the destructor, whose release must end with a disconnect
    // followed by ReleaseAll and leave the library's thread stopped.
    engine = RCPtr<LRootModuleEngine>();
    EXPECT_FALSE(GetCurrentRootModule());
    const auto calls = m_Fake.CallNames();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("QLN_DisconnectDevice", calls[calls.size() - 2]);
    EXPECT_EQ("QLN_ReleaseAll", calls.back());
    EXPECT_FALSE(m_Fake.ThreadRunning());
}

// A missing, non-numeric or non-positive SELKIE_ENGINE_STRESS_ROUNDS gives 40 rounds; "12" gives
// 12.
int StressRounds() {
    const char* text = std::getenv("SELKIE_ENGINE_STRESS_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 40;
}

// A second thread reports random values from the moment the device is connected,
// while the cache is filled (the library holds the first read back until a report has
// begun), while the window drains its queue and while the engine
// is released; in odd rounds it goes on after the disconnect until the library is
// released. Every third round the reports stop first and the cache must hold exactly
// the library's values.
TEST_F(EngineTest, ReportsDuringConnectAndReleaseNeverOutliveTheRoot) {
    const int rounds = StressRounds();
    const uint32_t seed = 0x5E1C1E;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed + round));
        // Each round resets the fake so that reports start on connect, seeded with the base plus
        // the round number. In odd rounds the library also keeps reporting after the disconnect.
        FakeSetup setup = FakeLibrary::DefaultSetup();
        setup.m_StormOnConnect = 1;
        setup.m_StormSeed = seed + round;
        setup.m_IgnoreDisconnect = round % 2;
        m_Fake.Reset(setup);

        RCPtr<LRootModuleEngine> engine = LRootModuleEngine::Create();
        ASSERT_EQ(0, engine->Initialize(0));
        // Three short idle passes let reports queue and drain while the storm goes on.
        for (int pass = 0; pass < 3; ++pass) {
            m_Center->ProcessNotifications(false);
            Sleep(1);
        }
        if (round % 3 == 0) {
            m_Fake.StopStorm();
            for (int32_t id = 0; id < 11; ++id) {
                Variant cached;
                engine->GetParamValue(id, cached);
                EXPECT_TRUE(cached.Equals(m_Fake.GetValue(id))) << id;
            }
        }
        engine = RCPtr<LRootModuleEngine>();

        EXPECT_FALSE(GetCurrentRootModule());
        EXPECT_FALSE(m_Fake.ThreadRunning());
        // The callback count must not move over the next 2 ms: once the engine is gone, no report
        // reaches the callback.
        const int32_t callbacks = m_Fake.CallbackCount();
        Sleep(2);
        EXPECT_EQ(callbacks, m_Fake.CallbackCount());
        // Drains what was posted before the release, so the next round starts with an empty queue.
        m_Center->ProcessNotifications(false);
    }
}

}  // namespace
}  // namespace TS
