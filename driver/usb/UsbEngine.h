// The driver's single owner of the USB hardware, embedded by value in the
// product model. It holds the transport, the audio engine and the USB-MIDI
// interface, runs the streaming state machine (start, stop and restart of
// the audio streams, deferred to work items when asked at dispatch level),
// sets the sample rate on the device's endpoints, and forwards the stream
// callbacks to the audio engine. Starts that fail at once, one after another,
// are retried paced, from a timer, for as long as streaming is wanted.
//
// Streaming wanted changes only under the engine mutex, which is a KMUTEX:
// recursive for its owner, so an operation holding it may call another.
// Entries at dispatch level never wait; they defer through work items that
// hold the device's remove lock.
#pragma once

#include <wdm.h>

#include "audio/AudioEngine.h"
#include "core/DeviceConfiguration.h"
#include "core/DeviceServices.h"
#include "core/DeviceTimer.h"
#include "core/DpcTimer.h"
#include "usb/StartRetryPacer.h"
#include "usb/UsbMidiInterface.h"
#include "usb/UsbTransport.h"

// ControlStreaming kinds and answers.
enum StreamingKind : ULONG { StreamingStop = 0, StreamingStart = 1, StreamingRestart = 2 };
constexpr LONG kStreamingRefused = -1;
constexpr LONG kStreamingDone = 0;
constexpr LONG kStreamingNothingToDo = 1;
constexpr LONG kStreamingAlreadyQueued = 2;
constexpr LONG kStreamingTooSoon = 3;
constexpr LONG kStreamingQueued = 4;
// StartStreaming's success code: the streams start later, from a work item.
constexpr NTSTATUS kStreamsStartLater = 0x60000001;

// Why the engine stops (the model's StopEngine passes it on).
enum StopReason : ULONG {
    StopAfterFailedStart = 0,
    StopNormal = 5,
    StopDeviceGone = 6,
    StopPowerDown = 8,
};

// The MIDI state machine's states.
enum MidiState : LONG { MidiStopping = 0, MidiStopped = 1, MidiStarting = 2, MidiRunning = 3 };

// The product's stream settings: interfaces 1 and 2 at alternate setting 1,
// no other interface switched, feedback off.
extern const StreamSettings kSelkieStreamSettings;

// What the USB engine asks of the product model that embeds it.
class IUsbEngineModel {
public:
    virtual bool IsExternalClock() = 0;
    virtual ULONG GetCurrentRateIndex(ULONG* generation) = 0;
    // The device the model belongs to; null when it has none.
    virtual DeviceServices* GetDevice() = 0;
    // The product's MIDI input and output port counts.
    virtual void GetMidiPortCounts(ULONG* inputs, ULONG* outputs) = 0;

protected:
    ~IUsbEngineModel() = default;
};

class UsbEngine {
public:
    // Passive level, from the product model's construction. The kind is not used.
    UsbEngine(IUsbEngineModel* model, ULONG kind, ULONG captureCallbackDelay);
    ~UsbEngine();
    UsbEngine(const UsbEngine&) = delete;
    UsbEngine& operator=(const UsbEngine&) = delete;

    virtual bool IsStreaming();                                                     // 0
    virtual bool IsMidiRunning();                                                   // 1
    virtual void SetAudioConfiguration(const DeviceConfiguration& configuration);   // 2
    virtual void SetMidiPortConfiguration(const MidiConfiguration& configuration);  // 3
    virtual NTSTATUS SetSampleRate(ULONG generation, ULONG rateIndex);              // 4
    virtual void RequestStreaming(ULONG value);                                     // 5
    virtual void EnsureMidiRunning(ULONG value);                                    // 6
    virtual ULONGLONG GetFramePosition();                                           // 7
    virtual ULONG GetGuardFrames();                                                 // 8
    virtual ULONG GetCaptureCallbackDelay();                                        // 9
    virtual USHORT GetUsbVendorId();                                                // 10
    virtual USHORT GetUsbProductId();                                               // 11
    virtual NTSTATUS GetClassParameter(PVOID request, PVOID data);                  // 12
    virtual NTSTATUS SetClassParameter(PVOID request, PVOID data);                  // 13
    virtual void GetFirmwareVersion(BOOLEAN decimal, ULONG* major, ULONG* minor, ULONG* sub,
                                    ULONG* fourth);                                  // 14
    virtual NTSTATUS SendInterfaceCommand(BOOLEAN cycle, ULONG value, ULONG index);  // 15

