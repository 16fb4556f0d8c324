/*
 * Stands in for the device library so the engine can be tested without hardware. Every export
 * lands on one lazily built Fake, whose state is guarded by a single critical section. Calls are
 * logged, answered from a map of parameter values and from the FakeSetup given to Fake_Reset, and
 * they can queue reports. A reporting thread, started by the first successful connect, delivers
 * those reports or a random storm through the stored callback, and it releases the lock around
 * each callback. Callers wait on a second condition variable until their report's ticket is
 * finished, a storm report begins or a delivery ends, and QLN_ReleaseAll ends the thread.
 */
#include "FakeQuillon.h"

#include <windows.h>

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "Binding/CriticalSectionLock.h"

namespace {

// Parameters a storm reports: the cached ones, the two read on request and one the
// panel does not know.
const int32_t kStormParams[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -2, -248, 11};

// Compares the whole identifier byte for byte, so two identifiers match only when every byte
// agrees.
bool SameDevice(const DeviceId& a, const DeviceId& b) {
    return std::memcmp(a.m_Bytes, b.m_Bytes, sizeof a.m_Bytes) == 0;
}

// m_Wake wakes the reporting thread when there is work or it must stop; m_Done wakes callers
// waiting for a ticket, for a storm report to begin or for a callback to return.
class Fake {
public:
    // m_Setup() zeroes every setup field, so before any Reset a find succeeds with an int32 count
    // of 0 and a connect fails.
    Fake() : m_Setup() {
        InitializeCriticalSection(&m_Lock);
        InitializeConditionVariable(&m_Wake);
        InitializeConditionVariable(&m_Done);
    }
    ~Fake() { DeleteCriticalSection(&m_Lock); }

    // Leaves the thread, any queued reports and the ticket and attempt counters as they are; only
    // ReleaseAll stops the thread.
    void Reset(const FakeSetup& setup) {
        CriticalSectionLock hold(m_Lock);
        m_Setup = setup;
        m_Calls.clear();
        m_Values.clear();
        m_Callback = nullptr;
        m_Context = nullptr;
        m_Connected = false;
        m_Storm = false;
        m_StormReports = 0;
        m_Callbacks = 0;
        m_ReportDuring = false;
    }

    // The call is zero-initialised first, so a name of 31 or more characters is cut at 31 and
    // stays terminated, and m_Device stays all zeros when no device is given; only the push needs
    // the lock.
    void Record(const char* name, const DeviceId* device, int32_t paramId) {
        FakeCall call = {};
        std::strncpy(call.m_Name, name, sizeof call.m_Name - 1);
        if (device)
            call.m_Device = *device;
        call.m_ParamId = paramId;
        call.m_ThreadId = GetCurrentThreadId();
        CriticalSectionLock hold(m_Lock);
        m_Calls.push_back(call);
    }

    // A negative result returns before the list is touched; otherwise device i's bytes are all
    // 0xD0 + i, so the second device is filled with 0xD1.
    int32_t FindDevices(Variant* list) {
        Record("QLN_FindDevices", nullptr, 0);
        CriticalSectionLock hold(m_Lock);
        if (m_Setup.m_FindResult < 0)
            return m_Setup.m_FindResult;
        // Static, so the external Variant's pointer stays valid after the call; room for eight
        // identifiers, with more falling through to the int32 count, and each find overwrites it.
        static unsigned char s_External[8 * sizeof(DeviceId)];
        std::vector<unsigned char> bytes;
        for (int32_t i = 0; i < m_Setup.m_DeviceCount; ++i)
            bytes.insert(bytes.end(), sizeof(DeviceId), static_cast<unsigned char>(0xD0 + i));
        if (m_Setup.m_ListType == Variant::kBytes) {
            list->SetBytes(bytes.data(), bytes.size());
        } else if (m_Setup.m_ListType == Variant::kExternal && bytes.size() <= sizeof s_External) {
            std::memcpy(s_External, bytes.data(), bytes.size());
            list->SetExternal(s_External, bytes.size());
        } else {
            list->Set(Variant::kInt32, &m_Setup.m_DeviceCount, sizeof m_Setup.m_DeviceCount);
        }
        return m_Setup.m_FindResult;
    }

