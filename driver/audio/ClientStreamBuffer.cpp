/*
 * Carries a client stream's capture from the device's periods into buffers its owner supplies.
 * ConfigureClientStream sizes a ring of two buffers' worth; SetBuffer installs a destination and
 * first moves into it what the ring already holds; CopyCapture converts each period into the
 * destination until it is full, spills the rest into the ring and tells the owner of overrun and
 * completion. Every step runs under the stream's spin lock, except the owner callbacks, which come
 * after it is released. With no channels, frames are only counted in FrameCount.
 */
#include "audio/ClientStreamBuffer.h"

#include <new>

#include "audio/SampleConverter.h"
#include "core/LockGuards.h"

namespace {

// How a period's capture buffers split the device channels: all in one buffer, two per buffer, one
// per buffer, or any other split, which is refused.
enum class CaptureLayout { Interleaved, Pairs, PerChannel, Unsupported };

// A period without channels (a configuration without inputs) has nothing to
// convert whatever its layout: its frames are only counted.
CaptureLayout ClassifyCapture(ULONG frameChannels, ULONG channelsPerBuffer) {
    // For example, 4 device channels delivered 2 per buffer classify as Pairs, in two capture
    // buffers.
    if (channelsPerBuffer == frameChannels || frameChannels == 0) {
        return CaptureLayout::Interleaved;
    }
    if (channelsPerBuffer == 2) {
        return CaptureLayout::Pairs;
    }
    if (channelsPerBuffer == 1) {
        return CaptureLayout::PerChannel;
    }
    return CaptureLayout::Unsupported;
}

}  // namespace

// The ring is built here with placement new and destroyed in TeardownClientStream, so each init
// needs exactly one teardown before the next init.
void ClientStreamBuffer::InitClientStream(IStreamCallback* owner) {
    Generation = kGenerationUnset;
    ClearFormat();
    Position = kPositionUnplaced;
    Marker = kStreamMarker;
    KeInitializeSpinLock(&Lock);
    new (&Ring) PacketMixer();
    FilledCount = kNoBuffer;
    HasOutput = 0;
    Owner = owner;
    Next = nullptr;
    OutputBuffers = nullptr;
    OutputChannels = 0;
    OutputFlags = 0;
    OutputState = kOutputNone;
    FrameCount = 0;
}

void ClientStreamBuffer::TeardownClientStream() {
    Owner = nullptr;
    FilledCount = kNoBuffer;
    Ring.~PacketMixer();
    Generation = 0;
    ClearFormat();
    Position = 0;
    Marker = 0;
}

// Refused while running. A nonzero channel count makes one interleaved ring element of that many
// channels; zero takes the configuration's input count as one ring element per channel. For
// example, 256 frames of 4 channels at 4 bytes give an interleaved ring of 8192 bytes.
HRESULT ClientStreamBuffer::ConfigureClientStream(const DeviceConfiguration& configuration, ULONG frames,
                                                  ULONG sampleBytes, ULONG channels, ULONG firstChannel) {
    QueuedSpinLockGuard lock(&Lock);
    if (Running) {
        return E_FAIL;
    }
    Generation = configuration.Generation;
    SampleBytes = sampleBytes;
    Frames = frames;
    Interleaved = channels != 0;
    Channels = channels != 0 ? channels : configuration.InputChannels;
    FirstChannel = firstChannel;
    // Two buffers' worth; a failed allocation leaves an empty ring, and the
    // frames that do not fit a buffer are then dropped.
    if (Interleaved) {
        Ring.Allocate(frames * Channels * sampleBytes * 2, 1, 0, false);
    } else {
        Ring.Allocate(frames * sampleBytes * 2, Channels, 0, false);
    }
    FrameCount = 0;
    return S_OK;
}

// Bytes one frame takes in a single ring element.
ULONG ClientStreamBuffer::RingFrameBytes() const {
    return Interleaved ? SampleBytes * Channels : SampleBytes;
}

