#include "Com/UnknownBase.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace sorrel {
namespace {

volatile LONG g_LiveObjects = 0;
volatile LONG g_Locks = 0;  // LockServer may come from any of the host's threads

// Told of every object that goes, for WaitForLiveObjects. Never destroyed: an
// object may go while the module's statics are torn down.
struct LiveObjectsGone {
    std::mutex m_Lock;
    std::condition_variable m_Gone;
};

LiveObjectsGone& Gone() {
    static auto* gone = new LiveObjectsGone;
    return *gone;
}

}  // namespace

LONG LiveObjectCount() {
    return InterlockedCompareExchange(&g_LiveObjects, 0, 0);
}

bool WaitForLiveObjects(LONG count, DWORD timeoutMs) {
    LiveObjectsGone& gone = Gone();
    std::unique_lock<std::mutex> hold(gone.m_Lock);
    return gone.m_Gone.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [count] { return LiveObjectCount() == count; });
}

LONG LockCount() {
    return InterlockedCompareExchange(&g_Locks, 0, 0);
}

void LockModule(bool lock) {
    if (lock) {
        InterlockedIncrement(&g_Locks);
    } else {
        InterlockedDecrement(&g_Locks);
    }
}

bool SameId(REFGUID a, REFGUID b) {
    uint64_t ha[2];
    uint64_t hb[2];
    std::memcpy(ha, &a, sizeof(ha));
    std::memcpy(hb, &b, sizeof(hb));
    return ha[0] == hb[0] && ha[1] == hb[1];
}

UnknownBase::UnknownBase(const char*, IUnknown* outer)
    // A non-delegating interface has IUnknown's first three slots, so it can
    // stand as the outer unknown of an object that is not aggregated.
    : m_Outer(outer != nullptr ? outer : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))),
      m_Count(0) {
    InterlockedIncrement(&g_LiveObjects);
}

UnknownBase::~UnknownBase() {
    InterlockedDecrement(&g_LiveObjects);
    LiveObjectsGone& gone = Gone();
    {
        // A waiter between its check and its wait holds the lock: it cannot miss this.
        std::lock_guard<std::mutex> hold(gone.m_Lock);
    }
    gone.m_Gone.notify_all();
}

HRESULT STDMETHODCALLTYPE UnknownBase::NDQueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (SameId(iid, IID_IUnknown)) {
        INonDelegatingUnknown* self = this;
        *object = self;
        self->NDAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE UnknownBase::NDAddRef() {
    const LONG count = InterlockedIncrement(&m_Count);
    return count > 1 ? static_cast<ULONG>(count) : 1;
}

ULONG STDMETHODCALLTYPE UnknownBase::NDRelease() {
    const LONG count = InterlockedDecrement(&m_Count);
    if (count == 0) {
        m_Count = 1;
        DeletingDestructor(1);
        return 0;
    }
    return count > 1 ? static_cast<ULONG>(count) : 1;
}

}  // namespace sorrel
