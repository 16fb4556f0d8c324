/*
 * Stands in for the device-parameter library inside a test process: the QLN_ exports answer the
 * driver's bindings, and the DeviceList_ exports let the test set what is listed, collect recorded
 * calls and hold one parameter set. Every piece of state sits behind g_Lock, and one condition
 * variable wakes every waiter, whether it waits for recorded calls, for a held set to arrive or
 * for one to be let go. A held set waits before it is recorded, so a test can watch a driver
 * thread stuck inside the library.
 */
#include "Testing/DeviceListLibrary.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Guards every global below; each export takes it for its whole body, except where a held set
// waits on it.
std::mutex g_Lock;
std::condition_variable g_Recorded;
std::vector<unsigned char> g_List;
// Grows until DeviceList_TakeCalls copies the calls out and clears it.
std::vector<DeviceListCall> g_Calls;

// A set a test holds inside the library: the next QLN_SetParamValue of this
// parameter and value waits until the test lets it go (or a generous minute
// passes), and is recorded only when it returns.
struct Hold {
    // Cleared by the first matching set, so each arming holds at most one call.
    bool m_Armed = false;
    int32_t m_ParamId = 0;
    int32_t m_Value = 0;
    DWORD m_Thread = 0;  // the held call's thread while it waits
    // Set only by DeviceList_LetHeldGo and cleared only when a new hold is armed, so a later match
    // after letting go does not wait.
    bool m_Let = false;
};
Hold g_Hold;
constexpr auto kHoldLimit = std::chrono::seconds(60);

// Builds the record without the lock and appends it under the lock, then wakes
// DeviceList_WaitForCalls waiters.
void Record(const char* name, const DeviceId* id, int32_t paramId, int32_t value, const Variant* data = nullptr) {
    DeviceListCall call = {};
    size_t size = 0;
    const void* bytes = data != nullptr && data->GetType() == Variant::kExternal ? data->GetData(&size) : nullptr;
    // Only a 24-byte external record is split: two doubles fill bytes 0 to 15 and the channel is
    // read from offset 16; any other data leaves gains and channel zero.
    if (bytes != nullptr && size == 24) {
        std::memcpy(call.m_Gains, bytes, sizeof(call.m_Gains));
        std::memcpy(&call.m_Channel, static_cast<const char*>(bytes) + 16, sizeof(call.m_Channel));
    }
    // The record starts zeroed and at most 23 bytes are copied, so the name always ends with a
    // zero.
    std::strncpy(call.m_Name, name, sizeof(call.m_Name) - 1);
    if (id != nullptr) {
        call.m_Id = *id;
    }
    call.m_ParamId = paramId;
    call.m_Value = value;
    std::lock_guard<std::mutex> hold(g_Lock);
    g_Calls.push_back(call);
    g_Recorded.notify_all();
}

}  // namespace

