/*
 * Tests the engine's parameter tree. They cover how one SetFirstParamID on a root lays out the
 * device and its leaves, how identifiers route to their owners and are range-checked, and how a
 * root stores, sends and announces values offline, without a library and over a fake one.
 * OfflineTree and AnnounceRecorder give each test a fresh root and a record of its announcements.
 * RootReportingDuringARead lets a report land between a read and its announcement.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Device.h"
#include "Engine/RootModule.h"
#include "Engine/testlib/EngineTestSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// An offline root (no library) with its tree set up from 0, recording announcements.
struct OfflineTree {
    // Offline with an empty library path; the tree is laid out from 0 before the callback is set.
    OfflineTree() : m_Root(LRootModule::Create(true, W())) {
        m_Root->SetFirstParamID(nullptr, 0);
        m_Root->SetAnnounceCallback(&AnnounceRecorder::Announce, &m_Announced);
    }

    RCPtr<LRootModule> m_Root;
    AnnounceRecorder m_Announced;
};

// Only std::logic_error is caught and turned into its text. A call that returns normally yields
// the marker, and any other exception leaves the test.
std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(ParameterModules, OneCallOnTheRootSetsUpTheWholeTree) {
    // Two firsts show that the leaves sit at fixed offsets from the root's first: with 40, they
    // start at 40, 42 and 49.
    for (int32_t first : {0, 40}) {
        RCPtr<LRootModule> root = LRootModule::Create(true, W());
        root->SetFirstParamID(nullptr, first);
        RCPtr<IDevice> device = root->GetDevice();
        ASSERT_TRUE(device);
        // Parents follow the tree: the root is above the device, and the device is above its
        // leaves.
        EXPECT_EQ(root.Get(), device->GetParent());
        EXPECT_EQ(first, device->GetFirstParamID());
        EXPECT_EQ(first + 0, device->GetVersions()->GetFirstParamID());
        EXPECT_EQ(first + 2, device->GetDriverStandardProperties()->GetFirstParamID());
        EXPECT_EQ(first + 9, device->GetAudioStatus()->GetFirstParamID());
        EXPECT_EQ(device.Get(), device->GetAudioStatus()->GetParent());
        EXPECT_EQ(2, device->GetVersions()->GetParamCount());
        EXPECT_EQ(7, device->GetDriverStandardProperties()->GetParamCount());
        EXPECT_EQ(2, device->GetAudioStatus()->GetParamCount());
    }
}

// A device whose leaves were never created.
class BareDevice : public LDevice {
public:
    // With no leaves the getters return null, so IDevice::SetFirstParamID skips them all.
    void CreateSubModules() override {}
};

// Each leaf checks its first against the root's first plus its offset. Under a root at 0, versions
// must be 0 and properties 2, so 1 and 3 throw. Audio status alone is its own root, so 9 fails
// because it is not 18. Versions alone accept any first, as 77 = 77 + 0.
TEST(ParameterModules, FirstIdentifiersThatDoNotFitTheRootThrow) {
    OfflineTree tree;
    // A raw pointer; the tree keeps the root alive.
    LRootModule* root = tree.m_Root.Get();
    const struct {
        std::function<void()> m_Call;
        const char* m_Text;
    } cases[] = {
        {[&] { LVersions::Create()->SetFirstParamID(root, 1); },
         "Logic Error : Invalid FirstParamID : LVersions::SetFirstParamID : Engine\\Versions : Line 32"},
        {[&] { LDriverStandardProperties::Create()->SetFirstParamID(root, 3); },
         "Logic Error : Invalid FirstParamID : LDriverStandardProperties::SetFirstParamID : "
         "Engine\\DriverStandardProperties : Line 32"},
        // Without a parent a leaf is its own root: only the versions fit.
        {[&] { LAudioStatus::Create()->SetFirstParamID(nullptr, 9); },
         "Logic Error : Invalid FirstParamID : LAudioStatus::SetFirstParamID : Engine\\AudioStatus : Line 32"},
        // A device's leaves are checked first; without them the device's own check shows.
        {[&] { LDevice::Create()->SetFirstParamID(root, -1); },
         "Logic Error : Invalid FirstParamID : LVersions::SetFirstParamID : Engine\\Versions : Line 32"},
        {[&] { RCPtr<LDevice>(new BareDevice())->SetFirstParamID(root, -1); },
         "Logic Error : Invalid FirstParamID : LDevice::SetFirstParamID : Engine\\Device : Line 32"},
        {[&] { LVersions::Create()->SetFirstParamID(nullptr, 77); }, "(nothing thrown)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Text, ThrownText(c.m_Call));
}

// Offsets 0 and 1 go to versions, 2 to 8 to properties, and 9 and 10 to status; 11, negatives,
// INT_MIN and INT_MAX match nothing.
TEST(ParameterModules, FindParamModuleRoutesByOffset) {
    OfflineTree tree;
    RCPtr<IDevice> device = tree.m_Root->GetDevice();
    LParameterizedModule* versions = device->GetVersions().Get();
    LParameterizedModule* properties = device->GetDriverStandardProperties().Get();
    LParameterizedModule* status = device->GetAudioStatus().Get();
    const struct {
        int32_t m_Id;
        LParameterizedModule* m_Owner;
    } cases[] = {
        {0, versions}, {1, versions}, {2, properties}, {8, properties}, {9, status},        {10, status},
        {11, nullptr}, {-1, nullptr}, {-2, nullptr},   {-248, nullptr}, {INT_MIN, nullptr}, {INT_MAX, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.m_Owner, tree.m_Root->FindParamModule(c.m_Id).Get()) << c.m_Id;
        // The const lookup must agree with the other one in every case.
        EXPECT_EQ(c.m_Owner, tree.m_Root->FindParamModuleConst(c.m_Id).Get()) << c.m_Id;
    }
    // A leaf answers for itself whatever it is asked.
    EXPECT_EQ(versions, versions->FindParamModule(9).Get());
}

// A device (as the window's mirror has) that lacks its driver-standard-properties leaf.
class DeviceWithoutProperties : public IDevice {
public:
    RCPtr<IVersions> GetVersions() const override { return m_Versions; }
    // Always null, as if this leaf were never made.
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const override {
        return RCPtr<IDriverStandardProperties>();
    }
    RCPtr<IAudioStatus> GetAudioStatus() const override { return m_Status; }

    RCPtr<LVersions> m_Versions = LVersions::Create();
    RCPtr<LAudioStatus> m_Status = LAudioStatus::Create();
};

TEST(ParameterModules, AMissingLeafIsSkippedAndFindsNothing) {
    RCPtr<DeviceWithoutProperties> device(new DeviceWithoutProperties());
    // Set up directly as a tree of its own, without a root.
    device->SetFirstParamID(nullptr, 0);
    // The missing leaf is skipped without shifting the others: status still starts at 9.
    EXPECT_EQ(9, device->m_Status->GetFirstParamID());
    // 3 falls in the missing leaf's range, and no other leaf answers for it.
    EXPECT_EQ(nullptr, device->FindParamModule(3).Get());
    EXPECT_EQ(device->m_Status.Get(), device->FindParamModule(10).Get());
}

TEST(ParameterModules, LocalValuesOutsideAModulesRangeThrow) {
    OfflineTree tree;
    // Stored first so that in-range gets, which end in the cache, have distinct values to match.
    tree.m_Root->StoreParamValue(1, Int32(11));
    tree.m_Root->StoreParamValue(8, Int32(88));
    tree.m_Root->StoreParamValue(10, Int32(1010));
    RCPtr<IDevice> device = tree.m_Root->GetDevice();
    LParameterizedModule* versions = device->GetVersions().Get();
    LParameterizedModule* properties = device->GetDriverStandardProperties().Get();
    LParameterizedModule* status = device->GetAudioStatus().Get();
    // The device and the root own no range and throw for any identifier.
    LParameterizedModule* grouping = device.Get();
    LParameterizedModule* root = tree.m_Root.Get();
    const struct {
        LParameterizedModule* m_Module;
        int32_t m_Id;
        const char* m_SetText;  // null: accepted
        const char* m_GetText;
    } cases[] = {
        {versions, 0, nullptr, nullptr},
        {versions, 1, nullptr, nullptr},
        {versions, 2, "Logic Error : LVersions::SetParamValueLocal : Engine\\Versions : Line 55",
         "Logic Error : LVersions::GetParamValueLocal : Engine\\Versions : Line 88"},
        {versions, -1, "Logic Error : LVersions::SetParamValueLocal : Engine\\Versions : Line 55",
         "Logic Error : LVersions::GetParamValueLocal : Engine\\Versions : Line 88"},
        {properties, 2, nullptr, nullptr},
        {properties, 8, nullptr, nullptr},
        {properties, 1,
         "Logic Error : LDriverStandardProperties::SetParamValueLocal : Engine\\DriverStandardProperties : Line 80",
         "Logic Error : LDriverStandardProperties::GetParamValueLocal : Engine\\DriverStandardProperties : Line 138"},
        {properties, 9,
         "Logic Error : LDriverStandardProperties::SetParamValueLocal : Engine\\DriverStandardProperties : Line 80",
         "Logic Error : LDriverStandardProperties::GetParamValueLocal : Engine\\DriverStandardProperties : Line 138"},
        {status, 9, nullptr, nullptr},
        {status, 10, nullptr, nullptr},
        {status, 8, "Logic Error : LAudioStatus::SetParamValueLocal : Engine\\AudioStatus : Line 55",
         "Logic Error : LAudioStatus::GetParamValueLocal : Engine\\AudioStatus : Line 88"},
        {status, 11, "Logic Error : LAudioStatus::SetParamValueLocal : Engine\\AudioStatus : Line 55",
         "Logic Error : LAudioStatus::GetParamValueLocal : Engine\\AudioStatus : Line 88"},
        {grouping, 3, "Logic Error : LDevice::SetParamValueLocal : Engine\\Device : Line 40",
         "Logic Error : LDevice::GetParamValueLocal : Engine\\Device : Line 46"},
        {root, 3, "Logic Error : LRootModule::SetParamValueLocal : Engine\\RootModule : Line 25",
         "Logic Error : LRootModule::GetParamValueLocal : Engine\\RootModule : Line 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Id);
        if (c.m_SetText) {
            EXPECT_EQ(c.m_SetText, ThrownText([&] { c.m_Module->SetParamValueLocal(c.m_Id, Int32(5)); }));
            EXPECT_EQ(c.m_GetText, ThrownText([&] { c.m_Module->GetParamValueLocal(c.m_Id); }));
        } else {
            // Up to the root, whose library is missing: the set fails; the get ends in the cache.
            EXPECT_EQ(-1, c.m_Module->SetParamValueLocal(c.m_Id, Int32(5)));
            EXPECT_TRUE(c.m_Module->GetParamValueLocal(c.m_Id).Equals(tree.m_Root->GetStoredParamValue(c.m_Id)));
        }
    }
    // A get at the top of the status range reads the value stored for 10.
    EXPECT_EQ(1010, status->GetParamValueLocal(10).ToInt32());
}

TEST(ParameterModules, StoringAnnouncesOnlyChangesOfCachedOffsets) {
    OfflineTree tree;
    LRootModule& root = *tree.m_Root;
    // The first store of 48000.0 changes the empty entry and is announced; storing the same value
    // again is not.
    EXPECT_EQ(0, root.StoreParamValue(5, Double(48000.0)));
    EXPECT_EQ(1u, tree.m_Announced.Take().size());
    EXPECT_EQ(0, root.StoreParamValue(5, Double(48000.0)));
    EXPECT_TRUE(tree.m_Announced.Take().empty());
    // Another type is another value.
    EXPECT_EQ(0, root.StoreParamValue(5, Int32(48000)));
    auto announced = tree.m_Announced.Take();
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(5, announced[0].first);
    // The announcement carries the new Int32, not the old Double.
    EXPECT_EQ(Variant::kInt32, announced[0].second.GetType());

    // Outside 0 to 10 the store refuses with -1, keeps nothing and announces nothing.
    for (int32_t outside : {11, -2, -248}) {
        EXPECT_EQ(-1, root.StoreParamValue(outside, Int32(1)));
        EXPECT_EQ(Variant::kEmpty, root.GetStoredParamValue(outside).GetType());
    }
    EXPECT_TRUE(tree.m_Announced.Take().empty());
    // The Int32 store replaced the Double.
    EXPECT_EQ(48000, root.GetStoredParamValue(5).ToInt32());
}

TEST(ParameterModules, AnOfflineRootOnlyStoresAndAnnounces) {
    OfflineTree tree;
    LRootModule& root = *tree.m_Root;
    // Offline, a set goes straight to the store: it returns 0 and makes one announcement.
    EXPECT_EQ(0, root.SetParamValue(3, Int32(256)));
    auto announced = tree.m_Announced.Take();
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(3, announced[0].first);
    EXPECT_EQ(256, announced[0].second.ToInt32());
    EXPECT_EQ(256, root.GetParamValue(3).ToInt32());
    // Offline, nothing is attached; a set outside the cache is refused by the store.
    const Variant attached = root.GetParamValue(-2);
    EXPECT_EQ(Variant::kBool, attached.GetType());
    EXPECT_FALSE(attached.ToBool());
    // -1 is the store's refusal; offline, no owning module is looked up, so there is no E_FAIL.
    EXPECT_EQ(-1, root.SetParamValue(11, Int32(1)));
}

TEST(ParameterModules, AnOfflineRootLoadsNoLibraryAlongTheSearchPath) {
    // A library of the offline marker's name beside the program, first on the search path.
    const std::wstring marker = ProgramFolder() + L"NoLoad.dll";
    // FALSE lets an existing copy be overwritten.
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"Quillon.dll").c_str(), marker.c_str(), FALSE));
    {
        OfflineTree tree;
        // The latencies and the attached state are read and announced offline, and none of this
        // may load a library of that name.
        tree.m_Root->GetParamValue(-248);
        tree.m_Root->AnnounceParamValues(-2, 1);
        // A null handle means no module of that name is loaded in the process.
        EXPECT_EQ(nullptr, GetModuleHandleW(L"NoLoad.dll"));
    }
    // Run after the scope closes, so the root is gone before the file is removed.
    DeleteFileW(marker.c_str());
}

TEST(ParameterModules, AnnounceParamValuesAnnouncesEveryValueInOrder) {
    OfflineTree tree;
    tree.m_Root->StoreParamValue(3, Int32(256));
    tree.m_Root->StoreParamValue(9, Bool(true));
    tree.m_Announced.Take();
    // One announcement for each identifier from 0 to 10, in order, unchanged values included.
    EXPECT_EQ(0, tree.m_Root->AnnounceParamValues(0, 11));
    const auto announced = tree.m_Announced.Take();
    ASSERT_EQ(11u, announced.size());
    for (int32_t id = 0; id < 11; ++id) {
        EXPECT_EQ(id, announced[id].first);
        // Only 3 and 9 were stored; the rest are still empty.
        EXPECT_EQ(id == 3   ? Variant::kInt32
                  : id == 9 ? Variant::kBool
                            : Variant::kEmpty,
                  announced[id].second.GetType());
    }
    // Offset -2 comes from the library even offline: without one, empty.
    EXPECT_EQ(0, tree.m_Root->AnnounceParamValues(-2, 1));
    const auto attached = tree.m_Announced.Take();
    ASSERT_EQ(1u, attached.size());
    EXPECT_EQ(-2, attached[0].first);
    EXPECT_EQ(Variant::kEmpty, attached[0].second.GetType());
}

TEST(ParameterModules, WithoutTheLibrarySetsFailAndNothingIsStored) {
    // Online, but its library is missing: sends fail and nothing reaches the cache.
    RCPtr<LRootModule> root = LRootModule::Create(false, W((ProgramFolder() + L"Missing.dll").c_str()));
    root->SetFirstParamID(nullptr, 0);
    AnnounceRecorder announced;
    root->SetAnnounceCallback(&AnnounceRecorder::Announce, &announced);
    // -1 comes from the owner's send; the value is neither stored nor announced.
    EXPECT_EQ(-1, root->SetParamValue(3, Int32(256)));
    EXPECT_EQ(Variant::kEmpty, root->GetParamValue(3).GetType());
    EXPECT_EQ(Variant::kEmpty, root->GetParamValue(-2).GetType());
    EXPECT_EQ(Variant::kEmpty, root->GetParamValue(-248).GetType());
    // 11 has no owner, so the root's routing returns E_FAIL.
    EXPECT_EQ(E_FAIL, root->SetParamValue(11, Int32(1)));
    EXPECT_TRUE(announced.Take().empty());
}

class RootOverLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Fake.IsLoaded());
        m_Fake.Reset(FakeLibrary::DefaultSetup());
        // Online with an empty path, so the binding loads its default file, the fake.
        m_Root = LRootModule::Create(false, W());
        m_Root->SetFirstParamID(nullptr, 0);
        m_Root->SetAnnounceCallback(&AnnounceRecorder::Announce, &m_Announced);
    }

    FakeLibrary m_Fake{L"Quillon.dll"};
    RCPtr<LRootModule> m_Root;
    AnnounceRecorder m_Announced;
};

TEST_F(RootOverLibrary, SetsGoToTheLibraryAndAreStoredOnlyWhenAccepted) {
    // Accepted: the value is sent to the fake, stored and announced once.
    EXPECT_EQ(0, m_Root->SetParamValue(3, Int32(256)));
    EXPECT_EQ(256, m_Fake.GetValue(3).ToInt32());
    EXPECT_EQ(256, m_Root->GetStoredParamValue(3).ToInt32());
    EXPECT_EQ(1u, m_Announced.Take().size());

    FakeSetup refusing = FakeLibrary::DefaultSetup();
    refusing.m_SetResult = -4;
    // Reset also clears the recorded calls, so only the refused set shows below.
    m_Fake.Reset(refusing);
    // The fake's refusal code comes back unchanged, and the cache and announcements stay as they
    // were.
    EXPECT_EQ(-4, m_Root->SetParamValue(3, Int32(512)));
    EXPECT_EQ(256, m_Root->GetStoredParamValue(3).ToInt32());
    EXPECT_TRUE(m_Announced.Take().empty());
    EXPECT_EQ(std::vector<std::string>{"QLN_SetParamValue(3)"}, m_Fake.CallNames());
}

TEST_F(RootOverLibrary, AttachedStateAndLatenciesAreAskedEveryTime) {
    // The default setup reports the device as attached with latency 7.
    EXPECT_TRUE(m_Root->GetParamValue(-2).ToBool());
    EXPECT_EQ(7, m_Root->GetParamValue(-248).ToInt32());
    m_Fake.SetValue(-248, Int32(9));
    // A changed library value shows at once, because nothing cached it.
    EXPECT_EQ(9, m_Root->GetParamValue(-248).ToInt32());
    // Other offsets come from the cache, never from the library.
    EXPECT_EQ(Variant::kEmpty, m_Root->GetParamValue(3).GetType());
    EXPECT_EQ((std::vector<std::string>{"QLN_GetParamValue(-2)", "QLN_GetParamValue(-248)", "QLN_GetParamValue(-248)"}),
              m_Fake.CallNames());
}

// The library is released only when its last binding goes: a connected root that goes
// while another binding holds the library disconnects first, so that the library keeps
// no callback into a deleted root.
TEST_F(RootOverLibrary, AConnectedRootDisconnectsWhenItGoes) {
    RCPtr<LRootModule> connected = LRootModule::Create(false, W());
    connected->SetFirstParamID(nullptr, 0);
    // Once connected, the library holds a callback into this root.
    connected->ConnectDevice();
    ASSERT_FALSE(connected->IsOffline());
    const size_t before = m_Fake.Calls().size();
    // The only reference goes here, and the destructor's one library call must be the disconnect.
    connected = RCPtr<LRootModule>();
    const std::vector<std::string> calls = m_Fake.CallNames();
    ASSERT_EQ(std::vector<std::string>{"QLN_DisconnectDevice"},
              std::vector<std::string>(calls.begin() + before, calls.end()));
    // -1: the fake no longer holds a callback to report through.
    EXPECT_EQ(-1, m_Fake.Report(9, Bool(true)));
}

// The announcements as (identifier, value as int32).
std::vector<std::pair<int32_t, int32_t>> AsNumbers(const std::vector<std::pair<int32_t, Variant>>& announced) {
    std::vector<std::pair<int32_t, int32_t>> numbers;
    for (const auto& a : announced)
        numbers.emplace_back(a.first, a.second.ToInt32());
    return numbers;
}

// The library reports, from its own thread, what the device took while the set is
// still inside it (the driver adjusts a buffer size): that report is newer than the
// value asked for. A report of another parameter leaves the set to be stored.
TEST_F(RootOverLibrary, AReportDuringASetWinsOverTheValueAsked) {
    // Connected, so sets go to the fake and reports come back.
    m_Root->ConnectDevice();
    ASSERT_FALSE(m_Root->IsOffline());
    const struct {
        const char* m_Name;
        int32_t m_ReportedId;
        int32_t m_Reported;
        int32_t m_Stored;  // parameter 3 afterwards
        std::vector<std::pair<int32_t, int32_t>> m_Announced;
    } cases[] = {
        {"the device took another size", 3, 250, 250, {{3, 250}, {3, 250}}},
        {"another parameter changed", 5, 44100, 256, {{5, 44100}, {5, 44100}, {3, 256}}},
    };
    // A report of 3 leaves 250 stored instead of the 256 asked for, and both announcements carry
    // 250. A report of 5 is stored and announced, and then the set of 3 stores 256 and is
    // announced once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // 103 is stored first so that each case's set is a change from the cache.
        m_Root->StoreParamValue(3, Int32(103));
        m_Announced.Take();
        // The fake will report while the set of 3 is still inside it.
        m_Fake.ReportDuring(3, c.m_ReportedId, Int32(c.m_Reported));
        EXPECT_EQ(0, m_Root->SetParamValue(3, Int32(256)));
        EXPECT_EQ(c.m_Stored, m_Root->GetStoredParamValue(3).ToInt32());
        EXPECT_EQ(c.m_Announced, AsNumbers(m_Announced.Take()));
    }
}

// A root that lets the library report a new value of a parameter while the root reads
// it for an announcement, after the read and before the announcement.
class RootReportingDuringARead : public LRootModule {
public:
    // Built like the engine's modules: construct, then CreateSubModules, so the device exists
    // before the tree is set up.
    static RCPtr<RootReportingDuringARead> Create(FakeLibrary& fake) {
        RCPtr<RootReportingDuringARead> root(new RootReportingDuringARead(fake));
        root->CreateSubModules();
        return root;
    }

    void ReportDuringRead(int32_t id, const Variant& value) {
        m_During = id;
        m_Value = value;
    }
    // The value is read before the report lands, so the caller still holds the older value when
    // the report is delivered.
    Variant GetParamValue(int32_t id) override {
        const Variant value = LRootModule::GetParamValue(id);
        if (id == m_During) {
            // Cleared before reporting, so each arming produces at most one report.
            m_During = kNone;
            m_Fake.Report(id, m_Value);
        }
        return value;
    }

private:
    // No report is armed.
    static constexpr int32_t kNone = INT_MIN;

    explicit RootReportingDuringARead(FakeLibrary& fake) : LRootModule(false, W()), m_Fake(fake) {}

    FakeLibrary& m_Fake;
    int32_t m_During = kNone;
    Variant m_Value;
};

// A report that lands while the values are announced (the device is pulled out while
// the panel starts) is announced after the value read before it, never before.
TEST_F(RootOverLibrary, AReportWhileAnnouncingIsNotOvertakenByTheValueReadBefore) {
    const RCPtr<RootReportingDuringARead> root = RootReportingDuringARead::Create(m_Fake);
    root->SetFirstParamID(nullptr, 0);
    root->SetAnnounceCallback(&AnnounceRecorder::Announce, &m_Announced);
    root->ConnectDevice();
    ASSERT_FALSE(root->IsOffline());
    const struct {
        const char* m_Name;
        int32_t m_Id;
        Variant m_Reported;
        bool m_FromTheLibrary;  // read from the library, else from the cache
    } cases[] = {
        {"hardware attached", -2, Bool(false), true},
        {"streaming", 9, Int32(0), false},
    };
    // -2 is read from the library, so the fake reports during that read; 9 comes from the cache,
    // so the override reports after reading it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Announced.Take();
        if (c.m_FromTheLibrary)
            m_Fake.ReportDuring(c.m_Id, c.m_Id, c.m_Reported);
        else
            root->ReportDuringRead(c.m_Id, c.m_Reported);
        // Announcing one identifier lets the report land between its read and its announcement.
        EXPECT_EQ(0, root->AnnounceParamValues(c.m_Id, 1));
        const auto announced = m_Announced.Take();
        ASSERT_FALSE(announced.empty());
        // The last announcement must be the reported value, not the one read before it.
        EXPECT_EQ(c.m_Id, announced.back().first);
        EXPECT_TRUE(announced.back().second.Equals(c.m_Reported)) << announced.back().second.ToInt32();
    }
    // Disconnected explicitly so that the fake holds no callback into this root afterwards.
    root->DisconnectDevice();
}

}  // namespace
}  // namespace TS
