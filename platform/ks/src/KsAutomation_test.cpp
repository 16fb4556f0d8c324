/*
 * Tests how the class driver handles automation requests: property requests are checked against
 * the filter's table before any handler runs, and events are enabled, generated, signalled and
 * disabled from kernel callers and from user-mode requests. The fixture registers a driver whose
 * single filter descriptor carries one property set of three items and two event sets, then adds
 * and starts a device and opens one filter. Handlers report through globals (`g_HandlerRuns`,
 * `g_SawFilter`, `g_Stored`), which the fixture and each table-driven case reset before use. Each
 * test finds a fresh device and filter, and the destructor closes and removes them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <kernel/Machine.h>

#include "ks/Client.h"
#include "ks/KsFixture.h"

namespace {

// The two sets differ only in the last byte of Data4, so a lookup that compared only part of the
// GUID would confuse them.
const GUID kSet = {0xA1A1A1A1, 0xB2B2, 0xC3C3, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kOtherSet = {0xA1A1A1A1, 0xB2B2, 0xC3C3, {1, 2, 3, 4, 5, 6, 7, 9}};

// The request that item 1 expects: a KSPROPERTY followed by an index, which the handler reads
// straight from the request buffer.
struct IndexedRequest {
    KSPROPERTY Property;
    ULONG Index;
    ULONG Reserved;
};
// 24 bytes of KSPROPERTY plus two ULONGs make 32, which is item 1's minimum request length and the
// length the indexed cases send.
static_assert(sizeof(IndexedRequest) == 32, "layout");

// Counts handler calls, so the cases can show that a request refused by the table's checks never
// reached a handler.
int g_HandlerRuns = 0;
bool g_SawFilter = false;

// Sets no Information, so the returned count comes from the class driver; the "item's size" case
// expects 4, item 0's minimum data size.
NTSTATUS GetValue(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ++g_HandlerRuns;
    g_SawFilter = KsGetFilterFromIrp(irp) != nullptr;
    *static_cast<ULONG*>(data) = 0x12345678;
    return STATUS_SUCCESS;
}

ULONG g_Stored = 0;
// The set handler for item 0: it keeps the client's ULONG, and the test expects 0 bytes returned
// for the set.
NTSTATUS SetValue(PIRP, PKSIDENTIFIER, PVOID data) {
    ++g_HandlerRuns;
    g_Stored = *static_cast<ULONG*>(data);
    return STATUS_SUCCESS;
}

// Sets Information to 4 although item 1's minimum data is 16, so the client sees the handler's
// count rather than the minimum; index 21 yields 42.
NTSTATUS GetIndexed(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    ++g_HandlerRuns;
    const auto* indexed = reinterpret_cast<const IndexedRequest*>(request);
    *static_cast<ULONG*>(data) = indexed->Index * 2;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// A variable-size property (no minimum data): the handler answers a short
// buffer with its size and STATUS_BUFFER_OVERFLOW, as data intersections do.
NTSTATUS GetVariable(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ++g_HandlerRuns;
    // Set before the length check, so the overflow answer and the success both report 12 bytes.
    irp->IoStatus.Information = 12;
    // With no minimum data, the handler still runs for a 0-byte size query or an 8-byte buffer;
    // both give STATUS_BUFFER_OVERFLOW with 12 returned, while 16 bytes succeed.
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength < 12) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memset(data, 0x5A, 12);
    return STATUS_SUCCESS;
}

// Item 0 has get and set with 4-byte data. Item 1 is get-only, with a 32-byte request and a
// 16-byte data minimum. Item 2 is get-only with no data minimum, which leaves the size answer to
// its handler.
const KSPROPERTY_ITEM kItems[] = {
    {0, GetValue, sizeof(KSPROPERTY), sizeof(ULONG), SetValue, nullptr, 0, nullptr, nullptr, 0},
    {1, GetIndexed, sizeof(IndexedRequest), 16, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {2, GetVariable, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
};
// One property set with all three items and no fast I/O table.
const KSPROPERTY_SET kPropertySets[] = {{&kSet, 3, kItems, 0, nullptr}};
// kSet offers event ids 0 and 1, and kOtherSet only id 0, so enabling id 1 of kOtherSet is
// refused; each item needs a full KSEVENTDATA.
const KSEVENT_ITEM kEvents[] = {
    {0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
    {1, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};
const KSEVENT_ITEM kOtherEvents[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {{&kSet, 2, kEvents}, {&kOtherSet, 1, kOtherEvents}};
// One property set, no methods, two event sets; the element sizes let the class driver step
// through each array.
const KSAUTOMATION_TABLE kAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kPropertySets, 0, 0, nullptr, 2, sizeof(KSEVENT_ITEM), kEventSets,
};
// A close that raises the filter's own event: the client's enables went
// with its handle's cleanup, before the close, so nothing is signalled.
NTSTATUS CloseRaisingAnEvent(PKSFILTER filter, PIRP) {
    KsGenerateEvents(filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
    return STATUS_SUCCESS;
}
// The close callback is the second slot of the dispatch; the handle test closes the filter and
// sees the event stay unsignalled.
const KSFILTER_DISPATCH kFilterDispatch = {nullptr, CloseRaisingAnEvent, nullptr, nullptr};
// Only the dispatch and the automation table are set. With no pins and a null reference GUID,
// AddDevice creates the factory with no reference string.
const KSFILTER_DESCRIPTOR kFilterDescriptor = {
    &kFilterDispatch,
    &kAutomation,
    KSFILTER_DESCRIPTOR_VERSION,
    0,
    nullptr,
    0,
    0,
    nullptr,
    0,
    nullptr,
    0,
    0,
    nullptr,
    0,
    nullptr,
    nullptr,
};
const KSFILTER_DESCRIPTOR* const kFilterDescriptors[] = {&kFilterDescriptor};
// An empty dispatch, so AddDevice and StartDevice call no minidriver callbacks.
const KSDEVICE_DISPATCH kDispatch = {};
const KSDEVICE_DESCRIPTOR kDescriptor = {&kDispatch, 1, kFilterDescriptors, 0x100, 0};

class KsAutomationTest : public ks::KsFixture {
protected:
    // Each step needs the one before it: AddDevice fails with STATUS_INVALID_DEVICE_REQUEST for a
    // driver that KsInitializeDriver never registered.
    KsAutomationTest() {
        g_HandlerRuns = 0;
        PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\KsAutomation");
        EXPECT_EQ(KsInitializeDriver(driver, nullptr, &kDescriptor), STATUS_SUCCESS);
        EXPECT_EQ(ks::AddDevice(driver, ks::CreatePhysicalDevice({u"X"}), &m_Device), STATUS_SUCCESS);
        EXPECT_EQ(ks::StartDevice(m_Device), STATUS_SUCCESS);
        EXPECT_EQ(ks::OpenFilter(ks::FilterFactories(m_Device).at(0), &m_Filter), STATUS_SUCCESS);
    }
    // Closes the filter before removing the device; the handle test reopens m_Filter so that this
    // close has a filter.
    ~KsAutomationTest() override {
        ks::CloseFilter(m_Filter);
        ks::RemoveDevice(m_Device);
    }

    PKSDEVICE m_Device = nullptr;
    PKSFILTER m_Filter = nullptr;
};

// One property request: what to send, the status and returned count to expect, and how many times
// a handler should run.
struct PropertyCase {
    const char* name;
    GUID set;
    ULONG id;
    ULONG flags;
    ULONG requestLength;
    ULONG dataLength;
    NTSTATUS status;
    ULONG returned;
    int handlerRuns;
};

// The class driver checks every request against the table before the
// handler runs.
const PropertyCase kPropertyCases[] = {
    {"unknown set", kOtherSet, 0, KSPROPERTY_TYPE_GET, 24, 4, STATUS_PROPSET_NOT_FOUND, 0, 0},
    {"unknown id", kSet, 7, KSPROPERTY_TYPE_GET, 24, 4, STATUS_NOT_FOUND, 0, 0},
    {"no handler for the kind", kSet, 1, KSPROPERTY_TYPE_SET, 32, 16, STATUS_NOT_FOUND, 0, 0},
    {"neither get nor set", kSet, 0, 0, 24, 4, STATUS_INVALID_PARAMETER, 0, 0},
    {"request shorter than KSPROPERTY", kSet, 0, KSPROPERTY_TYPE_GET, 20, 4, STATUS_INVALID_BUFFER_SIZE, 0, 0},
    {"request below the item's minimum", kSet, 1, KSPROPERTY_TYPE_GET, 24, 16, STATUS_INVALID_BUFFER_SIZE, 0, 0},
    {"data below the minimum", kSet, 1, KSPROPERTY_TYPE_GET, 32, 15, STATUS_BUFFER_TOO_SMALL, 0, 0},
    {"size query", kSet, 1, KSPROPERTY_TYPE_GET, 32, 0, STATUS_BUFFER_OVERFLOW, 16, 0},
    {"get: the item's size is returned", kSet, 0, KSPROPERTY_TYPE_GET, 24, 8, STATUS_SUCCESS, 4, 1},
    {"get: the handler's count is returned", kSet, 1, KSPROPERTY_TYPE_GET, 32, 16, STATUS_SUCCESS, 4, 1},
    {"the handler's own size query", kSet, 2, KSPROPERTY_TYPE_GET, 24, 0, STATUS_BUFFER_OVERFLOW, 12, 1},
    {"the handler's size for a short buffer", kSet, 2, KSPROPERTY_TYPE_GET, 24, 8, STATUS_BUFFER_OVERFLOW, 12, 1},
    {"variable size: the handler's count", kSet, 2, KSPROPERTY_TYPE_GET, 24, 16, STATUS_SUCCESS, 12, 1},
};

TEST_F(KsAutomationTest, PropertyRequestsAreCheckedBeforeTheHandlerRuns) {
    for (const PropertyCase& c : kPropertyCases) {
        SCOPED_TRACE(c.name);
        // The count is reset per case so each case's handlerRuns stands alone.
        g_HandlerRuns = 0;
        // The buffer is always 32 bytes with index 5. requestLength decides how much of it is
        // sent, so 20 cuts into the KSPROPERTY itself.
        IndexedRequest request{{c.set, c.id, c.flags}, 5, 0};
        UCHAR data[16] = {};
        // Starts at 99, so a failing call that left the count untouched would not pass the
        // expected 0.
        ULONG returned = 99;
        // A zero data length sends no buffer: for item 1 this yields its 16-byte minimum without
        // the handler running, while item 2's handler answers 12 itself.
        EXPECT_EQ(ks::Property(m_Filter, &request, c.requestLength, c.dataLength != 0 ? data : nullptr, c.dataLength,
                               &returned),
                  c.status);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(g_HandlerRuns, c.handlerRuns);
    }
}

// Three handlers in turn: a get that sees the filter from its IRP, a set that receives the
// client's value, and an indexed get that reads the request.
TEST_F(KsAutomationTest, HandlersSeeTheFilterAndTheClientsData) {
    KSPROPERTY get{kSet, 0, KSPROPERTY_TYPE_GET};
    ULONG value = 0;
    ULONG returned = 0;
    ASSERT_EQ(ks::Property(m_Filter, &get, sizeof(get), &value, sizeof(value), &returned), STATUS_SUCCESS);
    EXPECT_TRUE(g_SawFilter);
    EXPECT_EQ(value, 0x12345678u);

    KSPROPERTY set{kSet, 0, KSPROPERTY_TYPE_SET};
    value = 77;
    ASSERT_EQ(ks::Property(m_Filter, &set, sizeof(set), &value, sizeof(value), &returned), STATUS_SUCCESS);
    EXPECT_EQ(g_Stored, 77u);
    // A set returns no data, so the count is 0.
    EXPECT_EQ(returned, 0u);

    IndexedRequest indexed{{kSet, 1, KSPROPERTY_TYPE_GET}, 21, 0};
    UCHAR data[16] = {};
    ASSERT_EQ(ks::Property(m_Filter, &indexed, sizeof(indexed), data, sizeof(data), &returned), STATUS_SUCCESS);
    // The request carries index 21, and the handler doubles it.
    EXPECT_EQ(*reinterpret_cast<ULONG*>(data), 42u);
}

TEST_F(KsAutomationTest, GeneratedEventsAreRecordedPerFilterAndSignalEnabledEvents) {
    PKSFILTER second = nullptr;
    // A second filter from the same factory shows that generated events are counted per filter.
    ASSERT_EQ(ks::OpenFilter(ks::FilterFactories(m_Device).at(0), &second), STATUS_SUCCESS);

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KSEVENTDATA data{};
    // The entry signals this kernel event when the event fires.
    data.NotificationType = KSEVENTF_EVENT_OBJECT;
    data.EventObject.Event = &event;
    PKSEVENT_ENTRY entry = nullptr;
    ASSERT_EQ(ks::EnableEvent(m_Filter, KSEVENT{kSet, 0, KSEVENT_TYPE_ENABLE}, &data, sizeof(data), &entry),
              STATUS_SUCCESS);

    KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
    KIRQL old;
    // Generating again at DISPATCH_LEVEL shows the call works at raised IRQL and counts like the
    // first.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
    KeLowerIrql(old);

    // Two generations on m_Filter and none on the second filter; the other set's count stays 0.
    EXPECT_EQ(ks::GeneratedEvents(m_Filter, kSet, 0), 2u);
    EXPECT_EQ(ks::GeneratedEvents(second, kSet, 0), 0u);
    EXPECT_EQ(ks::GeneratedEvents(m_Filter, kOtherSet, 0), 0u);
    EXPECT_EQ(entry->SignalCount, 2u);
    EXPECT_NE(KeReadStateEvent(&event), 0);

    EXPECT_EQ(ks::DisableEvent(m_Filter, entry), STATUS_SUCCESS);
    // The entry went with the first disable, so a second finds nothing.
    EXPECT_EQ(ks::DisableEvent(m_Filter, entry), STATUS_NOT_FOUND);
    // Only the second filter is closed here; the fixture closes m_Filter.
    ks::CloseFilter(second);
}

// Three enabled entries: (kSet, 0), (kSet, 1), (kOtherSet, 0).
PKSEVENT_ENTRY g_Refused = nullptr;
// Refuses only g_Refused. With no set and id 0, entries 0 and 2 match and only entry 2 is
// signalled.
BOOLEAN RefuseOne(PVOID, PKSEVENT_ENTRY entry) {
    return entry != g_Refused;
}

// signalled is indexed like the enables: (kSet, 0), (kSet, 1), (kOtherSet, 0).
struct GenerateCase {
    const char* name;
    const GUID* set;
    ULONG id;
    bool callback;
    ULONG signalled[3];
};
const GenerateCase kGenerateCases[] = {
    {"set and id", &kSet, 0, false, {1, 0, 0}},         {"the other id", &kSet, 1, false, {0, 1, 0}},
    {"the other set", &kOtherSet, 0, false, {0, 0, 1}}, {"no set: every set with the id", nullptr, 0, false, {1, 0, 1}},
    {"an id no entry has", &kSet, 5, false, {0, 0, 0}}, {"the callback refuses an entry", nullptr, 0, true, {0, 0, 1}},
};

TEST_F(KsAutomationTest, GeneratingMatchesEnabledEntriesBySetIdAndCallback) {
    KEVENT events[3];
    PKSEVENT_ENTRY entries[3] = {};
    const KSEVENT enables[3] = {
        {kSet, 0, KSEVENT_TYPE_ENABLE}, {kSet, 1, KSEVENT_TYPE_ENABLE}, {kOtherSet, 0, KSEVENT_TYPE_ENABLE}};
    for (int i = 0; i < 3; ++i) {
        KeInitializeEvent(&events[i], NotificationEvent, FALSE);
        KSEVENTDATA data{};
        data.NotificationType = KSEVENTF_EVENT_OBJECT;
        data.EventObject.Event = &events[i];
        ASSERT_EQ(ks::EnableEvent(m_Filter, enables[i], &data, sizeof(data), &entries[i]), STATUS_SUCCESS);
    }
    // Set after enabling, because the entry pointers exist only from then on.
    g_Refused = entries[0];
    for (const GenerateCase& c : kGenerateCases) {
        SCOPED_TRACE(c.name);
        ULONG before[3];
        // Each case measures only its own generation: counts are taken as deltas and every event
        // starts cleared.
        for (int i = 0; i < 3; ++i) {
            before[i] = entries[i]->SignalCount;
            KeClearEvent(&events[i]);
        }
        // A null set matches every set that has the id; the callback gets a null context.
        KsGenerateEvents(m_Filter, c.set, c.id, 0, nullptr, c.callback ? RefuseOne : nullptr, nullptr);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(entries[i]->SignalCount - before[i], c.signalled[i]) << "entry " << i;
            EXPECT_EQ(KeReadStateEvent(&events[i]) != 0, c.signalled[i] != 0) << "entry " << i;
        }
    }
    // A disabled entry is no longer reached.
    ASSERT_EQ(ks::DisableEvent(m_Filter, entries[0]), STATUS_SUCCESS);
    // Cleared first, so an unsignalled state proves the disabled entry was skipped.
    KeClearEvent(&events[0]);
    KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(KeReadStateEvent(&events[0]), 0);
    // The remaining two are disabled so that no enable outlives the test.
    EXPECT_EQ(ks::DisableEvent(m_Filter, entries[1]), STATUS_SUCCESS);
    EXPECT_EQ(ks::DisableEvent(m_Filter, entries[2]), STATUS_SUCCESS);
}

// Each refusal keeps nothing: an unknown set, an id that kOtherSet lacks, data one byte short, and
// a DPC notification; entry stays null throughout.
TEST_F(KsAutomationTest, EnablingChecksTheEventAndItsData) {
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_OBJECT;
    PKSEVENT_ENTRY entry = nullptr;
    const GUID unknownSet = {0xA1A1A1A1, 0xB2B2, 0xC3C3, {9, 9, 9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(ks::EnableEvent(m_Filter, KSEVENT{unknownSet, 0, KSEVENT_TYPE_ENABLE}, &data, sizeof(data), &entry),
              STATUS_NOT_FOUND);
    EXPECT_EQ(ks::EnableEvent(m_Filter, KSEVENT{kOtherSet, 1, KSEVENT_TYPE_ENABLE}, &data, sizeof(data), &entry),
              STATUS_NOT_FOUND);
    EXPECT_EQ(ks::EnableEvent(m_Filter, KSEVENT{kSet, 0, KSEVENT_TYPE_ENABLE}, &data, sizeof(data) - 1, &entry),
              STATUS_BUFFER_TOO_SMALL);
    data.NotificationType = KSEVENTF_DPC;
    EXPECT_EQ(ks::EnableEvent(m_Filter, KSEVENT{kSet, 0, KSEVENT_TYPE_ENABLE}, &data, sizeof(data), &entry),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(entry, nullptr);
}

TEST_F(KsAutomationTest, EventHandlesAreReferencedWhileEnabled) {
    HANDLE handle = kernel::CreateEventHandle(NotificationEvent);
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.EventHandle.Event = handle;
    PKSEVENT_ENTRY entry = nullptr;
    ASSERT_EQ(ks::EnableEvent(m_Filter, KSEVENT{kSet, 0, KSEVENT_TYPE_ENABLE}, &data, sizeof(data), &entry),
              STATUS_SUCCESS);
    PKEVENT event = kernel::EventOfHandle(handle);
    // The enabled entry holds one reference on the handle's event.
    EXPECT_EQ(kernel::ObjectReferences(event), 1);
    // Generating signals the event through the referenced object, not through the handle.
    KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(KeReadStateEvent(event), 0);
    KeClearEvent(event);
    // Closing the filter drops the reference.
    ks::CloseFilter(m_Filter);
    // Closing ran CloseRaisingAnEvent, yet the event stays clear because the enable was already
    // gone.
    EXPECT_EQ(KeReadStateEvent(event), 0);
    // Reopened below so the fixture's destructor has a filter to close.
    m_Filter = nullptr;
    EXPECT_EQ(kernel::ObjectReferences(event), 0);
    ASSERT_EQ(ks::OpenFilter(ks::FilterFactories(m_Device).at(0), &m_Filter), STATUS_SUCCESS);
}

// A user-mode client enables events through its handle: the KSEVENT as input,
// its KSEVENTDATA as output (32 bytes, or 16 with the handle at offset 4 from a
// 32-bit process), and disables one by that KSEVENTDATA's address.
TEST_F(KsAutomationTest, UserModeClientsEnableAndDisableEventsThroughRequests) {
    // The KSEVENT followed by two 32-byte data slots, registered as user memory so that user
    // requestors may pass addresses inside it.
    struct Client {
        KSEVENT Event;
        UCHAR Data[2][32];
    };
    Client client{};
    kernel::RegisterUserBuffer(&client, sizeof(client), true);
    for (ks::Requestor requestor : {ks::Requestor::User64, ks::Requestor::User32}) {
        const bool narrow = requestor == ks::Requestor::User32;
        SCOPED_TRACE(narrow ? "32-bit" : "64-bit");
        // The data size changes with the caller: 16 bytes for a 32-bit process, 32 for a 64-bit
        // one.
        const ULONG dataBytes = narrow ? 16 : 32;
        HANDLE handles[2];
        for (int i = 0; i < 2; ++i) {
            handles[i] = kernel::CreateEventHandle(SynchronizationEvent);
            std::memset(client.Data[i], 0, sizeof(client.Data[i]));
            const ULONG type = KSEVENTF_EVENT_HANDLE;
            // The notification type is a ULONG at offset 0, and the handle follows at 8, or at 4
            // for a 32-bit process.
            std::memcpy(client.Data[i], &type, sizeof(type));
            const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handles[i]);
            std::memcpy(client.Data[i] + (narrow ? 4 : 8), &value, narrow ? 4 : 8);
        }
        client.Event = KSEVENT{kSet, 0, KSEVENT_TYPE_ENABLE};
        ULONG returned = 0;
        for (int i = 0; i < 2; ++i) {
            // Each enable uses its own data slot, and a disable later names the entry by that
            // slot's address.
            ASSERT_EQ(ks::DeviceControl(m_Filter, IOCTL_KS_ENABLE_EVENT, &client.Event, sizeof(KSEVENT), client.Data[i],
                                        dataBytes, &returned, requestor),
                      STATUS_SUCCESS);
        }
        KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
        for (HANDLE handle : handles) {
            EXPECT_NE(KeReadStateEvent(kernel::EventOfHandle(handle)), 0);
            KeClearEvent(kernel::EventOfHandle(handle));
        }

        // The first by its data's address; a second disable finds nothing.
        EXPECT_EQ(ks::DeviceControl(m_Filter, IOCTL_KS_DISABLE_EVENT, client.Data[0], dataBytes, nullptr, 0, &returned,
                                    requestor),
                  STATUS_SUCCESS);
        // Repeats the disable by the same address; the entry is already gone.
        EXPECT_EQ(ks::DeviceControl(m_Filter, IOCTL_KS_DISABLE_EVENT, client.Data[0], dataBytes, nullptr, 0, &returned,
                                    requestor),
                  STATUS_NOT_FOUND);
        // Disabling dropped the event's reference.
        EXPECT_EQ(kernel::ObjectReferences(kernel::EventOfHandle(handles[0])), 0);
        KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(KeReadStateEvent(kernel::EventOfHandle(handles[0])), 0);
        // Only the second entry is still enabled, so only its event fires.
        EXPECT_NE(KeReadStateEvent(kernel::EventOfHandle(handles[1])), 0);
        // No input: everything enabled through the handle.
        EXPECT_EQ(ks::DeviceControl(m_Filter, IOCTL_KS_DISABLE_EVENT, nullptr, 0, nullptr, 0, &returned, requestor),
                  STATUS_SUCCESS);
        // The disable with no input removed the last entry and its reference too.
        EXPECT_EQ(kernel::ObjectReferences(kernel::EventOfHandle(handles[1])), 0);
    }
    kernel::UnregisterUserBuffer(&client);
}

// Every malformed user-mode enable is refused, and the final generation shows that none of them
// left an entry behind.
TEST_F(KsAutomationTest, UserModeEnablesAreCheckedBeforeAnythingIsKept) {
    struct Client {
        KSEVENT Event;
        KSEVENTDATA Data;
    };
    Client client{};
    kernel::RegisterUserBuffer(&client, sizeof(client), true);
    KEVENT kernelEvent;
    KeInitializeEvent(&kernelEvent, NotificationEvent, FALSE);
    // Every case sends the same valid event, so each failure comes from the data, the lengths or
    // the address.
    client.Event = KSEVENT{kSet, 0, KSEVENT_TYPE_ENABLE};
    // In the null page: committed in no process.
    void* const outside = reinterpret_cast<void*>(ULONG_PTR(0x1000));
    struct Case {
        const char* name;
        ULONG type;
        const void* input;
        ULONG inputLength;
        void* data;
        ULONG dataLength;
        NTSTATUS status;
    };
    const Case cases[] = {
        // A kernel object's address from user mode would be any address the caller likes.
        {"an event object", KSEVENTF_EVENT_OBJECT, &client.Event, sizeof(KSEVENT), &client.Data, 32,
         STATUS_INVALID_PARAMETER},
        {"short data", KSEVENTF_EVENT_HANDLE, &client.Event, sizeof(KSEVENT), &client.Data, 31,
         STATUS_BUFFER_TOO_SMALL},
        {"short request", KSEVENTF_EVENT_HANDLE, &client.Event, sizeof(KSEVENT) - 1, &client.Data, 32,
         STATUS_BUFFER_TOO_SMALL},
        {"data outside the process", KSEVENTF_EVENT_HANDLE, &client.Event, sizeof(KSEVENT), outside, 32,
         STATUS_ACCESS_VIOLATION},
        {"a handle that names nothing", KSEVENTF_EVENT_HANDLE, &client.Event, sizeof(KSEVENT), &client.Data, 32,
         STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is rebuilt each case. The handle cases share one handle value that only the
        // last case reaches, since the others fail earlier on size or address.
        client.Data = KSEVENTDATA{};
        client.Data.NotificationType = c.type;
        if (c.type == KSEVENTF_EVENT_OBJECT) {
            client.Data.EventObject.Event = &kernelEvent;
        } else {
            client.Data.EventHandle.Event = reinterpret_cast<HANDLE>(ULONG_PTR(0x77770));
        }
        ULONG returned = 0;
        EXPECT_EQ(ks::DeviceControl(m_Filter, IOCTL_KS_ENABLE_EVENT, c.input, c.inputLength, c.data, c.dataLength,
                                    &returned, ks::Requestor::User64),
                  c.status);
    }
    // The event-object case named a real kernel event, so an unsignalled event proves it kept
    // nothing.
    KsGenerateEvents(m_Filter, &kSet, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(KeReadStateEvent(&kernelEvent), 0);
    kernel::UnregisterUserBuffer(&client);
}

}  // namespace
