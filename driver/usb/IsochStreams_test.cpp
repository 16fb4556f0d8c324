#include "usb/IsochStreams.h"

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <map>
#include <memory>
#include <utility>

#include "core/PoolTags.h"
#include "testing/IsochStreamsFixture.h"

namespace {

using isotest::StreamHost;
using usbsim::Speed;

class IsochStreamsTest : public kernel::KernelFixture, public ::testing::WithParamInterface<Speed> {
protected:
    // Lock order is recorded, so that the machine's final check fails on an inversion.
    IsochStreamsTest() : m_Host((kernel::RecordLockOrder(true), std::make_unique<StreamHost>(GetParam()))) {}

    bool HighSpeed() const { return GetParam() == Speed::High; }
    ULONG PacketsPerMs() const { return HighSpeed() ? 8 : 1; }
    ULONG NominalPacket() const { return HighSpeed() ? 6 : 48; }

    // Stops the streams and checks that nothing of them is left.
    void StopAndCheckClean() {
        m_Host->Stop();
        EXPECT_FALSE(m_Host->streams().AreStreamsRunning());
        EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
        EXPECT_EQ(m_Host->removeLockHeld(), 0);
        EXPECT_EQ(m_Host->signalsWithoutRemoveLock, 0u);
        EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
        EXPECT_EQ(m_Host->in()->Outstanding, 0);
        EXPECT_EQ(m_Host->out()->Outstanding, 0);
    }

