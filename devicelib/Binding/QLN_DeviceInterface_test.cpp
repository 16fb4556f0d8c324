/*
 * Runs the binding in both path forms against recording test libraries that lie beside the test
 * program. A Recorder loads the same library file by path, so it shares one loaded module, and its
 * globals, with the bindings. Through the Recorder_ exports it reads what the last forwarded call
 * carried, sets what QLN_IsDeviceConnected answers and counts the QLN_ReleaseAll runs. The tests
 * cover a missing library, the default path, the no-library form, forwarding of the kept
 * identifier, per-library release, missing exports and the order of the virtual slots. The
 * recorder's state lives as long as the module does, so counts are compared against values taken
 * at the start of a test.
 */
#include "Binding/QLN_DeviceInterface.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "Binding/testlib/RecordingLibrary.h"
#include "TestSupport/VirtualSlot.h"

namespace {

// The test libraries lie beside the test program: Quillon.dll (every export) and
// QuillonPartial.dll (some missing).
std::basic_string<wchar_t> ProgramFolder(wchar_t) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The folder keeps its trailing backslash, so appending a file name gives a full path; with no
    // backslash, rfind gives npos, npos + 1 wraps to 0 and the folder is empty.
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\') + 1);
}

std::basic_string<char> ProgramFolder(char) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.rfind('\\') + 1);
}

template <class C>
std::basic_string<C> LibraryPath(const char* file) {
    // Each byte of the name is cast to C, which keeps ASCII file names unchanged in both forms.
    std::basic_string<C> path = ProgramFolder(C());
    for (const char* p = file; *p; ++p)
        path += static_cast<C>(*p);
    return path;
}

DeviceId Id(unsigned char fill) {
    DeviceId id;
    // All 32 bytes take the one fill value, so Id(1) and Id(2) differ in every byte and memcmp in
    // SameId tells them apart.
    std::memset(id.m_Bytes, fill, sizeof id.m_Bytes);
    return id;
}

bool SameId(const DeviceId& a, const DeviceId& b) {
    return std::memcmp(a.m_Bytes, b.m_Bytes, sizeof a.m_Bytes) == 0;
}

// The test's own reference to a recording library, to read what it recorded.
class Recorder {
public:
    // The Recorder's own reference keeps the module loaded between bindings, so the recorded call
    // and the release count survive each binding's FreeLibrary.
    explicit Recorder(const char* file) : m_Module(LoadLibraryA(LibraryPath<char>(file).c_str())) {
        m_Last = reinterpret_cast<Recorder_LastCallFn>(
            reinterpret_cast<void*>(GetProcAddress(m_Module, "Recorder_LastCall")));
        m_SetConnected = reinterpret_cast<Recorder_SetConnectedFn>(
            reinterpret_cast<void*>(GetProcAddress(m_Module, "Recorder_SetConnected")));
        m_ReleaseAllCount = reinterpret_cast<Recorder_ReleaseAllCountFn>(
            reinterpret_cast<void*>(GetProcAddress(m_Module, "Recorder_ReleaseAllCount")));
    }
    ~Recorder() { FreeLibrary(m_Module); }

    // False when the file or any of the three Recorder exports is missing; tests assert it before
    // calling through the pointers.
    bool IsLoaded() const { return m_Module && m_Last && m_SetConnected && m_ReleaseAllCount; }
    RecordedCall Last() const {
        RecordedCall call;
        m_Last(&call);
        return call;
    }
    void SetConnected(bool connected) { m_SetConnected(connected ? 1 : 0); }
    int32_t ReleaseAllCount() const { return m_ReleaseAllCount(); }

private:
    HMODULE m_Module;
    Recorder_LastCallFn m_Last;
    Recorder_SetConnectedFn m_SetConnected;
    Recorder_ReleaseAllCountFn m_ReleaseAllCount;
};

// Matches DeviceParamCallback; the recorder never calls it and only stores its address.
void __cdecl IgnoreValue(void*, int32_t, int32_t, Variant*) {}

