#pragma once
// The engine's root module: the cache of the device's eleven values, and the one
// place that talks to the device-parameter library through its binding.
//
// Threads: the library reports values on a thread of its own at any time after the
// device was connected; every access to the cache, and that report, holds the root's
// critical section, which the same thread re-enters when a report stores a value. The
// announce callback is called with the section held, so it must not wait for the
// user-interface thread. Everything else runs on the user-interface thread.
//
// A set and an announcement call the library without the section (its thread may be
// delivering a report that waits for the section) and then store or announce under
// it. A report of the parameter that came in between is newer than what they hold,
// so it stands: each report is counted, and the store or announcement of a value
// read or set before the count changed gives way.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "Binding/DeviceParams.h"
#include "Binding/QLN_DeviceInterface.h"
#include "Engine/Device.h"
#include "Engine/ModuleInterfaces.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// Told of every change of a stored value: (context, identifier, value); its result is
// OnParamValueChanged's.
typedef int (*AnnounceCallback)(void* context, unsigned id, const Variant* value);

class LRootModule : public IRootModule {
public:
    // Offline loads no library. Otherwise the binding loads the library file, or its
    // default file (Quillon.dll beside the program) for an empty path.
    static RCPtr<LRootModule> Create(bool offline, const StringT<wchar_t, char>& libraryPath);

    // Offline as IRootModule's. Otherwise sent through the owning module and stored
    // when the library accepts it, unless the library reported the parameter while
    // the set was inside it: that report holds what the device took.
    int SetParamValue(int32_t id, const Variant& value) override;
    // The root owns no range: both always throw.
    int SetParamValueLocal(int32_t id, const Variant& value) override;
    Variant GetParamValueLocal(int32_t id) const override;
    // The library's set, and its result.
    int SetParamValueChild(int32_t id, const Variant& value) override;
    // The cached value.
    Variant GetParamValueChild(int32_t id) const override;
    // Caches a changed value and announces it, under the section; 0, or -1 for an
    // identifier outside offsets 0 to 10.
    int StoreParamValue(int32_t id, const Variant& value) override;
    // A copy of the cached value; empty outside offsets 0 to 10.
    Variant GetStoredParamValue(int32_t id) const override;
    // The announce callback's result; 1 without a callback.
    int OnParamValueChanged(int32_t id, const Variant& value) override;
    // Offset -248 (latencies) is asked of the library every time, offline too; -2
    // (hardware attached) too, but is false offline; the others as IRootModule's.
    Variant GetParamValue(int32_t id) override;
    // As IRootModule's, but offset -2 is asked of the library even offline. A report
    // of the parameter that arrives after its read is announced after it: a cached
    // value is then announced as the report left it, and the attached state not
    // again (the report announced it).
    int AnnounceParamValues(int32_t firstId, int32_t count) override;
    RCPtr<IDevice> GetDevice() const override { return m_Device; }
    // Creates the device module.
    virtual void CreateSubModules();

    // Called before the device is connected.
    void SetAnnounceCallback(AnnounceCallback callback, void* context);
    // Connects the first device the library lists, with this root as the report's
    // context; goes offline unless the device then reports itself connected, else
    // fills the cache from the library without announcing. Nothing is reported.
    void ConnectDevice();
    // Disconnects whenever a connect was attempted, offline or not: the library may
    // hold the report callback either way. Once per connect.
    void DisconnectDevice();

    // The report callback handed to the library.
    static void __cdecl ReceiveDeviceParam(void* context, int32_t unused, int32_t id, Variant* value);

protected:
    LRootModule(bool offline, const StringT<wchar_t, char>& libraryPath);
    // Disconnects when a connect was made and not yet undone, then the binding goes
    // (the process's last binding of the library also releases it): no report can
    // enter the section once it is deleted.
    ~LRootModule() override;

private:
    // The library's reports of the parameters it may report while they are read or
    // set outside the section: offsets 0 to 10 and -2. Used under the section.
    class ReportCounts {
    public:
        // 0 for an offset that is not counted.
        uint32_t Of(int32_t offset) const {
            const int32_t slot = Slot(offset);
            return slot < 0 ? 0 : m_Counts[slot];
        }
        void Add(int32_t offset) {
            const int32_t slot = Slot(offset);
            if (slot >= 0)
                ++m_Counts[slot];
        }

    private:
        static int32_t Slot(int32_t offset) {
            if (offset == kParamAttached)
                return kCachedParamCount;
            return offset >= 0 && offset < kCachedParamCount ? offset : -1;
        }

        uint32_t m_Counts[kCachedParamCount + 1] = {};
    };

    // The reports of the offset so far; takes the section.
    uint32_t ReportsOf(int32_t offset) const;

    RCPtr<LDevice> m_Device;
    Variant m_ParamCache[kCachedParamCount];
    AnnounceCallback m_AnnounceCallback;
    void* m_AnnounceContext;
    std::unique_ptr<QLN_DeviceInterface<wchar_t>> m_Binding;
    DeviceId m_DeviceId;
    bool m_ConnectCalled;
    ReportCounts m_Reports;
    mutable CRITICAL_SECTION m_Lock;
};

}  // namespace TS