    // The model's StartEngine (passive level).
    NTSTATUS Start();
    // The model's StopEngine while the engine is started (passive level).
    void Stop(ULONG reason);
    bool IsStarted() const { return ReadUCharAcquire(&m_Started) != 0; }
    // The streaming state machine: answers kStreaming*.
    LONG ControlStreaming(ULONG kind, bool keep);
    // The MIDI state machine.
    void SetMidiRunning(ULONG start, bool keep);
    ULONG GetCurrentRate();
    HRESULT GetClockStatus(BOOLEAN* locked, ULONG* rate);
    ULONG GetMeasuredRate() const { return m_Transport.GetMeasuredRate(); }
    void SetCaptureCallbackDelay(ULONG milliseconds) { m_Transport.SetCaptureCallbackDelay(milliseconds); }
    bool GetEngineFlag() const { return m_EngineFlag != 0; }
    // The engine's copy of the current configuration.
    void GetConfiguration(DeviceConfiguration* configuration) const { *configuration = m_Configuration; }
    AudioEngine* GetAudioEngine() { return &m_AudioEngine; }
    UsbMidiInterface* GetMidiInterface() { return &m_MidiInterface; }
    UsbTransport* GetTransport() { return &m_Transport; }
    LONG GetMidiState() const { return MidiStateNow(); }
    ULONG GetLastServedMidiPort() const { return m_LastServedMidiPort; }
    bool IsMidiTimerActive() const { return m_MidiTimer.IsActive(); }

private:
    // The audio engine's and the USB-MIDI interface's way back to this
    // engine's virtual operations.
    class Host final : public IAudioEngineHost, public IUsbMidiEngine {
    public:
        explicit Host(UsbEngine* engine) : m_Engine(engine) {}
        bool IsStreaming() override { return m_Engine->IsStreaming(); }
        void SetAudioConfiguration(const DeviceConfiguration& configuration) override {
            m_Engine->SetAudioConfiguration(configuration);
        }
        NTSTATUS SetSampleRate(ULONG generation, ULONG rateIndex) override {
            return m_Engine->SetSampleRate(generation, rateIndex);
        }
        void RequestStreaming(ULONG value) override { m_Engine->RequestStreaming(value); }
        ULONG GetGuardFrames() override { return m_Engine->GetGuardFrames(); }
        ULONG GetCaptureCallbackDelay() override { return m_Engine->GetCaptureCallbackDelay(); }
        bool IsMidiRunning() override { return m_Engine->IsMidiRunning(); }
        void SetMidiPortConfiguration(const MidiConfiguration& configuration) override {
            m_Engine->SetMidiPortConfiguration(configuration);
        }
        void EnsureMidiRunning(ULONG value) override { m_Engine->EnsureMidiRunning(value); }

    private:
        UsbEngine* m_Engine;
    };
    struct WorkRequest;
    enum WorkKind : ULONG {
        WorkStop,
        WorkStart,
        WorkRestart,
        WorkRate,
        WorkRequestStreaming,
        WorkMidiStart,
        WorkMidiStop,
        WorkIdleStop
    };

    NTSTATUS StartStreaming(const StreamSettings* settings, ULONG rate, ULONG framesPerPacket, bool restart);
    void StopStreamsLocked();
    void RestartStreamsLocked(bool keep);
    void StartStreamsLocked(bool restart, bool keep);
    bool PaceRestartLocked();
    void EndStartRetriesLocked();
    static KDEFERRED_ROUTINE RetryTimerDpc;
    void StopIdleStreaming(ULONG startRequests);
    void RecordStreamingRequest(ULONG value);
    void CarryOutStreamingRequest();
    NTSTATUS QueueWork(WorkKind kind, ULONG generation, ULONG index, ULONG value);
    static void WorkRoutine(PDEVICE_OBJECT deviceObject, PVOID context);
    void RunWork(const WorkRequest& request);
    bool DeviceIsStarted() const;
    ULONGLONG TickCount() const;
    ULONG MillisecondsSince(ULONGLONG tick) const;
    void CurrentRate(ULONG* rate, ULONG* rateIndex, ULONG* framesPerPacket);
    NTSTATUS ClassParameter(PVOID request, PVOID data, ULONG transferFlags);
    USHORT DeviceDescriptorField(size_t offset);
    NTSTATUS StartMidi();
    NTSTATUS StopMidi();
    void ReleaseTimerResolution();
    void RunMidiWork(WorkKind kind);
    void ServeMidiPorts();
    static void RunMidiScheduler(PVOID context);
    static MidiInputRoutine OnMidiInData;

