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
    IsochStreamsTest() : host((kernel::RecordLockOrder(true), std::make_unique<StreamHost>(GetParam()))) {}

    bool HighSpeed() const { return GetParam() == Speed::High; }
    ULONG PacketsPerMs() const { return HighSpeed() ? 8 : 1; }
    ULONG NominalPacket() const { return HighSpeed() ? 6 : 48; }

    // Stops the streams and checks that nothing of them is left.
    void StopAndCheckClean() {
        host->Stop();
        EXPECT_FALSE(host->streams().AreStreamsRunning());
        EXPECT_EQ(host->bus().pending_isoch(), 0u);
        EXPECT_EQ(host->removeLockHeld(), 0);
        EXPECT_EQ(host->signalsWithoutRemoveLock, 0u);
        EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
        EXPECT_EQ(host->in()->Outstanding, 0);
        EXPECT_EQ(host->out()->Outstanding, 0);
    }

    // Frames of every capture and playback packet, by (frame, microframe).
    std::unique_ptr<StreamHost> host;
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
        host->streams().SetCaptureCallbackDelay(c.delay);
        const ULONG now = host->bus().CurrentFrame();
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        EXPECT_TRUE(host->streams().AreStreamsRunning());
        EXPECT_EQ(host->streams().GetSlotCount(), c.slots);
        EXPECT_EQ(host->bus().pending_isoch(), c.slots);  // the master's only; followers join later
        for (ULONG slot = 0; slot < c.slots; ++slot) {
            const SlotSchedule& s = host->streams().GetSlotSchedule(slot);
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
        host->endpoints().SetDriftPpm(ppm);
        host->endpoints().ClearRecords();
        host->periods.clear();
        host->renderedFrames = 0;
        const ULONG start = host->bus().CurrentFrame() + 8;
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        const ULONG slots = host->streams().GetSlotCount();
        host->Run(20000);
        host->Stop();

        // The OUT packet of frame F carries as many frames as the IN packet
        // of frame F - N. From the second round of slots on, the OUT
        // completion of a slot plans its next use before the IN completion
        // of the same frame has fed the ring: one millisecond is planned from
        // the measured rate and the OUT sizes trail by one more frame.
        std::vector<uint32_t> inSizes, outSizes;
        for (const auto& p : host->endpoints().in_log())
            inSizes.push_back(p.frames);
        uint16_t expectCounter = 0;
        for (const auto& p : host->endpoints().out_log()) {
            const uint32_t frames = uint32_t(p.bytes.size() / selkie::IsochEndpoints::kFrameBytes);
            outSizes.push_back(frames);
            for (uint32_t f = 0; f < frames; ++f, ++expectCounter)
                ASSERT_EQ(p.bytes[f * 8] | p.bytes[f * 8 + 1] << 8, expectCounter) << "OUT data out of order";
        }
        ASSERT_EQ(host->endpoints().in_log().front().frame, start);
        ASSERT_EQ(host->endpoints().out_log().front().frame, start + slots);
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
        EXPECT_NEAR(host->streams().GetMeasuredRate(), expected, HighSpeed() ? 9 : 2);

        // Captured samples arrive complete and in order, every channel tagged.
        uint64_t captured = 0;
        int next = -1;
        for (const auto& period : host->periods) {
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
        EXPECT_EQ(host->streams().GetTotalFrames(), captured);
        EXPECT_EQ(host->bus().pending_isoch(), 0u);
    }
}