template <class C>
class Binding : public ::testing::Test {};
using PathForms = ::testing::Types<wchar_t, char>;
// Every TYPED_TEST runs twice, once with QLN_DeviceInterface<wchar_t> and once with
// QLN_DeviceInterface<char>.
TYPED_TEST_SUITE(Binding, PathForms);

TYPED_TEST(Binding, AbsentLibraryAnswersMinusOneAndWritesNothing) {
    // The file does not exist, so LoadModule fails and the binding keeps the null members that the
    // QLN_NoLibrary constructor set.
    QLN_DeviceInterface<TypeParam> binding(LibraryPath<TypeParam>("NoSuchLibrary.dll").c_str());
    EXPECT_FALSE(binding.IsLoaded());
    Variant list;
    const int32_t seven = 7;
    // The preset int32 value 7 shows that FindDevices leaves the list untouched when it answers
    // -1.
    list.Set(Variant::kInt32, &seven, sizeof seven);
    EXPECT_EQ(-1, binding.FindDevices(list));
    EXPECT_EQ(Variant::kInt32, list.GetType());
    EXPECT_EQ(7, list.ToInt32());
    EXPECT_EQ(-1, binding.ConnectDevice(Id(1), IgnoreValue, nullptr));
    EXPECT_EQ(-1, binding.RequestParamValues(0, 11));
    EXPECT_EQ(-1, binding.GetParamValue(3, list));
    EXPECT_EQ(-1, binding.SetParamValue(3, list));
    EXPECT_EQ(-1, binding.DisconnectDevice());
    EXPECT_FALSE(binding.IsDeviceConnected());
    // Presetting 0xAA shows that GetConnectedDevice answers -1 before it writes the kept
    // identifier.
    DeviceId id = Id(0xAA);
    EXPECT_EQ(-1, binding.GetConnectedDevice(id));
    EXPECT_TRUE(SameId(Id(0xAA), id));
}

TYPED_TEST(Binding, NullPathLoadsQuillonFromTheProgramsFolder) {
    // The check after the scope can only show that the destructor unloaded the library if nothing
    // else held it beforehand.
    ASSERT_EQ(nullptr, GetModuleHandleW(L"Quillon.dll"));
    {
        QLN_DeviceInterface<TypeParam> binding(nullptr);
        EXPECT_TRUE(binding.IsLoaded());
        HMODULE loaded = GetModuleHandleW(L"Quillon.dll");
        ASSERT_NE(nullptr, loaded);
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(loaded, path, MAX_PATH);
        // The full path matching the program folder shows that DefaultLibraryPath replaced the
        // program's file name with Quillon.dll.
        EXPECT_EQ(LibraryPath<wchar_t>("Quillon.dll"), std::wstring(path));
    }
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Quillon.dll"));
}

TYPED_TEST(Binding, NoLibraryLoadsNothingAndAnswersMinusOne) {
    ASSERT_EQ(nullptr, GetModuleHandleW(L"Quillon.dll"));
    // Braces are used because binding(QLN_NoLibrary()) would declare a function rather than an
    // object.
    QLN_DeviceInterface<TypeParam> binding{QLN_NoLibrary()};
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Quillon.dll"));
    Variant list;
    EXPECT_EQ(-1, binding.FindDevices(list));
    EXPECT_EQ(-1, binding.ConnectDevice(Id(1), IgnoreValue, nullptr));
    EXPECT_FALSE(binding.IsDeviceConnected());
    EXPECT_EQ(-1, binding.DisconnectDevice());
}

