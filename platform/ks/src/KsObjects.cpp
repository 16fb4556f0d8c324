// Object records, the registry of live objects, object bags, the device and
// control mutexes and the object hierarchy.
#include <kernel/Machine.h>

#include "KsInternal.h"

#include <algorithm>

namespace ks {
namespace detail {

namespace {

// Guards the map from public object pointers to records.
std::mutex g_RegistryLock;
// Guards Parent and Children of every record; where both locks are needed it is taken before the
// registry lock.
std::mutex g_TreeLock;
// Function-local static, so the map is built on first use.
std::map<PVOID, ObjectRecord*>& Registry() {
    static std::map<PVOID, ObjectRecord*> registry;
    return registry;
}

// Used only to word misuse messages; a value outside the four kinds prints as "object".
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Device:
            return "device";
        case Kind::FilterFactory:
            return "filter factory";
        case Kind::Filter:
            return "filter";
        case Kind::Pin:
            return "pin";
    }
    return "object";
}

}  // namespace

// Reports caller errors by throwing KernelFault with kFaultMisuse, so callers such as Get never
// return when the check fails.
void Misuse(const std::string& what) {
    throw kernel::KernelFault(kernel::kFaultMisuse, "ks: " + what);
}

ObjectRecord::ObjectRecord(Kind k) : ObjectKind(k) {
    KeInitializeMutex(&Control, 0);
}

DeviceRecord::DeviceRecord() : ObjectRecord(Kind::Device) {
    KeInitializeMutex(&DeviceMutex, 0);
}

void Register(ObjectRecord* record) {
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    // Keyed by the public pointer handed to minidrivers; registering a second record under the
    // same pointer replaces the first.
    Registry()[record->Public()] = record;
}

void Unregister(ObjectRecord* record) {
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    Registry().erase(record->Public());
}

// Null for pointers that were never registered or are already unregistered; only the registry lock
// is held, so the record can be detached right after the lookup.
ObjectRecord* Find(PVOID object) {
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    auto found = Registry().find(object);
    return found != Registry().end() ? found->second : nullptr;
}

ObjectRecord* Get(PVOID object, const char* caller) {
    ObjectRecord* record = Find(object);
    if (record == nullptr) {
        Misuse(std::string(caller) + " on an object this layer does not know");
    }
    return record;
}

template <class T>
static T* GetKind(PVOID object, Kind kind, const char* caller) {
    // Get throws for unknown pointers and GetKind throws for the wrong kind, so the static_cast
    // below only ever runs on a record of the asked kind.
    ObjectRecord* record = Get(object, caller);
    if (record->ObjectKind != kind) {
        Misuse(std::string(caller) + " expects a " + KindName(kind) + ", got a " + KindName(record->ObjectKind));
    }
    return static_cast<T*>(record);
}

DeviceRecord* GetDevice(PVOID object, const char* caller) {
    return GetKind<DeviceRecord>(object, Kind::Device, caller);
}
FactoryRecord* GetFactory(PVOID object, const char* caller) {
    return GetKind<FactoryRecord>(object, Kind::FilterFactory, caller);
}
FilterRecord* GetFilter(PVOID object, const char* caller) {
    return GetKind<FilterRecord>(object, Kind::Filter, caller);
}
PinRecord* GetPin(PVOID object, const char* caller) {
    return GetKind<PinRecord>(object, Kind::Pin, caller);
}

// Links both sides under the tree lock; it does not register the child.
void AddChild(ObjectRecord* parent, ObjectRecord* child) {
    std::lock_guard<std::mutex> guard(g_TreeLock);
    child->Parent = parent;
    parent->Children.push_back(child);
}

