// A stand-in for the USB transport around the isochronous streams: the
// simulated bus with a Selkie plugged in and configured, both streaming
// interfaces at alternate setting 1, one PipeContext per endpoint as the
// transport builds them, the remove lock, and a stand-in for the audio
// engine that records every capture period and fills every OUT transfer
// with a running frame counter. Used by the streams' tests and benchmark;
// everything runs on the kernel layer's virtual clock.
#pragma once

#include <wdm.h>
#include <usbdi.h>

#include <selkie/SelkieDevice.h>
#include <usbsim/Bus.h>

#include <kernel/Machine.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "usb/IsochStreams.h"

namespace isotest {

struct CapturePeriod {
    ULONG startFrame;
    ULONG frames;
    ULONG flags;
    ULONG sentFrames;
    ULONG delay;
    std::vector<int16_t> samples;  // the period's captured samples, when kept
};

class StreamHost final : public IsochTransport {
public:
    explicit StreamHost(usbsim::Speed speed);
    ~StreamHost();

    usbsim::Bus& bus() { return m_Bus; }
    selkie::SelkieDevice& device() { return m_Device; }
    selkie::IsochEndpoints& endpoints() { return m_Device.isoch(); }
    IsochStreams& streams() { return m_Streams; }
    PipeContext* in() const { return m_In; }
    PipeContext* out() const { return m_Out; }

    // Starts with the engine's callbacks, as the USB engine does; the rates
    // are those set on the device (the measured one as the USB engine leaves
    // it, unless a test set another).
    NTSTATUS Start();
    ULONG measuredRateAtStart = selkie::SelkieDevice::kDefaultRate;
    void Stop() { m_Streams.StopStreams(); }
    // Runs virtual time; a stream error restarts the streams at passive level
    // afterwards, as the USB engine's work item would, when restarts are on.
    void Run(LONGLONG milliseconds);

    // What the engine stand-in saw.
    std::vector<CapturePeriod> periods;
    bool keepSamples = true;
    bool restartOnError = false;
    ULONG streamErrors = 0;
    ULONG renderFills = 0;
    ULONG renderDones = 0;
    ULONGLONG renderedFrames = 0;  // next value of the OUT counter
    struct RenderFill {
        ULONG start, frames, predecessorStart, predecessorFrames;
    };
    std::vector<RenderFill> fills;  // kept with the samples
    LONG removeLockHeld() const { return ReadAcquire(&m_RemoveLockHeld); }
    // The next this many acquisitions of the remove lock are refused, as
    // while the device is being removed.
    ULONG refuseRemoveLocks = 0;

    // IsochTransport
    PDEVICE_OBJECT LowerDevice() const override { return m_Bus.pdo(); }
    bool AcquireRemoveLock() override;
    void ReleaseRemoveLock() override;
    NTSTATUS GetCurrentFrame(ULONG* frame) override;
    NTSTATUS PipeRequest(USBD_PIPE_HANDLE pipe, bool reset) override;
    ULONG GetPipeCount() const override { return ULONG(m_Pipes.size()); }
    PipeContext* GetPipe(ULONG index) const override { return index < m_Pipes.size() ? m_Pipes[index] : nullptr; }
    PipeContext* FindInStreamPipe() const override { return m_In; }
    PipeContext* FindOutStreamPipe() const override { return m_Out; }
    ULONG GetOutAudioStreams() const override { return m_Out ? 1 : 0; }
    ULONG GetInAudioStreams() const override { return m_In ? 1 : 0; }
    bool IsHighSpeed() const override { return m_HighSpeed; }
    ULONG GetPacketsPerSecond() const override { return m_HighSpeed ? 8000 : 1000; }
    ULONG GetPacketsPerMillisecond() const override { return m_HighSpeed ? 8 : 1; }
    ULONG GetMaxPacketsPerTransfer() const override { return m_HighSpeed ? 32 : 4; }
    // The event belongs to the transport, which may go once the last remove
    // lock is released: a signal without one held would touch freed memory.
    void SignalMasterCompletion() override {
        if (ReadAcquire(&m_RemoveLockHeld) == 0)
            ++signalsWithoutRemoveLock;
        KeSetEvent(&m_CompletionEvent, kMasterCompletionIncrement, FALSE);
    }
    ULONG signalsWithoutRemoveLock = 0;
    ULONG freeableWhileSubmitting = 0;

    // Takes the IN pipe away, so that the OUT stream is the master.
    void DropInPipe();

private:
    NTSTATUS SubmitSync(PURB urb);
    void SelectAlternate(UCHAR interfaceNumber);
    void AddPipe(const USBD_PIPE_INFORMATION& info);

    static void OnRenderFill(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR* buffer,
                             ULONG predecessorStartFrame, ULONG predecessorFrames);
    static void OnRenderDone(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR buffer);
    static void OnCapturePeriod(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR buffer, ULONG flags,
                                ULONG sentFrames, ULONG delay);
    static void OnStreamError(PVOID context);