TYPED_TEST(Binding, ForwardsEveryCallWithTheKeptIdentifier) {
    Recorder recorder("Quillon.dll");
    ASSERT_TRUE(recorder.IsLoaded());
    // The default path resolves to the module the recorder already holds, so Last reads this
    // binding's calls.
    QLN_DeviceInterface<TypeParam> binding(nullptr);
    const DeviceId id = Id(0x5C);
    int context;

    // Each export answers its own distinct constant, so equality shows that the result passed
    // through unchanged.
    EXPECT_EQ(kRecorderConnectResult, binding.ConnectDevice(id, IgnoreValue, &context));
    RecordedCall call = recorder.Last();
    EXPECT_STREQ("QLN_ConnectDevice", call.m_Name);
    EXPECT_TRUE(SameId(id, call.m_Id));
    // The recorder keeps the callback in m_Pointer as a const void*.
    EXPECT_EQ(reinterpret_cast<const void*>(&IgnoreValue), call.m_Pointer);
    EXPECT_EQ(&context, call.m_Context);

    EXPECT_EQ(kRecorderRequestResult, binding.RequestParamValues(3, 4));
    call = recorder.Last();
    EXPECT_STREQ("QLN_RequestParamValues", call.m_Name);
    EXPECT_TRUE(SameId(id, call.m_Id));
    EXPECT_EQ(3, call.m_First);
    EXPECT_EQ(4, call.m_Second);

    Variant value;
    // The recorder writes the parameter identifier back into value as an int32, so reading -248
    // shows that the caller's own Variant was handed over.
    EXPECT_EQ(kRecorderGetResult, binding.GetParamValue(-248, value));
    call = recorder.Last();
    EXPECT_STREQ("QLN_GetParamValue", call.m_Name);
    EXPECT_TRUE(SameId(id, call.m_Id));
    EXPECT_EQ(&value, call.m_Pointer);
    EXPECT_EQ(-248, value.ToInt32());  // filled by the library

    const int32_t size = 256;
    value.Set(Variant::kInt32, &size, sizeof size);
    // m_Second holds the value's ToInt32, here 256; Id(0x5C) is still in the recorder's connection
    // list from the connect, so it answers kRecorderSetResult rather than
    // kRecorderUnconnectedResult.
    EXPECT_EQ(kRecorderSetResult, binding.SetParamValue(3, value));
    call = recorder.Last();
    EXPECT_STREQ("QLN_SetParamValue", call.m_Name);
    EXPECT_EQ(3, call.m_First);
    EXPECT_EQ(256, call.m_Second);

    EXPECT_EQ(kRecorderDisconnectResult, binding.DisconnectDevice());
    call = recorder.Last();
    EXPECT_STREQ("QLN_DisconnectDevice", call.m_Name);
    EXPECT_TRUE(SameId(id, call.m_Id));

    Variant list;
    // The recorder fills two 32-byte identifiers, so the list is 2 * 32 = 64 bytes of kBytes.
    EXPECT_EQ(kRecorderDeviceCount, binding.FindDevices(list));
    EXPECT_EQ(Variant::kBytes, list.GetType());
    EXPECT_EQ(kRecorderDeviceCount * sizeof(DeviceId), list.GetSize());
}

TYPED_TEST(Binding, ConnectedDeviceIsWrittenEvenWhenDisconnected) {
    Recorder recorder("Quillon.dll");
    QLN_DeviceInterface<TypeParam> binding(nullptr);
    // The result is ignored; only the identifier that the binding keeps matters here.
    binding.ConnectDevice(Id(7), IgnoreValue, nullptr);
    DeviceId out = Id(0);
    recorder.SetConnected(true);
    EXPECT_TRUE(binding.IsDeviceConnected());
    EXPECT_EQ(0, binding.GetConnectedDevice(out));
    EXPECT_TRUE(SameId(Id(7), out));
    out = Id(0);
    // The recorder now answers 1 for not connected, so GetConnectedDevice still writes Id(7) but
    // answers -3.
    recorder.SetConnected(false);
    EXPECT_EQ(-3, binding.GetConnectedDevice(out));
    EXPECT_TRUE(SameId(Id(7), out));
}