    // A refused connect changes no state; a repeated connect replaces the device, callback and
    // storm flags and reuses the running thread.
    int32_t Connect(const DeviceId* device, DeviceParamCallback callback, void* context) {
        Record("QLN_ConnectDevice", device, 0);
        CriticalSectionLock hold(m_Lock);
        if (!m_Setup.m_Connects)
            return -5;
        m_Device = *device;
        m_Connected = true;
        m_Callback = callback;
        m_Context = context;
        m_Storm = m_Setup.m_StormOnConnect != 0;
        m_StormPending = m_Storm;
        // The low bit is forced on because a zero state stays zero in NextRandom: seed 0 becomes 1
        // and seed 6 becomes 7.
        m_Random = m_Setup.m_StormSeed | 1;
        if (!StartThread())
            return -6;
        WakeAllConditionVariable(&m_Wake);
        return 0;
    }

    // 0 means connected to this same device and 1 means anything else, including after a
    // disconnect.
    int32_t IsConnected(const DeviceId* device) {
        Record("QLN_IsDeviceConnected", device, 0);
        CriticalSectionLock hold(m_Lock);
        return m_Connected && SameDevice(*device, m_Device) ? 0 : 1;
    }

    // Answers -2 when the parameter has no stored value; connection is not checked.
    int32_t Get(const DeviceId* device, int32_t paramId, Variant* value) {
        Record("QLN_GetParamValue", device, paramId);
        int32_t result = -2;
        bool storm;
        {
            CriticalSectionLock hold(m_Lock);
            // The first read after a connect that starts a storm waits (a while at most)
            // until the storm has begun a report: a caller that fills its cache now has
            // a report knocking at its lock.
            const int64_t seen = m_StormAttempts;
            // Leaves the loop when a storm report has started (m_StormAttempts moved), the storm
            // has ended, or a 500 ms wait times out (the sleep returns FALSE).
            while (m_StormPending && m_Storm && m_StormAttempts == seen) {
                if (!SleepConditionVariableCS(&m_Done, &m_Lock, 500))
                    break;
            }
            m_StormPending = false;
            auto found = m_Values.find(paramId);
            if (found != m_Values.end()) {
                value->Assign(found->second);
                result = 0;
            }
            // Runs after the value is copied, so the caller gets the old value while the armed
            // report is delivered and waited for before Get returns.
            ReportIfArmed(paramId);
            storm = m_Storm;
        }
        // Lets the storm in between the reads.
        if (storm)
            SwitchToThread();
        return result;
    }

    // With a negative setup result nothing is stored and no armed report fires, but the result is
    // still returned.
    int32_t Set(const DeviceId* device, int32_t paramId, const Variant* value) {
        Record("QLN_SetParamValue", device, paramId);
        CriticalSectionLock hold(m_Lock);
        if (m_Setup.m_SetResult >= 0) {
            m_Values[paramId].Assign(*value);
            ReportIfArmed(paramId);
        }
        return m_Setup.m_SetResult;
    }

    // m_Connected is cleared even when the disconnect is ignored, so IsConnected answers 1 while
    // reports continue.
    int32_t Disconnect(const DeviceId* device) {
        Record("QLN_DisconnectDevice", device, 0);
        CriticalSectionLock hold(m_Lock);
        m_Connected = false;
        if (m_Setup.m_IgnoreDisconnect)
            return 0;
        m_Callback = nullptr;
        m_Storm = false;
        DropReports();
        // Returns only after an in-flight callback on another thread has returned, so no report
        // runs after this call.
        WaitForDelivery();
        return 0;
    }