    // Frames of every capture and playback packet, by (frame, microframe).
    std::unique_ptr<StreamHost> m_Host;
};

INSTANTIATE_TEST_SUITE_P(Speeds, IsochStreamsTest, ::testing::Values(Speed::Full, Speed::High),
                         [](const ::testing::TestParamInfo<Speed>& info) {
                             return info.param == Speed::High ? "HighSpeed" : "FullSpeed";
                         });

TEST_P(IsochStreamsTest, InitialScheduleKeepsSlotCountTransfersInFlight) {
    struct Case {
        ULONG delay;
        ULONG slots;
    };
    for (const Case& c : {Case{0, 7}, Case{1, 8}, Case{3, 10}, Case{8, 15}, Case{40, 15}}) {
        SCOPED_TRACE(c.delay);
        m_Host->streams().SetCaptureCallbackDelay(c.delay);
        const ULONG now = m_Host->bus().CurrentFrame();
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        EXPECT_TRUE(m_Host->streams().AreStreamsRunning());
        EXPECT_EQ(m_Host->streams().GetSlotCount(), c.slots);
        EXPECT_EQ(m_Host->bus().pending_isoch(), c.slots);  // the master's only; followers join later
        for (ULONG slot = 0; slot < c.slots; ++slot) {
            const SlotSchedule& s = m_Host->streams().GetSlotSchedule(slot);
            EXPECT_EQ(s.NextStartFrame, now + 8 + slot);
            EXPECT_EQ(s.PacketCount, PacketsPerMs());
            EXPECT_EQ(s.PreparedFrames, 48u);
            for (ULONG k = 0; k < s.PacketCount; ++k)
                EXPECT_EQ(s.PacketSizes[k], NominalPacket());
        }
        StopAndCheckClean();
    }
}

TEST_P(IsochStreamsTest, OutPacketSizesFollowInSizesThroughDrift) {
    for (int32_t ppm : {300, -300, 0}) {
        SCOPED_TRACE(ppm);
        m_Host->endpoints().SetDriftPpm(ppm);
        m_Host->endpoints().ClearRecords();
        m_Host->periods.clear();
        m_Host->renderedFrames = 0;
        const ULONG start = m_Host->bus().CurrentFrame() + 8;
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        const ULONG slots = m_Host->streams().GetSlotCount();
        m_Host->Run(20000);
        m_Host->Stop();

        // The OUT packet of frame F carries as many frames as the IN packet
        // of frame F - N. From the second round of slots on, the OUT
        // completion of a slot plans its next use before the IN completion
        // of the same frame has fed the ring: one millisecond is planned from
        // the measured rate and the OUT sizes trail by one more frame.
        std::vector<uint32_t> inSizes, outSizes;
        for (const auto& p : m_Host->endpoints().in_log())
            inSizes.push_back(p.frames);
        uint16_t expectCounter = 0;
        for (const auto& p : m_Host->endpoints().out_log()) {
            const uint32_t frames = uint32_t(p.bytes.size() / selkie::IsochEndpoints::kFrameBytes);
            outSizes.push_back(frames);
            for (uint32_t f = 0; f < frames; ++f, ++expectCounter)
                ASSERT_EQ(p.bytes[f * 8] | p.bytes[f * 8 + 1] << 8, expectCounter) << "OUT data out of order";
        }
        ASSERT_EQ(m_Host->endpoints().in_log().front().frame, start);
        ASSERT_EQ(m_Host->endpoints().out_log().front().frame, start + slots);
        ASSERT_GT(outSizes.size(), 19000u * PacketsPerMs());
        const size_t firstRound = slots * PacketsPerMs();
        std::map<uint32_t, uint32_t> sizesSeen;
        uint64_t outFrames = 0, inFrames = 0;
        for (size_t i = 0; i < outSizes.size(); ++i) {
            outFrames += outSizes[i];
            if (i >= firstRound && i < firstRound + PacketsPerMs()) {
                ASSERT_EQ(outSizes[i], NominalPacket()) << i;
                continue;
            }
            const size_t j = i < firstRound ? i : i - PacketsPerMs();
            ASSERT_EQ(outSizes[i], inSizes[j]) << "packet " << i;
            inFrames += inSizes[j];
            ++sizesSeen[outSizes[i]];
        }
        // Over the whole run the OUT stream moved exactly the frames that the
        // IN stream delivered, plus the one millisecond planned at the nominal rate.
        EXPECT_EQ(outFrames, inFrames + 48u);
        // A drifting clock shows in the sizes themselves, not only in their sum.
        EXPECT_EQ(sizesSeen.size() > 1, ppm != 0);
        // The measured rate follows the device's clock, to one frame in the
        // window of 1023 packets and the rounding down: 2 Hz at full speed,
        // 9 Hz at high speed (finer than the 14 Hz of 300 ppm).
        const double expected = 48000.0 * (1 + ppm / 1e6);
        EXPECT_NEAR(m_Host->streams().GetMeasuredRate(), expected, HighSpeed() ? 9 : 2);

        // Captured samples arrive complete and in order, every channel tagged.
        uint64_t captured = 0;
        int next = -1;
        for (const auto& period : m_Host->periods) {
            EXPECT_EQ(period.flags, 0u);
            captured += period.frames;
            for (ULONG f = 0; f < period.frames; ++f) {
                const int n = period.samples[f * 4] & 0xFFF;
                if (next >= 0) {
                    ASSERT_EQ(n, next);
                }
                next = (n + 1) & 0xFFF;
                for (int ch = 1; ch < 4; ++ch)
                    ASSERT_EQ(uint16_t(period.samples[f * 4 + ch]) >> 12, ch);
            }
        }
        EXPECT_EQ(m_Host->streams().GetTotalFrames(), captured);
        EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
    }
}

TEST_P(IsochStreamsTest, CapturePeriodsReportTheFramesSentInTheSameSlot) {
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    m_Host->endpoints().SetDriftPpm(500);
    m_Host->Run(3000);
    std::map<uint32_t, uint32_t> outByFrame;
    for (const auto& p : m_Host->endpoints().out_log())
        outByFrame[p.frame] += uint32_t(p.bytes.size() / 8);
    for (const auto& period : m_Host->periods) {
        auto it = outByFrame.find(period.startFrame);
        ASSERT_NE(it, outByFrame.end());
        EXPECT_EQ(period.sentFrames, it->second) << period.startFrame;
        EXPECT_EQ(period.delay, 3u);
    }
    EXPECT_GT(m_Host->periods.size(), 2900u);
    EXPECT_EQ(m_Host->renderFills,
              m_Host->renderDones + ULONG(m_Host->out()->Outstanding));  // one round still in flight
    // Every OUT transfer names the one submitted just before it as its predecessor.
    const auto& fills = m_Host->fills;
    ASSERT_GT(fills.size(), 2900u);
    for (size_t i = 1; i < fills.size(); ++i) {
        ASSERT_EQ(fills[i].predecessorStart, fills[i - 1].start) << i;
        ASSERT_EQ(fills[i].predecessorFrames, fills[i - 1].frames) << i;
    }
    StopAndCheckClean();
}

// Sizes from the ring are taken as they are at full speed; at high speed a
// size more than two frames away from c (measured rate / packets per second)
// becomes c. A measured rate of half the real one puts c at 24 resp. 3 until
// the window has measured the device.
TEST_P(IsochStreamsTest, RingSizesFarFromTheMeasuredRateAreReplacedAtHighSpeedOnly) {
    m_Host->measuredRateAtStart = 24000;
    const ULONG start = m_Host->bus().CurrentFrame() + 8;
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    const ULONG slots = m_Host->streams().GetSlotCount();
    m_Host->Run(8 + slots + 2);
    const auto& out = m_Host->endpoints().out_log();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().frame, start + slots);
    EXPECT_EQ(out.front().bytes.size() / 8, HighSpeed() ? 3u : 48u);
    m_Host->Run(100);
    EXPECT_EQ(m_Host->endpoints().out_log().back().bytes.size() / 8, NominalPacket());
    StopAndCheckClean();
}