TEST_P(IsochStreamsTest, CapturePeriodsReportTheFramesSentInTheSameSlot) {
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    host->endpoints().SetDriftPpm(500);
    host->Run(3000);
    std::map<uint32_t, uint32_t> outByFrame;
    for (const auto& p : host->endpoints().out_log())
        outByFrame[p.frame] += uint32_t(p.bytes.size() / 8);
    for (const auto& period : host->periods) {
        auto it = outByFrame.find(period.startFrame);
        ASSERT_NE(it, outByFrame.end());
        EXPECT_EQ(period.sentFrames, it->second) << period.startFrame;
        EXPECT_EQ(period.delay, 3u);
    }
    EXPECT_GT(host->periods.size(), 2900u);
    EXPECT_EQ(host->renderFills, host->renderDones + ULONG(host->out()->Outstanding));  // one round still in flight
    // Every OUT transfer names the one submitted just before it as its predecessor.
    const auto& fills = host->fills;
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
    host->measuredRateAtStart = 24000;
    const ULONG start = host->bus().CurrentFrame() + 8;
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    const ULONG slots = host->streams().GetSlotCount();
    host->Run(8 + slots + 2);
    const auto& out = host->endpoints().out_log();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().frame, start + slots);
    EXPECT_EQ(out.front().bytes.size() / 8, HighSpeed() ? 3u : 48u);
    host->Run(100);
    EXPECT_EQ(host->endpoints().out_log().back().bytes.size() / 8, NominalPacket());
    StopAndCheckClean();
}

TEST_P(IsochStreamsTest, LateFirstCompletionsShiftTheWholeScheduleOnce) {
    host->bus().SetIsochCompletionLag(5);
    const ULONG start = host->bus().CurrentFrame() + 8;
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    const ULONG slots = host->streams().GetSlotCount();
    host->Run(100);
    ASSERT_FALSE(host->periods.empty());
    const ULONG shift = 5 + slots - 1;
    EXPECT_EQ(host->periods.front().startFrame, start + slots + shift);
    for (size_t i = 1; i < host->periods.size(); ++i)
        ASSERT_EQ(host->periods[i].startFrame, host->periods[i - 1].startFrame + 1);
    EXPECT_EQ(host->streams().GetScheduleOffset(), 5);
    EXPECT_EQ(host->streamErrors, 0u);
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
        host->bus().SetIsochCompletionLag(c.lag);
        host->streams().SetCaptureCallbackDelay(c.delay);
        host->keepSamples = false;
        host->endpoints().Record(false);
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        host->Run(c.runMs);
        EXPECT_EQ(host->streams().GetCaptureCallbackDelay(), c.learned);
        EXPECT_EQ(host->streamErrors, 0u);
        host->periods.clear();
        host->Stop();
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        EXPECT_EQ(host->streams().GetSlotCount(), c.slotsAfter);
        host->Run(100);
        ASSERT_FALSE(host->periods.empty());
        EXPECT_EQ(host->periods.back().delay, c.learned);
        StopAndCheckClean();
        host->periods.clear();
    }
}

