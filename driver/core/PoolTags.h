// Every pool tag of the driver, in one table. A tag is written as its four
// characters in the order they lie in memory. The tags name the driver's
// blocks in leak reports and pool tracing, so each value stays as it is.
#pragma once

#include <wdm.h>

constexpr ULONG PoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

// Driver objects: the device, filters, the model, the stream manager and its
// stream objects, the MIDI router, the device's instance-list nodes.
constexpr ULONG kObjectPoolTag = PoolTag("PcNw");
// The device's own buffers (its hardware identifier, registry reads) and its
// power work items.
constexpr ULONG kDevicePoolTag = PoolTag("TsDv");
// The device's remove lock (a lock tag, not an allocation).
constexpr ULONG kRemoveLockTag = PoolTag("TSDV");
// A periodic timer's queued tick.
constexpr ULONG kTimerTickPoolTag = PoolTag("PTwk");
// The USB engine's deferred requests.
constexpr ULONG kUsbWorkPoolTag = PoolTag("Queu");
// The USB transport's copies of the device's descriptors.
constexpr ULONG kDescriptorPoolTag = PoolTag("TUSB");
// The USB transport's interface records and interface lists.
constexpr ULONG kInterfacePoolTag = PoolTag("Info");
// One context per pipe of the selected settings.
constexpr ULONG kPipePoolTag = PoolTag("Pipe");
// IN transfer buffers (OUT buffers are contiguous memory).
constexpr ULONG kTransferDataPoolTag = PoolTag("Data");
// URBs the driver builds itself.
constexpr ULONG kUrbPoolTag = PoolTag("Urb ");
// Isochronous transfer contexts.
constexpr ULONG kTransferPoolTag = PoolTag("TrOb");
// The USB-MIDI interface's array of output queues.
constexpr ULONG kMidiQueueArrayPoolTag = PoolTag("AdPw");
// Chunks of the byte queues that hold received SysEx data.
constexpr ULONG kByteChunkPoolTag = PoolTag("BxSw");
// Sample-ring planes in pool (contiguous rings come from contiguous memory).
constexpr ULONG kMixerPoolTag = PoolTag("XiMw");
// A MIDI filter's descriptor and pin descriptors.
constexpr ULONG kMidiFilterPoolTag = PoolTag("MFCx");
// A MIDI capture pin's queued fill of its frames.
constexpr ULONG kMidiCaptureWorkPoolTag = PoolTag("MiCq");
