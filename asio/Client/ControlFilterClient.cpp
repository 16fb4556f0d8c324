/*
 * Wraps each driver control property in a typed call that builds a kernel-streaming property
 * header and sends it as one IOCTL_KS_PROPERTY request through the IDeviceIo given at
 * construction. Request sends a plain header and IndexedRequest adds an item index; both return
 * false for a closed or null handle without reaching the device. Setters carrying one 32-bit value
 * go through SetWord. The RequestForm fixed at construction decides whether handles and buffer
 * addresses travel in 64-bit fields or in the 32-bit layouts, and BufferBlockBytes reports the
 * size of the matching buffer block.
 */
#include "Client/ControlFilterClient.h"

// ks.h takes CTL_CODE and the device types from here.
#include <winioctl.h>
#include <ks.h>

#include <cstring>

namespace sorrel {
namespace {

// INVALID_HANDLE_VALUE, which CreateFile returns on failure, and null both count as closed, so a
// handle from either failure path is refused.
bool IsOpen(HANDLE device) {
    return device != INVALID_HANDLE_VALUE && device != nullptr;
}

// A handle as the 32-bit form carries it: its low 32 bits, which the driver
// sign-extends (handle values fit in 32 bits in every process).
uint32_t Handle32(HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

// Every method is const, so the form chosen here holds for the client's whole life and selects the
// layouts used by SetNotificationEvent, SetBuffers, SetEvents and BufferBlockBytes.
ControlFilterClient::ControlFilterClient(IDeviceIo& io, RequestForm form) : m_Io(io), m_Form(form) {}

bool ControlFilterClient::Request(HANDLE device, const CTL_SET_ID& set, ULONG id, ULONG flags, void* data,
                                  ULONG length) const {
    if (!IsOpen(device)) {
        return false;
    }
    // The header names the property set, the id and the get or set flag. data is the caller's own
    // in/out buffer of length bytes, so a get writes its answer straight into the caller's
    // structure, and the only result is whether the IO layer reported success.
    KsPropertyHeader header{set, id, flags};
    return m_Io.Control(device, IOCTL_KS_PROPERTY, &header, sizeof(header), data, length, CallerBits());
}

bool ControlFilterClient::IndexedRequest(HANDLE device, const CTL_SET_ID& set, ULONG id, ULONG flags, ULONG index, void* data,
                                         ULONG length) const {
    if (!IsOpen(device)) {
        return false;
    }
    // The index follows the plain header and the last field is zero; GetRateEntry and
    // GetChannelName use the index to pick one item of a listed property.
    KSP_CTLINDEX header{{set, id, flags}, index, 0};
    return m_Io.Control(device, IOCTL_KS_PROPERTY, &header, sizeof(header), data, length, CallerBits());
}

// The value is sent by address as a 4-byte set payload. It carries both real values (rate, frame
// count, half) and the constant 1 that start, stop and the release calls send.
bool ControlFilterClient::SetWord(HANDLE device, const CTL_SET_ID& set, ULONG id, uint32_t value) const {
    return Request(device, set, id, kKsPropertyTypeSet, &value, sizeof(value));
}

bool ControlFilterClient::GetDescription(HANDLE device, CTLDEVICE_DESCRIPTION* description) const {
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_DESCRIPTION, kKsPropertyTypeGet, description,
                   sizeof(*description));
}

bool ControlFilterClient::GetVersions(HANDLE device, CTLDEVICE_VERSIONS* versions) const {
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_VERSIONS, kKsPropertyTypeGet, versions,
                   sizeof(*versions));
}

bool ControlFilterClient::SetSampleRate(HANDLE device, int32_t rate) const {
    // The signed rate goes out as its 32-bit pattern and is not range-checked here.
    return SetWord(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_SAMPLE_RATE, static_cast<uint32_t>(rate));
}

bool ControlFilterClient::GetSampleRate(HANDLE device, int32_t* rate) const {
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_SAMPLE_RATE, kKsPropertyTypeGet, rate, sizeof(*rate));
}

bool ControlFilterClient::SetBufferSize(HANDLE device, uint32_t frames) const {
    return SetWord(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, frames);
}

