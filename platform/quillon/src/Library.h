#pragma once
// The stand-in library's process-wide state behind its exports: the connected
// devices with their callbacks, the parameter source, and the library's own
// reporting thread.
//
// Reports reach a callback only from the reporting thread, never while the
// library's lock is held (a caller may hold its own lock around a get or set that
// the callback also takes), and never after QLN_DisconnectDevice for that device
// or QLN_ReleaseAll has returned: both wait for a callback in progress on another
// thread; so a caller must not hold a lock that its callback takes while it
// disconnects or releases. The reporting thread keeps the DLL loaded while it
// runs; QLN_ReleaseAll ends it.
#include <windows.h>

#include <deque>
#include <memory>
#include <vector>

#include "Binding/QuillonApi.h"
#include "ParamSource.h"

namespace quillon {

class Library : private IParamChangeSink {
public:
    static Library& Instance();

    int32_t FindDevices(Variant* list);
    int32_t Connect(const DeviceId* device, DeviceParamCallback callback, void* context);
    // Reports the parameters first to first + count - 1 through the callback.
    int32_t RequestParamValues(const DeviceId* device, int32_t first, int32_t count);
    int32_t GetParam(const DeviceId* device, int32_t paramId, Variant* value);
    int32_t SetParam(const DeviceId* device, int32_t paramId, const Variant* value);
    int32_t Disconnect(const DeviceId* device);
    int32_t IsConnected(const DeviceId* device);
    // Disconnects everything, ends the reporting thread and drops the source.
    void ReleaseAll();

private:
    struct Connection {
        DeviceId m_Device;
        DeviceParamCallback m_Callback;
        void* m_Context;
    };
    struct Report {
        DeviceId m_Device;
        int32_t m_ParamId;
    };
    struct Delivery {
        DeviceId m_Device;
        DWORD m_ThreadId;
    };
    struct Reporter;
    static DWORD WINAPI ReporterMain(void* reporter);

    Library();
    ~Library();

    void OnParamsChanged(const DeviceId& device, const int32_t* paramIds, size_t count) override;

    // Take m_Lock: the source (chosen on first use), and the source while the
    // device is connected.
    std::shared_ptr<IParamSource> SharedSource();
    std::shared_ptr<IParamSource> ConnectedSource(const DeviceId& device);

    // The following run under m_Lock.
    Connection* FindConnection(const DeviceId& device);
    void Post(const DeviceId& device, int32_t paramId);
    bool StartReporter();
    // Waits while another thread runs a callback for the device (any device: null).
    void WaitForDeliveries(const DeviceId* device);

    void RunReporter(Reporter* reporter);

    CRITICAL_SECTION m_Lock;
    CONDITION_VARIABLE m_WorkReady;
    CONDITION_VARIABLE m_DeliveryDone;
    std::shared_ptr<IParamSource> m_Source;
    std::vector<Connection> m_Connections;
    std::deque<Report> m_Reports;
    std::vector<Delivery> m_Deliveries;
    Reporter* m_Reporter;
};

}  // namespace quillon
