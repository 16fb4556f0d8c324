// The simulated USB bus below a function driver: a host controller with one
// hub port, the USB driver stack's URB handling, and the bus interface. The
// function driver reaches it as its next-lower device object (the port's
// physical device object) with IRP_MJ_INTERNAL_DEVICE_CONTROL /
// IOCTL_INTERNAL_USB_SUBMIT_URB, the port reset and cycle requests, and
// IRP_MN_QUERY_INTERFACE for USB_BUS_INTERFACE_USBDI_GUID.
//
// Time is the kernel layer's virtual clock: one frame per millisecond (eight
// microframes at high speed). A control transfer is carried out by the
// device in the frame DPC after its latency and completes there, at dispatch
// level; a device that never answers leaves the request pending until it is
// cancelled or the device is unplugged. URB functions without a device
// transaction (frame number, abort pipe) complete inside IoCallDriver; an
// abort first completes the pipe's queued transfers as cancelled.
// Isochronous transfers are queued per pipe by start frame; each packet
// moves in its own (micro)frame and the transfer completes a configurable
// lag after its last frame. Bulk and interrupt transfers are carried out by
// the device at the start of the next frame; one the device NAKs (an IN
// endpoint with nothing to send, an OUT endpoint that takes nothing) waits
// until the device reports the endpoint ready, or until it is cancelled,
// aborted or the device is unplugged.
#pragma once

#include <wdm.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "usb.h"
#include "usbbusif.h"
#include "usbsim/Device.h"

namespace usbsim {

class Bus {
public:
    explicit Bus(Speed speed = Speed::Full);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Plugs the device into the port: port reset at the bus speed, address
    // assigned. The device must outlive the bus or be unplugged first.
    void Plug(Device& device);
    // The device leaves the bus: pending requests complete with device gone,
    // later ones fail at once.
    void Unplug();
    // The port's physical device object, below the function driver's device.
    PDEVICE_OBJECT pdo() const { return m_Pdo; }

    Speed speed() const { return m_Speed; }
    ULONG CurrentFrame() const;
    // Frames a control transfer takes; 0 completes it inside IoCallDriver.
    void SetControlLatency(uint32_t frames) { m_ControlLatency = frames; }
    // Answer IRP_MN_QUERY_INTERFACE for the bus interface or leave it unsupported.
    void RefuseBusInterface(bool refuse) { m_RefuseBusInterface = refuse; }

    // Isochronous transfers: one over frames [S, S+m) completes at the start of
    // frame S+m-1+lag, so a driver reading the frame number in its completion
    // routine measures a lead of `lag`. A start frame more than 1024 frames
    // ahead, or one whose frames have all begun, fails with
    // USBD_STATUS_BAD_START_FRAME inside IoCallDriver; packets of frames that
    // have begun are not sent (USBD_STATUS_ISO_NOT_ACCESSED_LATE). "As soon as
    // possible" appends after the pipe's last queued frame.
    void SetIsochCompletionLag(uint32_t frames) { m_IsochLag = frames ? frames : 1; }
    // The next `count` isochronous transfers on the endpoint fail as a whole:
    // no packet moves, every packet and the URB carry `status`.
    void FailIsochTransfers(uint8_t endpoint, uint32_t count, USBD_STATUS status = USBD_STATUS_ISOCH_REQUEST_FAILED);
    // After `skip` further isochronous submissions, the next one is carried out
    // at once and completes inside IoCallDriver (see CompleteInsideCall).
    void CompleteIsochInsideCall(uint32_t skip = 0);
    // A host controller that does not honour cancels of isochronous transfers:
    // a cancelled one still completes at its frame.
    void IgnoreIsochCancels(bool on) { m_IgnoreIsochCancels = on; }
    size_t pending_isoch() const;
    uint64_t isoch_submissions() const { return m_IsochSubmissions.load(std::memory_order_relaxed); }

    // Bulk transfers. A stall ends one with USBD_STATUS_STALL_PID, a
    // transaction error with USBD_STATUS_XACT_ERROR, both STATUS_UNSUCCESSFUL;
    // an IN transfer shorter than asked for without USBD_SHORT_TRANSFER_OK
    // fails with USBD_STATUS_ERROR_SHORT_TRANSFER.
    // The next `count` bulk transfers on the endpoint that the device carries
    // out (its data stage included) end with these statuses instead.
    void FailBulkTransfers(uint8_t endpoint, uint32_t count, NTSTATUS status, USBD_STATUS usbd_status);
    size_t pending_bulk() const;
    uint64_t bulk_submissions() const { return m_BulkSubmissions.load(std::memory_order_relaxed); }

    // Transfers carried out inside IoCallDriver, as a host controller may
    // (on another processor, before the submitter's call returns): the data
    // stage runs at once at dispatch level and the IRP is completed, its
    // completion routine run, before the call returns STATUS_PENDING. Faults
    // armed above apply as in a frame; a bulk transfer the device NAKs waits
    // as usual; an IRP cancelled before it was sent completes cancelled.
    // The next `count` bulk or isochronous submissions on the endpoint:
    void CompleteInsideCall(uint8_t endpoint, uint32_t count);
    // Each bulk or isochronous submission that `choose` picks, asked with the
    // endpoint address under the bus's lock (one call at a time, any thread,
    // at dispatch level: it must not block). An empty function ends it.
    void CompleteInsideCallWhen(std::function<bool(uint8_t endpoint)> choose);
    // Runs on the submitter's thread after a transfer completed inside
    // IoCallDriver, before the call returns: where a real submitter may be
    // interrupted while the completion's effects go on elsewhere. It may block.
    void SetInsideCallReturnHook(std::function<void()> hook);