bool ControlFilterClient::GetBufferSize(HANDLE device, uint32_t* frames) const {
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, kKsPropertyTypeGet, frames,
                   sizeof(*frames));
}

bool ControlFilterClient::SetNotificationEvent(HANDLE device, HANDLE event) const {
    // A 32-bit process's handle goes in the first four bytes.
    CTLDEVICE_NOTIFICATION_EVENT data = {m_Form == RequestForm::k64Bit ? reinterpret_cast<uintptr_t>(event)
                                                                       : Handle32(event)};
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT, kKsPropertyTypeSet, &data,
                   sizeof(data));
}

bool ControlFilterClient::ReleaseNotificationEvent(HANDLE device) const {
    return SetWord(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT, 1);
}

bool ControlFilterClient::GetClockState(HANDLE device, uint32_t* state) const {
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_CLOCK_STATE, kKsPropertyTypeGet, state, sizeof(*state));
}

bool ControlFilterClient::GetRateState(HANDLE device, CTLDEVICE_RATE_STATE* state) const {
    return Request(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_RATE_STATE, kKsPropertyTypeGet, state, sizeof(*state));
}

bool ControlFilterClient::GetRateEntry(HANDLE device, uint32_t index, CTLDEVICE_RATE_ENTRY* entry) const {
    return IndexedRequest(device, kCtlDeviceSet, KSPROPERTY_CTLDEVICE_RATE_ENTRY, kKsPropertyTypeGet, index, entry,
                          sizeof(*entry));
}

bool ControlFilterClient::GetRunning(HANDLE device, uint32_t* running) const {
    *running = 1;
    // running is preset to 1, so a request that fails without writing leaves 1 rather than
    // whatever the caller's variable held.
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_RUNNING, kKsPropertyTypeGet, running,
                   sizeof(*running));
}

bool ControlFilterClient::GetClockSources(HANDLE device, CTLSTREAMING_CLOCK_SOURCES* sources) const {
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES, kKsPropertyTypeGet, sources,
                   sizeof(*sources));
}

bool ControlFilterClient::SelectClockSource(HANDLE device, int32_t index) const {
    CTLSTREAMING_CLOCK_SOURCES block = {};
    // Selection reuses the clock-sources structure with everything else zeroed; only the first
    // slot's Index says which source to use.
    block.Sources[0].Index = index;
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES, kKsPropertyTypeSet, &block,
                   sizeof(block));
}

bool ControlFilterClient::SetBuffers(HANDLE device, Direction direction, const BufferBlock& block) const {
    const ULONG id =
        direction == Direction::kInput ? KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS : KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS;
    if (m_Form == RequestForm::k64Bit) {
        CTLSTREAMING_BUFFERS data = {};
        // All kDeviceChannels slots are filled with both halves' full addresses, so block.m_Halves
        // must have that many rows.
        for (uint32_t c = 0; c < kDeviceChannels; ++c) {
            for (int h = 0; h < 2; ++h) {
                data.Slots[c].Half[h] = reinterpret_cast<uintptr_t>(block.m_Halves[c][h]);
            }
        }
        data.BytesPerHalf = block.m_BytesPerHalf;
        return Request(device, kCtlStreamingSet, id, kKsPropertyTypeSet, &data, sizeof(data));
    }
    CTLSTREAMING_BUFFERS32 data = {};
    for (uint32_t c = 0; c < kDeviceChannels; ++c) {
        for (int h = 0; h < 2; ++h) {
            const uint64_t address = reinterpret_cast<uintptr_t>(block.m_Halves[c][h]);
            // The 32-bit layout cannot hold a larger address. The first such address makes the
            // whole call return false before anything is sent: 0xFFFFFFFF passes, while
            // 0x100000000 fails.
            if (address > 0xFFFFFFFFull) {
                return false;
            }
            data.Slots[c][h] = static_cast<uint32_t>(address);
        }
    }
    data.BytesPerHalf = block.m_BytesPerHalf;
    return Request(device, kCtlStreamingSet, id, kKsPropertyTypeSet, &data, sizeof(data));
}

