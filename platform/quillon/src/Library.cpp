/*
 * Keeps the connected devices with their callbacks, a queue of parameter reports, and the one
 * parameter source, all under m_Lock. Reports enter the queue through Post: from a source's change
 * notice (OnParamsChanged), from Connect for the attached parameter, and from RequestParamValues
 * for a range. The reporting thread pops one report at a time, records a Delivery, leaves the
 * lock, reads the current value from the source and calls the callback, then drops the Delivery
 * and wakes waiters. Disconnect and ReleaseAll wait on those Delivery entries, so no callback of
 * theirs runs once they return.
 */
#include "Library.h"

#include <algorithm>
#include <cstring>

#include "Binding/CriticalSectionLock.h"
#include "Binding/DeviceParams.h"
#include "DriverSource.h"
#include "MachineHost.h"
#include "SelkieModel.h"
#include "deviceio/DeviceIo.h"

namespace quillon {

namespace {

// Equal only when every byte of the identifier matches.
bool SameDevice(const DeviceId& a, const DeviceId& b) {
    return std::memcmp(a.m_Bytes, b.m_Bytes, sizeof a.m_Bytes) == 0;
}

// The driver's control filters when the driver can be reached here (the simulated
// machine is in the process); otherwise the library's own model of the Selkie.
std::shared_ptr<IParamSource> ChooseParamSource(IParamChangeSink& sink) {
    // Called only from SharedSource while m_Source is empty, so the choice holds until ReleaseAll
    // drops the source.
    if (deviceio::ReachesMachine())
        return std::make_shared<DriverSource>(sink);
    return std::make_shared<SelkieModel>(sink);
}

}  // namespace

// One per reporting thread, on the heap: ReleaseAll deletes it once m_Stopped is set, or the
// thread deletes it itself when m_Detached.
struct Library::Reporter {
    HANDLE m_Thread = nullptr;
    HANDLE m_Stopped = nullptr;  // set once the thread no longer touches the library
    DWORD m_ThreadId = 0;
    HMODULE m_Pin = nullptr;  // the DLL, held loaded while the thread runs
    bool m_Stop = false;
    bool m_Detached = false;  // the thread ended itself: it cleans up alone
};

Library& Library::Instance() {
    static Library library;
    return library;
}

Library::Library() : m_Reporter(nullptr) {
    InitializeCriticalSection(&m_Lock);
    InitializeConditionVariable(&m_WorkReady);
    InitializeConditionVariable(&m_DeliveryDone);
}

// Runs when the DLL is unloaded (the reporting thread has ended then: it holds the
// DLL loaded) or at process exit (the thread is gone with the process).
Library::~Library() {
    DeleteCriticalSection(&m_Lock);
}

// Linear scan; the pointer points into m_Connections and is invalidated by any push_back or erase,
// so it is used only under m_Lock before those.
Library::Connection* Library::FindConnection(const DeviceId& device) {
    for (Connection& c : m_Connections) {
        if (SameDevice(c.m_Device, device))
            return &c;
    }
    return nullptr;
}

std::shared_ptr<IParamSource> Library::SharedSource() {
    // The machine first, so that the source chosen is the driver's.
    MachineHost::Ensure();
    CriticalSectionLock lock(m_Lock);
    if (!m_Source)
        m_Source = ChooseParamSource(*this);
    return m_Source;
}

// Null for a device not connected, so get, set and the connected check fail with kFailed; the
// returned pointer keeps the source alive after the lock is left, even if ReleaseAll drops
// m_Source meanwhile.
std::shared_ptr<IParamSource> Library::ConnectedSource(const DeviceId& device) {
    CriticalSectionLock lock(m_Lock);
    return FindConnection(device) ? m_Source : nullptr;
}

// At most one waiting report per device and parameter: three changes of parameter 5 before the
// thread runs give one callback, because the value is read at delivery, not here.
void Library::Post(const DeviceId& device, int32_t paramId) {
    // A report still waiting already carries the value as it will be then.
    for (const Report& r : m_Reports) {
        if (r.m_ParamId == paramId && SameDevice(r.m_Device, device))
            return;
    }
    m_Reports.push_back({device, paramId});
    WakeConditionVariable(&m_WorkReady);
}

// Called with m_Lock held; the wait releases it. Deliveries on the calling thread are skipped, so
// a callback that disconnects does not wait on itself.
void Library::WaitForDeliveries(const DeviceId* device) {
    const DWORD self = GetCurrentThreadId();
    auto running = [&] {
        return std::any_of(m_Deliveries.begin(), m_Deliveries.end(), [&](const Delivery& d) {
            return d.m_ThreadId != self && (!device || SameDevice(d.m_Device, *device));
        });
    };
    while (running())
        SleepConditionVariableCS(&m_DeliveryDone, &m_Lock, INFINITE);
}

// The thread pins the DLL by taking a reference through the address of its own code; on any
// failure every step already done is undone and no reporter is kept.
bool Library::StartReporter() {
    if (m_Reporter)
        return true;
    auto* reporter = new Reporter;
    reporter->m_Stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Library::ReporterMain),
                       &reporter->m_Pin);
    if (reporter->m_Stopped)
        reporter->m_Thread = CreateThread(nullptr, 0, ReporterMain, reporter, 0, &reporter->m_ThreadId);
    if (!reporter->m_Thread) {
        if (reporter->m_Pin)
            FreeLibrary(reporter->m_Pin);
        if (reporter->m_Stopped)
            CloseHandle(reporter->m_Stopped);
        delete reporter;
        return false;
    }
    m_Reporter = reporter;
    return true;
}