    size_t pending_requests() const;
    uint32_t port_resets() const { return m_PortResets; }
    uint32_t port_cycles() const { return m_PortCycles; }
    bool configured() const { return m_ConfigurationHandle != 0; }
    // References taken on the bus interface and not yet dropped.
    LONG interface_references() const { return m_InterfaceReferences; }

private:
    struct Request;
    struct PipeRecord {
        UCHAR interface_number;
        UCHAR address;
        USBD_PIPE_TYPE type;
        USHORT max_packet;
        UCHAR interval;
    };

    static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp);
    static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
    static Bus* FromDevice(PDEVICE_OBJECT device);
    // A transfer's buffer: its address, or its MDL's system address.
    static PVOID TransferAddress(PVOID buffer, PMDL mdl);
    // Requests of a kind (all with null), with the lock taken.
    size_t Pending(bool Request::*kind) const;

    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS QueryInterface(PIRP irp);
    NTSTATUS ResetPort(bool cycle);
    enum class Kind { Control, Isoch, Bulk };
    // An isochronous transfer completes at `due`; a bulk transfer is carried
    // out at the start of the next frame.
    NTSTATUS Queue(PIRP irp, PURB urb, Kind kind = Kind::Control, LONGLONG due = -1);
    NTSTATUS SubmitBulk(PIRP irp, PURB urb);
    // Carries out a bulk transfer; false when the device NAKed it.
    bool CarryOutBulk(PURB urb, NTSTATUS* status);
    void BulkReady(uint8_t endpoint);
    void RetryIfReady(Request* request);
    // Whether this submission is carried out inside IoCallDriver.
    bool InsideCall(uint8_t endpoint, bool isoch);
    // Carries a validated bulk or isochronous transfer out at once.
    NTSTATUS CarryOutInsideCall(PIRP irp, PURB urb, Kind kind);
    NTSTATUS SubmitIsoch(PIRP irp, PURB urb);
    // Moves every packet of a validated isochronous URB; the IRP status.
    NTSTATUS CarryOutIsoch(PURB urb);
    ULONG LastQueuedIsochFrame(USBD_PIPE_HANDLE pipe, bool* any) const;  // with the lock held
    void AbortPipe(USBD_PIPE_HANDLE pipe);
    void Process(Request* request);
    bool Listed(const Request* request) const;  // with the lock held
    // Carries out the URB's device transactions; false when the device gave no answer.
    bool Transact(PURB urb, NTSTATUS* status);
    USBD_STATUS Control(const Setup& setup, PVOID buffer, ULONG* length);
    USBD_STATUS SelectConfiguration(PURB urb);
    USBD_STATUS SelectInterface(PURB urb);
    USBD_STATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, ULONG room);
    USBD_STATUS ClearHalt(PURB urb);
    const PipeRecord* Pipe(USBD_PIPE_HANDLE handle) const;
    static void Complete(PIRP irp, PURB urb, NTSTATUS status, USBD_STATUS usbd_status);

    static VOID BusGetVersion(PVOID context, PUSBD_VERSION_INFORMATION info, PULONG capabilities);
    static NTSTATUS BusQueryTime(PVOID context, PULONG frame);
    static NTSTATUS BusSubmitIsoOut(PVOID context, PURB urb);
    static NTSTATUS BusQueryInformation(PVOID context, ULONG level, PVOID buffer, PULONG length, PULONG actual);
    static BOOLEAN BusIsHighSpeed(PVOID context);
    static void BusReference(PVOID context);
    static void BusDereference(PVOID context);

    Speed m_Speed;
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Pdo = nullptr;
    Device* m_Device = nullptr;
    uint32_t m_ControlLatency = 1;
    bool m_RefuseBusInterface = false;
    uint32_t m_PortResets = 0;
    uint32_t m_PortCycles = 0;
    LONG m_InterfaceReferences = 0;

    mutable KSPIN_LOCK m_Lock;
    // The wire: one data stage at a time, whichever thread carries it out
    // (the frame DPC, or a submitter inside IoCallDriver). Taken before m_Lock.
    KSPIN_LOCK m_Wire;
    LIST_ENTRY m_Requests;  // Request::link, in submission order

    // The USB stack's view of the device's configuration.
    std::vector<UCHAR> m_Configuration;
    uintptr_t m_ConfigurationHandle = 0;
    std::map<UCHAR, UCHAR> m_Alternates;
    std::map<uintptr_t, PipeRecord> m_Pipes;
    uintptr_t m_NextHandle = 0x1000;

    struct IsochFault {
        uint32_t count;
        USBD_STATUS status;
    };
    uint32_t m_IsochLag = 1;
    int64_t m_IsochInsideCall = -1;
    bool m_IgnoreIsochCancels = false;
    std::atomic<uint64_t> m_IsochSubmissions{0};
    std::map<UCHAR, IsochFault> m_IsochFaults;     // by endpoint address
    std::map<UCHAR, uint32_t> m_InsideCallCounts;  // by endpoint address
    std::function<bool(uint8_t endpoint)> m_ChooseInsideCall;
    std::function<void()> m_InsideCallReturn;

    struct BulkFault {
        uint32_t count;
        NTSTATUS status;
        USBD_STATUS usbd_status;
    };
    std::atomic<uint64_t> m_BulkSubmissions{0};
    std::map<UCHAR, BulkFault> m_BulkFaults;  // by endpoint address
    std::set<UCHAR> m_ReadyEndpoints;         // reported ready with no transfer waiting
};

}  // namespace usbsim