    static RenderFillRoutine OnRenderFill;
    static RenderDoneRoutine OnRenderDone;
    static CapturePeriodRoutine OnCapturePeriod;
    static StreamErrorRoutine OnStreamError;

    volatile UCHAR m_Started = 0;  // read by work items and ticks on other threads
    UCHAR m_ForceRateRequest = 1;
    Host m_Host{this};
    AudioEngine m_AudioEngine;
    DeviceConfiguration m_Configuration{};
    // Written under the mutex with release stores; read without it only
    // through IsStreaming.
    UCHAR m_StreamingWanted = 0;
    UCHAR m_RestartMark = 0;
    ULONGLONG m_LastStartTick = 0;
    ULONGLONG m_LastRateChangeTick = 0;
    // The pending flags are set and cleared by work routines and read by
    // completions at dispatch level without the mutex: release/acquire accessors.
    volatile UCHAR m_PendingStop = 0;
    // Requests to stream so far, counted as they are made, so that a deferred
    // stop can tell whether one came after it was asked for.
    volatile LONG m_StartRequests = 0;
    // The latest RequestStreaming value in the low two bits, with the
    // request's number above them. Requests made at dispatch level go to
    // work items, which worker threads run in any order: each carries out the
    // latest request not carried out yet, so that none undoes a later one.
    volatile LONG m_StreamingRequest = 0;
    ULONG m_RequestCarriedOut = 0;  // the number of that request, under the mutex
    // Restarts that stream errors queued (or found queued): a start that
    // fails on such an error leaves streaming wanted for the restart.
    volatile LONG m_ErrorRestarts = 0;
    // Starts that fail at once, one after another, under the mutex: their
    // restarts wait their turn on the retry timer, with the restart pending.
    StartRetryPacer m_StartRetries;
    volatile UCHAR m_PendingStart = 0;
    volatile UCHAR m_PendingRestart = 0;
    UsbMidiInterface m_MidiInterface;
    MidiConfiguration m_MidiConfiguration{};
    // Changed at dispatch level (the output tick, the input completions)
    // without the mutex, and under it at passive level: interlocked writes,
    // acquire reads.
    LONG MidiStateNow() const { return ReadAcquire(&m_MidiState); }
    // From `from` only: false when a request at dispatch level changed it.
    bool MoveMidiState(LONG from, LONG to) { return InterlockedCompareExchange(&m_MidiState, to, from) == from; }
    volatile LONG m_MidiState = MidiStopped;
    ULONG m_MidiInputTimeOffset = 20000;
    ULONG m_MidiOutputLookAhead = 20000;
    IUsbEngineModel* m_Model;
    DeviceServices* m_Device;
    // The 1 ms MIDI output timer; its ticks run the output scheduler.
    DpcTimer m_MidiTimer{m_Device, &UsbEngine::RunMidiScheduler, this};
    // One expiry per paced retry; its DPC queues the restart's work item.
    DeviceTimer m_RetryTimer{m_Device, &UsbEngine::RetryTimerDpc, this};
    KMUTEX m_Mutex;
    // Set while a tick serves the ports: a late tick may still run on one
    // processor as the next begins on another.
    volatile LONG m_SchedulerServing = 0;
    // The 1 ms timer resolution is requested (under the mutex): asked for
    // once per MIDI start, given back by every stop whether or not the timer
    // could be armed.
    UCHAR m_TimerResolutionHeld = 0;
    ULONG m_LastServedMidiPort = 0;
    UCHAR m_EngineFlag = 0;
    UsbTransport m_Transport;
};