// Recomputes and caches FrameCount from the ring's indices; with no channels the cached count is
// the only record and is returned as is.
ULONG ClientStreamBuffer::RingFramesLocked() {
    if (Channels == 0) {
        return FrameCount;
    }
    const ULONG length = Ring.Length();
    const ULONG frameBytes = RingFrameBytes();
    if (length == 0 || frameBytes == 0) {
        FrameCount = 0;
        return 0;
    }
    // The used span wraps the end: length 1000, write 100, read 900 gives 200 bytes.
    const ULONG used = (Ring.WriteIndex() + length - Ring.ReadIndex()) % length;
    FrameCount = used / Ring.ElementSize(0) / frameBytes;
    return FrameCount;
}

ULONG ClientStreamBuffer::GetRingFrames() {
    QueuedSpinLockGuard lock(&Lock);
    return RingFramesLocked();
}

// Refused while the current buffer is still being filled. A frames value of 0 keeps the previous
// length. Held ring frames go in first, so capture stays in order across buffers.
HRESULT ClientStreamBuffer::SetBuffer(PVOID* buffers, ULONG frames) {
    QueuedSpinLockGuard lock(&Lock);
    if (FilledCount < Frames) {
        return E_FAIL;
    }
    if (frames != 0) {
        Frames = frames;
    }
    Buffers = buffers;
    const ULONG held = RingFramesLocked();
    const ULONG moved = held < Frames ? held : Frames;
    if (moved != 0) {
        if (Channels == 0) {
            FrameCount -= moved;
        } else {
            Ring.Read(buffers, moved * RingFrameBytes());
            RingFramesLocked();
        }
    }
    FilledCount = moved;
    return S_OK;
}

void ClientStreamBuffer::ResetLocked() {
    // No buffer of the owner stays in use once stopped: the next SetBuffer
    // must be taken whatever was filled before.
    FilledCount = kNoBuffer;
    Ring.Clear();
    Position = kPositionUnplaced;
    OutputState = kOutputNone;
    FrameCount = 0;
}

// While filling, the frames the buffer still lacks; once it is full, the frames the ring lacks for
// a whole buffer.
ULONG ClientStreamBuffer::FramesNeededLocked() {
    if (FilledCount < Frames) {
        return Frames - FilledCount;
    }
    return Frames - RingFramesLocked();
}

// Converts `frames` capture frames into the current destination buffer at
// the filled count. Under the stream's lock.
void ClientStreamBuffer::ConvertIntoBuffer(PVOID* captureBuffers, LONG width, ULONG frameChannels,
                                           ULONG channelsPerBuffer, ULONG frames) {
    const CaptureLayout layout = ClassifyCapture(frameChannels, channelsPerBuffer);
    const LONG destinationWidth = static_cast<LONG>(SampleBytes);
    // The destination starts FilledCount frames in, so successive periods append.
    if (Interleaved) {
        PUCHAR destination =
            static_cast<PUCHAR>(Buffers[0]) + static_cast<SIZE_T>(FilledCount) * Channels * SampleBytes;
        if (layout == CaptureLayout::Interleaved) {
            ConvertSamples({destination, {Channels, 0, destinationWidth}},
                           {captureBuffers[0], {frameChannels, FirstChannel, width}}, Channels, frames, false);
            return;
        }
        // Each capture buffer holds channelsPerBuffer device channels; buffers starting before
        // FirstChannel are skipped, and one buffer suffices when the client takes exactly that
        // many channels.
        const ULONG bufferCount = frameChannels / channelsPerBuffer;
        for (ULONG b = 0; b < bufferCount; ++b) {
            const ULONG bufferFirst = b * channelsPerBuffer;
            if (bufferFirst < FirstChannel) {
                continue;
            }
            ConvertSamples({destination, {Channels, bufferFirst - FirstChannel, destinationWidth}},
                           {captureBuffers[b], {channelsPerBuffer, 0, width}}, channelsPerBuffer, frames, false);
            if (Channels == channelsPerBuffer) {
                break;
            }
        }
        return;
    }
    // One buffer per channel: destination channel i takes device channel i
    // from whichever capture buffer holds it, every layout at one stride, so
    // a batch of channels goes in one pass over the frames.
    const ULONG sampleBytes = static_cast<ULONG>(width < 0 ? -width : width);
    // An interleaved capture is walked as one buffer holding every channel, so one stride serves
    // every layout.
    const ULONG perBuffer = layout == CaptureLayout::Interleaved ? frameChannels : channelsPerBuffer;
    // Client channels beyond the device's channels are left untouched.
    const ULONG present = Channels < frameChannels ? Channels : frameChannels;
    const SIZE_T filledBytes = static_cast<SIZE_T>(FilledCount) * SampleBytes;
    constexpr ULONG kBatch = 32;
    ULONG buffer = 0;
    ULONG slot = 0;
    for (ULONG first = 0; first < present; first += kBatch) {
        const ULONG n = present - first < kBatch ? present - first : kBatch;
        VOID* into[kBatch];
        const VOID* from[kBatch];
        for (ULONG j = 0; j < n; ++j) {
            const PUCHAR destination = static_cast<PUCHAR>(Buffers[first + j]);
            // With pairs of 4 channels, channel 0 reads buffer 0 slot 0, channel 1 buffer 0 slot
            // 1, channel 2 buffer 1 slot 0.
            const PUCHAR source = static_cast<PUCHAR>(captureBuffers[buffer]);
            // A missing destination or source stays null in the batch rather than being offset.
            into[j] = destination == nullptr ? nullptr : destination + filledBytes;
            from[j] = source == nullptr ? nullptr : source + slot * sampleBytes;
            if (++slot == perBuffer) {
                slot = 0;
                ++buffer;
            }
        }
        ConvertChannels({into, SampleBytes, destinationWidth}, {from, perBuffer * sampleBytes, width}, n, frames,
                        false);
    }
}