    // The handle is taken and m_Thread cleared under the lock, then joined outside it, because Run
    // needs the lock to see m_Stop and leave.
    void ReleaseAll() {
        Record("QLN_ReleaseAll", nullptr, 0);
        HANDLE thread;
        {
            CriticalSectionLock hold(m_Lock);
            m_Callback = nullptr;
            m_Connected = false;
            m_Storm = false;
            m_Stop = true;
            DropReports();
            WakeAllConditionVariable(&m_Wake);
            thread = m_Thread;
            m_Thread = nullptr;
            // Joining here would wait on the calling thread itself; m_Stop stays set, so Run
            // breaks out once this callback returns.
            if (m_ThreadId == GetCurrentThreadId())
                return;  // its own report released the library: the thread ends itself
        }
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        // Cleared after the join so a later StartThread starts clean and WaitForDelivery no longer
        // matches the ended thread's id.
        CriticalSectionLock hold(m_Lock);
        m_Stop = false;
        m_ThreadId = 0;
    }

    // Stores the value without logging or reporting it.
    void SetValue(int32_t paramId, const Variant& value) {
        CriticalSectionLock hold(m_Lock);
        m_Values[paramId].Assign(value);
    }

    void GetValue(int32_t paramId, Variant& value) {
        CriticalSectionLock hold(m_Lock);
        auto found = m_Values.find(paramId);
        if (found != m_Values.end())
            value.Assign(found->second);
        else
            value.Clear();
    }

    int32_t Report(int32_t paramId, const Variant& value, bool wait) {
        CriticalSectionLock hold(m_Lock);
        return QueueReport(paramId, value, wait);
    }

    // Holds one armed report: a second call replaces the first, and it fires once.
    void ReportDuring(int32_t during, int32_t paramId, const Variant& value) {
        CriticalSectionLock hold(m_Lock);
        m_ReportDuring = true;
        m_DuringParamId = during;
        m_DuringReportId = paramId;
        m_DuringValue.Assign(value);
    }

    // Returns the number of storm reports since the last Reset, after any callback in progress on
    // another thread has returned.
    int32_t StopStorm() {
        CriticalSectionLock hold(m_Lock);
        m_Storm = false;
        WaitForDelivery();
        return m_StormReports;
    }

    int32_t CallCount() {
        CriticalSectionLock hold(m_Lock);
        return static_cast<int32_t>(m_Calls.size());
    }

    int32_t GetCall(int32_t index, FakeCall* call) {
        CriticalSectionLock hold(m_Lock);
        if (index < 0 || static_cast<size_t>(index) >= m_Calls.size())
            return -1;
        *call = m_Calls[index];
        return 0;
    }

    int32_t CallbackCount() {
        CriticalSectionLock hold(m_Lock);
        return m_Callbacks;
    }

    // Reads 0 as soon as ReleaseAll clears m_Thread, even while that thread is still finishing.
    int32_t ThreadRunning() {
        CriticalSectionLock hold(m_Lock);
        return m_Thread != nullptr;
    }

private:
    // m_Ticket numbers queued reports from 1; Run uses ticket 0 for a storm report.
    struct QueuedReport {
        int32_t m_ParamId;
        Variant m_Value;
        int64_t m_Ticket;
    };

    static DWORD WINAPI ThreadMain(void* fake) {
        static_cast<Fake*>(fake)->Run();
        return 0;
    }

    // Under the lock.
    bool StartThread() {
        // A second connect reuses the running thread; m_Stop is cleared before creating one so it
        // doesn't exit at once.
        if (m_Thread)
            return true;
        m_Stop = false;
        m_Thread = CreateThread(nullptr, 0, ThreadMain, this, 0, &m_ThreadId);
        return m_Thread != nullptr;
    }

    // Under the lock, entered once (a wait leaves it).
    int32_t QueueReport(int32_t paramId, const Variant& value, bool wait) {
        // Answers -1 without a callback or thread; the value is stored first so a Get made inside
        // the callback already sees it.
        if (!m_Callback || !m_Thread)
            return -1;
        m_Values[paramId].Assign(value);
        m_Reports.push_back({paramId, value, ++m_Queued});
        const int64_t ticket = m_Queued;
        WakeAllConditionVariable(&m_Wake);
        // With wait, the third report queued (ticket 3) returns once Run sets m_Finished to 3, or
        // once DropReports jumps m_Finished to m_Queued.
        while (wait && m_Finished < ticket)
            SleepConditionVariableCS(&m_Done, &m_Lock, INFINITE);
        return 0;
    }

