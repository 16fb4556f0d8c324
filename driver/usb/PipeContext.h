// One endpoint of the selected stream settings as the transport keeps it:
// the pipe, the stream format parsed from its class-specific descriptors,
// its transfer buffers, and the per-stream state of its isochronous
// transfers. Created and freed by the transport at every interface
// selection; the isochronous streams use it between their start and stop.
#pragma once

#include <wdm.h>
#include <usbdi.h>

class IsochStreams;
class MidiTransfers;
struct TransferContext;
struct MidiTransfer;

constexpr ULONG kTransferSlots = 15;
constexpr ULONG kMidiInSlots = 2;

// What ParseStreamInterface found for one endpoint. A frame of an audio
// stream is Channels x SubframeBytes.
struct StreamFormat {
    ULONG Channels;
    ULONG SubframeBytes;
    ULONG IsIn;
    ULONG IsOut;
    ULONG IsMidi;
    ULONG HasAudioFormat;
    ULONG IsFeedback;
};
static_assert(sizeof(StreamFormat) == 28, "layout");

// Pool tag kPipePoolTag, zero-filled.
struct PipeContext {
    USBD_PIPE_INFORMATION Pipe;
    ULONG StreamIndex;  // first channel among the audio streams of its direction; MIDI: running number
    StreamFormat Format;
    PUCHAR TransferBuffers[kTransferSlots];
    ULONG BytesPerMillisecond;
    // Per-stream state of the isochronous transfers (IsochStreams).
    ULONG CompletionCounts[kTransferSlots];
    ULONG Master;
    volatile LONG Outstanding;
    KEVENT AllTransfersDone;  // notification event, set when Outstanding reaches 0
    IsochStreams* Streams;
    TransferContext* Slots[kTransferSlots];
    // The submission of each slot whose sender is still inside IofCallDriver
    // (0: none), and the pipe's submissions so far, which number them.
    volatile LONG Submitting[kTransferSlots];
    volatile LONG Submissions;
    ULONG BufferBytes;  // size of each transfer buffer
    // USB-MIDI transfers (MidiTransfers): the IN pipe's two transfers,
    // counted in Outstanding; an OUT pipe's transfers in flight, counted here
    // and signalled through AllTransfersDone as well.
    MidiTransfer* MidiSlots[kMidiInSlots];
    volatile LONG OutstandingOut;
    volatile LONG MidiStopping;  // IN: completions retire instead of resubmitting
    MidiTransfers* Midi;
};