TEST_P(IsochStreamsTest, LostCapturePacketIsConcealedBySilence) {
    enum class Fault { Empty, Garbled };
    for (Fault fault : {Fault::Empty, Fault::Garbled}) {
        SCOPED_TRACE(int(fault));
        host->periods.clear();
        host->endpoints().ClearRecords();
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        const ULONG slots = host->streams().GetSlotCount();
        host->Run(1000);
        const size_t before = host->periods.size();
        const ULONG rate = host->streams().GetMeasuredRate();
        if (fault == Fault::Empty)
            host->endpoints().SendEmptyInPackets(1);
        else
            host->endpoints().GarbleInPackets(1);
        host->Run(100);

        ULONG flagged = 0;
        uint32_t lostFrame = 0;
        for (size_t i = before; i < host->periods.size(); ++i) {
            const auto& period = host->periods[i];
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
        EXPECT_EQ(host->streamErrors, 0u);
        EXPECT_NEAR(host->streams().GetMeasuredRate(), rate, HighSpeed() ? 60 : 50);
        // The OUT packet that follows the lost one carries the nominal size.
        bool found = false;
        for (const auto& p : host->endpoints().out_log())
            if (p.frame == lostFrame + slots) {
                const auto& in = host->endpoints().in_log();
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
        host->endpoints().ClearRecords();
        host->endpoints().SetDriftPpm(c.phases.front().ppm);
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        for (size_t p = 0; p < c.phases.size(); ++p) {
            const Phase& phase = c.phases[p];
            SCOPED_TRACE(p);
            host->periods.clear();
            host->endpoints().SetDriftPpm(phase.ppm);
            if (phase.emptyPacket)
                host->endpoints().SendEmptyInPackets(1);
            host->Run(phase.ms);
            std::map<uint32_t, uint32_t> deliveredByFrame;
            for (const auto& q : host->endpoints().in_log())
                deliveredByFrame[q.frame] += q.frames;
            ULONG concealed = 0;
            for (const auto& period : host->periods) {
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
                EXPECT_EQ(host->streams().GetMeasuredRate(), phase.measuredAtEnd);
            }
        }
        EXPECT_EQ(host->streamErrors, 0u);
        StopAndCheckClean();
        host->endpoints().SetDriftPpm(0);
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
    };
    host->restartOnError = true;
    for (const TransferFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        host->periods.clear();
        host->streamErrors = 0;
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        host->Run(200);
        const size_t before = host->periods.size();
        fault.arm(*host);
        host->Run(300);
        EXPECT_EQ(host->streamErrors, fault.streamErrors);
        ULONG flagged = 0;
        for (size_t i = before; i < host->periods.size(); ++i)
            flagged |= host->periods[i].flags;
        EXPECT_EQ(flagged, fault.flag);
        // Streaming goes on: the last 100 ms delivered clean periods.
        ASSERT_GT(host->periods.size(), before + 100);
        EXPECT_TRUE(host->streams().AreStreamsRunning());
        for (size_t i = host->periods.size() - 100; i < host->periods.size(); ++i)
            EXPECT_EQ(host->periods[i].flags, 0u);
        StopAndCheckClean();
    }
}

TEST_P(IsochStreamsTest, ScheduleBehindTheBusStopsAndRequestsARestart) {
    host->bus().SetIsochCompletionLag(9);  // N = 10: the next start frame is one frame too close
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    host->Run(100);
    EXPECT_EQ(host->streamErrors, 1u);
    EXPECT_FALSE(host->streams().AreStreamsRunning());
    EXPECT_EQ(host->bus().pending_isoch(), 0u);  // the transfers in flight retired on their own
    StopAndCheckClean();
}

TEST_P(IsochStreamsTest, DeviceGoneStopsCleanly) {
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    host->Run(500);
    EXPECT_GT(host->bus().pending_isoch(), 0u);
    host->bus().Unplug();
    EXPECT_FALSE(host->streams().AreStreamsRunning());
    EXPECT_EQ(host->streamErrors, 0u);
    const LONGLONG before = kernel::Now();
    StopAndCheckClean();
    EXPECT_LT(kernel::Now() - before, 100 * kernel::kMillisecond);  // no waiting for a time-out
}

TEST_P(IsochStreamsTest, OutStreamIsTheMasterWithoutAnInStream) {
    host->DropInPipe();
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    host->Run(1000);
    ASSERT_GT(host->periods.size(), 980u);
    for (const auto& period : host->periods) {
        EXPECT_TRUE(period.samples.empty());
        EXPECT_EQ(period.frames, 48u);
        EXPECT_EQ(period.sentFrames, 48u);
    }
    EXPECT_EQ(host->streams().GetTotalFrames(), 48u * host->periods.size());
    host->Stop();
    EXPECT_EQ(host->bus().pending_isoch(), 0u);
    EXPECT_EQ(host->removeLockHeld(), 0);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
}

TEST_P(IsochStreamsTest, AllocationFailuresLeaveNothingBehind) {
    // At start: the result says so and nothing stays allocated.
    kernel::FailAllocationsOfTag(kTransferPoolTag);
    EXPECT_EQ(host->Start(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
    EXPECT_EQ(host->bus().pending_isoch(), 0u);
    kernel::ClearPoolFailures();

    // While streaming: a follower that cannot be created ends its slot, and
    // the stop still finds every transfer retired.
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    kernel::FailAllocationsOfTag(kTransferPoolTag);
    host->Run(100);
    kernel::ClearPoolFailures();
    EXPECT_EQ(host->bus().pending_isoch(), 0u);
    EXPECT_EQ(host->removeLockHeld(), 0);
    StopAndCheckClean();
}

// The master's last transfer in flight completes inside its own resubmission:
// its retirement must not let the pipe's count reach 0 while the submitter is
// still to touch the context, or a stop waiting elsewhere would free it.
TEST_P(IsochStreamsTest, CompletionInsideTheLastResubmissionKeepsTheContextFromTheStop) {
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    // Every slot but the last ends at its first completion (no follower).
    kernel::FailAllocationsOfTag(kTransferPoolTag);
    for (int ms = 0; ms < 100 && host->in()->Outstanding > 1; ++ms)
        host->Run(1);
    kernel::ClearPoolFailures();
    ASSERT_EQ(host->in()->Outstanding, 1);
    host->bus().CompleteIsochInsideCall(1);  // the follower goes first, then the master
    host->Run(50);
    EXPECT_EQ(host->streamErrors, 1u);
    EXPECT_EQ(host->freeableWhileSubmitting, 0u);
    StopAndCheckClean();
}

// A host controller that keeps cancelled transfers until their frame: the
// stop gives up after 5 s and leaves the master's contexts allocated, so that
// the late completions find them; nothing else is lost.
TEST_P(IsochStreamsTest, StopThatTimesOutLeavesTheMasterContextsToLateCompletions) {
    host->bus().SetIsochCompletionLag(6000);
    host->keepSamples = false;
    host->endpoints().Record(false);
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    const ULONG slots = host->streams().GetSlotCount();
    host->Run(8 + 6000 + slots + 2);  // every slot's first completion: masters resubmitted, followers joined
    ASSERT_EQ(host->in()->Outstanding, LONG(slots));
    ASSERT_EQ(host->out()->Outstanding, LONG(slots));
    std::vector<TransferContext*> masters(host->in()->Slots, host->in()->Slots + slots);

    host->bus().IgnoreIsochCancels(true);
    const LONGLONG before = kernel::Now();
    host->Stop();
    // The master pipe's wait timed out; the late completions of both pipes
    // came while the OUT pipe's wait ran, and the masters' found their contexts.
    EXPECT_GE(kernel::Now() - before, 5000 * kernel::kMillisecond);
    host->Run(100);
    EXPECT_EQ(host->bus().pending_isoch(), 0u);
    EXPECT_EQ(host->removeLockHeld(), 0);
    EXPECT_EQ(host->in()->Outstanding, 0);
    EXPECT_EQ(host->out()->Outstanding, 0);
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
    host->keepSamples = false;
    host->endpoints().Record(false);
    host->streams().SetCaptureCallbackDelay(8);  // the most slack a loaded machine can get
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint64_t before = host->bus().isoch_submissions();
        ASSERT_EQ(host->Start(), STATUS_SUCCESS);
        kernel::SetThreaded(true);
        kernel::Advance(150 * kernel::kMillisecond);
        host->Stop();
        kernel::SetThreaded(false);
        // On a loaded machine real time can outrun the schedule, so whether a
        // capture period got through is not asked; that the streams ran and
        // stopped clean is.
        EXPECT_GT(host->bus().isoch_submissions(), before + 15);
        host->periods.clear();
        EXPECT_EQ(host->bus().pending_isoch(), 0u);
        EXPECT_EQ(host->removeLockHeld(), 0);
        EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
        EXPECT_EQ(host->in()->Outstanding, 0);
        EXPECT_EQ(host->out()->Outstanding, 0);
    }
}

}  // namespace