    // Under the lock, entered once: the report armed for a get or set of the parameter.
    void ReportIfArmed(int32_t paramId) {
        if (!m_ReportDuring || m_DuringParamId != paramId)
            return;
        // Disarmed before queueing, so a get or set made inside the callback does not fire the
        // same report again.
        m_ReportDuring = false;
        // Copied because QueueReport releases the lock while it waits, and a ReportDuring during
        // that wait may replace m_DuringValue.
        const Variant value = m_DuringValue;
        QueueReport(m_DuringReportId, value, true);
    }

    // Under the lock: reports waiting count as finished, for those who wait on them.
    void DropReports() {
        // Dropped reports get no callback, but waiting callers are released as if they had been
        // delivered.
        m_Reports.clear();
        m_Finished = m_Queued;
        WakeAllConditionVariable(&m_Done);
    }

    // Under the lock: until no other thread is inside the callback.
    void WaitForDelivery() {
        // The reporting thread skips the wait, because it would otherwise be waiting for its own
        // callback to return.
        while (m_Delivering && m_ThreadId != GetCurrentThreadId())
            SleepConditionVariableCS(&m_Done, &m_Lock, INFINITE);
    }

    // Xorshift with shifts 13, 17 and 5; a non-zero state never becomes zero.
    uint32_t NextRandom() {
        m_Random ^= m_Random << 13;
        m_Random ^= m_Random >> 17;
        m_Random ^= m_Random << 5;
        return m_Random;
    }

    void Run() {
        EnterCriticalSection(&m_Lock);
        for (;;) {
            // Queued reports go first; a storm produces a report only while a callback is set.
            while (!m_Stop && m_Reports.empty() && !(m_Storm && m_Callback))
                SleepConditionVariableCS(&m_Wake, &m_Lock, INFINITE);
            if (m_Stop)
                break;
            int32_t paramId;
            Variant value;
            int64_t ticket = 0;
            if (!m_Reports.empty()) {
                paramId = m_Reports.front().m_ParamId;
                value.Assign(m_Reports.front().m_Value);
                ticket = m_Reports.front().m_Ticket;
                m_Reports.pop_front();
            } else {
                // Picks one of the 14 listed parameters and a value from 0 to 3, and stores it so
                // that a later Get agrees with the report.
                paramId = kStormParams[NextRandom() % (sizeof kStormParams / sizeof kStormParams[0])];
                const int32_t number = static_cast<int32_t>(NextRandom() % 4);
                value.Set(Variant::kInt32, &number, sizeof number);
                m_Values[paramId].Assign(value);
                ++m_StormReports;
            }
            // Copied under the lock, so a Disconnect that clears them during delivery does not
            // change this call.
            const DeviceParamCallback callback = m_Callback;
            void* const context = m_Context;
            if (callback) {
                m_Delivering = true;
                // Only storm reports bump m_StormAttempts; this releases a first Get that is
                // waiting for the storm to begin.
                if (ticket == 0) {
                    ++m_StormAttempts;
                    WakeAllConditionVariable(&m_Done);
                }
                LeaveCriticalSection(&m_Lock);
                callback(context, 0, paramId, &value);
                EnterCriticalSection(&m_Lock);
                m_Delivering = false;
                ++m_Callbacks;
            }
            // A queued report counts as finished even when its callback had already been cleared.
            if (ticket)
                m_Finished = ticket;
            WakeAllConditionVariable(&m_Done);
            // Yields between storm reports so other threads can take the lock.
            if (m_Storm) {
                LeaveCriticalSection(&m_Lock);
                SwitchToThread();
                EnterCriticalSection(&m_Lock);
            }
        }
        LeaveCriticalSection(&m_Lock);
    }

