// The abstract description of one hardware product as the rest of the driver
// sees it. Every component asks the model through its virtual operations
// instead of knowing the product; the slot order below is fixed.
#pragma once

#include <wdm.h>

#include "controlfilter/ControlRequests.h"
#include "core/DeviceConfiguration.h"
#include "core/DeviceServices.h"
#include "core/PeriodicTimer.h"
#include "usb/UsbEngine.h"

// Size of the buffer GetBlob fills; callers must pass at least this many bytes, and the Selkie
// model zero-fills all of them.
constexpr ULONG kModelBlobBytes = 1024;

// Clock states.
enum ClockState : ULONG {
    // Values held in m_ClockState and passed as the state argument of OnClockStateChanged;
    // PollClockState and GetClockState return them as ULONG.
    ClockNotLocked = 0,
    // Also the state the clock poll settles on when the engine gives no clock status, so an
    // external clock without feedback counts as locked.
    ClockLockedAtEngineRate = 1,
    ClockLockedAtOtherRate = 2,
};

// What the model reports to the device. Called only by the device model.
// Slots in order.
class IDeviceEventSink {
public:
    virtual void OnClockStateChanged(const CTLDEVICE_CLOCK_INFO* clockInfo, ULONG clockState, ULONG rate) = 0;  // 0
    virtual void OnConfigurationChanged() = 0;                                                                  // 1
    virtual void OnRateChanged() = 0;                                                                           // 2
    virtual void OnEngineStarted() = 0;                                                                         // 3
    virtual void OnDeviceEvent() = 0;                                                                           // 4

protected:
    // Protected and non-virtual: the model only borrows a sink and can never delete it through
    // this interface.
    ~IDeviceEventSink() = default;
};

class DeviceModel {
public:
    // Slots 0 to 49, in this order.
    virtual void SetEventSink(IDeviceEventSink* sink);                                           // 0
    // The Selkie model, which does not override this, succeeds even when the resource list is
    // null.
    virtual NTSTATUS PrepareHardware(PCM_RESOURCE_LIST resources);                               // 1
    // On success the sink gets a clock change report and then OnEngineStarted, in that order; on
    // failure IsStarted stays false, nothing is reported, and the returned status need not be the
    // engine's own.
    virtual NTSTATUS StartEngine();                                                              // 2
    // Afterwards both this model's IsStarted and the engine's IsStarted are false.
    virtual void StopEngine(ULONG reason);                                                       // 3
    virtual bool IsStarted();                                                                    // 4
    virtual void GetMaxChannels(ULONG* inputs, ULONG* outputs);                                  // 5
    virtual void GetMidiPortCounts(ULONG* inputs, ULONG* outputs);                               // 6
    virtual void GetConfiguration(DeviceConfiguration* record);                                  // 7
    virtual void GetMidiConfiguration(MidiConfiguration* record);                                // 8
    virtual ULONGLONG GetInterruptTime();                                                        // 9
    virtual const WCHAR* GetHardwareId() = 0;                                                    // 10
    virtual ULONG GetVendorId();                                                                 // 11
    virtual ULONG GetProductId();                                                                // 12
    virtual const WCHAR* GetModelNameW();                                                        // 13
    virtual const char* GetModelNameA();                                                         // 14
    virtual ULONG GetDescriptionValue();                                                         // 15
    virtual ULONG GetDescriptionTrailer();                                                       // 16
    // Adds the buffer frames to figures that depend on the rate's latency table entry, the packet
    // size and the capture callback delay; a rate missing from the table still succeeds with other
    // figures.
    virtual NTSTATUS GetLatencies(ULONG rate, ULONG bufferFrames, ULONG* input, ULONG* output);  // 17
    virtual ULONG GetCaptureCallbackDelay();                                                     // 18
    virtual void SetCaptureCallbackDelay(ULONG milliseconds);                                    // 19
    virtual NTSTATUS GetClockInfo(CTLDEVICE_CLOCK_INFO* info);                                   // 20
    virtual NTSTATUS GetClockDescriptor(ULONG index, UCHAR* descriptor);                         // 21
    virtual bool IsExternalClock();                                                              // 22
    // Zeroes the whole block before filling it and returns the selected source index, not a
    // status.
    virtual LONG GetClockSources(CTLSTREAMING_CLOCK_SOURCES* sources) = 0;                       // 23
    // In the Selkie model an index that is already selected or does not exist gives
    // STATUS_UNSUCCESSFUL, and every call re-decides whether the clock poll timer runs.
    virtual NTSTATUS SelectClockSource(LONG index) = 0;                                          // 24
    virtual ULONG PollClockState();                                                              // 25
    virtual ULONG GetClockState();                                                               // 26
    virtual ULONG GetCurrentRate();                                                              // 27
    // Also writes, through generation, the generation of the configuration the index refers to.
    virtual ULONG GetCurrentRateIndex(ULONG* generation);                                        // 28
    // While stopped the answer comes from the configured rate list; while an external clock is
    // selected only the running rate counts.
    virtual bool IsRateSupported(ULONG rate);                                                    // 29
    // Picks by NearestRateIndex over the configured rates, so a rate above every listed one maps
    // to the last index.
    virtual ULONG GetNearestRateIndex(ULONG rate, ULONG* generation);                            // 30
    virtual ULONG GetBufferGranularity(ULONG rateIndex);                                         // 31
    virtual ULONG GetPinBufferFrames();                                                          // 32
    virtual void GetFirmwareVersion(ULONG* major, ULONG* minor, ULONG* sub, ULONG* fourth);      // 33
    virtual NTSTATUS GetParameter(PVOID request, PVOID data);                                    // 34
    virtual NTSTATUS SetParameter(PVOID request, PVOID data);                                    // 35
    virtual NTSTATUS RunModelCommand(ULONG value);                                               // 36
    virtual NTSTATUS SetPinExclusive(BOOLEAN on);                                                // 37
    virtual bool IsReserved();                                                                   // 38
    virtual bool GetEngineFlag();                                                                // 39
    // The Selkie model keeps the base answers: E_FAIL here, and E_NOTIMPL with a zero written to
    // the output from GetOptionValue.
    virtual HRESULT SetOption(BOOLEAN enable, USHORT value);                                     // 40
    virtual HRESULT GetOptionValue(ULONG* value);                                                // 41
    virtual NTSTATUS GetBlob(UCHAR* blob);                                                       // 42
    // Fills record with the product defaults stamped with generation without applying them; its
    // pointers refer to the product's static tables.
    virtual void BuildDefaultConfiguration(ULONG generation, DeviceConfiguration* record);       // 43
    virtual void BuildDefaultMidiConfiguration(ULONG generation, MidiConfiguration* record);     // 44
    // Must run at passive level because it waits on m_ConfigurationMutex. More than one rate gives
    // E_INVALIDARG, the generation already applied gives S_FALSE, and otherwise the record is
    // applied, the old generation moves to m_PreviousConfigurationGeneration and
    // OnConfigurationChanged is called.
    virtual HRESULT SetConfiguration(const DeviceConfiguration& record);                         // 45
    virtual HRESULT SetMidiConfiguration(const MidiConfiguration& record);                       // 46
    // Both overloads return the same engine object; the const one lets const callers reach a
    // mutable engine.
    virtual UsbEngine* GetEngine() = 0;                                                          // 47
    virtual UsbEngine* GetEngine() const = 0;                                                    // 48
    virtual void PeriodicPoll();                                                                 // 49

