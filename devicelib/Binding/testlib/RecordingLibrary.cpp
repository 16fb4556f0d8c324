/*
 * Stands in for Quillon.dll. Each QLN export records its name and arguments in one global
 * RecordedCall and answers a fixed constant. Connect adds an identifier to a list of connections,
 * disconnect removes it and QLN_ReleaseAll clears the list. The Recorder_ exports let a test read
 * the last call, choose what QLN_IsDeviceConnected answers and read how often the release has run.
 * All of this state belongs to the loaded module and is shared by every binding of it.
 */
#include "Binding/testlib/RecordingLibrary.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

RecordedCall g_Last;
// Set only through Recorder_SetConnected and independent of g_Connections.
int32_t g_Connected;
int32_t g_ReleaseAllCount;
std::vector<DeviceId> g_Connections;

// The connection of the device, or the end of the list.
std::vector<DeviceId>::iterator FindConnection(const DeviceId& id) {
    return std::find_if(g_Connections.begin(), g_Connections.end(), [&](const DeviceId& connected) {
        return std::memcmp(connected.m_Bytes, id.m_Bytes, sizeof id.m_Bytes) == 0;
    });
}

void Record(const char* name, const DeviceId* id, int32_t first, int32_t second, const void* pointer, void* context) {
    // Zeroing first leaves unused fields at 0 and keeps the name terminated, since strncpy copies
    // at most 31 characters and the last byte stays zero.
    std::memset(&g_Last, 0, sizeof g_Last);
    std::strncpy(g_Last.m_Name, name, sizeof g_Last.m_Name - 1);
    if (id)
        g_Last.m_Id = *id;
    g_Last.m_First = first;
    g_Last.m_Second = second;
    g_Last.m_Pointer = pointer;
    g_Last.m_Context = context;
}

}  // namespace

extern "C" {

int32_t __cdecl QLN_FindDevices(Variant* list) {
    Record("QLN_FindDevices", nullptr, 0, 0, list, nullptr);
    DeviceId ids[kRecorderDeviceCount];
    for (int32_t i = 0; i < kRecorderDeviceCount; ++i)
        std::memset(ids[i].m_Bytes, 0xA0 + i, sizeof ids[i].m_Bytes);
    list->SetBytes(ids, sizeof ids);
    return kRecorderDeviceCount;
}

int32_t __cdecl QLN_ConnectDevice(const DeviceId* id, DeviceParamCallback callback, void* context) {
    Record("QLN_ConnectDevice", id, 0, 0, reinterpret_cast<const void*>(callback), context);
    // Connecting the same identifier again keeps a single entry, so one disconnect removes it.
    if (FindConnection(*id) == g_Connections.end())
        g_Connections.push_back(*id);
    return kRecorderConnectResult;
}

int32_t __cdecl QLN_RequestParamValues(const DeviceId* id, int32_t first, int32_t count) {
    Record("QLN_RequestParamValues", id, first, count, nullptr, nullptr);
    return kRecorderRequestResult;
}

int32_t __cdecl QLN_GetParamValue(const DeviceId* id, int32_t paramId, Variant* value) {
    Record("QLN_GetParamValue", id, paramId, 0, value, nullptr);
    value->Set(Variant::kInt32, &paramId, sizeof paramId);
    return kRecorderGetResult;
}

int32_t __cdecl QLN_SetParamValue(const DeviceId* id, int32_t paramId, const Variant* value) {
    // The answer depends on g_Connections and not on g_Connected, so sets fail after a release or
    // a disconnect.
    Record("QLN_SetParamValue", id, paramId, value->ToInt32(), value, nullptr);
    return FindConnection(*id) != g_Connections.end() ? kRecorderSetResult : kRecorderUnconnectedResult;
}

int32_t __cdecl QLN_DisconnectDevice(const DeviceId* id) {
    Record("QLN_DisconnectDevice", id, 0, 0, nullptr, nullptr);
    const auto connection = FindConnection(*id);
    if (connection != g_Connections.end())
        g_Connections.erase(connection);
    return kRecorderDisconnectResult;
}

int32_t __cdecl QLN_IsDeviceConnected(const DeviceId* id) {
    Record("QLN_IsDeviceConnected", id, 0, 0, nullptr, nullptr);
    // The API answers 0 for connected, so a nonzero g_Connected gives 0 and zero gives 1.
    return g_Connected ? 0 : 1;
}

void __cdecl QLN_ReleaseAll() {
    Record("QLN_ReleaseAll", nullptr, 0, 0, nullptr, nullptr);
    g_Connections.clear();
    ++g_ReleaseAllCount;
}

void __cdecl Recorder_LastCall(RecordedCall* call) {
    *call = g_Last;
}

void __cdecl Recorder_SetConnected(int32_t connected) {
    g_Connected = connected;
}

int32_t __cdecl Recorder_ReleaseAllCount() {
    return g_ReleaseAllCount;
}

}  // extern "C"
