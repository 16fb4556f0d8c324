// Driver objects owned by a kernel-streaming object's bag: the device's and
// every filter's and pin's C++ object. The bag frees the object together with its owner
// (the class driver destroys the owner at passive level); an object the bag
// refuses is deleted at once.
#pragma once

#include <ks.h>

#include <utility>

#include "core/PoolObject.h"

// The bag of an object is changed under the object's own mutex.
inline void AcquireBagMutex(PKSDEVICE device) {
    KsAcquireDevice(device);
}
inline void ReleaseBagMutex(PKSDEVICE device) {
    KsReleaseDevice(device);
}
inline void AcquireBagMutex(PKSFILTER filter) {
    KsFilterAcquireControl(filter);
}
inline void ReleaseBagMutex(PKSFILTER filter) {
    KsFilterReleaseControl(filter);
}
inline void AcquireBagMutex(PKSPIN pin) {
    KsPinAcquireControl(pin);
}
inline void ReleaseBagMutex(PKSPIN pin) {
    KsPinReleaseControl(pin);
}

template <class T>
void FreeBagObject(PVOID object) {
    DeletePoolObject(static_cast<T*>(object), kObjectPoolTag);
}

// Passive level. Constructs a T in pool (tag kObjectPoolTag) from `args` and
// adds it to `owner`'s bag; STATUS_INSUFFICIENT_RESOURCES or the bag's refusal
// leave nothing behind. The caller stores the object in the owner's Context.
template <class T, class Owner, class... Args>
NTSTATUS NewBagObject(Owner owner, T** created, Args&&... args) {
    *created = nullptr;
    T* object = NewPoolObject<T>(kObjectPoolTag, std::forward<Args>(args)...);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    AcquireBagMutex(owner);
    const NTSTATUS status = KsAddItemToObjectBag(owner->Bag, object, FreeBagObject<T>);
    ReleaseBagMutex(owner);
    if (!NT_SUCCESS(status)) {
        DeletePoolObject(object, kObjectPoolTag);
        return status;
    }
    *created = object;
    return STATUS_SUCCESS;
}
