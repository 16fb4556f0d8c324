// The per-device hub between the audio engine, which runs in the USB
// completion path at DISPATCH_LEVEL, and the owners of audio streams: render
// and capture pins and the control filter's client streams. It keeps every
// stream object in one of two lists, counts the running ones, starts and
// stops the USB engine's streaming when that count leaves or returns to 0,
// distributes configuration changes, and once per engine period runs the tick
// that moves data between the engine and every running stream.
//
// Lock order (with the audio engine's): the engine's period lock, the list
// lock, the running lock, a stream's lock, the engine's configuration lock.
// The manager's own configuration lock is never held while another lock is
// taken. The USB engine's RequestStreaming and the owner sink are called with
// none of the manager's spin locks held, since at PASSIVE_LEVEL they wait on
// the USB engine's mutex, but under the manager's report mutex, which keeps
// them in the order the running count moved; the owners' IStreamCallback
// operations are called with the list lock held.
#pragma once

#include <wdm.h>

#include "audio/AudioEngine.h"
#include "audio/ClientStreamBuffer.h"
#include "audio/StreamHeader.h"
#include "core/DeviceConfiguration.h"
#include "core/LockGuards.h"
#include "core/ResultCodes.h"

// What the stream manager reports to the device that owns it, with none of
// the manager's locks held. Slots in order.
class IRateChangeSink {
public:
    // The running count went from 0 to 1 or back to 0.
    virtual void OnRunningChanged(bool running) = 0;  // 0
    // The engine's current rate changed.
    virtual void OnRateApplied(ULONG generation, ULONG rate) = 0;  // 1

protected:
    ~IRateChangeSink() = default;
};

// One per open render pin.
struct PinStream : StreamHeader {
    IStreamCallback* Owner;
    LONG AheadCount;  // frames the submitted data reaches beyond the engine's current period
    PinStream* Next;
    UCHAR SubmissionPending;
    UCHAR RestartRequested;  // set by a tick with the engine's restart flag; the pin clears it
};

class StreamManager : public IAudioEngineClient {
public:
    // Passive level, when the device is added. Registers itself with the
    // engine, which calls it from then on.
    explicit StreamManager(AudioEngine* engine);
    // The owners have unregistered their streams by now.
    ~StreamManager();
    StreamManager(const StreamManager&) = delete;
    StreamManager& operator=(const StreamManager&) = delete;

    // IAudioEngineClient
    void ApplyConfiguration(const DeviceConfiguration& configuration) override;  // 0
    LONG Tick(ULONG generation, PVOID* captureBuffers, ULONG frames, ULONG outputPosition,
              ULONG flags) override;                               // 1
    void NotifyRateChange(ULONG generation, ULONG rate) override;  // 2

    void SetOwnerSink(IRateChangeSink* sink) { m_OwnerSink = sink; }

    // Null when the pool refuses; the lists are then unchanged.
    PinStream* RegisterPinStream(IStreamCallback* owner);
    ClientStreamBuffer* RegisterClientStream(IStreamCallback* owner);
    // A capture pin's own stream object, initialised by the pin; freed by
    // UnregisterCaptureStream.
    void AddCaptureStream(ClientStreamBuffer* stream);
    void UnregisterPinStream(PinStream* stream) {
        UnregisterPinStream(stream, [] {});
    }
    // As above; `forget` runs once no tick reaches the stream any more and
    // before it is freed, with none of the manager's locks held: an owner
    // whose pointer to the stream other threads read under a lock of its own
    // clears it there.
    template <class Forget>
    void UnregisterPinStream(PinStream* stream, Forget&& forget) {
        const bool ours = stream != nullptr && DetachPinStream(stream);
        forget();
        if (ours) {
            FreePinStream(stream);
        }
    }
    template <class Forget>
    void UnregisterCaptureStream(ClientStreamBuffer* stream, Forget&& forget) {
        if (stream != nullptr) {
            SetClientStreamRunning(stream, false);
            UnlinkClient(stream);
        }
        forget();
        if (stream != nullptr) {
            FreeClient(stream);
        }
    }
    void UnregisterClientStream(ClientStreamBuffer* stream);

    // kAlreadyInState when not running, else 0.
    HRESULT StopPinStream(PinStream* stream);
    // kAlreadyInState when already so; E_FAIL starting a stream whose
    // buffers are below GetMinimumBufferFrames; else 0.
    HRESULT SetClientStreamRunning(ClientStreamBuffer* stream, bool run);
    bool IsAnyStreamRunning();
    // Runs `action` under the running lock if the client stream runs, so that
    // an owner's check-and-mark cannot interleave with a tick (which calls the
    // owner under that lock). `action` takes no lock. False when not running.
    template <class Action>
    bool WithClientStreamRunning(ClientStreamBuffer* stream, Action&& action) {
        QueuedSpinLockGuard running(&m_RunningLock);
        if (!stream->Running) {
            return false;
        }
        action();
        return true;
    }
    // E_FAIL when a submission is pending (or the stream was stopped on
    // another processor meanwhile); E_PENDING when the tick will write it;
    // else the engine's answer to the write.
    HRESULT SubmitPinStream(PinStream* stream);
    // E_FAIL for a stream that is not running.
    HRESULT SubmitRender(PinStream* stream);
    // The engine's current rate after the call; unchanged while a stream runs.
    ULONG SelectRate(ULONG rateIndex);
    ULONG GetMinimumBufferFrames();
    void SetAheadCount(PinStream* stream, LONG value);
    void GetConfiguration(DeviceConfiguration* configuration);
    LONG GetRunningCount();

private:
    // Both under the running lock.
    void CountStarted();
    void CountStopped();
    // After a change of the running count: tells the USB engine and the owner
    // sink whether streams run, as the count stands when the report is made,
    // so that reports of changes made on several threads reach them in the
    // order of the changes. A stream that starts while others run asks the
    // USB engine again when `askAgain`.
    void ReportRunning(bool askAgain);
    void ReportRunningLocked(bool askAgain);
    bool TryAcquireReportMutex(bool wait);
    // Stops and unlinks the stream: false when it is not listed (a stream
    // that is not ours may still be in use elsewhere, and is not freed).
    bool DetachPinStream(PinStream* stream);
    void FreePinStream(PinStream* stream);
    void UnlinkClient(ClientStreamBuffer* stream);
    void FreeClient(ClientStreamBuffer* stream);
    void TickPinStream(PinStream* stream, ULONG generation, ULONG frames, ULONG outputPosition, ULONG flags,
                       ULONG* result);
    void TickClientStream(ClientStreamBuffer* stream, ULONG generation, PVOID* captureBuffers, ULONG frames,
                          ULONG outputPosition, ULONG flags, const DeviceConfiguration& configuration, ULONG* result);
    void PlaceOutput(ClientStreamBuffer* stream, ULONG generation);
    HRESULT SubmitRender(PinStream* stream, bool fromTick);

    IRateChangeSink* m_OwnerSink = nullptr;
    DeviceConfiguration m_Configuration{};
    AudioEngine* m_Engine;
    ClientStreamBuffer* m_Clients = nullptr;
    PinStream* m_Pins = nullptr;
    LONG m_RunningCount = 0;
    // What the USB engine and the sink were last told, under the report mutex.
    bool m_ReportedRunning = false;
    // A report that found the mutex held at DISPATCH_LEVEL leaves it to the holder.
    volatile LONG m_ReportPending = 0;
    KMUTEX m_ReportMutex;
    KSPIN_LOCK m_ListLock;
    KSPIN_LOCK m_RunningLock;
    KSPIN_LOCK m_ConfigurationLock;
};
