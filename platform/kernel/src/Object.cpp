// Object references and user-mode handles. Handles resolve through the
// resolver the host installs; by default, to events made by CreateEventHandle.
#include <map>
#include <memory>
#include <sstream>

#include "MachineState.h"

// An object type is known only by this name; types are compared by pointer.
struct _OBJECT_TYPE {
    const char* name;
};

namespace {

_OBJECT_TYPE eventType{"Event"};
_OBJECT_TYPE fileType{"File"};
POBJECT_TYPE eventTypePointer = &eventType;
POBJECT_TYPE fileTypePointer = &fileType;

}  // namespace

// Exported as pointers to the type pointers, so callers pass *ExEventObjectType, which
// ResolveEvent compares against.
POBJECT_TYPE* ExEventObjectType = &eventTypePointer;
POBJECT_TYPE* IoFileObjectType = &fileTypePointer;

namespace kernel::detail {
namespace {

// Shared by every call here under MachineLock. references counts per object address, whatever
// produced the object. events owns the KEVENTs made by CreateEventHandle. A resolver, once set,
// takes over handle lookup from events.
struct ObjectState {
    std::map<PVOID, LONG_PTR> references;
    std::map<HANDLE, std::unique_ptr<KEVENT>> events;
    ULONG_PTR nextHandle = 0;
    kernel::HandleResolver resolver;
    bool resolving = false;  // a handle is being resolved through the resolver and referenced
};

// Allocated once and never deleted, so it outlives static destruction.
ObjectState& Objects() {
    static auto* state = new ObjectState;
    return *state;
}

// The caller holds MachineLock. A null type matches any event. A handle not made by
// CreateEventHandle gives STATUS_INVALID_HANDLE.
NTSTATUS ResolveEvent(HANDLE handle, POBJECT_TYPE type, PVOID* object) {
    auto found = Objects().events.find(handle);
    if (found == Objects().events.end())
        return STATUS_INVALID_HANDLE;
    if (type && type != *ExEventObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    *object = found->second.get();
    return STATUS_SUCCESS;
}

}  // namespace

// Replacing the whole state also drops the resolver, the events and their handles.
void ResetObjects() {
    Objects() = ObjectState{};
}

void ReportObjects(std::vector<std::string>& out) {
    for (const auto& entry : Objects().references) {
        // Zero counts are skipped because ObfDereferenceObject's map lookup can leave a zero entry
        // behind when it faults.
        if (entry.second == 0)
            continue;
        std::ostringstream text;
        text << entry.second << " reference(s) still held on object " << entry.first;
        out.push_back(text.str());
    }
}

}  // namespace kernel::detail

using namespace kernel::detail;

// Callers must be at PASSIVE_LEVEL. Without a resolver, the handle is looked up among the events
// and referenced under one hold of MachineLock. With a resolver, the lookup runs outside the lock.
// On success the object's count rises by one, which the caller balances with ObDereferenceObject.
// On failure, Object is left as it was.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ObReferenceObjectByHandle");
    kernel::HandleResolver resolver;
    PVOID object = nullptr;
    NTSTATUS status;
    {
        Guard guard(MachineLock());
        resolver = Objects().resolver;
        if (!resolver) {
            status = ResolveEvent(Handle, ObjectType, &object);
            if (NT_SUCCESS(status))
                ++Objects().references[object];
        }
    }
    if (resolver) {
        // The resolver runs with the lock let go (it calls the host), one
        // handle at a time up to its reference: a resolver that drops the
        // objects nobody references any more (the machine's host events) must
        // not drop the one it handed another thread a moment ago.
        struct Turn {
            Turn() {
                Guard guard(MachineLock());
                // Waits in 20 ms slices until no other thread is resolving. WaitBegins is called
                // once, and only if this thread has to wait at all.
                for (bool first = true; Objects().resolving; first = false) {
                    if (first)
                        WaitBegins();
                    MachineChanged().wait_for(guard, std::chrono::milliseconds(20));
                }
                Objects().resolving = true;
            }
            ~Turn() {
                Guard guard(MachineLock());
                Objects().resolving = false;
                NotifyChanged();
            }
        } turn;
        // turn lives until the end of this block, so the reference below is taken before the next
        // thread may resolve.
        status = resolver(Handle, ObjectType, &object);
        if (NT_SUCCESS(status)) {
            Guard guard(MachineLock());
            ++Objects().references[object];
        }
    }
    if (!NT_SUCCESS(status))
        return status;
    *Object = object;
    if (HandleInformation)
        *HandleInformation = OBJECT_HANDLE_INFORMATION{0, DesiredAccess};
    return STATUS_SUCCESS;
}

// Any address may be counted, even one never seen before; returns the new count.
LONG_PTR ObfReferenceObject(PVOID Object) {
    Guard guard(MachineLock());
    return ++Objects().references[Object];
}

// Faults when the object has no count left. An entry reaching zero is erased, so ObjectReferences
// then reports 0.
LONG_PTR ObfDereferenceObject(PVOID Object) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "ObDereferenceObject");
    Guard guard(MachineLock());
    LONG_PTR& count = Objects().references[Object];
    if (count <= 0)
        Fault(kernel::kFaultMisuse, "ObDereferenceObject without a reference");
    LONG_PTR left = --count;
    if (left == 0)
        Objects().references.erase(Object);
    return left;
}

namespace kernel {

// A null resolver brings back the lookup among events made by CreateEventHandle.
void SetObjectHandleResolver(HandleResolver resolver) {
    Guard guard(MachineLock());
    Objects().resolver = std::move(resolver);
}

// The step happens before use, so handles run 0x1004, 0x1008, and so on. Each event starts
// non-signaled and stays owned here until ResetObjects.
HANDLE CreateEventHandle(EVENT_TYPE type) {
    Guard guard(MachineLock());
    ObjectState& objects = Objects();
    objects.nextHandle += 4;
    auto handle = reinterpret_cast<HANDLE>(ULONG_PTR(0x1000) + objects.nextHandle);
    auto event = std::make_unique<KEVENT>();
    KeInitializeEvent(event.get(), type, FALSE);
    objects.events[handle] = std::move(event);
    return handle;
}

// Returns null for a handle that CreateEventHandle did not make.
PKEVENT EventOfHandle(HANDLE handle) {
    Guard guard(MachineLock());
    auto found = Objects().events.find(handle);
    return found == Objects().events.end() ? nullptr : found->second.get();
}

// Gives 0 for an object never referenced or fully released.
LONG_PTR ObjectReferences(PVOID object) {
    Guard guard(MachineLock());
    auto found = Objects().references.find(object);
    return found == Objects().references.end() ? 0 : found->second;
}

}  // namespace kernel