    bool m_HighSpeed;
    selkie::SelkieDevice m_Device;  // outlives the bus that carries it
    usbsim::Bus m_Bus;
    IO_REMOVE_LOCK m_RemoveLock;
    volatile LONG m_RemoveLockHeld = 0;
    KEVENT m_CompletionEvent;
    USBD_CONFIGURATION_HANDLE m_Configuration = nullptr;
    std::vector<PipeContext*> m_Pipes;
    PipeContext* m_In = nullptr;
    PipeContext* m_Out = nullptr;
    bool m_ErrorPending = false;
    IsochStreams m_Streams{*this};
};

namespace detail {

constexpr ULONG kHostTag = kernel::PoolTag("Host");

inline NTSTATUS SetEventOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    *static_cast<bool*>(context) = true;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace detail

inline StreamHost::StreamHost(usbsim::Speed speed) : m_HighSpeed(speed == usbsim::Speed::High), m_Bus(speed) {
    IoInitializeRemoveLock(&m_RemoveLock, detail::kHostTag, 0, 0);
    KeInitializeEvent(&m_CompletionEvent, NotificationEvent, FALSE);
    m_Bus.Plug(m_Device);
    m_Bus.SetControlLatency(0);

    std::vector<UCHAR> config = selkie::SelkieDevice::ConfigurationDescriptor(speed);
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    USBD_INTERFACE_LIST_ENTRY list[5] = {};
    for (LONG i = 0; i < 4; ++i)
        list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, i, 0, -1, -1, -1);
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    if (!urb || !NT_SUCCESS(SubmitSync(urb)))
        throw std::runtime_error("select configuration failed");
    m_Configuration = urb->UrbSelectConfiguration.ConfigurationHandle;
    ExFreePool(urb);
    SelectAlternate(selkie::SelkieDevice::kPlaybackInterface);
    SelectAlternate(selkie::SelkieDevice::kCaptureInterface);
    m_Device.isoch().ClearRecords();
}

inline StreamHost::~StreamHost() {
    m_Streams.StopStreams();
    for (PipeContext* pipe : m_Pipes) {
        for (PUCHAR buffer : pipe->TransferBuffers)
            if (buffer)
                ExFreePoolWithTag(buffer, detail::kHostTag);
        ExFreePoolWithTag(pipe, detail::kHostTag);
    }
}

inline NTSTATUS StreamHost::SubmitSync(PURB urb) {
    PIRP irp = IoAllocateIrp(CCHAR(m_Bus.pdo()->StackSize + 1), FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    bool done = false;
    IoSetCompletionRoutine(irp, &detail::SetEventOnCompletion, &done, TRUE, TRUE, TRUE);
    IoCallDriver(m_Bus.pdo(), irp);
    if (!done)
        throw std::runtime_error("control request left pending");
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

inline void StreamHost::SelectAlternate(UCHAR interfaceNumber) {
    const ULONG pipes = 2;
    std::vector<UCHAR> storage(std::max<size_t>(sizeof(URB), GET_SELECT_INTERFACE_REQUEST_SIZE(pipes)));
    auto* urb = reinterpret_cast<PURB>(storage.data());
    urb->UrbHeader.Length = USHORT(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = m_Configuration;
    urb->UrbSelectInterface.Interface.Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
    urb->UrbSelectInterface.Interface.InterfaceNumber = interfaceNumber;
    urb->UrbSelectInterface.Interface.AlternateSetting = 1;
    if (!NT_SUCCESS(SubmitSync(urb)))
        throw std::runtime_error("select interface failed");
    const USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
    for (ULONG i = 0; i < info.NumberOfPipes; ++i)
        AddPipe(info.Pipes[i]);
}

inline void StreamHost::AddPipe(const USBD_PIPE_INFORMATION& info) {
    auto* pipe = static_cast<PipeContext*>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(PipeContext), detail::kHostTag));
    pipe->Pipe = info;
    const bool in = (info.EndpointAddress & 0x80) != 0;
    const bool feedback = info.EndpointAddress == selkie::SelkieDevice::kFeedbackEndpoint;
    pipe->Format.IsIn = in;
    pipe->Format.IsOut = !in;
    pipe->Format.IsFeedback = feedback;
    if (!feedback) {
        pipe->Format.HasAudioFormat = 1;
        pipe->Format.Channels = selkie::IsochEndpoints::kChannels;
        pipe->Format.SubframeBytes = selkie::IsochEndpoints::kSubframeBytes;
        pipe->BytesPerMillisecond = GetPacketsPerMillisecond() * info.MaximumPacketSize;
        pipe->BufferBytes = 4 * pipe->BytesPerMillisecond;
        for (PUCHAR& buffer : pipe->TransferBuffers)
            buffer = static_cast<PUCHAR>(ExAllocatePoolZero(NonPagedPoolNx, pipe->BufferBytes, detail::kHostTag));
        (in ? m_In : m_Out) = pipe;
    }
    KeInitializeEvent(&pipe->AllTransfersDone, NotificationEvent, FALSE);
    m_Pipes.push_back(pipe);
}

inline void StreamHost::DropInPipe() {
    m_In->Format.HasAudioFormat = 0;
    m_In = nullptr;
}

inline bool StreamHost::AcquireRemoveLock() {
    if (refuseRemoveLocks > 0) {
        --refuseRemoveLocks;
        return false;
    }
    if (!NT_SUCCESS(IoAcquireRemoveLock(&m_RemoveLock, nullptr)))
        return false;
    InterlockedIncrement(&m_RemoveLockHeld);
    return true;
}

inline void StreamHost::ReleaseRemoveLock() {
    // A stop waiting on another processor would free the contexts of a pipe
    // whose count is 0: none may still be inside its submission then. Only
    // the deterministic machine can look: with real threads that stop may
    // already have freed them.
    for (PipeContext* pipe : m_Pipes)
        if (!kernel::Threaded() && pipe->Outstanding == 0)
            for (LONG submission : pipe->Submitting)
                if (submission != 0)
                    ++freeableWhileSubmitting;
    InterlockedDecrement(&m_RemoveLockHeld);
    IoReleaseRemoveLock(&m_RemoveLock, nullptr);
}

inline NTSTATUS StreamHost::GetCurrentFrame(ULONG* frame) {
    *frame = m_Bus.CurrentFrame();
    return STATUS_SUCCESS;
}

inline NTSTATUS StreamHost::PipeRequest(USBD_PIPE_HANDLE pipe, bool reset) {
    URB urb = {};
    urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbHeader.Function = reset ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL : URB_FUNCTION_ABORT_PIPE;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return SubmitSync(&urb);
}

inline NTSTATUS StreamHost::Start() {
    m_Streams.SetNominalRate(selkie::SelkieDevice::kDefaultRate);
    m_Streams.SetMeasuredRate(measuredRateAtStart);
    m_Streams.SetStreamCallbacks({&OnRenderFill, &OnRenderDone, &OnCapturePeriod, &OnStreamError, this});
    return m_Streams.StartStreams();
}

inline void StreamHost::Run(LONGLONG milliseconds) {
    const LONGLONG end = kernel::Now() + milliseconds * kernel::kMillisecond;
    while (kernel::Now() < end) {
        kernel::AdvanceTo(restartOnError ? std::min(end, kernel::Now() + kernel::kMillisecond) : end);
        if (m_ErrorPending && restartOnError) {
            m_ErrorPending = false;
            m_Streams.StopStreams();
            m_Streams.StartStreams();
        }
    }
}

// The engine stand-in writes a running frame counter into channel 0 of each
// OUT transfer and leaves the buffer in place.
inline void StreamHost::OnRenderFill(PVOID context, ULONG startFrame, ULONG frames, ULONG, PUCHAR* buffer,
                                     ULONG predecessorStart, ULONG predecessorFrames) {
    auto* host = static_cast<StreamHost*>(context);
    ++host->renderFills;
    if (host->keepSamples)
        host->fills.push_back({startFrame, frames, predecessorStart, predecessorFrames});
    for (ULONG f = 0; f < frames && f * selkie::IsochEndpoints::kFrameBytes < host->m_Out->BufferBytes; ++f) {
        const uint16_t v = uint16_t(host->renderedFrames++);
        std::memset(*buffer + f * selkie::IsochEndpoints::kFrameBytes, 0, selkie::IsochEndpoints::kFrameBytes);
        (*buffer)[f * selkie::IsochEndpoints::kFrameBytes] = uint8_t(v);
        (*buffer)[f * selkie::IsochEndpoints::kFrameBytes + 1] = uint8_t(v >> 8);
    }
}

inline void StreamHost::OnRenderDone(PVOID context, ULONG, ULONG, ULONG, PUCHAR) {
    ++static_cast<StreamHost*>(context)->renderDones;
}

inline void StreamHost::OnCapturePeriod(PVOID context, ULONG startFrame, ULONG frames, ULONG, PUCHAR buffer,
                                        ULONG flags, ULONG sentFrames, ULONG delay) {
    auto* host = static_cast<StreamHost*>(context);
    CapturePeriod period{startFrame, frames, flags, sentFrames, delay, {}};
    if (host->keepSamples && buffer) {
        period.samples.resize(frames * selkie::IsochEndpoints::kChannels);
        std::memcpy(period.samples.data(), buffer, period.samples.size() * 2);
    }
    host->periods.push_back(std::move(period));
}

inline void StreamHost::OnStreamError(PVOID context) {
    auto* host = static_cast<StreamHost*>(context);
    ++host->streamErrors;
    host->m_ErrorPending = true;
}

}  // namespace isotest