// Returns the period's frame count cast to an HRESULT on success.
HRESULT ClientStreamBuffer::CopyCapture(PVOID* captureBuffers, LONG width, ULONG frameChannels, ULONG channelsPerBuffer,
                                        ULONG frames) {
    if (captureBuffers == nullptr || ClassifyCapture(frameChannels, channelsPerBuffer) == CaptureLayout::Unsupported) {
        return E_FAIL;
    }
    if (frames == 0) {
        return S_OK;
    }
    bool complete = false;
    bool overrun = false;
    {
        QueuedSpinLockGuard lock(&Lock);
        // No room means the buffer is already full, so the whole period goes to the ring.
        const ULONG room = FilledCount < Frames ? Frames - FilledCount : 0;
        ULONG leftoverStart = 0;
        if (room != 0) {
            const ULONG n = room < frames ? room : frames;
            if (Channels != 0 && Buffers != nullptr) {
                ConvertIntoBuffer(captureBuffers, width, frameChannels, channelsPerBuffer, n);
            }
            FilledCount += n;
            complete = FilledCount == Frames;
            leftoverStart = n;
        } else {
            // While the owner has not supplied a new buffer, every period reports completion
            // again.
            complete = true;
        }
        const ULONG leftover = frames - leftoverStart;
        if (complete && leftover != 0) {
            if (Channels == 0) {
                FrameCount += leftover;
            } else {
                // The ring holds at most twice Frames less one frame: with Frames 256 and 300
                // held, 211 are free, so a leftover of 250 is an overrun.
                const LONG free = static_cast<LONG>(Frames * 2) - static_cast<LONG>(RingFramesLocked()) - 1;
                overrun = static_cast<LONG>(leftover) > free;
                // What does not fit is dropped by the ring.
                const ULONG captureBufferCount =
                    ClassifyCapture(frameChannels, channelsPerBuffer) == CaptureLayout::Interleaved
                        ? 1
                        : frameChannels / channelsPerBuffer;
                // The ring's source starts leftoverStart frames into the capture, after what went
                // into the buffer.
                const SampleBuffers source = {
                    captureBuffers, captureBufferCount, leftoverStart, {frameChannels, FirstChannel, width}};
                Ring.WriteConverted(source, {Channels, 0, static_cast<LONG>(SampleBytes)}, Channels, leftover, false);
                RingFramesLocked();
            }
        }
    }
    // Callbacks run after the lock is released.
    if (overrun) {
        Owner->OnStatus(this, kStreamStatusOverrun);
    }
    if (complete) {
        Owner->OnPeriodComplete(this);
    }
    return static_cast<HRESULT>(frames);
}
