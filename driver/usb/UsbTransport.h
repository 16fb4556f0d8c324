// The part of the USB engine that talks to the USB stack below the driver:
// descriptors, configuration and alternate settings, one PipeContext per
// endpoint with the stream format parsed from the class-specific
// descriptors, and every synchronous request (URBs with a time-out, class
// requests to interfaces and endpoints, pipe resets and aborts, port reset
// and cycle). All requests go to the device's next-lower device object.
//
// Everything read from the device is untrusted: walks stay inside the
// descriptor's wTotalLength (which never exceeds the bytes actually read),
// end at a descriptor shorter than 2 bytes, and every count taken from a
// descriptor is bounded by the table it fills.
#pragma once

#include <wdm.h>
#include <usbdi.h>

#include "core/DeviceServices.h"
#include "usb/IsochStreams.h"
#include "usb/MidiTransfers.h"
#include "usb/PipeContext.h"

constexpr ULONG kMaxPipes = 30;
constexpr ULONG kMaxConfigurations = 4;
constexpr ULONG kStreamSettingInterfaces = 8;

// Alternate setting per interface number 0 to 7 (0: not switched) and the
// feedback switch. The product hands in one constant record.
struct StreamSettings {
    UCHAR AlternateSettings[kStreamSettingInterfaces];
    ULONG FeedbackSwitch;
};
static_assert(sizeof(StreamSettings) == 12, "layout");

// The 12-byte class-request record that follows the parameter selector.
struct ClassRequestRecord {
    UCHAR Request;
    UCHAR Reserved;
    USHORT Value;
    USHORT Index;
    USHORT Reserved2;
    ULONG Length;
};
static_assert(sizeof(ClassRequestRecord) == 12, "layout");

class UsbTransport final : public IsochTransport {
public:
    UsbTransport();
    ~UsbTransport();
    UsbTransport(const UsbTransport&) = delete;
    UsbTransport& operator=(const UsbTransport&) = delete;

    // The device whose next-lower device object receives the requests; set
    // once by the engine's constructor.
    void Attach(DeviceServices* device) { m_Device = device; }
    // The full-speed defaults; the engine's constructor sets them.
    void SetFullSpeedDefaults();

    // Passive level: every device start resp. stop.
    NTSTATUS Initialize(const StreamSettings* settings);
    void Teardown();

    NTSTATUS ReadDescriptors();
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, USHORT languageId, ULONG length, PUCHAR* buffer);
    NTSTATUS SelectConfiguration();
    NTSTATUS SelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting);
    void SelectIdleSettings();
    NTSTATUS ApplyStreamSettings(const StreamSettings* settings);
    NTSTATUS SelectStreamSettings(const StreamSettings* settings, ULONG* inputChannels, ULONG* outputChannels);
    static NTSTATUS ParseStreamInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                         PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, ULONG endpointIndex,
                                         StreamFormat* format);
    PipeContext* FindOutStreamPipe() const override;
    PipeContext* FindInStreamPipe() const override;

    NTSTATUS SubmitUrbSync(PURB urb);
    NTSTATUS CallDriverPaced(PIRP irp);
    NTSTATUS ClassInterfaceRequest(ULONG transferFlags, const ClassRequestRecord* record, PVOID data);
    NTSTATUS SetEndpointSampleRate(PipeContext* pipe, ULONG rate);
    NTSTATUS PipeRequest(USBD_PIPE_HANDLE pipe, bool reset) override;
    NTSTATUS SendInterfaceCommand(bool cycle, USHORT value, USHORT index);
    NTSTATUS ResetPort();
    NTSTATUS CyclePort();
    NTSTATUS GetCurrentFrame(ULONG* frame) override;

    // Isochronous streams (started and stopped by the engine under its mutex).
    NTSTATUS StartStreams() { return m_Streams.StartStreams(); }
    void StopStreams() { m_Streams.StopStreams(); }
    void SetStreamCallbacks(const StreamCallbacks& callbacks) { m_Streams.SetStreamCallbacks(callbacks); }
    bool AreStreamsRunning() const { return m_Streams.AreStreamsRunning(); }
    IsochStreams& GetStreams() { return m_Streams; }
    // USB-MIDI transfers (started and stopped by the engine's MIDI side).
    MidiTransfers& GetMidi() { return m_Midi; }

    // Read by the engine.
    const USB_DEVICE_DESCRIPTOR* GetDeviceDescriptor() const { return m_DeviceDescriptor; }
    const USB_STRING_DESCRIPTOR* GetManufacturer() const { return m_Manufacturer; }
    const USB_STRING_DESCRIPTOR* GetProduct() const { return m_Product; }
    PUSB_CONFIGURATION_DESCRIPTOR GetCurrentConfiguration() const;
    ULONG GetPipeCount() const override { return m_PipeCount; }
    PipeContext* GetPipe(ULONG index) const override { return index < m_PipeCount ? m_Pipes[index] : nullptr; }
    ULONG GetInterfaceCount() const { return m_InterfaceCount; }
    const USBD_INTERFACE_INFORMATION* GetInterface(ULONG index) const {
        return index < m_InterfaceCount ? m_Interfaces[index] : nullptr;
    }
    bool IsHighSpeed() const override { return m_HighSpeed != 0; }
    ULONG GetPacketsPerSecond() const override { return m_PacketsPerSecond; }
    ULONG GetPacketsPerMillisecond() const override { return m_PacketsPerMillisecond; }
    ULONG GetMaxPacketsPerTransfer() const override { return m_MaxPacketsPerTransfer; }
    ULONG GetBufferMilliseconds() const { return m_BufferMilliseconds; }
    ULONG GetOutAudioStreams() const override { return m_OutAudioStreams; }
    ULONG GetInAudioStreams() const override { return m_InAudioStreams; }
    bool IsFeedbackEnabled() const { return m_FeedbackEnabled != 0; }

    ULONG GetNominalRate() const { return m_Streams.GetNominalRate(); }
    void SetNominalRate(ULONG rate) { m_Streams.SetNominalRate(rate); }
    ULONG GetMeasuredRate() const { return m_Streams.GetMeasuredRate(); }
    void SetMeasuredRate(ULONG rate) { m_Streams.SetMeasuredRate(rate); }
    ULONG GetCaptureCallbackDelay() const { return m_Streams.GetCaptureCallbackDelay(); }
    void SetCaptureCallbackDelay(ULONG milliseconds) { m_Streams.SetCaptureCallbackDelay(milliseconds); }
    ULONGLONG GetTotalFrames() const { return m_Streams.GetTotalFrames(); }

    // What the isochronous streams use of the transport.
    PDEVICE_OBJECT LowerDevice() const override;
    bool AcquireRemoveLock() override;
    void ReleaseRemoveLock() override;
    void SignalMasterCompletion() override;