namespace {

// Under the tree lock.
void LeaveParent(ObjectRecord* child) {
    // Removes every occurrence of the child from its parent's list; the child's own Parent pointer
    // is left as it was.
    if (child->Parent != nullptr) {
        auto& siblings = child->Parent->Children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
}

}  // namespace

// Lock order: the tree lock before the registry lock.
void Detach(ObjectRecord* child) {
    std::lock_guard<std::mutex> guard(g_TreeLock);
    LeaveParent(child);
    Unregister(child);
}

// Lookup, check and linking share one hold of the tree lock, so CloseFactoryToOpens cannot run
// between the check and the link; null means the factory takes no opens.
FactoryRecord* AttachFilter(PVOID factory, FilterRecord* filter, const char* caller) {
    std::lock_guard<std::mutex> guard(g_TreeLock);
    FactoryRecord* record = GetFactory(factory, caller);
    if (!record->InterfacesEnabled || !record->CreateItems) {
        return nullptr;
    }
    filter->Parent = record;
    record->Children.push_back(filter);
    return record;
}

// New filters are refused at once through CreateItems, but the factory leaves its parent only when
// it has no children left; false tells the caller filters are still open.
bool CloseFactoryToOpens(FactoryRecord* factory) {
    std::lock_guard<std::mutex> guard(g_TreeLock);
    factory->CreateItems = false;
    if (!factory->Children.empty()) {
        return false;
    }
    LeaveParent(factory);
    return true;
}

// Returns a copy, so callers walk the children without holding the tree lock.
std::vector<ObjectRecord*> ChildrenOf(ObjectRecord* parent) {
    std::lock_guard<std::mutex> guard(g_TreeLock);
    return parent->Children;
}

// A snapshot in key order; records can be unregistered once the lock is gone.
std::vector<ObjectRecord*> LiveObjects() {
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    std::vector<ObjectRecord*> objects;
    for (auto& entry : Registry()) {
        objects.push_back(entry.second);
    }
    return objects;
}

// Maps an IRP to a record through FsContext of the current stack location's file object; null when
// any link is missing or the context is not registered.
ObjectRecord* ObjectOfIrp(PIRP irp) {
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack == nullptr || stack->FileObject == nullptr) {
        return nullptr;
    }
    return Find(stack->FileObject->FsContext);
}

void AcquireMutex(PKMUTEX mutex) {
    // An untimed, non-alertable kernel-mode wait; a KMUTEX may be taken again by the thread that
    // owns it.
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
}

void ReleaseMutex(PKMUTEX mutex) {
    KeReleaseMutex(mutex, FALSE);
}

// Items go in reverse order of their addition, as later items may refer to
// earlier ones.
void FreeBag(Bag& bag) {
    // The whole list is detached under the lock and freed outside it, so the Free callbacks run
    // without bag.Lock held.
    BagEntry* entries = nullptr;
    {
        std::lock_guard<std::mutex> guard(bag.Lock);
        entries = bag.Head;
        bag.Head = nullptr;
    }
    while (entries != nullptr) {
        BagEntry* entry = entries;
        entries = entry->Next;
        // A null Free means the item came from pool and goes back with ExFreePool.
        if (entry->Free != nullptr) {
            entry->Free(entry->Item);
        } else {
            ExFreePool(entry->Item);
        }
        ExFreePoolWithTag(entry, kBagTag);
    }
}

LocalIrp::LocalIrp(UCHAR major, UCHAR minor, PFILE_OBJECT file) {
    // One stack location in the LocalIrp's own storage; IoSetNextIrpStackLocation makes it
    // current, so IoGetCurrentIrpStackLocation and Stack() return the location filled in below.
    IoInitializeIrp(Get(), sizeof(m_Storage), 1);
    IoSetNextIrpStackLocation(Get());
    PIO_STACK_LOCATION stack = Stack();
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    stack->FileObject = file;
    Get()->Tail.Overlay.OriginalFileObject = file;
}

}  // namespace detail
}  // namespace ks

