// The streaming pins of the audio filters and the filter instance that
// lists them. A CapturePin owns a ClientStreamBuffer into which the engine's
// capture data is converted and hands it the data buffers of its stream
// pointers; a RenderPin owns a PinStream and submits the data of its stream
// pointers to the engine's output ring. Both keep the audio position.
#pragma once

#include <ks.h>

#include "audio/StreamManager.h"
#include "core/LockGuards.h"
#include "core/PeriodicTimer.h"
#include "filters/AudioHost.h"

class AudioPin;

// The context of an open audio filter: its pins, newest first, under the
// filter's pin lock.
class AudioFilterInstance {
public:
    explicit AudioFilterInstance(PKSFILTER filter);
    ~AudioFilterInstance();
    AudioFilterInstance(const AudioFilterInstance&) = delete;
    AudioFilterInstance& operator=(const AudioFilterInstance&) = delete;

    static AudioFilterInstance* FromKsFilter(PKSFILTER filter) {
        return filter != nullptr ? static_cast<AudioFilterInstance*>(filter->Context) : nullptr;
    }

    // STATUS_INSUFFICIENT_RESOURCES when the node cannot be allocated.
    NTSTATUS AddPin(PKSPIN pin, bool capture);
    void RemovePin(PKSPIN pin);
    // Under the pin lock, any IRQL up to dispatch level.
    bool IsAnyPinActive();
    // Runs `action` under the pin lock, a leaf: `action` takes no lock. A
    // pin clears its stream pointer so before the stream is freed, since
    // IsAnyPinActive reads the listed pins' streams under this lock.
    template <class Action>
    void UnderPinLock(Action&& action) {
        QueuedSpinLockGuard guard(&m_Lock);
        action();
    }
    void PinOpened() { InterlockedIncrement(&m_OpenPins); }
    void PinClosed() { InterlockedDecrement(&m_OpenPins); }
    LONG OpenPins() const { return ReadAcquire(&m_OpenPins); }

private:
    struct Node {
        Node* Next;
        PKSPIN Pin;
    };
    static void FreeList(Node* head);

    PKSFILTER m_Filter;
    volatile LONG m_OpenPins = 0;
    Node* m_CapturePins = nullptr;
    Node* m_RenderPins = nullptr;
    KSPIN_LOCK m_Lock;
};

// What capture and render pins share: the KS pin, its wave format, the
// position, the clock, the configuration copy and the pin state.
class AudioPin : public IStreamCallback {
public:
    explicit AudioPin(PKSPIN pin);
    virtual ~AudioPin();
    AudioPin(const AudioPin&) = delete;
    AudioPin& operator=(const AudioPin&) = delete;

    static AudioPin* FromKsPin(PKSPIN pin) { return pin != nullptr ? static_cast<AudioPin*>(pin->Context) : nullptr; }

    virtual bool IsStreamRunning() = 0;
    virtual bool IsCapture() = 0;
    virtual bool HasStream() = 0;
    virtual void SetFirstChannel(ULONG channel) { m_FirstChannel = channel; }

    // The pin's copy of its connection format: a zeroed 40-byte block in the
    // KS pin's bag (replacing an earlier copy), or null.
    WAVEFORMATEXTENSIBLE* CopyConnectionFormat();
    const WAVEFORMATEXTENSIBLE* Format() const { return m_Format; }
    AudioHost* Host() const { return m_Host; }

    // KSPROPERTY_AUDIO_POSITION.
    void GetPosition(KSAUDIO_POSITION* position);
    void SetPosition(const KSAUDIO_POSITION& position);

    ULONG FirstChannel() const { return m_FirstChannel; }
    ULONG ChannelCount() const { return m_ChannelCount; }
    void SetChannels(ULONG first, ULONG count) {
        m_FirstChannel = first;
        m_ChannelCount = count;
    }
    KSSTATE State() const { return static_cast<KSSTATE>(ReadAcquire(&m_State)); }

protected:
    // Bytes per sample of the format (bits rounded up) and its block align.
    ULONG SampleBytes() const;
    ULONG BlockAlign() const { return m_Format != nullptr ? m_Format->Format.nBlockAlign : 0; }
    ULONG FormatChannels() const { return m_Format != nullptr ? m_Format->Format.nChannels : 0; }
    void TakeClock();
    void ReleaseClock();
    void StampPositionTime();
    // Sets the pin's stream under the filter's pin lock, where another
    // filter's format request reads it. Cleared under the process lock once no
    // tick reaches the stream and before it is freed.
    template <class Stream>
    void PublishStream(Stream** slot, Stream* stream) {
        if (m_Instance == nullptr) {
            *slot = stream;
            return;
        }
        m_Instance->UnderPinLock([slot, stream] { *slot = stream; });
    }
    template <class Stream>
    void ForgetStream(Stream** slot) {
        PublishStream<Stream>(slot, nullptr);
    }
    bool IsPastStarted() { return m_Host == nullptr || m_Host->IsPastStarted(); }
    // The endpoint's first channel from the factory's description.
    void RefreshFirstChannel();

