// The per-device object of the driver: Plug and Play and power state, the
// remove lock that every deferred piece of work holds, the lists of open
// filter instances, and the sinks through which the device model and the
// stream manager report to the device. The layers below reach it only
// through the interfaces it implements.
#pragma once

#include <ks.h>

#include "audio/StreamManager.h"
#include "control/ControlHost.h"
#include "device/DevicePnpState.h"
#include "device/FilterInstanceList.h"
#include "model/DeviceModel.h"

class MidiRouter;

class StreamingDevice final : public ControlHost, public IDeviceEventSink, public IRateChangeSink {
public:
    explicit StreamingDevice(PKSDEVICE device);
    ~StreamingDevice();
    StreamingDevice(const StreamingDevice&) = delete;
    StreamingDevice& operator=(const StreamingDevice&) = delete;

    static StreamingDevice* FromKsDevice(PKSDEVICE device) {
        return static_cast<StreamingDevice*>(DeviceServicesOf(device));
    }

    // DeviceServices: what the timers, work items and the USB side use,
    // also at DISPATCH_LEVEL.
    bool AcquireRemoveLock() override;
    void ReleaseRemoveLock() override;
    bool IsPnpStarted() override { return CurrentState() == DevicePnpState::Started; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return m_KsDevice->FunctionalDeviceObject; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return m_KsDevice->NextDeviceObject; }

    // FilterHost
    NTSTATUS AddFilterInstance(FilterKind kind, PKSFILTER filter) override;
    void RemoveFilterInstance(FilterKind kind, PKSFILTER filter) override;
    void IncrementOpenInstances() override { InterlockedIncrement(&m_OpenInstances); }
    void DecrementOpenInstances() override { InterlockedDecrement(&m_OpenInstances); }
    LONG GetOpenInstances() const { return ReadAcquire(&m_OpenInstances); }

    // ControlHost
    DeviceModel* GetModel() const override { return m_Model; }
    StreamManager* GetStreamManager() const override { return m_StreamManager; }
    bool IsDeviceStarted() override;
    void GenerateControlEvent(const GUID* eventSet) override;
    void VisitControlInstances(void (*visit)(PKSFILTER filter, PVOID context), PVOID context) override;

    // MidiHost
    MidiRouter* GetMidiRouter() const override { return m_MidiRouter; }
    MidiInPort* BeginMidiCaptureWork(PKSPIN pin) override;

    // AudioHost
    ULONG GetOsVersion() override;
    // Set and cleared at passive level, read by pin processing on other threads.
    bool IsEndpointRebuildPending() const override { return ReadUCharAcquire(&m_EndpointRebuild) != 0; }
    void SetEndpointRebuildPending(bool pending) override { WriteUCharRelease(&m_EndpointRebuild, pending ? 1 : 0); }
    bool IsPastStarted() override { return CurrentState() > DevicePnpState::Started; }
    bool IsClientStreamRunning() override;
    bool IsAnyAudioPinActive() override;
    bool IsDeviceBusy() override;

    // Services that the other objects of the driver call.
    void SignalNotificationEvents();

    PKSDEVICE GetKsDevice() const { return m_KsDevice; }
    DeviceContext GetDeviceContext() { return &m_KsDevice; }
    DevicePnpState GetPnpState() const { return CurrentState(); }
    DevicePnpState GetPreviousPnpState() const { return m_PreviousState; }
    const WCHAR* GetHardwareId() const { return m_HardwareId; }
    const WCHAR* GetHardwareIdPrefix() const { return m_HardwareIdPrefix; }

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
    struct PowerWork;  // a deferred power transition, pool tag kDevicePoolTag

    NTSTATUS Initialize();
    void ReadHardwareId();
    void SetState(DevicePnpState state);
    void PowerTransition(bool powerUp);
    static void PowerWorkRoutine(PDEVICE_OBJECT deviceObject, PVOID context);
    FilterInstanceList& InstancesOf(FilterKind kind);

    PKSDEVICE m_KsDevice;
    IO_REMOVE_LOCK m_RemoveLock;
    DevicePnpState m_PreviousState = DevicePnpState::None;
    // Changed by Plug and Play at passive level, read from any thread (timers,
    // work items, completions): release stores, acquire loads.
    DevicePnpState CurrentState() const { return DevicePnpState(ReadAcquire(&m_CurrentState)); }
    void SetCurrentState(DevicePnpState state) { WriteRelease(&m_CurrentState, LONG(state)); }
    volatile LONG m_CurrentState = LONG(DevicePnpState::None);
    volatile LONG m_OpenInstances = 0;
    volatile UCHAR m_EndpointRebuild = 0;
    // The control list is read at dispatch level (event generation from the
    // stream manager) while control filters open and close; its changes are
    // also made under the mutex, so that a passive-level visit may call into
    // the instances without the list's spin lock.
    FilterInstanceList m_ControlInstances;
    KMUTEX m_ControlListMutex;
    FilterInstanceList m_AudioInstances;
    FilterInstanceList m_MidiInstances;
    WCHAR* m_HardwareId = nullptr;
    WCHAR* m_HardwareIdPrefix = nullptr;
    LONG m_OsVersion = -1;
    DeviceModel* m_Model = nullptr;
    StreamManager* m_StreamManager = nullptr;
    MidiRouter* m_MidiRouter = nullptr;
    volatile LONG m_PendingPowerWork = 0;
    KMUTEX m_DeviceMutex;
};

// The device's class-driver callbacks, for the device descriptor.
extern const KSDEVICE_DISPATCH SelkieDeviceDispatch;
