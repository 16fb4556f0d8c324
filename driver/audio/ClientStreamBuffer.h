// The stream object through which captured audio reaches an owner that
// supplies its own destination buffers: the control filter's client stream
// (which also has an output part) and each capture pin. The period tick
// hands it every capture period; it converts the frames into the current
// destination buffer, reports a completed buffer to its owner, and keeps what
// did not fit in a ring of two buffers until the owner hands the next one.
//
// Every operation takes the stream's lock. CopyCapture runs at
// DISPATCH_LEVEL inside the tick, under the manager's list and running locks,
// and calls the owner only after releasing the stream's lock; SetBuffer comes
// from the owner's OnPeriodComplete (still inside the tick) or from pin
// processing.
#pragma once

#include <wdm.h>

#include "audio/PacketMixer.h"
#include "audio/StreamHeader.h"
#include "core/DeviceConfiguration.h"

// FilledCount before the first buffer: the object counts as full, so the
// first SetBuffer is taken and a period without a buffer goes to the ring.
constexpr ULONG kNoBuffer = 0xFFFFFFFF;

// Output states, written by the owner and by the tick.
constexpr LONG kOutputNone = 0;    // no output half ready
constexpr LONG kOutputReady = 1;   // the owner reported an output half to place
constexpr LONG kOutputPlaced = 2;  // placed for the current half

class ClientStreamBuffer : public StreamHeader {
public:
    void InitClientStream(IStreamCallback* owner);
    void TeardownClientStream();
    // E_FAIL while running. `channels` 0: one buffer per channel of the
    // configuration's inputs.
    HRESULT ConfigureClientStream(const DeviceConfiguration& configuration, ULONG frames, ULONG sampleBytes,
                                  ULONG channels, ULONG firstChannel);
    // E_FAIL while the current buffer is not yet full. `frames` 0 keeps the
    // frames per buffer.
    HRESULT SetBuffer(PVOID* buffers, ULONG frames);
    // One engine period: `frameChannels` channels per frame of `width`,
    // split over capture buffers of `channelsPerBuffer` channels each.
    // Returns `frames`, or E_FAIL for a null array or a layout other than
    // one interleaved buffer, stereo pairs or one buffer per channel.
    HRESULT CopyCapture(PVOID* captureBuffers, LONG width, ULONG frameChannels, ULONG channelsPerBuffer, ULONG frames);
    ULONG GetRingFrames();

    // Stopping: nothing filled, nothing kept, no output. Called by the
    // manager under its running lock and this stream's lock.
    void ResetLocked();
    // Frames the tick still needs for the current buffer (under the lock).
    ULONG FramesNeededLocked();

    ULONG FilledCount;
    PacketMixer Ring;
    IStreamCallback* Owner;
    ClientStreamBuffer* Next;
    UCHAR HasOutput;
    PVOID* OutputBuffers;  // the owner's output half, set with OutputState 1
    ULONG OutputChannels;
    ULONG OutputFlags;
    volatile LONG OutputState;
    ULONG FrameCount;  // no channels: frames held in place of the ring; else the last ring fill

private:
    ULONG RingFramesLocked();
    ULONG RingFrameBytes() const;
    void ConvertIntoBuffer(PVOID* captureBuffers, LONG width, ULONG frameChannels, ULONG channelsPerBuffer,
                           ULONG frames);
};