TEST_P(IsochStreamsTest, LateFirstCompletionsShiftTheWholeScheduleOnce) {
    m_Host->bus().SetIsochCompletionLag(5);
    const ULONG start = m_Host->bus().CurrentFrame() + 8;
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    const ULONG slots = m_Host->streams().GetSlotCount();
    m_Host->Run(100);
    ASSERT_FALSE(m_Host->periods.empty());
    const ULONG shift = 5 + slots - 1;
    EXPECT_EQ(m_Host->periods.front().startFrame, start + slots + shift);
    for (size_t i = 1; i < m_Host->periods.size(); ++i)
        ASSERT_EQ(m_Host->periods[i].startFrame, m_Host->periods[i - 1].startFrame + 1);
    EXPECT_EQ(m_Host->streams().GetScheduleOffset(), 5);
    EXPECT_EQ(m_Host->streamErrors, 0u);
    StopAndCheckClean();
}

TEST_P(IsochStreamsTest, CaptureCallbackDelayAdaptsToTheMeasuredLead) {
    struct Case {
        ULONG lag;
        ULONG delay;
        LONGLONG runMs;
        ULONG learned;
        ULONG slotsAfter;
    };
    const Case cases[] = {
        {5, 3, 6000, 5, 12},    // a longer lead raises d after the first 5 s
        {1, 0, 50, 1, 8},       // d 0 takes the first measured lead
        {2, 3, 306000, 2, 9},   // d is lowered once a 300 s window saw nothing longer
        {2, 3, 300000, 3, 10},  // ... but not before the window is full
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lag " << c.lag << " delay " << c.delay);
        m_Host->bus().SetIsochCompletionLag(c.lag);
        m_Host->streams().SetCaptureCallbackDelay(c.delay);
        m_Host->keepSamples = false;
        m_Host->endpoints().Record(false);
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        m_Host->Run(c.runMs);
        EXPECT_EQ(m_Host->streams().GetCaptureCallbackDelay(), c.learned);
        EXPECT_EQ(m_Host->streamErrors, 0u);
        m_Host->periods.clear();
        m_Host->Stop();
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        EXPECT_EQ(m_Host->streams().GetSlotCount(), c.slotsAfter);
        m_Host->Run(100);
        ASSERT_FALSE(m_Host->periods.empty());
        EXPECT_EQ(m_Host->periods.back().delay, c.learned);
        StopAndCheckClean();
        m_Host->periods.clear();
    }
}

TEST_P(IsochStreamsTest, LostCapturePacketIsConcealedBySilence) {
    enum class Fault { Empty, Garbled };
    for (Fault fault : {Fault::Empty, Fault::Garbled}) {
        SCOPED_TRACE(int(fault));
        m_Host->periods.clear();
        m_Host->endpoints().ClearRecords();
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        const ULONG slots = m_Host->streams().GetSlotCount();
        m_Host->Run(1000);
        const size_t before = m_Host->periods.size();
        const ULONG rate = m_Host->streams().GetMeasuredRate();
        if (fault == Fault::Empty)
            m_Host->endpoints().SendEmptyInPackets(1);
        else
            m_Host->endpoints().GarbleInPackets(1);
        m_Host->Run(100);

        ULONG flagged = 0;
        uint32_t lostFrame = 0;
        for (size_t i = before; i < m_Host->periods.size(); ++i) {
            const auto& period = m_Host->periods[i];
            if (!(period.flags & kStreamStatusCaptureError))
                continue;
            ++flagged;
            lostFrame = period.startFrame;
            // The lost packet's place holds c or c+1 frames of silence.
            size_t zeros = 0;
            for (int16_t s : period.samples)
                zeros += s == 0;
            const size_t c = NominalPacket();
            EXPECT_TRUE(zeros == c * 4 || zeros == (c + 1) * 4) << zeros;
        }
        EXPECT_EQ(flagged, 1u);
        EXPECT_EQ(m_Host->streamErrors, 0u);
        EXPECT_NEAR(m_Host->streams().GetMeasuredRate(), rate, HighSpeed() ? 60 : 50);
        // The OUT packet that follows the lost one carries the nominal size.
        bool found = false;
        for (const auto& p : m_Host->endpoints().out_log())
            if (p.frame == lostFrame + slots) {
                const auto& in = m_Host->endpoints().in_log();
                for (const auto& q : in)
                    if (q.frame == lostFrame && q.microframe == p.microframe && q.frames == 0) {
                        EXPECT_EQ(p.bytes.size(), NominalPacket() * 8u);
                        found = true;
                    }
            }
        EXPECT_TRUE(found);
        StopAndCheckClean();
    }
}

