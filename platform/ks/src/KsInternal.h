// The class driver's own records behind the public KS structures. Every
// public object (KSDEVICE, KSFILTERFACTORY, KSFILTER) is the first member of
// its record; a registry maps public pointers to records so that a pointer
// the layer did not hand out is caught instead of misread.
#pragma once

#include <ks.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ks {

struct UserHandleRecord;
struct Frame;

namespace detail {

constexpr ULONG kBagTag = 0x6761424B;  // "KBag"

enum class Kind { Device, FilterFactory, Filter, Pin };

// Items an object owns, freed with it. Entries come from pool so that pool
// failure injection reaches KsAddItemToObjectBag.
struct BagEntry {
    BagEntry* Next;
    PVOID Item;
    PFNKSFREE Free;
};

struct Bag {
    std::mutex Lock;
    BagEntry* Head = nullptr;
};
void FreeBag(Bag& bag);

struct ObjectRecord {
    Kind ObjectKind;
    ObjectRecord* Parent = nullptr;
    std::vector<ObjectRecord*> Children;  // creation order; under the tree lock
    Bag ObjectBag;
    KMUTEX Control;

    explicit ObjectRecord(Kind k);
    virtual ~ObjectRecord() = default;
    virtual PVOID Public() = 0;
};

struct DeviceRecord;

struct FactoryRecord final : ObjectRecord {
    KSFILTERFACTORY Factory{};
    DeviceRecord* Device = nullptr;
    bool FromDescriptor = false;  // created by the class driver at add
    // Read by opens on client threads while the driver switches them.
    std::atomic<bool> InterfacesEnabled{false};
    std::atomic<bool> CreateItems{true};  // cleared under the tree lock
    std::u16string ReferenceString;
    std::vector<std::u16string> InterfaceLinks;  // one per category, kernel form
    UNICODE_STRING FirstLink{};                  // over InterfaceLinks[0]

    FactoryRecord() : ObjectRecord(Kind::FilterFactory) {}
    PVOID Public() override { return &Factory; }
};

struct EventKey {
    GUID Set;
    ULONG Id;
    bool operator<(const EventKey& other) const {
        int order = std::memcmp(&Set, &other.Set, sizeof(GUID));
        return order != 0 ? order < 0 : Id < other.Id;
    }
};

struct Request;

struct FilterRecord final : ObjectRecord {
    KSFILTER Filter{};
    FactoryRecord* Factory = nullptr;
    FILE_OBJECT File{};
    std::mutex EventLock;  // taken at any IRQL by KsGenerateEvents
    std::vector<PKSEVENT_ENTRY> Events;
    std::map<EventKey, ULONG> Generated;
    // Requests sent through the file object and not yet completed.
    std::mutex RequestLock;
    std::vector<Request*> Requests;
    UserHandleRecord* Handle = nullptr;  // the user handle it was opened through; under the handle lock

    FilterRecord() : ObjectRecord(Kind::Filter) {}
    PVOID Public() override { return &Filter; }
};

struct PinRecord;

// One frame of a pin's queue, as the client's stream header describes it.
struct QueuedFrame {
    Frame* Client;
    ULONG Holders = 0;    // clones on it
    bool Passed = false;  // the leading edge has left it
    NTSTATUS Status = STATUS_SUCCESS;
};

struct StreamPointerRecord {
    KSSTREAM_POINTER Public{};
    PinRecord* Pin = nullptr;
    QueuedFrame* Frame = nullptr;
    ULONG Position = 0;  // bytes of the frame behind the pointer
    bool Locked = false;
    bool Clone = false;
    std::unique_ptr<ULONGLONG[]> ContextStorage;
};

struct PinRecord final : ObjectRecord {
    KSPIN Pin{};
    FilterRecord* Filter = nullptr;
    FILE_OBJECT File{};
    std::unique_ptr<ULONGLONG[]> Format;  // the connection format, FormatSize bytes
    PIKSREFERENCECLOCK Clock = nullptr;
    // The frame queue and stream pointers, under QueueLock (never held while
    // the minidriver runs).
    std::mutex QueueLock;
    std::condition_variable FramesCompleted;  // for clients waiting on their frames
    std::list<QueuedFrame> Frames;
    StreamPointerRecord LeadingEdge;
    std::list<StreamPointerRecord*> Clones;  // oldest first
    // Processing and state changes hold the pin's processing in turn (the
    // class driver's processing mutex): one at a time; a request while it is
    // held, or while a change waits for it, makes the holder (the change)
    // process again as it gives it back. Under
    // ProcessLock; ProcessIdle is set while nobody holds it.
    std::mutex ProcessLock;
    bool Processing = false;
    bool ProcessAgain = false;
    bool Closing = false;
    int ChangesWaiting = 0;  // state changes waiting for the processing
    KEVENT ProcessIdle;
    KDPC ProcessDpc;
    std::atomic<int> DpcsRunning{0};