bool ControlFilterClient::ReleaseBuffers(HANDLE device, Direction direction) const {
    return SetWord(device, kCtlStreamingSet,
                   direction == Direction::kInput ? KSPROPERTY_CTLSTREAMING_RELEASE_INPUT_BUFFERS
                                                  : KSPROPERTY_CTLSTREAMING_RELEASE_OUTPUT_BUFFERS,
                   1);
}

bool ControlFilterClient::SetEvents(HANDLE device, HANDLE half0, HANDLE half1) const {
    if (m_Form == RequestForm::k64Bit) {
        CTLSTREAMING_EVENTS data = {{reinterpret_cast<uintptr_t>(half0), reinterpret_cast<uintptr_t>(half1)}};
        return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_EVENTS, kKsPropertyTypeSet, &data,
                       sizeof(data));
    }
    // The 32-bit layout carries the two handles as their low 32 bits, followed by a second pair
    // set to zero.
    CTLSTREAMING_EVENTS32 data = {{Handle32(half0), Handle32(half1)}, {0, 0}};
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_EVENTS, kKsPropertyTypeSet, &data, sizeof(data));
}

bool ControlFilterClient::ReleaseEvents(HANDLE device) const {
    return SetWord(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_RELEASE_EVENTS, 1);
}

// half itself is the value sent, naming which half-buffer the call refers to.
bool ControlFilterClient::OutputReady(HANDLE device, uint32_t half) const {
    return SetWord(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, half);
}

bool ControlFilterClient::Start(HANDLE device) const {
    return SetWord(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_START, 1);
}

bool ControlFilterClient::Stop(HANDLE device) const {
    return SetWord(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_STOP, 1);
}

bool ControlFilterClient::GetStatus(HANDLE device, uint32_t* status) const {
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_STATUS, kKsPropertyTypeGet, status,
                   sizeof(*status));
}

bool ControlFilterClient::GetPosition(HANDLE device, CTLSTREAMING_POSITION* position) const {
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_POSITION, kKsPropertyTypeGet, position,
                   sizeof(*position));
}

// Support is asked with a set request carrying the rate; the answer is only whether that request
// succeeded.
bool ControlFilterClient::IsRateSupported(HANDLE device, uint32_t rate) const {
    return SetWord(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED, rate);
}

bool ControlFilterClient::GetLatencies(HANDLE device, CTLSTREAMING_LATENCIES* latencies) const {
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_LATENCIES, kKsPropertyTypeGet, latencies,
                   sizeof(*latencies));
}

bool ControlFilterClient::GetBufferSizes(HANDLE device, CTLSTREAMING_BUFFER_SIZES* sizes) const {
    return Request(device, kCtlStreamingSet, KSPROPERTY_CTLSTREAMING_BUFFER_SIZES, kKsPropertyTypeGet, sizes,
                   sizeof(*sizes));
}

void ControlFilterClient::GetChannelName(HANDLE device, Direction direction, uint32_t index, char name[32],
                                         uint32_t* group) const {
    // The name is cleared and the group zeroed first, so a failed request leaves the caller an
    // empty name and group 0 with no error reported.
    std::memset(name, 0, 32);
    *group = 0;
    CTLSTREAMING_CHANNEL_INFO info = {};
    const ULONG id =
        direction == Direction::kInput ? KSPROPERTY_CTLSTREAMING_INPUT_CHANNEL : KSPROPERTY_CTLSTREAMING_OUTPUT_CHANNEL;
    if (!IndexedRequest(device, kCtlStreamingSet, id, kKsPropertyTypeGet, index, &info, sizeof(info))) {
        return;
    }
    // At most 31 characters are copied, each cut to its low 8 bits, so the memset keeps a zero at
    // the end; a 40-character name keeps only its first 31.
    for (int i = 0; i < 31 && info.Name[i] != 0; ++i) {
        name[i] = static_cast<char>(info.Name[i] & 0xFF);
    }
    *group = info.Group;
}

uint32_t ControlFilterClient::BufferBlockBytes() const {
    // The size in bytes of the block that SetBuffers sends for this client's form.
    return m_Form == RequestForm::k64Bit ? sizeof(CTLSTREAMING_BUFFERS) : sizeof(CTLSTREAMING_BUFFERS32);
}

}  // namespace sorrel