// The measured rate is the device's clock over the last window of packets:
// neither packets from before the clock settled nor empty packets may stay in
// it. While the device runs at the nominal rate, a lost packet is concealed by
// exactly c frames, whatever the clock did before.
TEST_P(IsochStreamsTest, MeasuredRateAndConcealmentFollowTheDeviceClock) {
    struct Phase {
        int32_t ppm;
        LONGLONG ms;
        bool emptyPacket;     // one empty IN packet at the phase's start
        ULONG measuredAtEnd;  // 0: not checked
    };
    struct Case {
        const char* name;
        std::vector<Phase> phases;
    };
    const Case cases[] = {
        {"clock settling after the start", {{-250000, 30, false, 0}, {0, 2000, false, 48000}}},
        {"empty packets at the nominal rate",
         {{0, 2000, false, 48000}, {0, 50, true, 48000}, {0, 50, true, 48000}, {0, 50, true, 48000}}},
        {"a slow clock, then the nominal rate",
         {{-300, 2000, false, 0}, {-300, 50, true, 0}, {0, 2000, false, 48000}, {0, 50, true, 48000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Host->endpoints().ClearRecords();
        m_Host->endpoints().SetDriftPpm(c.phases.front().ppm);
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        for (size_t p = 0; p < c.phases.size(); ++p) {
            const Phase& phase = c.phases[p];
            SCOPED_TRACE(p);
            m_Host->periods.clear();
            m_Host->endpoints().SetDriftPpm(phase.ppm);
            if (phase.emptyPacket)
                m_Host->endpoints().SendEmptyInPackets(1);
            m_Host->Run(phase.ms);
            std::map<uint32_t, uint32_t> deliveredByFrame;
            for (const auto& q : m_Host->endpoints().in_log())
                deliveredByFrame[q.frame] += q.frames;
            ULONG concealed = 0;
            for (const auto& period : m_Host->periods) {
                if (!(period.flags & kStreamStatusCaptureError))
                    continue;
                ++concealed;
                if (phase.ppm == 0) {
                    EXPECT_EQ(period.frames - deliveredByFrame[period.startFrame], NominalPacket())
                        << period.startFrame;
                }
            }
            EXPECT_EQ(concealed, phase.emptyPacket ? 1u : 0u);
            if (phase.measuredAtEnd) {
                EXPECT_EQ(m_Host->streams().GetMeasuredRate(), phase.measuredAtEnd);
            }
        }
        EXPECT_EQ(m_Host->streamErrors, 0u);
        StopAndCheckClean();
        m_Host->endpoints().SetDriftPpm(0);
    }
}

struct TransferFault {
    const char* name;
    void (*arm)(StreamHost& host);
    ULONG flag;          // the status flag that the next capture period carries
    ULONG streamErrors;  // restart requests
};

TEST_P(IsochStreamsTest, RecoversFromFailedTransfers) {
    const TransferFault faults[] = {
        {"IN transfer failed", [](StreamHost& h) { h.bus().FailIsochTransfers(selkie::SelkieDevice::kInEndpoint, 1); },
         kStreamStatusCaptureError, 0},
        {"OUT transfer failed",
         [](StreamHost& h) { h.bus().FailIsochTransfers(selkie::SelkieDevice::kOutEndpoint, 1); },
         kStreamStatusRenderError, 0},
        {"bad start frame",
         [](StreamHost& h) {
             h.bus().FailIsochTransfers(selkie::SelkieDevice::kInEndpoint, 1, USBD_STATUS_BAD_START_FRAME);
         },
         0, 1},  // the streams stop before a capture period could carry the flag
        // Submissions alternate between the OUT follower and the IN master.
        {"completion inside IoCallDriver, one stream", [](StreamHost& h) { h.bus().CompleteIsochInsideCall(3); }, 0, 1},
        {"completion inside IoCallDriver, the other", [](StreamHost& h) { h.bus().CompleteIsochInsideCall(4); }, 0, 1},
        {"OUT completion inside IoCallDriver",
         [](StreamHost& h) { h.bus().CompleteInsideCall(selkie::SelkieDevice::kOutEndpoint, 1); }, 0, 1},
    };
    m_Host->restartOnError = true;
    for (const TransferFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        m_Host->periods.clear();
        m_Host->streamErrors = 0;
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        m_Host->Run(200);
        const size_t before = m_Host->periods.size();
        fault.arm(*m_Host);
        m_Host->Run(300);
        EXPECT_EQ(m_Host->streamErrors, fault.streamErrors);
        ULONG flagged = 0;
        for (size_t i = before; i < m_Host->periods.size(); ++i)
            flagged |= m_Host->periods[i].flags;
        EXPECT_EQ(flagged, fault.flag);
        // Streaming goes on: the last 100 ms delivered clean periods.
        ASSERT_GT(m_Host->periods.size(), before + 100);
        EXPECT_TRUE(m_Host->streams().AreStreamsRunning());
        for (size_t i = m_Host->periods.size() - 100; i < m_Host->periods.size(); ++i)
            EXPECT_EQ(m_Host->periods[i].flags, 0u);
        StopAndCheckClean();
    }
}

TEST_P(IsochStreamsTest, ScheduleBehindTheBusStopsAndRequestsARestart) {
    m_Host->bus().SetIsochCompletionLag(9);  // N = 10: the next start frame is one frame too close
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    m_Host->Run(100);
    EXPECT_EQ(m_Host->streamErrors, 1u);
    EXPECT_FALSE(m_Host->streams().AreStreamsRunning());
    EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);  // the transfers in flight retired on their own
    StopAndCheckClean();
}

TEST_P(IsochStreamsTest, DeviceGoneStopsCleanly) {
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    m_Host->Run(500);
    EXPECT_GT(m_Host->bus().pending_isoch(), 0u);
    m_Host->bus().Unplug();
    EXPECT_FALSE(m_Host->streams().AreStreamsRunning());
    EXPECT_EQ(m_Host->streamErrors, 0u);
    const LONGLONG before = kernel::Now();
    StopAndCheckClean();
    EXPECT_LT(kernel::Now() - before, 100 * kernel::kMillisecond);  // no waiting for a time-out
}

TEST_P(IsochStreamsTest, OutStreamIsTheMasterWithoutAnInStream) {
    m_Host->DropInPipe();
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    m_Host->Run(1000);
    ASSERT_GT(m_Host->periods.size(), 980u);
    for (const auto& period : m_Host->periods) {
        EXPECT_TRUE(period.samples.empty());
        EXPECT_EQ(period.frames, 48u);
        EXPECT_EQ(period.sentFrames, 48u);
    }
    EXPECT_EQ(m_Host->streams().GetTotalFrames(), 48u * m_Host->periods.size());
    m_Host->Stop();
    EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
    EXPECT_EQ(m_Host->removeLockHeld(), 0);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
}

TEST_P(IsochStreamsTest, AllocationFailuresLeaveNothingBehind) {
    // At start: the result says so and nothing stays allocated.
    kernel::FailAllocationsOfTag(kTransferPoolTag);
    EXPECT_EQ(m_Host->Start(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
    EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
    kernel::ClearPoolFailures();

    // While streaming: a follower that cannot be created ends its slot, and
    // the stop still finds every transfer retired.
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    kernel::FailAllocationsOfTag(kTransferPoolTag);
    m_Host->Run(100);
    kernel::ClearPoolFailures();
    EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
    EXPECT_EQ(m_Host->removeLockHeld(), 0);
    StopAndCheckClean();
}

// A follower pipe whose count fell to 0 while streaming (here its first
// transfer could not be sent) has its drained event set; later followers of
// the pipe raise the count again. The stop must wait for them, not for the
// event of that earlier moment.
TEST_P(IsochStreamsTest, AStopWaitsForFollowersSentAfterTheirPipeWasOnceIdle) {
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    m_Host->refuseRemoveLocks = 1;  // the next submission: slot 0's first follower
    for (int ms = 0; ms < 50 && m_Host->refuseRemoveLocks != 0; ++ms)
        m_Host->Run(1);
    ASSERT_EQ(m_Host->refuseRemoveLocks, 0u);
    m_Host->Run(5);
    ASSERT_GT(m_Host->out()->Outstanding, 0);
    StopAndCheckClean();
}

// The master's last transfer in flight completes inside its own resubmission:
// its retirement must not let the pipe's count reach 0 while the submitter is
// still to touch the context, or a stop waiting elsewhere would free it.
TEST_P(IsochStreamsTest, CompletionInsideTheLastResubmissionKeepsTheContextFromTheStop) {
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    // Every slot but the last ends at its first completion (no follower).
    kernel::FailAllocationsOfTag(kTransferPoolTag);
    for (int ms = 0; ms < 100 && m_Host->in()->Outstanding > 1; ++ms)
        m_Host->Run(1);
    kernel::ClearPoolFailures();
    ASSERT_EQ(m_Host->in()->Outstanding, 1);
    m_Host->bus().CompleteIsochInsideCall(1);  // the follower goes first, then the master
    m_Host->Run(50);
    EXPECT_EQ(m_Host->streamErrors, 1u);
    EXPECT_EQ(m_Host->freeableWhileSubmitting, 0u);
    StopAndCheckClean();
}

// A host controller that keeps cancelled transfers until their frame: the
// stop gives up after 5 s and leaves the master's contexts allocated, so that
// the late completions find them; nothing else is lost.
TEST_P(IsochStreamsTest, StopThatTimesOutLeavesTheMasterContextsToLateCompletions) {
    m_Host->bus().SetIsochCompletionLag(6000);
    m_Host->keepSamples = false;
    m_Host->endpoints().Record(false);
    ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
    const ULONG slots = m_Host->streams().GetSlotCount();
    m_Host->Run(8 + 6000 + slots + 2);  // every slot's first completion: masters resubmitted, followers joined
    ASSERT_EQ(m_Host->in()->Outstanding, LONG(slots));
    ASSERT_EQ(m_Host->out()->Outstanding, LONG(slots));
    std::vector<TransferContext*> masters(m_Host->in()->Slots, m_Host->in()->Slots + slots);

    m_Host->bus().IgnoreIsochCancels(true);
    const LONGLONG before = kernel::Now();
    m_Host->Stop();
    // The master pipe's wait timed out; the late completions of both pipes
    // came while the OUT pipe's wait ran, and the masters' found their contexts.
    EXPECT_GE(kernel::Now() - before, 5000 * kernel::kMillisecond);
    m_Host->Run(100);
    EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
    EXPECT_EQ(m_Host->removeLockHeld(), 0);
    EXPECT_EQ(m_Host->in()->Outstanding, 0);
    EXPECT_EQ(m_Host->out()->Outstanding, 0);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), slots);
    for (TransferContext* transfer : masters) {
        EXPECT_EQ(transfer->Irp, nullptr);
        ExFreePoolWithTag(transfer->Urb, kUrbPoolTag);
        ExFreePoolWithTag(transfer, kTransferPoolTag);
    }
}

}  // namespace

namespace {

// Completions on the machine's DPC thread while the test thread stops the
// streams: the cancel loop, retirement and follower completions meet for real.
TEST_P(IsochStreamsTest, StopsWhileCompletionsRunOnAnotherThread) {
    m_Host->keepSamples = false;
    m_Host->endpoints().Record(false);
    m_Host->streams().SetCaptureCallbackDelay(8);  // the most slack a loaded machine can get
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint64_t before = m_Host->bus().isoch_submissions();
        ASSERT_EQ(m_Host->Start(), STATUS_SUCCESS);
        kernel::SetThreaded(true);
        kernel::Advance(150 * kernel::kMillisecond);
        m_Host->Stop();
        kernel::SetThreaded(false);
        // On a loaded machine real time can outrun the schedule, so whether a
        // capture period got through is not asked; that the streams ran and
        // stopped clean is.
        EXPECT_GT(m_Host->bus().isoch_submissions(), before + 15);
        m_Host->periods.clear();
        EXPECT_EQ(m_Host->bus().pending_isoch(), 0u);
        EXPECT_EQ(m_Host->removeLockHeld(), 0);
        EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
        EXPECT_EQ(m_Host->in()->Outstanding, 0);
        EXPECT_EQ(m_Host->out()->Outstanding, 0);
    }
}

}  // namespace