private:
    void QueryBusInterface();
    void ReleaseBusInterface();
    NTSTATUS SendSynchronously(PIRP irp, bool paced, PLARGE_INTEGER timeout);
    NTSTATUS ReadString(UCHAR index, PUSB_STRING_DESCRIPTOR* string);
    NTSTATUS ReadConfiguration(UCHAR index, PUSB_CONFIGURATION_DESCRIPTOR* configuration);
    NTSTATUS ResetOrCyclePort(ULONG ioControlCode);
    NTSTATUS ClassRequest(USHORT function, ULONG transferFlags, UCHAR request, USHORT value, USHORT index, PVOID data,
                          ULONG length);
    NTSTATUS AddPipe(const USBD_PIPE_INFORMATION& pipe, ULONG streamIndex, const StreamFormat& format);
    PUSB_INTERFACE_DESCRIPTOR FindInterface(LONG number, LONG alternate, LONG subClass) const;
    void FreePipes();
    void FreeInterfaces();
    void FreeDescriptors();

    DeviceServices* m_Device = nullptr;
    KMUTEX m_Mutex;
    KEVENT m_CompletionEvent;  // set by every completion of an isochronous master transfer
    UCHAR m_HighSpeed = 0;
    ULONG m_PacketsPerSecond = 1000;
    ULONG m_BufferMilliseconds = 4;
    ULONG m_MaxPacketsPerTransfer = 4;
    ULONG m_PacketsPerMillisecond = 1;
    PUSB_STRING_DESCRIPTOR m_Manufacturer = nullptr;
    PUSB_STRING_DESCRIPTOR m_Product = nullptr;
    PUSBD_INTERFACE_INFORMATION* m_Interfaces = nullptr;
    ULONG m_InterfaceCount = 0;
    PUSB_CONFIGURATION_DESCRIPTOR m_Configurations[kMaxConfigurations] = {};
    ULONG m_CurrentConfiguration = 0;
    USBD_CONFIGURATION_HANDLE m_ConfigurationHandle = nullptr;
    PUSB_DEVICE_DESCRIPTOR m_DeviceDescriptor = nullptr;
    USB_BUS_INTERFACE_USBDI_V1 m_BusInterface = {};
    PipeContext* m_Pipes[kMaxPipes] = {};
    const StreamSettings* m_AppliedSettings = nullptr;
    ULONG m_PipeCount = 0;
    ULONG m_OutAudioStreams = 0;
    ULONG m_InAudioStreams = 0;
    UCHAR m_FeedbackEnabled = 0;
    // The isochronous streams: schedules, rates, capture callback delay, callbacks.
    IsochStreams m_Streams{*this};
    MidiTransfers m_Midi{*this};
};
