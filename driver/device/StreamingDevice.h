// The per-device object of the driver: Plug and Play and power state, the
// remove lock that every deferred piece of work holds, the lists of open
// filter instances, and the sinks through which the device model and the
// stream manager report to the device.
#pragma once

#include <ks.h>

#include "core/TimerDevice.h"

class DeviceModel;
class StreamManager;
class MidiRouter;
class StreamingDevice;
struct CTLDEVICE_CLOCK_INFO;

// Only Started counts as running: timers and deferred work test for it.
enum class DevicePnpState : LONG {
    None = 0,
    Started = 1,
    StopPending = 2,
    RemovePending = 3,
    SurpriseRemoved = 4,
    Stopped = 5,
    Halted = 6,
    Removed = 7,
    PoweredDown = 8,
};

// The device context handed to the model and its timers: the address of the
// device's KSDEVICE field. The KSDEVICE's Context is the StreamingDevice.
using DeviceContext = PKSDEVICE*;
StreamingDevice* DeviceFromContext(DeviceContext context);

// Called only by the device model. Slots in order.
class IDeviceEventSink {
public:
    virtual void OnClockStateChanged(const CTLDEVICE_CLOCK_INFO* clockInfo, ULONG clockState, ULONG rate) = 0;  // 0
    virtual void OnConfigurationChanged() = 0;                                                                  // 1
    virtual void OnRateChanged() = 0;                                                                           // 2
    virtual void OnEngineStarted() = 0;                                                                         // 3
    virtual void OnDeviceEvent() = 0;                                                                           // 4
};

// Called only by the stream manager. Slots in order.
class IRateChangeSink {
public:
    virtual void OnRunningChanged(bool running) = 0;               // 0
    virtual void OnRateApplied(ULONG generation, ULONG rate) = 0;  // 1
};

// One open filter instance in one of the device's instance lists.
struct InstanceNode {
    InstanceNode* Next;
    PKSFILTER Filter;
};

// A passive-level work item that holds the device's remove lock from its
// allocation until Finish. Every user queues it on the delayed work queue.
struct DeviceWorkItem {
    PIO_WORKITEM WorkItem;
    StreamingDevice* Device;
    ULONG Argument;

    // Acquires the remove lock and allocates the context and the work item;
    // null (lock released, nothing allocated) when any step fails.
    static DeviceWorkItem* Allocate(StreamingDevice* device, ULONG argument);
    void Queue(PIO_WORKITEM_ROUTINE routine);
    // The common tail of every work routine: releases the remove lock, frees
    // the work item and the context.
    static void Finish(DeviceWorkItem* item);
};

class StreamingDevice final : public IDeviceEventSink, public IRateChangeSink, public TimerDevice {
public:
    explicit StreamingDevice(PKSDEVICE device);
    ~StreamingDevice();
    StreamingDevice(const StreamingDevice&) = delete;
    StreamingDevice& operator=(const StreamingDevice&) = delete;

    static StreamingDevice* FromKsDevice(PKSDEVICE device) {
        return device != nullptr ? static_cast<StreamingDevice*>(device->Context) : nullptr;
    }

    // Services that the other objects of the driver call.
    bool AcquireRemoveLock() override;
    void ReleaseRemoveLock() override;
    bool IsDeviceStarted();
    ULONG GetOsVersion();
    void GenerateControlEvent(const GUID* eventSet);
    void SignalNotificationEvents();
    bool IsClientStreamRunning();
    bool IsAnyAudioPinActive();
    bool IsAnyMidiPinActive();
    bool IsDeviceBusy();
    NTSTATUS ReadCaptureCallbackDelay(ULONG* value);
    NTSTATUS WriteCaptureCallbackDelay(ULONG value);

    // Instance lists. Add answers STATUS_INSUFFICIENT_RESOURCES when the node
    // cannot be allocated; Remove of a filter not listed does nothing.
    NTSTATUS AddControlInstance(PKSFILTER filter);
    void RemoveControlInstance(PKSFILTER filter);
    NTSTATUS AddAudioInstance(PKSFILTER filter);
    void RemoveAudioInstance(PKSFILTER filter);
    NTSTATUS AddMidiInstance(PKSFILTER filter);
    void RemoveMidiInstance(PKSFILTER filter);
    void IncrementOpenInstances() { InterlockedIncrement(&m_OpenInstances); }
    void DecrementOpenInstances() { InterlockedDecrement(&m_OpenInstances); }
    LONG GetOpenInstances() const { return m_OpenInstances; }

