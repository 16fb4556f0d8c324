// The client's side of pins, as the system's audio stack speaks to a
// filter: data intersection on a pin of the filter, pin creation with a
// connection format, format changes, state changes, frames submitted to the
// pin's queue, and property requests on the pin. Passive level, any thread;
// frames complete at whatever level the minidriver releases them.
#pragma once

#include <ks.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace ks {

// One frame as a client submits it: the stream header names the client's
// buffer (Data, FrameExtent; DataUsed the bytes to render). The frame and its
// buffer stay the client's and must outlive its completion, which the pin's
// close forces (STATUS_CANCELLED).
struct Frame {
    KSSTREAM_HEADER Header{};
    std::atomic<bool> Completed{false};
    NTSTATUS Status = STATUS_PENDING;
};

// KSPROPERTY_PIN_DATAINTERSECTION as the class driver answers it: the pin's
// intersect handler is called for each of its data ranges whose major
// format, sub-format and specifier match the caller's range (a null GUID in
// either matches any) until one answers other than STATUS_NO_MATCH. A size of
// 0 asks for the size (STATUS_BUFFER_OVERFLOW with *returned set).
// STATUS_INVALID_PARAMETER for a pin id the filter does not have.
NTSTATUS IntersectDataRange(PKSFILTER filter, ULONG pinId, const KSDATARANGE* range, void* data, ULONG size,
                            ULONG* returned);

// Creates an instance of the filter's pin `pinId` with the connection format
// (FormatSize bytes): the format must match one of the pin's data ranges
// (STATUS_NO_MATCH), the pin must take one more instance
// (STATUS_DEVICE_BUSY); then the pin's SetDataFormat (old format null) and
// Create dispatch decide. `clock`, when given, is the pin's reference clock
// (referenced while the pin lives).
NTSTATUS CreatePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format, PIKSREFERENCECLOCK clock, PKSPIN* pin);
// Down to stop, then the pin's Close dispatch; frames still queued complete
// with STATUS_CANCELLED.
void ClosePin(PKSPIN pin);
// A new connection format: the pin's SetDataFormat sees it as the pin's
// ConnectionFormat with the old one given; a refusal restores the old one.
NTSTATUS SetPinFormat(PKSPIN pin, const KSDATAFORMAT* format);
// Moves the pin one state at a time towards `state` under its control mutex;
// the first refusal stops there and is returned. Reaching stop cancels the
// frames no stream pointer holds.
NTSTATUS SetPinState(PKSPIN pin, KSSTATE state);
// Queues a frame (STATUS_INVALID_DEVICE_STATE in the stop state). Unless the
// pin asks otherwise, the arrival attempts processing.
NTSTATUS SubmitFrame(PKSPIN pin, Frame* frame);
// A property request on the pin, checked against the pin's automation table.
NTSTATUS PinProperty(PKSPIN pin, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                     ULONG* returned);
// Waits until `frame`, submitted to the pin, has completed (true), or until
// `timeout` has passed. Completions come from another thread: the machine's
// in threaded mode.
bool WaitForFrame(PKSPIN pin, const Frame* frame, std::chrono::milliseconds timeout);
// Frames queued and not yet completed.
size_t QueuedFrames(PKSPIN pin);
// Pins of the filter open now.
ULONG OpenPinCount(PKSFILTER filter);

// A seam for tests: called on the calling thread as KsPinAttemptProcessing
// begins, before the class driver looks at the pin (where a minidriver's
// timer tick on another processor could be preempted). The hook may block
// and call into the machine; an empty function removes it.
void SetProcessingAttemptHook(std::function<void(PKSPIN pin)> hook);

// A reference clock on the machine's virtual clock: its time is the interrupt
// time since the clock was made. Created with one reference.
PIKSREFERENCECLOCK CreateReferenceClock();

}  // namespace ks