// The pin is copied first because RunReporter may delete the reporter; FreeLibraryAndExitThread
// drops the reference and ends the thread without returning into code that may be unloaded.
DWORD WINAPI Library::ReporterMain(void* p) {
    auto* reporter = static_cast<Reporter*>(p);
    const HMODULE pin = reporter->m_Pin;
    Instance().RunReporter(reporter);
    if (pin)
        FreeLibraryAndExitThread(pin, 0);
    return 0;
}

// Holds m_Lock for everything except the read and the callback.
void Library::RunReporter(Reporter* reporter) {
    EnterCriticalSection(&m_Lock);
    for (;;) {
        while (!reporter->m_Stop && m_Reports.empty())
            SleepConditionVariableCS(&m_WorkReady, &m_Lock, INFINITE);
        if (reporter->m_Stop)
            break;
        const Report report = m_Reports.front();
        m_Reports.pop_front();
        const Connection* connection = FindConnection(report.m_Device);
        // Reports for a device disconnected or connected without a callback since they were posted
        // are dropped.
        if (!connection || !connection->m_Callback)
            continue;
        const DeviceParamCallback callback = connection->m_Callback;
        void* const context = connection->m_Context;
        // A copy of the source, so it stays alive while the lock is left.
        std::shared_ptr<IParamSource> source = m_Source;
        m_Deliveries.push_back({report.m_Device, reporter->m_ThreadId});
        LeaveCriticalSection(&m_Lock);

        {
            Variant value;
            // A failed read gives no callback; the callback's second argument is always 0.
            if (source && source->GetParam(report.m_Device, report.m_ParamId, value) >= 0)
                callback(context, 0, report.m_ParamId, &value);
            // Released before the lock is taken again, so if this was the last reference the
            // source is destroyed without m_Lock held.
            source.reset();
        }

        EnterCriticalSection(&m_Lock);
        // Only this thread's entry: a Delivery is keyed by thread, and a waiter may wait for a
        // different device.
        for (auto d = m_Deliveries.begin(); d != m_Deliveries.end(); ++d) {
            if (d->m_ThreadId == reporter->m_ThreadId) {
                m_Deliveries.erase(d);
                break;
            }
        }
        WakeAllConditionVariable(&m_DeliveryDone);
    }
    // Read under the lock, as ReleaseAll sets it under the lock.
    const bool detached = reporter->m_Detached;
    LeaveCriticalSection(&m_Lock);
    // Detached: ReleaseAll ran inside a callback on this thread and nobody waits on m_Stopped, so
    // the thread frees everything itself.
    if (detached) {
        CloseHandle(reporter->m_Thread);
        CloseHandle(reporter->m_Stopped);
        delete reporter;
    } else {
        SetEvent(reporter->m_Stopped);  // the reporter belongs to ReleaseAll from here on
    }
}

// Changes of devices without a connection or a callback are ignored.
void Library::OnParamsChanged(const DeviceId& device, const int32_t* paramIds, size_t count) {
    CriticalSectionLock lock(m_Lock);
    const Connection* connection = FindConnection(device);
    if (!connection || !connection->m_Callback)
        return;
    for (size_t i = 0; i < count; ++i)
        Post(device, paramIds[i]);
}

// The list receives the identifiers as raw bytes, count times sizeof(DeviceId); the result is the
// count.
int32_t Library::FindDevices(Variant* list) {
    if (!list)
        return kFailed;
    // A machine asked for but not brought in: no device rather than the library's own model.
    if (!MachineHost::Ensure())
        return kFailed;
    const std::shared_ptr<IParamSource> source = SharedSource();
    const std::vector<DeviceId> devices = source->FindDevices();
    list->SetBytes(devices.data(), devices.size() * sizeof(DeviceId));
    return static_cast<int32_t>(devices.size());
}