extern "C" {

__declspec(dllexport) int32_t __cdecl QLN_FindDevices(Variant* list) {
    std::lock_guard<std::mutex> hold(g_Lock);
    if (list == nullptr) {
        return -1;
    }
    list->SetBytes(g_List.data(), g_List.size());
    // Counts whole identifiers only; a trailing partial one is still copied into the list but not
    // counted.
    return static_cast<int32_t>(g_List.size() / sizeof(DeviceId));
}

__declspec(dllexport) int32_t __cdecl QLN_ConnectDevice(const DeviceId* id, DeviceParamCallback, void*) {
    Record("QLN_ConnectDevice", id, 0, 0);
    return 0;
}

__declspec(dllexport) int32_t __cdecl QLN_RequestParamValues(const DeviceId* id, int32_t first, int32_t count) {
    return 0;
}

__declspec(dllexport) int32_t __cdecl QLN_GetParamValue(const DeviceId*, int32_t, Variant*) {
    return -1;
}

__declspec(dllexport) int32_t __cdecl QLN_SetParamValue(const DeviceId* id, int32_t paramId, const Variant* value) {
    // A missing value compares as -1, so only a hold armed for -1 can catch it.
    const int32_t number = value != nullptr ? value->ToInt32() : -1;
    {
        std::unique_lock<std::mutex> hold(g_Lock);
        // The lock is held while matching, so two threads cannot both take one hold.
        if (g_Hold.m_Armed && g_Hold.m_ParamId == paramId && g_Hold.m_Value == number) {
            g_Hold.m_Armed = false;
            g_Hold.m_Thread = GetCurrentThreadId();
            g_Recorded.notify_all();
            // wait_for releases g_Lock while waiting, which lets LetHeldGo and WaitForHeld run;
            // after 60 seconds the call goes on even if it was never let go.
            g_Recorded.wait_for(hold, kHoldLimit, [] { return g_Hold.m_Let; });
            // Cleared before the lock is dropped, so HeldThread reads zero as soon as the call is
            // on its way out.
            g_Hold.m_Thread = 0;
        }
    }
    Record("QLN_SetParamValue", id, paramId, value != nullptr ? value->ToInt32() : -1, value);
    return 0;
}

__declspec(dllexport) int32_t __cdecl QLN_DisconnectDevice(const DeviceId* id) {
    Record("QLN_DisconnectDevice", id, 0, 0);
    return 0;
}

__declspec(dllexport) int32_t __cdecl QLN_IsDeviceConnected(const DeviceId*) {
    return 0;
}

__declspec(dllexport) void __cdecl QLN_ReleaseAll() {
    Record("QLN_ReleaseAll", nullptr, 0, 0);
}

__declspec(dllexport) void __cdecl DeviceList_SetBytes(const void* bytes, uint32_t size) {
    std::lock_guard<std::mutex> hold(g_Lock);
    const auto* first = static_cast<const unsigned char*>(bytes);
    g_List.assign(first, first + (bytes != nullptr ? size : 0));
}

// Returns the full count even when it exceeds capacity, yet clears every record, so those past
// capacity are lost.
__declspec(dllexport) uint32_t __cdecl DeviceList_TakeCalls(DeviceListCall* calls, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(g_Lock);
    const uint32_t count = static_cast<uint32_t>(g_Calls.size());
    for (uint32_t i = 0; i < count && i < capacity; ++i) {
        calls[i] = g_Calls[i];
    }
    g_Calls.clear();
    return count;
}

__declspec(dllexport) int32_t __cdecl DeviceList_WaitForCalls(const char* name, uint32_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(g_Lock);
    // The predicate counts only calls not yet taken, so a TakeCalls in between resets the count.
    return g_Recorded.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [&] {
                                   uint32_t recorded = 0;
                                   for (const DeviceListCall& call : g_Calls) {
                                       recorded += std::strcmp(call.m_Name, name) == 0 ? 1 : 0;
                                   }
                                   return recorded >= count;
                               })
               ? 1
               : 0;
}

__declspec(dllexport) void __cdecl DeviceList_HoldSet(int32_t paramId, int32_t value) {
    std::lock_guard<std::mutex> hold(g_Lock);
    // Resetting the whole Hold also clears a previous m_Let, so the new hold really waits.
    g_Hold = Hold();
    g_Hold.m_Armed = true;
    g_Hold.m_ParamId = paramId;
    g_Hold.m_Value = value;
}

__declspec(dllexport) uint32_t __cdecl DeviceList_WaitForHeld(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(g_Lock);
    // Returns after the timeout with m_Thread still zero when no matching set came.
    g_Recorded.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return g_Hold.m_Thread != 0; });
    return g_Hold.m_Thread;
}

__declspec(dllexport) uint32_t __cdecl DeviceList_HeldThread() {
    std::lock_guard<std::mutex> hold(g_Lock);
    return g_Hold.m_Thread;
}

__declspec(dllexport) void __cdecl DeviceList_LetHeldGo() {
    std::lock_guard<std::mutex> hold(g_Lock);
    g_Hold.m_Armed = false;
    g_Hold.m_Let = true;
    g_Recorded.notify_all();
}

}  // extern "C"