    PKSDEVICE GetKsDevice() const { return m_KsDevice; }
    DeviceContext GetDeviceContext() { return &m_KsDevice; }
    DevicePnpState GetPnpState() const { return m_CurrentState; }

    // TimerDevice: what the device's timers read at DISPATCH_LEVEL.
    bool IsPnpStarted() override { return m_CurrentState == DevicePnpState::Started; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return m_KsDevice->FunctionalDeviceObject; }
    DevicePnpState GetPreviousPnpState() const { return m_PreviousState; }
    DeviceModel* GetModel() const { return m_Model; }
    StreamManager* GetStreamManager() const { return m_StreamManager; }
    MidiRouter* GetMidiRouter() const { return m_MidiRouter; }
    const WCHAR* GetHardwareId() const { return m_HardwareId; }
    const WCHAR* GetHardwareIdPrefix() const { return m_HardwareIdPrefix; }
    bool IsEndpointRebuildPending() const { return m_EndpointRebuild != 0; }
    void SetEndpointRebuildPending(bool pending) { m_EndpointRebuild = pending ? 1 : 0; }

    // Class-driver callbacks, reached through the dispatch table.
    static NTSTATUS Add(PKSDEVICE device);
    NTSTATUS Start(PKSDEVICE device, PCM_RESOURCE_LIST translated);
    void QueryStop();
    void CancelStop();
    void Stop();
    void QueryRemove();
    void CancelRemove();
    void Remove();
    void SurpriseRemoval();
    void SetPower(DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

    // IDeviceEventSink
    void OnClockStateChanged(const CTLDEVICE_CLOCK_INFO* clockInfo, ULONG clockState, ULONG rate) override;
    void OnConfigurationChanged() override;
    void OnRateChanged() override;
    void OnEngineStarted() override;
    void OnDeviceEvent() override;
    // IRateChangeSink
    void OnRunningChanged(bool running) override;
    void OnRateApplied(ULONG generation, ULONG rate) override;

private:
    NTSTATUS Initialize();
    void ReadHardwareId();
    void SetState(DevicePnpState state);
    void PowerTransition(bool powerUp);
    static void PowerWorkRoutine(PDEVICE_OBJECT deviceObject, PVOID context);
    NTSTATUS AddInstance(InstanceNode** head, PKSPIN_LOCK lock, PKSFILTER filter);
    void RemoveInstance(InstanceNode** head, PKSPIN_LOCK lock, PKSFILTER filter);
    bool AnyInstance(InstanceNode** head, PKSPIN_LOCK lock, bool (*test)(PKSFILTER));

    PKSDEVICE m_KsDevice;
    IO_REMOVE_LOCK m_RemoveLock;
    DevicePnpState m_PreviousState = DevicePnpState::None;
    DevicePnpState m_CurrentState = DevicePnpState::None;
    volatile LONG m_OpenInstances = 0;
    UCHAR m_EndpointRebuild = 0;
    InstanceNode* m_ControlInstances = nullptr;
    InstanceNode* m_AudioInstances = nullptr;
    InstanceNode* m_MidiInstances = nullptr;
    WCHAR* m_HardwareId = nullptr;
    WCHAR* m_HardwareIdPrefix = nullptr;
    LONG m_OsVersion = -1;
    DeviceModel* m_Model = nullptr;
    StreamManager* m_StreamManager = nullptr;
    MidiRouter* m_MidiRouter = nullptr;
    KSPIN_LOCK m_AudioListLock;
    KSPIN_LOCK m_MidiListLock;
    // Control-instance list lock: the list is read at dispatch level (event
    // generation from the stream manager) while control filters open and close.
    KSPIN_LOCK m_ControlListLock;
    volatile LONG m_PendingPowerWork = 0;
    KMUTEX m_DeviceMutex;
};

// The device descriptor registered at DriverEntry.
extern const KSDEVICE_DESCRIPTOR SelkieDeviceDescriptor;
extern const KSDEVICE_DISPATCH SelkieDeviceDispatch;
