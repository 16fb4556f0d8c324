// A small stand-in for the system's audio stack, speaking to an audio
// endpoint's filter as the stack does: it finds the endpoints with their
// friendly names, opens one by its interface path, intersects a format,
// creates a pin with it, moves the pin through its states and submits render
// or capture frames, collecting them as they complete. Passive level; one
// thread at a time per client.
#pragma once

#include <ks.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ks/PinClient.h"
#include "ks/UserIo.h"

namespace ks {

struct AudioEndpoint {
    std::u16string Path;  // user-mode interface path of KSCATEGORY_AUDIO
    std::u16string Name;  // the interface's "FriendlyName"
};

class AudioStackClient {
public:
    AudioStackClient() = default;
    ~AudioStackClient();  // closes what is open
    AudioStackClient(const AudioStackClient&) = delete;
    AudioStackClient& operator=(const AudioStackClient&) = delete;

    // The enabled audio endpoints in registration order.
    static std::vector<AudioEndpoint> Endpoints();
    // The enabled filters of KSCATEGORY_AUDIO with a pin of the major format
    // (KSDATAFORMAT_TYPE_MUSIC: the MIDI ports).
    static std::vector<AudioEndpoint> EndpointsOf(const GUID& major);

    NTSTATUS Open(const std::u16string& path);
    void Close();
    PKSFILTER Filter() const { return m_Handle != nullptr ? FilterOfHandle(m_Handle) : nullptr; }

    // Asks the pin for the size first, then for the format.
    NTSTATUS Intersect(ULONG pinId, const KSDATARANGE_AUDIO& range, std::vector<ULONGLONG>* format);
    NTSTATUS Intersect(ULONG pinId, const KSDATARANGE& range, std::vector<ULONGLONG>* format);
    // A pin of the open filter with the format, and a reference clock of the
    // machine's virtual clock when `withClock`.
    NTSTATUS CreatePin(ULONG pinId, const KSDATAFORMAT* format, bool withClock);
    void ClosePin();
    PKSPIN Pin() const { return m_Pin; }
    NTSTATUS SetState(KSSTATE state);

    // A render frame holding a copy of `bytes`.
    NTSTATUS SubmitRender(const void* data, ULONG bytes);
    // An empty capture frame of `bytes`.
    NTSTATUS SubmitCapture(ULONG bytes);

    struct Completed {
        NTSTATUS Status;
        std::vector<UCHAR> Data;  // the DataUsed bytes of the frame
        KSSTREAM_HEADER Header;
    };
    // Frames completed since the last call, in submission order (a frame
    // completes only after those before it).
    std::vector<Completed> TakeCompleted();
    // Waits until the oldest outstanding frame has completed; false when none
    // is outstanding or it did not complete within `timeout`.
    bool WaitForCompleted(std::chrono::milliseconds timeout);
    size_t Outstanding() const { return m_Frames.size(); }

    NTSTATUS GetPosition(KSAUDIO_POSITION* position);
    NTSTATUS SetPosition(const KSAUDIO_POSITION& position);

private:
    struct Slot {
        Frame FrameHeader;
        std::vector<UCHAR> Buffer;
    };
    NTSTATUS Submit(std::unique_ptr<Slot> slot);

    UserHandle m_Handle = nullptr;
    PKSPIN m_Pin = nullptr;
    PIKSREFERENCECLOCK m_Clock = nullptr;
    std::deque<std::unique_ptr<Slot>> m_Frames;
};

}  // namespace ks