    PKSPIN m_Pin;
    AudioHost* m_Host;
    // The filter's instance, which lists the pin from Setup on.
    AudioFilterInstance* m_Instance = nullptr;
    WAVEFORMATEXTENSIBLE* m_Format = nullptr;
    // Interlocked: processing, the tick and position requests run at once.
    volatile LONG64 m_PlayOffset = 0;
    volatile LONG64 m_WriteOffset = 0;
    volatile LONG64 m_PositionTime = 0;
    PIKSREFERENCECLOCK m_Clock = nullptr;
    DeviceConfiguration m_Configuration{};
    ULONG m_FirstChannel = 0;
    ULONG m_ChannelCount = 2;
    PVOID m_BufferSlot = nullptr;
    // Interlocked: the tick reads it beside state changes.
    volatile LONG m_State = KSSTATE_STOP;
    // Held by processing while it uses the pin's stream, and by the stop and
    // the close that free it. Comes before the filter's pin lock.
    KSPIN_LOCK m_ProcessLock;
};

class CapturePin final : public AudioPin {
public:
    explicit CapturePin(PKSPIN pin);
    ~CapturePin() override;

    // Under the filter's pin lock (IsAnyPinActive).
    bool IsStreamRunning() override { return m_Stream != nullptr && m_Stream->IsRunning(); }
    bool IsCapture() override { return true; }
    bool HasStream() override { return m_Stream != nullptr; }

    // IStreamCallback
    void OnPeriodComplete(StreamHeader* stream) override;
    void OnConfigurationChange(StreamHeader* stream, ULONG generation) override;
    void OnStatus(StreamHeader* stream, ULONG flags) override;

    NTSTATUS Setup(AudioFilterInstance* instance);
    HRESULT Configure();
    NTSTATUS Process();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    void Stop();
    void Close(AudioFilterInstance* instance);

private:
    NTSTATUS ReleaseClones();
    NTSTATUS TakeLeadingEdge(PKSSTREAM_POINTER leading, PKSSTREAM_POINTER* clone);
    void BufferComplete();
    void HandScratch();
    void StartStream();
    void RestartStream(PKSSTREAM_POINTER leading);
    ULONG FramesOf(ULONG bytes) const;
    static void TimerCallback(PVOID context);

    ClientStreamBuffer* m_Stream = nullptr;
    KSPIN_LOCK m_EdgeLock;
    PeriodicTimer* m_Timer = nullptr;
    UCHAR* m_Scratch = nullptr;
    ULONG m_ScratchBytes = 0;
    ULONG m_ScratchPending = 0;
    ULONG m_ScratchOffset = 0;
    ULONG m_MinimumFrames = 0;
    // Set by the tick, taken by processing: interlocked.
    volatile LONG m_RestartRequested = 0;
};

class RenderPin final : public AudioPin {
public:
    explicit RenderPin(PKSPIN pin);
    ~RenderPin() override;

    // Under the filter's pin lock (IsAnyPinActive).
    bool IsStreamRunning() override { return m_Stream != nullptr && m_Stream->IsRunning(); }
    bool IsCapture() override { return false; }
    bool HasStream() override { return m_Stream != nullptr; }
    void SetFirstChannel(ULONG channel) override;

    // IStreamCallback
    void OnPeriodComplete(StreamHeader* stream) override;
    void OnConfigurationChange(StreamHeader* stream, ULONG generation) override;
    void OnStatus(StreamHeader*, ULONG) override {}

    NTSTATUS Setup(AudioFilterInstance* instance);
    HRESULT Configure();
    NTSTATUS Process();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    void Stop();
    void Close(AudioFilterInstance* instance);

private:
    void ReleaseClones();
    // Bytes of the current clone went to the output ring: the clone finishes
    // when none are left.
    void Played(ULONG bytes);
    void FinishClone();

    KSPIN_LOCK m_CompletionLock;
    PinStream* m_Stream = nullptr;
    // Interlocked counts, read without a lock through ReadAcquire.
    volatile LONG m_InFlight = 0;
    volatile LONG m_Outstanding = 0;
    UCHAR m_Compressed = 0;
};

extern const KSPIN_DISPATCH CapturePinDispatch;
extern const KSPIN_DISPATCH RenderPinDispatch;
extern const KSAUTOMATION_TABLE AudioPinAutomation;
NTSTATUS CaptureIntersect(PVOID context, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange, PKSDATARANGE descriptorRange,
                          ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS RenderIntersect(PVOID context, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange, PKSDATARANGE descriptorRange,
                         ULONG bufferSize, PVOID data, PULONG dataSize);