using namespace ks::detail;

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free) {
    // A null bag or item is refused before anything is allocated.
    if (ObjectBag == nullptr || Item == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* entry = static_cast<BagEntry*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(BagEntry), kBagTag));
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* bag = static_cast<Bag*>(ObjectBag);
    entry->Item = Item;
    entry->Free = Free;
    std::lock_guard<std::mutex> guard(bag->Lock);
    // Pushed at the head, so the head is always the newest item, which FreeBag frees first.
    entry->Next = bag->Head;
    bag->Head = entry;
    return STATUS_SUCCESS;
}

// Unlinks only the first entry holding Item and returns how many were removed, 0 or 1; the entry
// node is always freed, the item only when Free is set.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free) {
    auto* bag = static_cast<Bag*>(ObjectBag);
    BagEntry* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(bag->Lock);
        for (BagEntry** link = &bag->Head; *link != nullptr; link = &(*link)->Next) {
            if ((*link)->Item == Item) {
                found = *link;
                *link = found->Next;
                break;
            }
        }
    }
    if (found == nullptr) {
        return 0;
    }
    if (Free) {
        if (found->Free != nullptr) {
            found->Free(found->Item);
        } else {
            ExFreePool(found->Item);
        }
    }
    ExFreePoolWithTag(found, kBagTag);
    return 1;
}

void KsAcquireDevice(PKSDEVICE Device) {
    // The mutex is reached through the registry, so a pointer that is not a registered device
    // throws instead of waiting.
    AcquireMutex(&GetDevice(Device, "KsAcquireDevice")->DeviceMutex);
}

void KsReleaseDevice(PKSDEVICE Device) {
    ReleaseMutex(&GetDevice(Device, "KsReleaseDevice")->DeviceMutex);
}

void KsAcquireControl(PVOID Object) {
    AcquireMutex(&Get(Object, "KsAcquireControl")->Control);
}

void KsReleaseControl(PVOID Object) {
    ReleaseMutex(&Get(Object, "KsReleaseControl")->Control);
}

// Returns the parent's public pointer, or null for a record with no parent.
PVOID KsGetParent(PVOID Object) {
    ObjectRecord* record = Get(Object, "KsGetParent");
    return record->Parent != nullptr ? record->Parent->Public() : nullptr;
}

PVOID KsGetFirstChild(PVOID Object) {
    ObjectRecord* record = Get(Object, "KsGetFirstChild");
    std::lock_guard<std::mutex> guard(g_TreeLock);
    return record->Children.empty() ? nullptr : record->Children.front()->Public();
}

PVOID KsGetNextSibling(PVOID Object) {
    ObjectRecord* record = Get(Object, "KsGetNextSibling");
    std::lock_guard<std::mutex> guard(g_TreeLock);
    if (record->Parent == nullptr) {
        return nullptr;
    }
    std::vector<ObjectRecord*>& siblings = record->Parent->Children;
    // index + 1 < size means the last child yields null, as does a record missing from its
    // parent's list.
    for (size_t index = 0; index + 1 < siblings.size(); ++index) {
        if (siblings[index] == record) {
            return siblings[index + 1]->Public();
        }
    }
    return nullptr;
}

PKSDEVICE KsGetDevice(PVOID Object) {
    ObjectRecord* record = Get(Object, "KsGetDevice");
    // Climbs to the root; for a pin under a filter under a factory under a device it returns that
    // device, and for a tree whose root is not a device it returns null.
    while (record->Parent != nullptr) {
        record = record->Parent;
    }
    return record->ObjectKind == Kind::Device ? &static_cast<DeviceRecord*>(record)->Device : nullptr;
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject) {
    auto* extension = static_cast<DeviceExtension*>(FunctionalDeviceObject->DeviceExtension);
    // The extension's Header is treated as a DeviceRecord; GetDevice then checks that the
    // resulting public pointer is registered as a device and throws otherwise.
    return &GetDevice(&static_cast<DeviceRecord*>(extension->Header)->Device, "KsGetDeviceForDeviceObject")->Device;
}
