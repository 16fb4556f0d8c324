#pragma once
// Every request the ASIO driver sends to a device's control filter, one small
// function per property, each on the handle of one device. A closed handle
// (INVALID_HANDLE_VALUE) fails every request without a system call; a refused
// request is reported only as false, and nothing is retried here.
//
// Requests are synchronous and take no lock: they come from the host's threads
// and the driver's own, on handles another thread may close; the caller holds
// the handle open for the request (DeviceHandle::Use).
#include <windows.h>

#include <cstdint>

#include "Client/ControlFilterTypes.h"
#include "Client/DeviceIo.h"

namespace sorrel {

// Which form the requests with pointers and handles take: that of a 64-bit or of
// a 32-bit process. A build sends its own; tests choose.
enum class RequestForm { k64Bit, k32Bit };
constexpr RequestForm kProcessForm = sizeof(void*) == 8 ? RequestForm::k64Bit : RequestForm::k32Bit;

enum class Direction { kInput, kOutput };

// The host's halves for one device and direction: slot c is the device's channel
// c; a channel without a host buffer has null halves.
struct BufferBlock {
    void* m_Halves[kDeviceChannels][2];
    uint32_t m_BytesPerHalf;
};

class ControlFilterClient {
public:
    explicit ControlFilterClient(IDeviceIo& io = SystemDeviceIo(), RequestForm form = kProcessForm);

    RequestForm Form() const { return m_Form; }
    IDeviceIo& Io() const { return m_Io; }

    // One IOCTL_KS_PROPERTY: the header in the input buffer, the data (GET and
    // SET alike) in the output buffer.
    bool Request(HANDLE device, const CTL_SET_ID& set, ULONG id, ULONG flags, void* data, ULONG length) const;
    bool IndexedRequest(HANDLE device, const CTL_SET_ID& set, ULONG id, ULONG flags, ULONG index, void* data,
                        ULONG length) const;

    // Device set.
    bool GetDescription(HANDLE device, CTLDEVICE_DESCRIPTION* description) const;
    bool GetVersions(HANDLE device, CTLDEVICE_VERSIONS* versions) const;
    bool SetSampleRate(HANDLE device, int32_t rate) const;
    bool GetSampleRate(HANDLE device, int32_t* rate) const;
    bool SetBufferSize(HANDLE device, uint32_t frames) const;
    bool GetBufferSize(HANDLE device, uint32_t* frames) const;
    bool SetNotificationEvent(HANDLE device, HANDLE event) const;
    bool ReleaseNotificationEvent(HANDLE device) const;
    bool GetClockState(HANDLE device, uint32_t* state) const;
    bool GetRateState(HANDLE device, CTLDEVICE_RATE_STATE* state) const;
    bool GetRateEntry(HANDLE device, uint32_t index, CTLDEVICE_RATE_ENTRY* entry) const;

    // Streaming set.
    // The instance's own stream: *running is preset to 1, so that a request
    // that writes nothing cannot pass for "not running".
    bool GetRunning(HANDLE device, uint32_t* running) const;
    bool GetClockSources(HANDLE device, CTLSTREAMING_CLOCK_SOURCES* sources) const;
    // The driver reads only the first record's index.
    bool SelectClockSource(HANDLE device, int32_t index) const;
    // False without sending when a half lies beyond what the request form can
    // address (a 32-bit form holds 32-bit addresses).
    bool SetBuffers(HANDLE device, Direction direction, const BufferBlock& block) const;
    bool ReleaseBuffers(HANDLE device, Direction direction) const;
    bool SetEvents(HANDLE device, HANDLE half0, HANDLE half1) const;
    bool ReleaseEvents(HANDLE device) const;
    bool OutputReady(HANDLE device, uint32_t half) const;
    bool Start(HANDLE device) const;
    bool Stop(HANDLE device) const;
    bool GetStatus(HANDLE device, uint32_t* status) const;
    bool GetPosition(HANDLE device, CTLSTREAMING_POSITION* position) const;
    bool IsRateSupported(HANDLE device, uint32_t rate) const;
    bool GetLatencies(HANDLE device, CTLSTREAMING_LATENCIES* latencies) const;
    bool GetBufferSizes(HANDLE device, CTLSTREAMING_BUFFER_SIZES* sizes) const;

    // The name (at most 31 characters and a zero, the low byte of each UTF-16
    // unit) and group of a device's channel; an empty name and group 0 when the
    // query fails.
    void GetChannelName(HANDLE device, Direction direction, uint32_t index, char name[32], uint32_t* group) const;

    // The size of the buffer block this client sends.
    uint32_t BufferBlockBytes() const;

private:
    bool SetWord(HANDLE device, const CTL_SET_ID& set, ULONG id, uint32_t value) const;
    unsigned CallerBits() const { return m_Form == RequestForm::k64Bit ? 64 : 32; }

    IDeviceIo& m_Io;
    RequestForm m_Form;
};

}  // namespace sorrel
