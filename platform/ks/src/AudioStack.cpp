/*
 * Plays the audio stack's part over the user-I/O and pin-client calls. It finds audio interface
 * paths whose filter streams a major format, naming each from the FriendlyName value under its
 * interface key. It then opens one handle, intersects data ranges, creates one pin (optionally
 * with a reference clock it owns), and submits frames whose buffers it keeps. Calls go in order:
 * Open before Intersect or CreatePin, and CreatePin before SetState, Submit or the position calls.
 * Frames are held in submission order until TakeCompleted hands back the completed front of the
 * queue, and Close releases pin, clock and handle in that order.
 */
#include "ks/AudioStack.h"

#include <kernel/Machine.h>

#include <algorithm>
#include <cstring>

namespace ks {

AudioStackClient::~AudioStackClient() {
    // Closing here releases the pin, its clock and the handle, so a client going out of scope
    // leaves no filter open for the fixture to report.
    Close();
}

namespace {

// Whether a pin of the factory's filter streams the major format.
bool StreamsFormat(const std::u16string& path, const GUID& major) {
    // A path with no factory, a factory with no descriptor, or only null data ranges yields false,
    // and EndpointsOf then skips the path.
    PKSFILTERFACTORY factory = FactoryOfPath(path);
    const KSFILTER_DESCRIPTOR* descriptor = factory != nullptr ? factory->FilterDescriptor : nullptr;
    for (ULONG p = 0; descriptor != nullptr && p < descriptor->PinDescriptorsCount; ++p) {
        const KSPIN_DESCRIPTOR& pin = descriptor->PinDescriptors[p].PinDescriptor;
        for (ULONG r = 0; r < pin.DataRangesCount; ++r) {
            if (pin.DataRanges[r] != nullptr && IsEqualGUID(pin.DataRanges[r]->MajorFormat, major)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<AudioEndpoint> AudioStackClient::Endpoints() {
    return EndpointsOf(KSDATAFORMAT_TYPE_AUDIO);
}

std::vector<AudioEndpoint> AudioStackClient::EndpointsOf(const GUID& major) {
    std::vector<AudioEndpoint> endpoints;
    for (const std::u16string& path : InterfacePaths(KSCATEGORY_AUDIO)) {
        if (!StreamsFormat(path, major)) {
            continue;
        }
        AudioEndpoint endpoint{path, u""};
        ULONG type = 0;
        std::vector<UCHAR> data;
        const std::u16string link = u"\\??\\" + path.substr(4);
        if (kernel::GetRegistryValue(kernel::DeviceInterfaceKeyPath(link), u"FriendlyName", &type, &data) &&
            type == REG_SZ) {
            // The REG_SZ bytes are read as little-endian UTF-16, stopping at the first NUL or
            // before an odd trailing byte; a missing or non-string value leaves Name empty.
            for (size_t i = 0; i + 1 < data.size(); i += 2) {
                const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
                if (c == 0) {
                    break;
                }
                endpoint.Name += c;
            }
        }
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

NTSTATUS AudioStackClient::Open(const std::u16string& path) {
    // Any earlier pin and handle are closed first, so one client holds at most one open filter.
    Close();
    return OpenPath(path, &m_Handle);
}

void AudioStackClient::Close() {
    // The pin goes before the handle because the pin lives on the filter the handle keeps open.
    ClosePin();
    if (m_Handle != nullptr) {
        CloseHandle(m_Handle);
        m_Handle = nullptr;
    }
}

NTSTATUS AudioStackClient::Intersect(ULONG pinId, const KSDATARANGE_AUDIO& range, std::vector<ULONGLONG>* format) {
    return Intersect(pinId, range.DataRange, format);
}

NTSTATUS AudioStackClient::Intersect(ULONG pinId, const KSDATARANGE& range, std::vector<ULONGLONG>* format) {
    format->clear();
    PKSFILTER filter = Filter();
    if (filter == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    ULONG size = 0;
    // First call asks only for the size and must answer STATUS_BUFFER_OVERFLOW; a success here
    // carries no size and becomes STATUS_UNSUCCESSFUL, while any other status, such as
    // STATUS_NO_MATCH, is passed on.
    NTSTATUS status = IntersectDataRange(filter, pinId, &range, nullptr, 0, &size);
    if (status != STATUS_BUFFER_OVERFLOW) {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    // Rounded up to whole ULONGLONGs so the format is 8-byte aligned, e.g. 20 bytes needs 3
    // elements (24 bytes), though only `size` bytes are offered to the pin.
    format->assign((size + 7) / 8, 0);
    ULONG returned = 0;
    status = IntersectDataRange(filter, pinId, &range, format->data(), size, &returned);
    if (!NT_SUCCESS(status)) {
        format->clear();
    }
    return status;
}

NTSTATUS AudioStackClient::CreatePin(ULONG pinId, const KSDATAFORMAT* format, bool withClock) {
    ClosePin();
    PKSFILTER filter = Filter();
    if (filter == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // The clock starts with one reference, which stays the client's; the pin takes its own while
    // it lives, so this one is released on failure here or in ClosePin.
    m_Clock = withClock ? CreateReferenceClock() : nullptr;
    const NTSTATUS status = ks::CreatePin(filter, pinId, format, m_Clock, &m_Pin);
    if (!NT_SUCCESS(status) && m_Clock != nullptr) {
        m_Clock->Release();
        m_Clock = nullptr;
    }
    return status;
}

void AudioStackClient::ClosePin() {
    if (m_Pin != nullptr) {
        // Closing the pin completes every queued frame with STATUS_CANCELLED, which is what lets
        // the buffers be dropped below.
        ks::ClosePin(m_Pin);
        m_Pin = nullptr;
    }
    if (m_Clock != nullptr) {
        m_Clock->Release();
        m_Clock = nullptr;
    }
    // The close completed every frame; the client's buffers go now.
    m_Frames.clear();
}

NTSTATUS AudioStackClient::SetState(KSSTATE state) {
    return m_Pin != nullptr ? SetPinState(m_Pin, state) : STATUS_INVALID_HANDLE;
}

NTSTATUS AudioStackClient::Submit(std::unique_ptr<Slot> slot) {
    if (m_Pin == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // The header points at the slot's own buffer; the slot is heap-held, so that pointer stays
    // valid while the frame list grows or shrinks.
    slot->FrameHeader.Header.Size = sizeof(KSSTREAM_HEADER);
    slot->FrameHeader.Header.Data = slot->Buffer.data();
    slot->FrameHeader.Header.FrameExtent = static_cast<ULONG>(slot->Buffer.size());
    Slot* queued = slot.get();
    // The slot is listed before submission because completion may come from another thread before
    // SubmitFrame returns; a refused frame was never queued and is dropped again.
    m_Frames.push_back(std::move(slot));
    const NTSTATUS status = SubmitFrame(m_Pin, &queued->FrameHeader);
    if (!NT_SUCCESS(status)) {
        m_Frames.pop_back();
    }
    return status;
}

NTSTATUS AudioStackClient::SubmitRender(const void* data, ULONG bytes) {
    std::unique_ptr<Slot> slot(new Slot);
    slot->Buffer.assign(static_cast<const UCHAR*>(data), static_cast<const UCHAR*>(data) + bytes);
    // DataUsed marks the bytes to render; a capture frame leaves it 0 for the minidriver to set.
    slot->FrameHeader.Header.DataUsed = bytes;
    return Submit(std::move(slot));
}

NTSTATUS AudioStackClient::SubmitCapture(ULONG bytes) {
    std::unique_ptr<Slot> slot(new Slot);
    slot->Buffer.assign(bytes, 0);
    return Submit(std::move(slot));
}

std::vector<AudioStackClient::Completed> AudioStackClient::TakeCompleted() {
    std::vector<Completed> completed;
    // Only the leading run of completed frames is taken, so a finished frame waits behind an
    // earlier one still pending.
    while (!m_Frames.empty() && m_Frames.front()->FrameHeader.Completed) {
        Slot& slot = *m_Frames.front();
        // DataUsed is clamped to the buffer, so a header claiming more than FrameExtent cannot
        // read past it.
        const ULONG used = std::min<ULONG>(slot.FrameHeader.Header.DataUsed, static_cast<ULONG>(slot.Buffer.size()));
        completed.push_back({slot.FrameHeader.Status,
                             std::vector<UCHAR>(slot.Buffer.begin(), slot.Buffer.begin() + used),
                             slot.FrameHeader.Header});
        m_Frames.pop_front();
    }
    return completed;
}

bool AudioStackClient::WaitForCompleted(std::chrono::milliseconds timeout) {
    // Waits only for the oldest outstanding frame; with no pin or no frames it answers false at
    // once.
    return m_Pin != nullptr && !m_Frames.empty() && WaitForFrame(m_Pin, &m_Frames.front()->FrameHeader, timeout);
}

NTSTATUS AudioStackClient::GetPosition(KSAUDIO_POSITION* position) {
    if (m_Pin == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // A GET of the audio position goes through the pin's automation table like any client property
    // request.
    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    return PinProperty(m_Pin, &request, sizeof(request), position, sizeof(*position), &returned);
}

NTSTATUS AudioStackClient::SetPosition(const KSAUDIO_POSITION& position) {
    if (m_Pin == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_SET};
    // PinProperty takes writable data, so the caller's const position is copied first.
    KSAUDIO_POSITION copy = position;
    ULONG returned = 0;
    return PinProperty(m_Pin, &request, sizeof(request), &copy, sizeof(copy), &returned);
}

}  // namespace ks
