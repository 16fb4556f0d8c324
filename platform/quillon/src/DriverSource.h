#pragma once
// Parameters read and set through the driver's control filter, one open filter per
// device, for when the driver can be reached (the simulated machine is in the
// process). Devices are those the installation recorded ("LastPath" of each
// instance of the driver's key) whose filter opens. A thread of the source follows
// each filter's change events, re-reads the values and tells the sink of those that
// changed, and follows the filter's notification event: once the device is stopped
// or pulled out its filter is closed and the hardware-attached parameter (-2) reads
// false.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Binding/DeviceParams.h"
#include "MonitorSettings.h"
#include "ParamSource.h"
#include "Variant/Variant.h"

namespace quillon {

class DriverSource : public IParamSource {
public:
    explicit DriverSource(IParamChangeSink& sink);
    // Ends the watching thread and closes every filter.
    ~DriverSource() override;

    std::vector<DeviceId> FindDevices() override;
    bool IsAttached(const DeviceId& device) override;
    int32_t GetParam(const DeviceId& device, int32_t paramId, Variant& value) override;
    int32_t SetParam(const DeviceId& device, int32_t paramId, const Variant& value) override;

private:
    struct Device;
    struct Change {
        DeviceId m_Device;
        std::vector<int32_t> m_Ids;
    };
    static DWORD WINAPI WatcherMain(void* source);

    // Under m_Lock.
    void Discover();
    Device* Find(const DeviceId& device);  // the open one first
    std::unique_ptr<Device> Open(const DeviceId& id, const std::string& path);
    void Close(Device& device);
    int32_t Read(Device& device, int32_t paramId, Variant& value);
    int32_t Write(Device& device, int32_t paramId, const Variant& value);
    std::vector<int32_t> Refresh(Device& device);
    bool StartWatcher();

    void Watch();

    IParamChangeSink& m_Sink;
    CRITICAL_SECTION m_Lock;
    std::vector<std::unique_ptr<Device>> m_Devices;  // gone ones stay, closed
    HANDLE m_Wake;                                   // the device list changed, or stop
    HANDLE m_Watcher;
    HMODULE m_Pin;  // the library, held loaded while the thread runs
    bool m_Stop;
};

}  // namespace quillon
