// The COM surface: the exports, the class factory and the reference counting of
// the driver object, on a machine without a Selkie unless a test plugs one in.
#include "Com/ClassFactory.h"

#include <gtest/gtest.h>

#include <asio/Asio.h>

#include "Driver/TesselASIO.h"
#include "Testing/SorrelFixture.h"

// The DLL's exports, linked into the test and called directly.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object);
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer();

namespace sorrel {
namespace {

// {01234567-89AB-CDEF-0123-456789ABCDEF}
const GUID kOtherId = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Written into out-pointers before a call; finding it still there afterwards shows the call left
// the pointer alone.
void* const kUntouched = reinterpret_cast<void*>(0x5A5A);

class ComServer : public testing::SorrelFixture {
protected:
    // A factory for the driver class holding one reference, which the test must release.
    IClassFactory* Factory() {
        void* object = nullptr;
        EXPECT_EQ(DllGetClassObject(kAsioClassId, IID_IClassFactory, &object), S_OK);
        return static_cast<IClassFactory*>(object);
    }
};

// Each refusal leaves *object as it was. The first case passes a class id as the interface id, so
// its E_NOINTERFACE shows the interface is checked before the table lookup.
TEST_F(ComServer, ClassObjectLookupRefusesOtherInterfacesAndClassesWithoutTouchingTheResult) {
    struct Case {
        const GUID* m_Class;
        const GUID* m_Interface;
        HRESULT m_Result;
    } const cases[] = {
        {&kAsioClassId, &kAsioClassId, E_NOINTERFACE},  // checked before the class is looked up
        {&kOtherId, &kOtherId, E_NOINTERFACE},
        {&kOtherId, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        void* object = kUntouched;
        EXPECT_EQ(DllGetClassObject(*c.m_Class, *c.m_Interface, &object), c.m_Result);
        EXPECT_EQ(object, kUntouched);
    }
    // Pins the numeric value of this HRESULT constant.
    EXPECT_EQ(static_cast<uint32_t>(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
}

// Getting the factory gives a count of 1, QueryInterface 2, AddRef 3; the third Release reaches 0
// and deletes the factory.
TEST_F(ComServer, FactoryAnswersItsTwoInterfacesAndCountsReferences) {
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(kAsioClassId, IID_IUnknown, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    void* again = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, &again), S_OK);
    EXPECT_EQ(again, object);
    // A refused QueryInterface clears the out-pointer, unlike a refused DllGetClassObject.
    again = kUntouched;
    EXPECT_EQ(factory->QueryInterface(kAsioClassId, &again), E_NOINTERFACE);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(factory->AddRef(), 3u);
    EXPECT_EQ(factory->Release(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ComServer, AggregationMayOnlyAskForIUnknown) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    const LONG before = LiveObjectCount();
    void* object = kUntouched;
    // The factory pointer serves only as a non-null outer; asking for a non-IUnknown interface
    // with it is refused before anything is created, so the live count and the out-pointer stay as
    // they were.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), kAsioClassId, &object), E_NOINTERFACE);
    EXPECT_EQ(object, kUntouched);
    EXPECT_EQ(LiveObjectCount(), before);
    EXPECT_EQ(factory->CreateInstance(nullptr, kAsioClassId, nullptr), E_POINTER);
    factory->Release();
}

// With no device the object is still created; init reports 0, channel counts are 0 and
// getBufferSize reports a hardware fault.
TEST_F(ComServer, WithoutADeviceTheObjectIsCreatedAndInitFails) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kAsioClassId, &object), S_OK);
    auto* asio = static_cast<IASIO*>(object);
    EXPECT_EQ(asio->init(nullptr), 0);
    char message[128] = {};
    asio->getErrorMessage(message);
    EXPECT_STREQ(message, "No hardware found or already in use!");
    long inputs = -1;
    long outputs = -1;
    EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 0);
    long minimum = 0;
    EXPECT_EQ(asio->getBufferSize(&minimum, &minimum, &minimum, &minimum), ASE_HWMalfunction);
    // One Release reaching 0 shows that CreateInstance left exactly one reference.
    EXPECT_EQ(asio->Release(), 0u);
    factory->Release();
}

TEST_F(ComServer, AHostGetsIAsioWithOneReferenceAndAnUnknownInterfaceCreatesNothing) {
    PlugAndList(1);
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    const LONG before = LiveObjectCount();
    void* object = kUntouched;
    // The object is created, the query fails and the factory's temporary reference destroys it;
    // the out-pointer is nulled and the live count is unchanged.
    EXPECT_EQ(factory->CreateInstance(nullptr, kOtherId, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(LiveObjectCount(), before);

    ASSERT_EQ(factory->CreateInstance(nullptr, kAsioClassId, &object), S_OK);
    auto* asio = static_cast<IASIO*>(object);
    // With one device plugged and listed, init reports 1.
    EXPECT_EQ(asio->init(nullptr), 1);
    EXPECT_EQ(asio->AddRef(), 2u);
    EXPECT_EQ(asio->Release(), 1u);
    void* unknown = nullptr;
    // The query for IUnknown adds a reference, and releasing it returns the count to 1; the last
    // Release then destroys the object.
    ASSERT_EQ(asio->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
    EXPECT_EQ(asio->Release(), 0u);
    EXPECT_EQ(LiveObjectCount(), before);
    factory->Release();
}

// DllCanUnloadNow answers S_FALSE while a driver object lives or a LockServer(TRUE) is
// outstanding; a live factory alone does not hold the module.
TEST_F(ComServer, TheModuleStaysWhileAnObjectLivesOrTheServerIsLocked) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // factories do not count
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kAsioClassId, &object), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    static_cast<IASIO*>(object)->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->Release();
}

// An object whose destructor takes and drops a reference of its own.
class Reentrant final : public UnknownBase {
public:
    explicit Reentrant(int* destroyed) : UnknownBase("Reentrant", nullptr), m_Destroyed(destroyed) {}
    // NDRelease resets the count to 1 before calling this, so the AddRef and Release inside go 1,
    // 2, 1 and never reach 0 again. Flag 1 frees the storage after the explicit destructor call.
    void* DeletingDestructor(unsigned int flags) override {
        NDAddRef();
        NDRelease();
        ++*m_Destroyed;
        this->~Reentrant();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }

private:
    ~Reentrant() = default;
    int* m_Destroyed;
};

// The counts go 1, 2, 1, 0, and only the release to 0 destroys the object.
TEST_F(ComServer, TheLastReleaseDestroysOnceEvenWhenDestructionTakesAReference) {
    int destroyed = 0;
    auto* object = new Reentrant(&destroyed);
    EXPECT_EQ(object->NDAddRef(), 1u);
    EXPECT_EQ(object->NDAddRef(), 2u);
    EXPECT_EQ(object->NDRelease(), 1u);
    EXPECT_EQ(object->NDRelease(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// The DLL as a host loads it: its four exports, registration doing nothing.
TEST_F(ComServer, TheDllExportsItsEntryPointsAndRegistersNothing) {
    // Loads the DLL by name, the way a host does.
    const HMODULE dll = LoadLibraryW(L"Sorrel.dll");
    ASSERT_NE(dll, nullptr);
    typedef HRESULT(STDAPICALLTYPE * EntryFn)();
    auto registerServer = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
    auto unregisterServer =
        reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
    ASSERT_NE(registerServer, nullptr);
    // Registering and unregistering resolve to one and the same function.
    EXPECT_EQ(registerServer, unregisterServer);
    EXPECT_NE(GetProcAddress(dll, "DllGetClassObject"), nullptr);
    EXPECT_NE(GetProcAddress(dll, "DllCanUnloadNow"), nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(unregisterServer(), S_OK);
    HKEY key = nullptr;
    // Both key opens are expected to fail after registering and unregistering.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The export linked into the test process also returns S_OK.
    EXPECT_EQ(DllRegisterServer(), S_OK);
    FreeLibrary(dll);
}

}  // namespace
}  // namespace sorrel
