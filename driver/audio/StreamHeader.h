// What every stream object of the stream manager starts with, and the
// interface through which the period tick calls a stream's owner.
#pragma once

#include <wdm.h>

// Set while a stream object is alive, cleared at its teardown.
constexpr ULONG kStreamMarker = 0xABCD1234;
constexpr ULONG kGenerationUnset = 0xFFFFFFFF;
constexpr LONG kPositionUnplaced = -1;

// OnStatus flags. The render and capture error flags come from the USB
// transfers and the restart flag from the USB and audio engines, with each
// capture period; the audio engine hands them on unchanged.
constexpr ULONG kStreamStatusNotPlaced = 0x1;
constexpr ULONG kStreamStatusOverrun = 0x2;
constexpr ULONG kStreamStatusRenderError = 0x4;
constexpr ULONG kStreamStatusCaptureError = 0x8;
constexpr ULONG kStreamStatusRestart = 0x100;

// The leading fields shared by PinStream and ClientStreamBuffer. The lock
// guards the counters and flags of the stream object that embeds it; it comes
// after the manager's running lock and before the audio engine's
// configuration lock.
struct StreamHeader {
    ULONG Generation;
    UCHAR Running;
    PVOID* Buffers;  // the owner's array: one pointer per buffer
    ULONG Frames;    // per buffer; per half for a ClientStreamBuffer
    ULONG SampleBytes;
    ULONG Channels;
    UCHAR Interleaved;   // one buffer of Channels channels, else one buffer per channel
    ULONG FirstChannel;  // the device channel of the owner's channel 0
    LONG Position;       // bytes into the engine's output ring; kPositionUnplaced
    ULONG Marker;
    KSPIN_LOCK Lock;

    // Running changes under the manager's running lock and this lock; owners
    // read it without them.
    bool IsRunning() const { return ReadUCharAcquire(&Running) != 0; }
    void SetRunning(bool running) { WriteUCharRelease(&Running, running ? 1 : 0); }

    // Stopped, with no buffers and no format: a stream object as it is set up
    // and as its teardown leaves it.
    void ClearFormat() {
        SetRunning(false);
        Buffers = nullptr;
        Frames = 0;
        SampleBytes = 0;
        Channels = 0;
        Interleaved = 0;
        FirstChannel = 0;
    }
};

// Implemented by the owners of stream objects (the control filter's client
// stream, capture and render pins). Called by the period tick at
// DISPATCH_LEVEL with the manager's list lock held (and, for client streams,
// its running lock): an owner must not register or unregister streams from
// here. Slots in order.
class IStreamCallback {
public:
    // A buffer (or half) of the stream has been completed.
    virtual void OnPeriodComplete(StreamHeader* stream) = 0;  // 0
    // The device configuration changed to `generation` while the stream ran
    // for another one.
    virtual void OnConfigurationChange(StreamHeader* stream, ULONG generation) = 0;  // 1
    virtual void OnStatus(StreamHeader* stream, ULONG flags) = 0;                    // 2
};
