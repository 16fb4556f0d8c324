// MIDI filters and pins through the stand-in of the system's stacks: the
// Selkie's one MIDI filter, render and capture in the standard MIDI and
// DirectMusic formats, SysEx across frames, the synthesizer nodes and the
// intersection.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/PoolTags.h"
#include "filters/MidiFilter.h"
#include "filters/MidiFormats.h"
#include "testing/AudioEndpointFixture.h"

namespace {

// Pin identifiers follow the descriptor order checked in the first test: 0 and 1 are the render
// pins, 2 and 3 are the unnamed bridge pins, and 4 is the capture pin.
constexpr ULONG kRenderMidiPin = 0;
constexpr ULONG kRenderDirectMusicPin = 1;
constexpr ULONG kCapturePin = 4;

// Builds a music data range with no specifier. It serves both as the caller range handed to
// intersection and, in the last test, as a pin format passed straight to CreatePin.
KSDATARANGE MusicFormat(const GUID& subFormat) {
    KSDATARANGE format{};
    format.FormatSize = sizeof(KSDATARANGE);
    format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    format.SubFormat = subFormat;
    format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return format;
}

using Bytes = std::vector<UCHAR>;

class MidiFilterTest : public AudioEndpointFixture {
protected:
    void SetUp() override { PlugAndStart(); }

    // Returns an empty path unless exactly one music endpoint exists, so the Open assertion in
    // callers fails instead of picking an arbitrary port.
    std::u16string MidiPath() {
        const auto ports = ks::AudioStackClient::EndpointsOf(KSDATAFORMAT_TYPE_MUSIC);
        return ports.size() == 1 ? ports[0].Path : u"";
    }

    // Opens the filter, asks the pin's intersection handler for the full format matching the
    // subformat, creates the pin with that format, and moves it to RUN. Every test's pin goes
    // through these steps in this order. The ULONGLONG storage keeps the format 8-byte aligned for
    // the cast.
    void OpenPin(ks::AudioStackClient& client, ULONG pinId, const GUID& subFormat) {
        ASSERT_EQ(client.Open(MidiPath()), STATUS_SUCCESS);
        std::vector<ULONGLONG> format;
        ASSERT_EQ(client.Intersect(pinId, MusicFormat(subFormat), &format), STATUS_SUCCESS);
        ASSERT_EQ(client.CreatePin(pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), false), STATUS_SUCCESS);
        ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }

    // Every event packet the device received, as cable/code then bytes.
    std::vector<Bytes> Received() {
        std::vector<Bytes> packets;
        // The device logs one record per packet it was sent, in order, so comparisons below check
        // both content and sequence.
        for (const selkie::MidiOutRecord& record : m_Selkie.midi().out_log()) {
            packets.push_back(Bytes(record.packet.begin(), record.packet.end()));
        }
        return packets;
    }

    // Builds one standard MIDI event: an 8-byte KSMUSICFORMAT header (delta, byte count) followed
    // by the bytes, zero-padded to a multiple of 4. For three bytes, 8 + 3 = 11 pads to 12.
    static Bytes StandardEvent(ULONG deltaMs, const Bytes& bytes) {
        Bytes frame(sizeof(KSMUSICFORMAT));
        KSMUSICFORMAT header{deltaMs, ULONG(bytes.size())};
        std::memcpy(frame.data(), &header, sizeof(header));
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        while (frame.size() % 4 != 0) {
            frame.push_back(0);
        }
        return frame;
    }

    // Builds one DirectMusic event: the 20-byte DMUS_EVENTHEADER, then the bytes. (n + 27) & ~7
    // rounds 20 + n up to a multiple of 8, e.g. 3 bytes give 24 and 6 bytes give 32.
    static Bytes DirectMusicEvent(const Bytes& bytes, ULONG flags = 0) {
        DMUS_EVENTHEADER header{};
        header.cbEvent = ULONG(bytes.size());
        header.dwFlags = flags;
        Bytes event(sizeof(header));
        std::memcpy(event.data(), &header, sizeof(header));
        event.insert(event.end(), bytes.begin(), bytes.end());
        event.resize((bytes.size() + 27) & ~size_t(7), 0);
        return event;
    }
};