    // Destroys the product model: its USB engine first, then the stopped
    // clock poll timer. Called at passive level by the device's destruction.
    virtual ~DeviceModel();

    DeviceContext GetDeviceContext() const { return m_DeviceContext; }
    LONG GetConfigurationGeneration() const { return m_ConfigurationGeneration; }
    LONG GetPreviousConfigurationGeneration() const { return m_PreviousConfigurationGeneration; }
    LONG GetMidiConfigurationGeneration() const { return m_MidiConfigurationGeneration; }
    LONG GetSelectedClockSource() const { return m_SelectedClockSource; }

protected:
    // The product's USB engine asks the model through this.
    class EngineModel final : public IUsbEngineModel {
    public:
        // Holds a plain back pointer; the model owns this object as a member, so it never outlives
        // the model.
        explicit EngineModel(DeviceModel* model) : m_Model(model) {}
        bool IsExternalClock() override { return m_Model->IsExternalClock(); }
        ULONG GetCurrentRateIndex(ULONG* generation) override { return m_Model->GetCurrentRateIndex(generation); }
        // Resolves the device from the stored context on each call instead of caching it.
        DeviceServices* GetDevice() override { return DeviceFromContext(m_Model->m_DeviceContext); }
        void GetMidiPortCounts(ULONG* inputs, ULONG* outputs) override { m_Model->GetMidiPortCounts(inputs, outputs); }

    private:
        DeviceModel* m_Model;
    };

    // Protected so only a product model constructs one; that product must call
    // ApplyDefaultConfigurations once its engine exists.
    explicit DeviceModel(DeviceContext deviceContext);
    // Steps of construction that need the product's engine in place.
    void ApplyDefaultConfigurations();
    // Arms m_ClockPollTimer with a 750 ms period while a source other than 0 is selected and
    // disarms it when source 0 is selected.
    void StartOrStopClockPoll();
    static void PollCallback(PVOID context);

    DeviceContext m_DeviceContext;
    EngineModel m_EngineModel{this};
    // -1 until ApplyDefaultConfigurations applies generation 0; afterwards the applied record's
    // generation held as a LONG, so generations above 0x7FFFFFFF read as negative.
    LONG m_ConfigurationGeneration = -1;
    // The generation that the last applying SetConfiguration replaced, including one that failed
    // part way.
    LONG m_PreviousConfigurationGeneration = -1;
    LONG m_MidiConfigurationGeneration = -1;
    UCHAR m_Started = 0;
    // 0 is the internal source; the clock poll runs only for other values.
    LONG m_SelectedClockSource = 0;
    UCHAR m_Reserved = 0;
    volatile LONG m_PollGuard = 0;
    // One of the ClockState values, reported with each clock change.
    ULONG m_ClockState = 0;
    ULONG m_LastPolledRate = 0;
    ULONG m_LastReportedRate = 0;
    UCHAR m_LastSeenRunning = 0;
    KSPIN_LOCK m_ModelLock;
    // Serialises SetConfiguration at passive level: the audio engine frees
    // its replaced contiguous ring there, which no spin lock may cover.
    KMUTEX m_ConfigurationMutex;
    PeriodicTimer m_ClockPollTimer;
    // Borrowed; while null, clock changes are not reported, since SelectClockSource checks it
    // before calling.
    IDeviceEventSink* m_EventSink = nullptr;
};

// The nearest listed rate (ties go to the lower rate); rates ascending.
ULONG NearestRateIndex(const ULONG* rates, ULONG count, ULONG rate);