template <class C>
class AlwaysConnected : public QLN_DeviceInterface<C> {
public:
    // Overriding the slot shows that GetConnectedDevice asks the connection through the virtual
    // table.
    AlwaysConnected() : QLN_DeviceInterface<C>(nullptr) {}
    bool IsDeviceConnected() override { return true; }
};

TYPED_TEST(Binding, ConnectedDeviceAsksTheConnectionThroughTheTable) {
    Recorder recorder("Quillon.dll");
    // The recorder would answer not connected, so an answer of 0 can only come from the override.
    recorder.SetConnected(false);
    AlwaysConnected<TypeParam> binding;
    DeviceId out;
    EXPECT_EQ(0, binding.GetConnectedDevice(out));
}

TYPED_TEST(Binding, TwoBindingsForwardTheirOwnIdentifiers) {
    Recorder recorder("Quillon.dll");
    QLN_DeviceInterface<TypeParam> first(nullptr);
    QLN_DeviceInterface<TypeParam> second(nullptr);
    first.ConnectDevice(Id(1), IgnoreValue, nullptr);
    second.ConnectDevice(Id(2), IgnoreValue, nullptr);
    Variant value;
    // Alternating the two bindings over two rounds shows that each call carries its own binding's
    // m_DeviceId, not the identifier connected last.
    for (int round = 0; round < 2; ++round) {
        first.GetParamValue(5, value);
        EXPECT_TRUE(SameId(Id(1), recorder.Last().m_Id));
        second.GetParamValue(5, value);
        EXPECT_TRUE(SameId(Id(2), recorder.Last().m_Id));
    }
}

// QLN_ReleaseAll frees what the library holds for every binding of the process: a
// binding that goes (a probe, a second driver object) must not release it under one
// that is still connected. The last binding of the library releases it, whichever
// order they go in.
TYPED_TEST(Binding, OnlyTheLastBindingOfALibraryReleasesIt) {
    Recorder recorder("Quillon.dll");
    // Both orders run against the one module that the recorder keeps loaded, so the count carries
    // over between iterations.
    for (bool connectedGoesFirst : {false, true}) {
        SCOPED_TRACE(connectedGoesFirst ? "connected binding goes first" : "probe goes first");
        const int32_t before = recorder.ReleaseAllCount();
        auto connected = std::make_unique<QLN_DeviceInterface<TypeParam>>(nullptr);
        auto probe = std::make_unique<QLN_DeviceInterface<TypeParam>>(nullptr);
        connected->ConnectDevice(Id(1), IgnoreValue, nullptr);
        Variant list;
        // The probe never connects; it only calls FindDevices, as a device search does.
        probe->FindDevices(list);
        (connectedGoesFirst ? connected : probe).reset();
        EXPECT_EQ(before, recorder.ReleaseAllCount());
        if (connected) {
            Variant value;
            const int32_t size = 256;
            value.Set(Variant::kInt32, &size, sizeof size);
            // The set succeeds only while Id(1) is still in the recorder's connection list, which
            // a premature release would have cleared.
            EXPECT_EQ(kRecorderSetResult, connected->SetParamValue(3, value));
        }
        connected.reset();
        probe.reset();
        // The second reset brings the library's count to zero, so QLN_ReleaseAll runs exactly
        // once.
        EXPECT_EQ(before + 1, recorder.ReleaseAllCount());
        EXPECT_STREQ("QLN_ReleaseAll", recorder.Last().m_Name);
    }
    // Alone, a binding deleted through slot 0 is the last.
    const int32_t before = recorder.ReleaseAllCount();
    auto* heap = new QLN_DeviceInterface<TypeParam>(nullptr);
    // Flag 1 makes DeletingDestructor run the destructor and then free the memory; with no other
    // binding alive, it releases the library.
    heap->DeletingDestructor(1);
    EXPECT_EQ(before + 1, recorder.ReleaseAllCount());
}