    CRITICAL_SECTION m_Lock;
    CONDITION_VARIABLE m_Wake;
    CONDITION_VARIABLE m_Done;
    FakeSetup m_Setup;
    std::vector<FakeCall> m_Calls;
    std::map<int32_t, Variant> m_Values;
    DeviceId m_Device = {};
    bool m_Connected = false;
    DeviceParamCallback m_Callback = nullptr;
    void* m_Context = nullptr;
    std::deque<QueuedReport> m_Reports;
    // m_Queued is the last ticket issued and m_Finished the last one done; a waiter for ticket t
    // sleeps while m_Finished < t.
    int64_t m_Queued = 0;
    int64_t m_Finished = 0;
    bool m_Storm = false;
    // Set by a storming connect and cleared by the next Get, so only that first read waits.
    bool m_StormPending = false;
    int64_t m_StormAttempts = 0;
    uint32_t m_Random = 1;
    int32_t m_StormReports = 0;
    int32_t m_Callbacks = 0;
    // True while the callback runs with the lock released; WaitForDelivery sleeps on it.
    bool m_Delivering = false;
    bool m_ReportDuring = false;
    int32_t m_DuringParamId = 0;
    int32_t m_DuringReportId = 0;
    Variant m_DuringValue;
    HANDLE m_Thread = nullptr;
    DWORD m_ThreadId = 0;
    bool m_Stop = false;
};

// A function-local static, built on the first export call (thread-safe since C++11) and destroyed
// at process exit.
Fake& TheFake() {
    static Fake fake;
    return fake;
}

}  // namespace

extern "C" {

int32_t __cdecl QLN_FindDevices(Variant* list) {
    return TheFake().FindDevices(list);
}

int32_t __cdecl QLN_ConnectDevice(const DeviceId* id, DeviceParamCallback callback, void* context) {
    return TheFake().Connect(id, callback, context);
}

// Logs only the first parameter, ignores the last argument and reports nothing.
int32_t __cdecl QLN_RequestParamValues(const DeviceId* id, int32_t first, int32_t) {
    TheFake().Record("QLN_RequestParamValues", id, first);
    return 0;
}

int32_t __cdecl QLN_GetParamValue(const DeviceId* id, int32_t paramId, Variant* value) {
    return TheFake().Get(id, paramId, value);
}

int32_t __cdecl QLN_SetParamValue(const DeviceId* id, int32_t paramId, const Variant* value) {
    return TheFake().Set(id, paramId, value);
}

int32_t __cdecl QLN_DisconnectDevice(const DeviceId* id) {
    return TheFake().Disconnect(id);
}

int32_t __cdecl QLN_IsDeviceConnected(const DeviceId* id) {
    return TheFake().IsConnected(id);
}

void __cdecl QLN_ReleaseAll() {
    TheFake().ReleaseAll();
}

void __cdecl Fake_Reset(const FakeSetup* setup) {
    TheFake().Reset(*setup);
}

void __cdecl Fake_SetValue(int32_t paramId, const Variant* value) {
    TheFake().SetValue(paramId, *value);
}

void __cdecl Fake_GetValue(int32_t paramId, Variant* value) {
    TheFake().GetValue(paramId, *value);
}

// Any non-zero wait makes the caller block until its report's callback has returned.
int32_t __cdecl Fake_Report(int32_t paramId, const Variant* value, int32_t wait) {
    return TheFake().Report(paramId, *value, wait != 0);
}

void __cdecl Fake_ReportDuring(int32_t during, int32_t paramId, const Variant* value) {
    TheFake().ReportDuring(during, paramId, *value);
}

int32_t __cdecl Fake_StopStorm() {
    return TheFake().StopStorm();
}

int32_t __cdecl Fake_CallCount() {
    return TheFake().CallCount();
}

int32_t __cdecl Fake_GetCall(int32_t index, FakeCall* call) {
    return TheFake().GetCall(index, call);
}

int32_t __cdecl Fake_CallbackCount() {
    return TheFake().CallbackCount();
}

int32_t __cdecl Fake_ThreadRunning() {
    return TheFake().ThreadRunning();
}

}  // extern "C"