int32_t Library::Connect(const DeviceId* device, DeviceParamCallback callback, void* context) {
    if (!device)
        return kFailed;
    // Asked before m_Lock is taken: sources are never called while the library holds its lock.
    const std::shared_ptr<IParamSource> source = SharedSource();
    if (!source->IsAttached(*device))
        return kFailed;

    CriticalSectionLock lock(m_Lock);
    // The thread is started only for a callback; when it cannot start, no connection is made.
    if (callback && !StartReporter())
        return kFailed;
    // One connection per device: connecting again replaces the callback.
    Connection* connection = FindConnection(*device);
    if (!connection) {
        m_Connections.push_back({*device, nullptr, nullptr});
        connection = &m_Connections.back();
    }
    connection->m_Callback = callback;
    connection->m_Context = context;
    // A first report of the attached parameter, so the callback learns the state at once.
    if (callback)
        Post(*device, kParamAttached);
    return kOk;
}

int32_t Library::RequestParamValues(const DeviceId* device, int32_t first, int32_t count) {
    if (!device)
        return kFailed;
    CriticalSectionLock lock(m_Lock);
    const Connection* connection = FindConnection(*device);
    if (!connection)
        return kFailed;
    if (!connection->m_Callback || count <= 0)
        return kOk;
    // Only identifiers some source knows; the others would report nothing anyway.
    const int64_t from = std::max<int64_t>(first, PARAM_ID_MONITOR_CONTROL);
    // Both bounds are computed in 64 bits: first 2147483000 with count 1000 would overflow 32
    // bits, and is clipped to kParamCount instead.
    const int64_t to = std::min<int64_t>(int64_t(first) + count, kParamCount);
    for (int64_t id = from; id < to; ++id)
        Post(*device, static_cast<int32_t>(id));
    return kOk;
}

int32_t Library::GetParam(const DeviceId* device, int32_t paramId, Variant* value) {
    if (!device || !value)
        return kFailed;
    const std::shared_ptr<IParamSource> source = ConnectedSource(*device);
    return source ? source->GetParam(*device, paramId, *value) : kFailed;
}

int32_t Library::SetParam(const DeviceId* device, int32_t paramId, const Variant* value) {
    if (!device || !value)
        return kFailed;
    const std::shared_ptr<IParamSource> source = ConnectedSource(*device);
    const int32_t result = source ? source->SetParam(*device, paramId, *value) : kFailed;
    // Recorded for every set, failed ones included; WriteRecord does nothing without a machine and
    // a record file.
    MachineHost::WriteRecord(&paramId, result);
    return result;
}

int32_t Library::IsConnected(const DeviceId* device) {
    if (!device)
        return kFailed;
    const std::shared_ptr<IParamSource> source = ConnectedSource(*device);
    return source && source->IsAttached(*device) ? kOk : kFailed;
}

int32_t Library::Disconnect(const DeviceId* device) {
    if (!device)
        return kFailed;
    CriticalSectionLock lock(m_Lock);
    Connection* connection = FindConnection(*device);
    if (!connection)
        return kFailed;
    // The pointer is turned into an index for erase.
    m_Connections.erase(m_Connections.begin() + (connection - m_Connections.data()));
    // Waiting reports for the device are dropped so none is delivered after this returns.
    m_Reports.erase(std::remove_if(m_Reports.begin(), m_Reports.end(),
                                   [&](const Report& r) { return SameDevice(r.m_Device, *device); }),
                    m_Reports.end());
    WaitForDeliveries(device);
    return kOk;
}

void Library::ReleaseAll() {
    Reporter* reporter;
    std::shared_ptr<IParamSource> source;
    bool ownThread;
    {
        CriticalSectionLock lock(m_Lock);
        m_Connections.clear();
        m_Reports.clear();
        reporter = m_Reporter;
        m_Reporter = nullptr;
        // Called from a callback on the reporting thread: it cannot wait for itself, so the thread
        // is marked detached and cleans up when the callback returns.
        ownThread = reporter && reporter->m_ThreadId == GetCurrentThreadId();
        if (reporter) {
            reporter->m_Stop = true;
            reporter->m_Detached = ownThread;
            WakeAllConditionVariable(&m_WorkReady);
        }
        WaitForDeliveries(nullptr);
        // Moved out under the lock and destroyed after it is left.
        source = std::move(m_Source);
    }
    if (reporter && !ownThread) {
        // Once m_Stopped is set the thread no longer touches the reporter or the library, so it
        // can be freed here.
        WaitForSingleObject(reporter->m_Stopped, INFINITE);
        CloseHandle(reporter->m_Thread);
        CloseHandle(reporter->m_Stopped);
        delete reporter;
    }
    // The source's filters are closed now: a machine the library brought in can go.
    source.reset();
    // After the source is gone, because stopping the machine requires every handle on it to be
    // closed.
    MachineHost::Stop();
}

}  // namespace quillon
