/*
 * Tests connecting and releasing the current root module over fake builds of the device-parameter
 * library, whose recorded calls, set-up values and reports drive the engine. The fixture resets
 * both fakes to the default setup and points the registry at the full one. TearDown releases any
 * root that a failed assertion left, since a current root makes the next Connect return E_FAIL.
 */
#include "Engine/DeviceConnection.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/testlib/EngineTestSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using Names = std::vector<std::string>;

// The eleven reads that fill the cache at connect, offsets 0 to 10 in order.
Names CacheReads() {
    Names reads;
    for (int id = 0; id < 11; ++id)
        reads.push_back("QLN_GetParamValue(" + std::to_string(id) + ")");
    return reads;
}

// The default setup with one field changed.
FakeSetup Changed(int32_t FakeSetup::*field, int32_t value) {
    FakeSetup setup = FakeLibrary::DefaultSetup();
    setup.*field = value;
    return setup;
}

Names Concat(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DeviceConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Fake.IsLoaded());
        ASSERT_TRUE(m_Partial.IsLoaded());
        // Both fakes are reset so that calls and values from an earlier test do not carry into
        // this one.
        m_Fake.Reset(FakeLibrary::DefaultSetup());
        m_Partial.Reset(FakeLibrary::DefaultSetup());
        m_Registry.SetLibrary(L"Quillon.dll");
    }
    void TearDown() override { ReleaseRootModule(); }

    // First identifier 0, so offsets and identifiers agree.
    int Connect() { return ConnectRootModule(&AnnounceRecorder::Announce, &m_Announced, 0); }

    FakeLibrary m_Fake{L"Quillon.dll"};
    FakeLibrary m_Partial{L"QuillonPartial.dll"};
    DriverRegistry m_Registry;
    AnnounceRecorder m_Announced;
};

TEST_F(DeviceConnectionTest, ConnectsTheFirstDeviceListedAndFillsTheCacheSilently) {
    // A list of two devices (64 bytes), owned or the library's own.
    for (int32_t listType : {Variant::kBytes, Variant::kExternal}) {
        SCOPED_TRACE(listType);
        FakeSetup two = Changed(&FakeSetup::m_DeviceCount, 2);
        two.m_ListType = listType;
        m_Fake.Reset(two);
        ASSERT_EQ(0, Connect());
        RCPtr<LRootModule> root = GetCurrentRootModule();
        ASSERT_TRUE(root);
        EXPECT_FALSE(root->IsOffline());
        EXPECT_EQ(Concat({"QLN_FindDevices", "QLN_ConnectDevice", "QLN_IsDeviceConnected"}, CacheReads()),
                  m_Fake.CallNames());
        // The second recorded call is the connect; each byte of the device it received must equal
        // the fill the fake gives the first listed entry.
        const FakeCall connect = m_Fake.Calls()[1];
        for (unsigned char byte : connect.m_Device.m_Bytes)
            EXPECT_EQ(0xD0, byte);
        // The fake answers each cached read with 100 plus the offset.
        for (int32_t id = 0; id < 11; ++id)
            EXPECT_EQ(100 + id, root->GetStoredParamValue(id).ToInt32());
        // Filling the cache at connect announces nothing.
        EXPECT_TRUE(m_Announced.Take().empty());
        // Released inside the loop, or the next Connect would fail.
        ReleaseRootModule();
    }
}

TEST_F(DeviceConnectionTest, ASecondConnectFailsAndChangesNothing) {
    ASSERT_EQ(0, Connect());
    const RCPtr<LRootModule> first = GetCurrentRootModule();
    const size_t calls = m_Fake.Calls().size();
    // Refused before any library call: the call count and the current root stay the same.
    EXPECT_EQ(E_FAIL, Connect());
    EXPECT_EQ(first.Get(), GetCurrentRootModule().Get());
    EXPECT_EQ(calls, m_Fake.Calls().size());
}