// Bindings are counted per library: the last binding of another library releases that
// one, while a binding of the first is still connected.
TYPED_TEST(Binding, TheLastBindingOfAnotherLibraryReleasesThatLibrary) {
    // A copy under another file name loads as a separate module with its own globals and its own
    // entry in the binding count.
    const std::wstring copy = LibraryPath<wchar_t>("QuillonCopy.dll");
    ASSERT_TRUE(CopyFileW(LibraryPath<wchar_t>("Quillon.dll").c_str(), copy.c_str(), FALSE));
    {
        Recorder recorder("Quillon.dll");
        Recorder other("QuillonCopy.dll");
        ASSERT_TRUE(other.IsLoaded());
        const int32_t before = recorder.ReleaseAllCount();
        const int32_t otherBefore = other.ReleaseAllCount();
        QLN_DeviceInterface<TypeParam> connected(nullptr);
        connected.ConnectDevice(Id(1), IgnoreValue, nullptr);
        { QLN_DeviceInterface<TypeParam> binding(LibraryPath<TypeParam>("QuillonCopy.dll").c_str()); }
        EXPECT_EQ(otherBefore + 1, other.ReleaseAllCount());
        EXPECT_EQ(before, recorder.ReleaseAllCount());
    }
    // The copy is deleted only after the block, once the Recorders and bindings have freed it,
    // because a loaded library's file cannot be deleted.
    DeleteFileW(copy.c_str());
}

TYPED_TEST(Binding, MissingExportsAnswerMinusOneWithoutBeingCalled) {
    Recorder recorder("QuillonPartial.dll");
    ASSERT_TRUE(recorder.IsLoaded());
    // The recorder is set to answer connected, so the false that follows can only come from the
    // missing export never being called.
    recorder.SetConnected(true);
    {
        QLN_DeviceInterface<TypeParam> binding(LibraryPath<TypeParam>("QuillonPartial.dll").c_str());
        ASSERT_TRUE(binding.IsLoaded());
        Variant value;
        EXPECT_EQ(-1, binding.ConnectDevice(Id(3), IgnoreValue, nullptr));
        EXPECT_EQ(-1, binding.RequestParamValues(0, 1));
        EXPECT_EQ(-1, binding.SetParamValue(3, value));
        EXPECT_FALSE(binding.IsDeviceConnected());
        DeviceId out;
        EXPECT_EQ(-3, binding.GetConnectedDevice(out));
        // ConnectDevice keeps Id(3) before it finds the export missing, so the identifier is still
        // written out.
        EXPECT_TRUE(SameId(Id(3), out));
        // The exports that are there still work.
        EXPECT_EQ(kRecorderGetResult, binding.GetParamValue(9, value));
        EXPECT_TRUE(SameId(Id(3), recorder.Last().m_Id));
        EXPECT_EQ(kRecorderDeviceCount, binding.FindDevices(value));
        EXPECT_EQ(kRecorderDisconnectResult, binding.DisconnectDevice());
    }
    EXPECT_STREQ("QLN_DisconnectDevice", recorder.Last().m_Name);  // no release without its export
}

TEST(Binding, VirtualOperationsSitInTheirSlots) {
    using B = QLN_DeviceInterface<wchar_t>;
    // Adding a virtual or reordering the declarations shifts these indices and fails here.
    EXPECT_EQ(0, VirtualSlot(&B::DeletingDestructor));
    EXPECT_EQ(1, VirtualSlot(&B::FindDevices));
    EXPECT_EQ(2, VirtualSlot(&B::ConnectDevice));
    EXPECT_EQ(3, VirtualSlot(&B::RequestParamValues));
    EXPECT_EQ(4, VirtualSlot(&B::GetParamValue));
    EXPECT_EQ(5, VirtualSlot(&B::SetParamValue));
    EXPECT_EQ(6, VirtualSlot(&B::IsDeviceConnected));
    EXPECT_EQ(7, VirtualSlot(&B::GetConnectedDevice));
    EXPECT_EQ(8, VirtualSlot(&B::DisconnectDevice));
}

}  // namespace