// Collects only factories that FromFactory recognizes as MIDI, so the count proves there is
// exactly one MIDI filter.
TEST_F(MidiFilterTest, TheSelkieHasOneFilterOfBothDirectionsWithFivePinsAndTwoSynthesizers) {
    std::vector<MidiFilter*> filters;
    for (PKSFILTERFACTORY factory : ks::FilterFactories(m_KsDevice)) {
        if (MidiFilter* filter = MidiFilter::FromFactory(factory)) {
            filters.push_back(filter);
        }
    }
    ASSERT_EQ(filters.size(), 1u);
    const KSFILTER_DESCRIPTOR* d = filters[0]->Descriptor();
    EXPECT_EQ(filters[0]->InputIndex(), 0);
    EXPECT_EQ(filters[0]->OutputIndex(), 0);
    ASSERT_EQ(d->PinDescriptorsCount, 5u);
    // The expected names line up with pin indexes. A null name marks the two bridge pins, which
    // also allow 0 instances, while every named pin allows 4.
    const GUID* names[] = {&KSAUDFNAME_MIDI, &KSAUDFNAME_DMUSIC_MPU_OUT, nullptr, nullptr, &KSAUDFNAME_DMUSIC_MPU_IN};
    const KSPIN_DATAFLOW flows[] = {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN,
                                    KSPIN_DATAFLOW_OUT};
    for (ULONG p = 0; p < 5; ++p) {
        const KSPIN_DESCRIPTOR_EX& pin = d->PinDescriptors[p];
        EXPECT_EQ(pin.PinDescriptor.Name == nullptr, names[p] == nullptr) << p;
        if (names[p] != nullptr && pin.PinDescriptor.Name != nullptr) {
            EXPECT_TRUE(IsEqualGUID(*pin.PinDescriptor.Name, *names[p])) << p;
        }
        EXPECT_EQ(pin.PinDescriptor.DataFlow, flows[p]) << p;
        EXPECT_EQ(pin.InstancesPossible, names[p] != nullptr ? 4u : 0u) << p;
    }
    EXPECT_EQ(d->NodeDescriptorsCount, 2u);
    EXPECT_EQ(d->ConnectionsCount, 5u);
    EXPECT_EQ(d->CategoriesCount, 3u);
    // The audio stack does not take the MIDI filter for an audio endpoint.
    EXPECT_EQ(ks::AudioStackClient::Endpoints().size(), 6u);
    const auto ports = ks::AudioStackClient::EndpointsOf(KSDATAFORMAT_TYPE_MUSIC);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(ports[0].Name.empty());
}

// Two events share one frame, but only the first reaches the device as a single packet led by its
// cable/code byte. The frame still completes once, with success.
TEST_F(MidiFilterTest, StandardRenderSendsTheFirstEventOfEachFrame) {
    ks::AudioStackClient client;
    OpenPin(client, kRenderMidiPin, KSDATAFORMAT_SUBTYPE_MIDI);
    Bytes frame = StandardEvent(0, {0x90, 0x3C, 0x64});
    const Bytes second = StandardEvent(0, {0x80, 0x3C, 0x00});
    frame.insert(frame.end(), second.begin(), second.end());
    ASSERT_EQ(client.SubmitRender(frame.data(), ULONG(frame.size())), STATUS_PENDING);
    RunFor(20);
    EXPECT_EQ(Received(), (std::vector<Bytes>{{0x09, 0x90, 0x3C, 0x64}}));
    const auto done = client.TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status, STATUS_SUCCESS);
}