// Each failure still returns 0 from Connect and leaves an offline root. The recorded calls show
// where the connect stopped: a failed, empty or non-data list skips the connect but still asks
// whether a device is connected.
TEST_F(DeviceConnectionTest, WithoutAConnectedDeviceTheRootWorksOffline) {
    const struct {
        const char* m_Name;
        const wchar_t* m_Library;
        FakeSetup m_Setup;
        Names m_Calls;  // of the library named
    } cases[] = {
        {"library absent", L"Missing.dll", FakeLibrary::DefaultSetup(), {}},
        {"device list fails",
         L"Quillon.dll",
         Changed(&FakeSetup::m_FindResult, -1),
         {"QLN_FindDevices", "QLN_IsDeviceConnected"}},
        {"empty device list",
         L"Quillon.dll",
         Changed(&FakeSetup::m_DeviceCount, 0),
         {"QLN_FindDevices", "QLN_IsDeviceConnected"}},
        {"list is no data",
         L"Quillon.dll",
         Changed(&FakeSetup::m_ListType, Variant::kInt32),
         {"QLN_FindDevices", "QLN_IsDeviceConnected"}},
        {"device not connected",
         L"Quillon.dll",
         Changed(&FakeSetup::m_Connects, 0),
         {"QLN_FindDevices", "QLN_ConnectDevice", "QLN_IsDeviceConnected"}},
        {"library lacks an export",
         L"QuillonPartial.dll",
         FakeLibrary::DefaultSetup(),
         {"QLN_FindDevices", "QLN_ConnectDevice"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Registry.SetLibrary(c.m_Library);
        // Calls are checked on the fake the registry named.
        FakeLibrary& library = std::wstring(c.m_Library) == L"QuillonPartial.dll" ? m_Partial : m_Fake;
        // Both fakes take the case's setup, whichever one the registry names.
        m_Fake.Reset(c.m_Setup);
        m_Partial.Reset(c.m_Setup);
        ASSERT_EQ(0, Connect());
        RCPtr<LRootModule> root = GetCurrentRootModule();
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->IsOffline());
        EXPECT_EQ(c.m_Calls, library.CallNames());
        // The cache serves empty values; a set only stores.
        EXPECT_EQ(Variant::kEmpty, root->GetParamValue(3).GetType());
        EXPECT_EQ(0, root->SetParamValue(3, Int32(256)));
        EXPECT_EQ(256, root->GetParamValue(3).ToInt32());
        // One announcement, from the set's store.
        EXPECT_EQ(1u, m_Announced.Take().size());
        ReleaseRootModule();
    }
}

TEST_F(DeviceConnectionTest, TheLibraryIsFoundFromTheRegistryOrBesideTheProgram) {
    std::wstring folder = ProgramFolder();
    // ProgramFolder ends in a separator; the registry folder is given without it.
    folder.pop_back();
    const struct {
        const char* m_Name;
        bool m_Key;
        const wchar_t* m_Folder;
        const wchar_t* m_File;
        std::wstring m_Path;  // read from the registry
    } cases[] = {
        {"both values", true, folder.c_str(), L"Quillon.dll", folder + L"\\Quillon.dll"},
        {"no key", false, nullptr, nullptr, L""},
        {"no SoftwarePath", true, nullptr, L"QuillonPartial.dll", L""},
        {"no DeviceInterfaceLib", true, folder.c_str(), nullptr, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Registry.Remove();
        if (c.m_Key)
            m_Registry.Set(c.m_Folder, c.m_File);
        // Only both values together give a path; if either is missing the result is empty.
        EXPECT_EQ(c.m_Path, std::wstring(ReadDeviceInterfaceLibraryPath().GetData()));
        m_Fake.Reset(FakeLibrary::DefaultSetup());
        ASSERT_EQ(0, Connect());
        // Every case ends at Quillon.dll beside the program.
        EXPECT_FALSE(GetCurrentRootModule()->IsOffline());
        // The fake beside the program was loaded and called in every case, including the one whose
        // registry named another file but no folder.
        EXPECT_FALSE(m_Fake.Calls().empty());
        ReleaseRootModule();
    }
}

// A report of a cached offset is stored and announced only when it differs from the cache. -248
// and 11 lie outside the cache and store and announce nothing. -2 is announced once and stores
// nothing.
TEST_F(DeviceConnectionTest, ReportsAreCachedAndChangesAnnouncedTwice) {
    ASSERT_EQ(0, Connect());
    RCPtr<LRootModule> root = GetCurrentRootModule();
    const struct {
        const char* m_Name;
        int32_t m_Id;
        Variant m_Value;
        size_t m_Announcements;
        int32_t m_Changed;  // the cache entry that changes, or -1
    } cases[] = {
        {"equal to the cache", 5, Int32(105), 0, -1},  {"changed", 5, Double(48000.0), 2, 5},
        {"latencies", -248, Int32(1), 0, -1},          {"unknown parameter", 11, Int32(1), 0, -1},
        {"hardware attached", -2, Bool(false), 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::vector<Variant> before;
        for (int32_t id = 0; id < 11; ++id)
            before.push_back(root->GetStoredParamValue(id));
        // 0 while the fake holds a callback; once the root is released the same call gives -1, as
        // the release test shows.
        ASSERT_EQ(0, m_Fake.Report(c.m_Id, c.m_Value));
        const auto announced = m_Announced.Take();
        ASSERT_EQ(c.m_Announcements, announced.size());
        // Each announcement carries the reported identifier and value.
        for (const auto& a : announced) {
            EXPECT_EQ(c.m_Id, a.first);
            EXPECT_TRUE(a.second.Equals(c.m_Value));
        }
        for (int32_t id = 0; id < 11; ++id) {
            const Variant expected = id == c.m_Changed ? c.m_Value : before[id];
            EXPECT_TRUE(root->GetStoredParamValue(id).Equals(expected)) << id;
        }
    }
}

// Release disconnects only when a connect was made; with no device listed it only releases the
// library.
TEST_F(DeviceConnectionTest, ReleaseDisconnectsWheneverAConnectWasMade) {
    const struct {
        const char* m_Name;
        const wchar_t* m_Library;
        int32_t m_DeviceCount;
        Names m_Release;  // the release's calls
    } cases[] = {
        {"connected", L"Quillon.dll", 1, {"QLN_DisconnectDevice", "QLN_ReleaseAll"}},
        {"no device", L"Quillon.dll", 0, {"QLN_ReleaseAll"}},
        // Offline, but the library holds the callback.
        {"connect made, then offline", L"QuillonPartial.dll", 1, {"QLN_DisconnectDevice", "QLN_ReleaseAll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Registry.SetLibrary(c.m_Library);
        FakeLibrary& library = std::wstring(c.m_Library) == L"QuillonPartial.dll" ? m_Partial : m_Fake;
        FakeSetup setup = FakeLibrary::DefaultSetup();
        setup.m_DeviceCount = c.m_DeviceCount;
        library.Reset(setup);
        ASSERT_EQ(0, Connect());
        const size_t connectCalls = library.Calls().size();
        EXPECT_EQ(0, ReleaseRootModule());
        EXPECT_FALSE(GetCurrentRootModule());
        const Names calls = library.CallNames();
        // Only the calls made by the release.
        EXPECT_EQ(c.m_Release, Names(calls.begin() + connectCalls, calls.end()));
        // The library's thread has stopped and a report finds no callback, so nothing reaches the
        // released root.
        EXPECT_FALSE(library.ThreadRunning());
        EXPECT_EQ(-1, library.Report(9, Bool(true)));
    }
    // With no current root, release does nothing and still returns 0.
    EXPECT_EQ(0, ReleaseRootModule());
}

}  // namespace
}  // namespace TS