    PinRecord() : ObjectRecord(Kind::Pin) {}
    PVOID Public() override { return &Pin; }
};

// Closes a pin: down to stop, processing ended, Close dispatch, frames
// cancelled, bag freed.
void DestroyPin(PinRecord* pin);
PinRecord* GetPin(PVOID object, const char* caller);

// The functional device object's extension: the device header first, as
// minidrivers read it.
struct DeviceExtension {
    KSDEVICE_HEADER Header;
};

struct DeviceRecord final : ObjectRecord {
    KSDEVICE Device{};
    KMUTEX DeviceMutex;
    PDRIVER_OBJECT Driver = nullptr;

    DeviceRecord();
    PVOID Public() override { return &Device; }
};

// The object hierarchy; every change and walk goes through these, under one
// lock, so filters may open and close on several threads.
void AddChild(ObjectRecord* parent, ObjectRecord* child);
std::vector<ObjectRecord*> ChildrenOf(ObjectRecord* parent);
// Leaves the parent's children and the registry at once, so that an open
// looking the object up under the tree lock never reaches a freed record.
void Detach(ObjectRecord* child);
// An open joins the factory (public pointer) only while it takes opens; the
// lookup and the check are one step with a factory's deletion.
FactoryRecord* AttachFilter(PVOID factory, FilterRecord* filter, const char* caller);
// Refuses further opens; true (and out of the device's children) when no
// filter is open, so the caller deletes it.
bool CloseFactoryToOpens(FactoryRecord* factory);

// Registry of live objects.
void Register(ObjectRecord* record);
void Unregister(ObjectRecord* record);
ObjectRecord* Find(PVOID object);                     // null when unknown
ObjectRecord* Get(PVOID object, const char* caller);  // bug check when unknown
DeviceRecord* GetDevice(PVOID object, const char* caller);
FactoryRecord* GetFactory(PVOID object, const char* caller);
FilterRecord* GetFilter(PVOID object, const char* caller);
std::vector<ObjectRecord*> LiveObjects();

// The object whose file object an IRP is addressed to, or null.
ObjectRecord* ObjectOfIrp(PIRP irp);
// The table's item for a property; null when the set has no such item, and
// *setKnown tells an unknown set apart.
const KSPROPERTY_ITEM* FindProperty(const KSAUTOMATION_TABLE* table, const GUID& set, ULONG id, bool* setKnown);

// Passive-level acquisition of a dispatcher mutex.
void AcquireMutex(PKMUTEX mutex);
void ReleaseMutex(PKMUTEX mutex);

// An IRP on the stack with one current stack location, for dispatch calls.
class LocalIrp {
public:
    LocalIrp(UCHAR major, UCHAR minor, PFILE_OBJECT file);
    PIRP Get() { return reinterpret_cast<PIRP>(m_Storage); }
    PIO_STACK_LOCATION Stack() { return IoGetCurrentIrpStackLocation(Get()); }

private:
    alignas(16) unsigned char m_Storage[sizeof(IRP) + sizeof(IO_STACK_LOCATION)];
};

// Destroys a filter: requests still pending are cancelled, then events, Close
// dispatch, bag, record. Caller holds no lock.
NTSTATUS DestroyFilter(FilterRecord* filter, bool callClose);
// Cancels the requests of the filter's file object that are still pending,
// as the I/O manager does when their thread or handle goes away.
void CancelRequests(FilterRecord* filter);
// A user handle still open on the filter is closed first (its pending
// requests cancelled); a request running on it is a misuse.
void CloseUserHandleOf(FilterRecord* filter);

// The class driver's dispatch of device-control requests to filters.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// One IOCTL sent through a filter's file object, as the I/O manager sends it
// from a thread of a process of the given mode and bitness. With `wait` a
// pending request is waited for; else STATUS_PENDING comes back and the
// request completes later (its data buffer must outlive it).
NTSTATUS SendIoControl(FilterRecord* filter, ULONG code, const void* input, ULONG inputLength, void* output,
                       ULONG outputLength, ULONG* returned, KPROCESSOR_MODE mode, bool caller32Bit, bool wait);
// Forgets every user handle (the machine is reset).
void ResetHandles();
// Switches a factory's device interfaces (the kernel's state only at passive level).
void SetFactoryInterfaces(FactoryRecord* factory, bool on);
void DestroyFactory(FactoryRecord* factory);
void DisableAllEvents(FilterRecord* filter);

[[noreturn]] void Misuse(const std::string& what);

}  // namespace detail
}  // namespace ks