// Every DirectMusic event in the frame is sent. The 6-byte structured event goes out split across
// two packets, and the frame completes only once, after the last packet.
TEST_F(MidiFilterTest, DirectMusicRenderSendsEveryEventAndHoldsASysExFrameUntilItIsSent) {
    ks::AudioStackClient client;
    OpenPin(client, kRenderDirectMusicPin, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    Bytes frame = DirectMusicEvent({0x90, 0x3C, 0x64});
    const Bytes sysEx = DirectMusicEvent({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, DMUS_EVENT_STRUCTURED);
    frame.insert(frame.end(), sysEx.begin(), sysEx.end());
    ASSERT_EQ(client.SubmitRender(frame.data(), ULONG(frame.size())), STATUS_PENDING);
    RunFor(20);
    EXPECT_EQ(Received(),
              (std::vector<Bytes>{{0x09, 0x90, 0x3C, 0x64}, {0x04, 0xF0, 0x7E, 0x7F}, {0x07, 0x09, 0x01, 0xF7}}));
    const auto done = client.TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status, STATUS_SUCCESS);
}

// Two frames are queued but only one event arrives, so exactly one completes.
TEST_F(MidiFilterTest, StandardCaptureOfANoteCarriesItsDeltaAndTwelveBytes) {
    ks::AudioStackClient client;
    OpenPin(client, kCapturePin, KSDATAFORMAT_SUBTYPE_MIDI);
    ASSERT_EQ(client.SubmitCapture(4096), STATUS_PENDING);
    ASSERT_EQ(client.SubmitCapture(4096), STATUS_PENDING);
    // Waiting 1500 ms before injecting makes the captured delta at least 1500. The following 20 ms
    // bounds it below 1520.
    RunFor(1500);
    m_Selkie.midi().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    RunFor(20);
    const auto done = client.TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    // 20 bytes is the 8-byte header plus a 12-byte payload: the three event bytes followed by
    // zeros, as ByteCount 12 reports.
    ASSERT_EQ(done[0].Data.size(), 20u);
    KSMUSICFORMAT header;
    std::memcpy(&header, done[0].Data.data(), sizeof(header));
    EXPECT_GE(header.TimeDeltaMs, 1500u);
    EXPECT_LT(header.TimeDeltaMs, 1520u);
    EXPECT_EQ(header.ByteCount, 12u);
    EXPECT_EQ(Bytes(done[0].Data.begin() + 8, done[0].Data.end()),
              (Bytes{0x90, 0x3C, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Standard capture sets no stream-header options, unlike the DirectMusic capture below, which
    // marks its time valid.
    EXPECT_EQ(done[0].Header.OptionsFlags, 0u);
}

// Eight frames are queued so every piece of the SysEx finds a frame.
TEST_F(MidiFilterTest, DirectMusicCaptureOfANoteAndOfASysExAcrossFrames) {
    ks::AudioStackClient client;
    OpenPin(client, kCapturePin, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(client.SubmitCapture(4096), STATUS_PENDING);
    }
    RunFor(5);
    m_Selkie.midi().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    m_Selkie.midi().InjectEvent(0, 0x04, 0xF0, 0x01, 0x02);
    m_Selkie.midi().InjectEvent(0, 0x04, 0x03, 0x04, 0x05);
    m_Selkie.midi().InjectEvent(0, 0x04, 0x06, 0x07, 0x08);
    m_Selkie.midi().InjectEvent(0, 0x05, 0xF7);
    RunFor(20);
    const auto done = client.TakeCompleted();
    // The number of SysEx pieces is not fixed here. The check only needs the note frame plus at
    // least one piece, and the pieces are then rejoined.
    ASSERT_GE(done.size(), 2u);
    DMUS_EVENTHEADER header;
    std::memcpy(&header, done[0].Data.data(), sizeof(header));
    EXPECT_EQ(header.cbEvent, 3u);
    EXPECT_EQ(header.dwFlags, 0u);
    // The note frame holds the 20-byte header plus 3 bytes, padded to 24.
    EXPECT_EQ(done[0].Data.size(), 24u);
    EXPECT_EQ(done[0].Header.OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    // The SysEx arrives in pieces, each one event of its own frame.
    Bytes sysEx;
    for (size_t i = 1; i < done.size(); ++i) {
        std::memcpy(&header, done[i].Data.data(), sizeof(header));
        EXPECT_EQ(header.dwFlags, DMUS_EVENT_STRUCTURED);
        // Each piece's frame size follows the same rounding as DirectMusicEvent, and its payload
        // starts right after the 20-byte header.
        EXPECT_EQ(done[i].Data.size(), (header.cbEvent + 27) & ~7u);
        sysEx.insert(sysEx.end(), done[i].Data.begin() + 20, done[i].Data.begin() + 20 + header.cbEvent);
    }
    EXPECT_EQ(sysEx, (Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}));
}

// A 12-byte frame cannot hold the 20-byte event. It returns empty with STATUS_BUFFER_TOO_SMALL,
// and the same event then fills the 4096-byte frame.
TEST_F(MidiFilterTest, AFrameTooSmallForTheEventGoesBackWithAnErrorAndTheEventTakesTheNext) {
    ks::AudioStackClient client;
    OpenPin(client, kCapturePin, KSDATAFORMAT_SUBTYPE_MIDI);
    ASSERT_EQ(client.SubmitCapture(12), STATUS_PENDING);
    ASSERT_EQ(client.SubmitCapture(4096), STATUS_PENDING);
    RunFor(5);
    m_Selkie.midi().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    RunFor(20);
    const auto done = client.TakeCompleted();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].Status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(done[0].Data.empty());
    EXPECT_EQ(done[1].Status, STATUS_SUCCESS);
    ASSERT_EQ(done[1].Data.size(), 20u);
    EXPECT_EQ(done[1].Data[8], 0x90);
}

// A capture work item is queued when a frame arrives while an event waits in
// the port's ring; the pin may close before the item runs or while it runs.
class MidiCaptureWorkTest : public MidiFilterTest {
protected:
    // Injects the event while no frame waits, so it stays in the port's ring. Submitting a frame
    // and running DPCs then queues exactly one capture work item, which the assertions on both
    // sides confirm.
    void QueueCaptureWork(ks::AudioStackClient& client) {
        OpenPin(client, kCapturePin, KSDATAFORMAT_SUBTYPE_MIDI);
        RunFor(5);
        m_Selkie.midi().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
        RunFor(5);  // no frame waits: the event stays in the ring
        ASSERT_EQ(kernel::PendingWorkItems(), 0u);
        ASSERT_EQ(client.SubmitCapture(4096), STATUS_PENDING);
        kernel::RunDpcs();
        ASSERT_EQ(kernel::PendingWorkItems(), 1u);
    }
};

// Closing the pin before the item runs still lets the item run once. It frees its pool block, as
// the zero block count for its tag shows.
TEST_F(MidiCaptureWorkTest, APinClosedWhileItsWorkItemIsQueuedIsLeftAlone) {
    ks::AudioStackClient client;
    QueueCaptureWork(client);
    client.ClosePin();
    EXPECT_EQ(kernel::RunWorkItems(), 1u);
    EXPECT_EQ(kernel::PoolBlocks(kMidiCaptureWorkPoolTag), 0u);
}

// The item runs on a second thread and is held where a worker thread can be
// preempted: just after it found the pin listed. The close then waits for it
// (the hook on its wait lets the item go on), and the item finishes with the
// pin and its port still there.
TEST_F(MidiCaptureWorkTest, APinClosedWhileItsWorkItemRunsWaitsForIt) {
    ks::AudioStackClient client;
    QueueCaptureWork(client);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool go = false;
    const std::thread::id closer = std::this_thread::get_id();
    // On first entry, the work item flags itself as held and blocks until go is set. Later entries
    // return at once.
    kernel::SetWorkItemPassiveHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (held) {
            return;
        }
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return go; });
    });
    // Fires on waits; only a wait on the closing thread releases the item. That happens when
    // ClosePin waits for the running item.
    kernel::SetWaitHook([&] {
        if (std::this_thread::get_id() == closer) {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
            changed.notify_all();
        }
    });
    // Waits are made blocking, so the close really waits for the worker thread instead of
    // returning.
    kernel::SetBlockingWaits(true);
    std::thread worker([] { kernel::RunWorkItems(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The pin is closed only once the item is held, so the close overlaps a running item.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    client.ClosePin();
    {
        // Setting go again lets the worker finish even if the close never waited, so join cannot
        // hang for the 30-second timeout.
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_all();
    }
    worker.join();
    // Hooks and blocking waits are reset so later tests run without them.
    kernel::SetBlockingWaits(false);
    kernel::SetWorkItemPassiveHook(nullptr);
    kernel::SetWaitHook(nullptr);
    EXPECT_EQ(kernel::PoolBlocks(kMidiCaptureWorkPoolTag), 0u);
}

TEST_F(MidiFilterTest, SynthesizerNodesAnswerCapsAndPortParameters) {
    ks::AudioStackClient client;
    ASSERT_EQ(client.Open(MidiPath()), STATUS_SUCCESS);
    // KSNODEPROPERTY here names node 1, which answers with the capture synthesizer's caps. Node 0
    // answers with the output's.
    KSNODEPROPERTY request{
        {KSPROPSETID_Synth, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 1, 0};
    SYNTHCAPS caps{};
    ULONG returned = 0;
    ASSERT_EQ(ks::Property(client.Filter(), &request, sizeof(request), &caps, sizeof(caps), &returned), STATUS_SUCCESS);
    EXPECT_TRUE(IsEqualGUID(caps.Guid, CLSID_MiniportDriverDMusUARTCapture));
    EXPECT_EQ(std::u16string(caps.Description), u"MIDI In ");
    EXPECT_EQ(caps.MaxChannelGroups, 1u);
    request.NodeId = 0;
    ASSERT_EQ(ks::Property(client.Filter(), &request, sizeof(request), &caps, sizeof(caps), &returned), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(caps.Description), u"MIDI Out ");

    KSNODEPROPERTY_PORTPARAMS params{};
    params.Node = {
        {KSPROPSETID_Synth, KSPROPERTY_SYNTH_PORTPARAMETERS, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 0, 0};
    // Channel groups are requested together with another parameter bit. The node answers
    // STATUS_NOT_ALL_ASSIGNED rather than success, since it does not grant everything asked.
    params.Params.ValidParams = SYNTH_PORTPARAMS_CHANNELGROUPS | 0x1;
    params.Params.ChannelGroups = 4;
    SYNTH_PORTPARAMS answer{};
    EXPECT_EQ(ks::Property(client.Filter(), &params, sizeof(params), &answer, sizeof(answer), &returned),
              STATUS_NOT_ALL_ASSIGNED);
}

TEST_F(MidiFilterTest, IntersectionAsksTheSizeAndRefusesForeignRanges) {
    ks::AudioStackClient client;
    ASSERT_EQ(client.Open(MidiPath()), STATUS_SUCCESS);
    const KSDATARANGE range = MusicFormat(KSDATAFORMAT_SUBTYPE_MIDI);
    ULONG returned = 0;
    // With no buffer, intersection reports STATUS_BUFFER_OVERFLOW and the 64 bytes it needs. A
    // 32-byte buffer is below that size and gets STATUS_BUFFER_TOO_SMALL.
    EXPECT_EQ(ks::IntersectDataRange(client.Filter(), kCapturePin, &range, nullptr, 0, &returned),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 64u);
    KSDATAFORMAT format{};
    EXPECT_EQ(ks::IntersectDataRange(client.Filter(), kCapturePin, &range, &format, 32, &returned),
              STATUS_BUFFER_TOO_SMALL);
    // A pin's own format must be MIDI or DirectMusic.
    KSDATARANGE bus = MusicFormat(KSDATAFORMAT_SUBTYPE_MIDI_BUS);
    // The MIDI bus subformat is refused at pin creation, even though its major type is music.
    EXPECT_NE(client.CreatePin(kCapturePin, &bus, false), STATUS_SUCCESS);
}

}  // namespace
