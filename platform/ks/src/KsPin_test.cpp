/*
 * These tests drive the class driver's pin handling through a minidriver whose callbacks append to
 * a shared log. The fixture registers a device with one filter of two pins and opens that filter.
 * Each test creates pins through the filter, then checks the returned statuses together with the
 * exact order of minidriver calls. The globals g_Calls, g_RefusedState, g_Process and
 * g_StateChange are shared by every test, and the fixture resets them before each one. The
 * threaded tests use kernel gates and wait watches to stop processing, or a state change, at a
 * known point.
 */
#include <gtest/gtest.h>

#include <kernel/KernelFixture.h>
#include <kernel/Machine.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ks/Client.h"
#include "ks/KsFixture.h"
#include "ks/PinClient.h"

namespace {

// A minidriver with one filter of two pins: 0 takes data in, 1 gives data
// out; each records the class driver's calls (from any thread).
std::mutex g_CallsLock;
// Minidriver callbacks are logged here in call order. Threaded tests read the log through Calls(),
// under g_CallsLock; single-threaded tests read it directly.
std::vector<std::string> g_Calls;
// PinSetState fails with STATUS_UNSUCCESSFUL on a move into this KSSTATE value. The value -1
// equals no state, so nothing is refused.
int g_RefusedState = -1;  // none
// An optional hook run inside every Process callback. Tests use it to count calls, ask for
// processing again, or block on a gate.
std::function<void(PKSPIN)> g_Process;
// An optional hook that PinSetState calls with the target state, before it returns its result.
std::function<void(KSSTATE to)> g_StateChange;

// Takes the lock so that callbacks running on other threads can log at the same time.
void Record(std::string call) {
    std::lock_guard<std::mutex> hold(g_CallsLock);
    g_Calls.push_back(std::move(call));
}
// Returns a copy, so the caller can inspect the log while other threads may still be appending to
// it.
std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(g_CallsLock);
    return g_Calls;
}
// The depth counters wrap each Process call. If processing ever re-entered itself,
// g_MaxProcessDepth would reach 2. g_ProcessIrql keeps the IRQL of the latest call.
int g_ProcessDepth = 0;
int g_MaxProcessDepth = 0;
KIRQL g_ProcessIrql = PASSIVE_LEVEL;

NTSTATUS PinCreate(PKSPIN pin, PIRP) {
    Record("Create " + std::to_string(pin->Id));
    return STATUS_SUCCESS;
}
NTSTATUS PinClose(PKSPIN, PIRP) {
    Record("Close");
    return STATUS_SUCCESS;
}
// The depth is decremented only after the hook returns, so a nested Process started from inside
// the hook would show up as depth 2.
NTSTATUS PinProcess(PKSPIN pin) {
    g_ProcessIrql = KeGetCurrentIrql();
    ++g_ProcessDepth;
    g_MaxProcessDepth = std::max(g_MaxProcessDepth, g_ProcessDepth);
    Record("Process");
    if (g_Process) {
        g_Process(pin);
    }
    --g_ProcessDepth;
    return STATUS_SUCCESS;
}
// A first format at creation arrives with old == nullptr and is logged as "new"; a later change is
// logged as "change". A sample size of 99 is refused with STATUS_NO_MATCH, which is how the tests
// exercise a rejected format.
NTSTATUS PinSetFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE*, const KSATTRIBUTE_LIST*) {
    Record(std::string("SetFormat ") + (old != nullptr ? "change " : "new ") +
                      std::to_string(pin->ConnectionFormat->SampleSize));
    return pin->ConnectionFormat->SampleSize == 99 ? STATUS_NO_MATCH : STATUS_SUCCESS;
}
// States are logged as "from>to" using their KSSTATE numbers. For example, pause to run is logged
// as "State 2>3". The refusal is decided after logging, so a refused step still shows up in the
// log.
NTSTATUS PinSetState(PKSPIN, KSSTATE to, KSSTATE from) {
    Record("State " + std::to_string(from) + ">" + std::to_string(to));
    if (g_StateChange) {
        g_StateChange(to);
    }
    return static_cast<int>(to) == g_RefusedState ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
// With size == 0 the caller is only asking for the size: the required size goes into *dataSize and
// the result is STATUS_BUFFER_OVERFLOW. Otherwise the handler copies its own range and takes the
// caller's Flags. For example, caller Flags 7 gives a result with Flags 7 and SampleSize 2.
NTSTATUS Intersect(PVOID, PIRP, KSP_PIN*, PKSDATARANGE caller, PKSDATARANGE mine, ULONG size, PVOID data,
                   PULONG dataSize) {
    // The first range matches nothing; the second answers with itself.
    if (mine->SampleSize == 1) {
        return STATUS_NO_MATCH;
    }
    *dataSize = sizeof(KSDATAFORMAT);
    if (size == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    *static_cast<KSDATAFORMAT*>(data) = *mine;
    static_cast<KSDATAFORMAT*>(data)->Flags = caller->Flags;
    return STATUS_SUCCESS;
}

// Only create, close, process, set-format and set-state are supplied; every other dispatch slot is
// null.
const KSPIN_DISPATCH kPinDispatch = {PinCreate,   PinClose, PinProcess, nullptr, PinSetFormat,
                                     PinSetState, nullptr,  nullptr,    nullptr, nullptr};
// These GUIDs are only compared with each other. kMajor and kSub differ, so putting one in the
// other's place makes a format that no range matches.
const GUID kMajor = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
const GUID kSub = {0x55555555, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
// The two ranges differ only in SampleSize (1 and 2). Intersect refuses the first one, and Create
// builds its formats from the second.
KSDATARANGE g_Ranges[2] = {
    {{sizeof(KSDATARANGE), 0, 1, 0, kMajor, kSub, KSDATAFORMAT_SPECIFIER_NONE}},
    {{sizeof(KSDATARANGE), 0, 2, 0, kMajor, kSub, KSDATAFORMAT_SPECIFIER_NONE}},
};
const PKSDATARANGE kRanges[] = {&g_Ranges[0], &g_Ranges[1]};

// Both pins share the dispatch table, the ranges and the intersect handler; only the data flow
// differs. The flags request processing at DISPATCH_LEVEL and only in the run state, which is what
// the processing tests check. InstancesPossible = 1 makes a second open of the same pin fail with
// STATUS_DEVICE_BUSY.
KSPIN_DESCRIPTOR_EX MakePin(KSPIN_DATAFLOW flow) {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = &kPinDispatch;
    pin.PinDescriptor.DataRangesCount = 2;
    pin.PinDescriptor.DataRanges = kRanges;
    pin.PinDescriptor.DataFlow = flow;
    pin.Flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;
    pin.InstancesPossible = 1;
    pin.IntersectHandler = Intersect;
    return pin;
}
// A pin's index here is its id: 0 is the input and 1 the output. Ids such as 2 or 5 are out of
// range.
const KSPIN_DESCRIPTOR_EX kPins[] = {MakePin(KSPIN_DATAFLOW_IN), MakePin(KSPIN_DATAFLOW_OUT)};
const GUID kCategory = {0x77777777, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
// The filter lists the two pin descriptors, each sizeof(KSPIN_DESCRIPTOR_EX) bytes, and one
// category; every other field is zero or null.
const KSFILTER_DESCRIPTOR kFilter = {nullptr,
                                     nullptr,
                                     KSFILTER_DESCRIPTOR_VERSION,
                                     0,
                                     nullptr,
                                     2,
                                     sizeof(KSPIN_DESCRIPTOR_EX),
                                     kPins,
                                     1,
                                     &kCategory,
                                     0,
                                     0,
                                     nullptr,
                                     0,
                                     nullptr,
                                     nullptr};
const KSFILTER_DESCRIPTOR* const kFilters[] = {&kFilter};
const KSDEVICE_DESCRIPTOR kDevice = {nullptr, 1, kFilters, 0, 0};

class KsPinTest : public ks::KsFixture {
protected:
    // The globals outlive each test, so they are reset first. The constructor then creates the
    // driver, adds and starts a device, and opens the filter from the first factory. It uses
    // EXPECT rather than ASSERT, so setup carries on even after a failure.
    KsPinTest() {
        g_Calls.clear();
        g_RefusedState = -1;
        g_Process = nullptr;
        g_StateChange = nullptr;
        g_ProcessDepth = g_MaxProcessDepth = 0;
        PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\PinTest");
        EXPECT_EQ(KsInitializeDriver(driver, nullptr, &kDevice), STATUS_SUCCESS);
        EXPECT_EQ(ks::AddDevice(driver, ks::CreatePhysicalDevice({u"TEST\\PINS"}), &m_Device), STATUS_SUCCESS);
        EXPECT_EQ(ks::StartDevice(m_Device), STATUS_SUCCESS);
        EXPECT_EQ(ks::OpenFilter(ks::FilterFactories(m_Device).at(0), &m_Filter), STATUS_SUCCESS);
    }
    // The filter is closed before the device is removed. AClosedFilterClosesItsPins reopens
    // m_Filter so that this close still has a filter to act on.
    ~KsPinTest() override {
        ks::CloseFilter(m_Filter);
        ks::RemoveDevice(m_Device);
    }
    // Copies the second range and overrides only SampleSize. The default of 2 passes PinSetFormat,
    // while 99 is refused.
    PKSPIN Create(ULONG id, ULONG sampleSize = 2) {
        KSDATAFORMAT format = g_Ranges[1];
        format.SampleSize = sampleSize;
        PKSPIN pin = nullptr;
        EXPECT_EQ(ks::CreatePin(m_Filter, id, &format, nullptr, &pin), STATUS_SUCCESS);
        return pin;
    }
    // The frame points into the caller's buffer: FrameExtent is the buffer's size and DataUsed is
    // how many bytes are filled. The buffer must outlive the frame, and the caller owns the frame.
    static ks::Frame* NewFrame(std::vector<UCHAR>& buffer, ULONG used) {
        auto* frame = new ks::Frame;
        frame->Header.Data = buffer.data();
        frame->Header.FrameExtent = static_cast<ULONG>(buffer.size());
        frame->Header.DataUsed = used;
        return frame;
    }

    PKSDEVICE m_Device = nullptr;
    PKSFILTER m_Filter = nullptr;
};

TEST_F(KsPinTest, CreationChecksTheFormatAndInstancesThenAsksTheMinidriver) {
    KSDATAFORMAT other = g_Ranges[1];
    other.SubFormat = kMajor;
    PKSPIN pin = nullptr;
    // A subformat mismatch fails before the minidriver is asked, since the log shows no SetFormat
    // call for it.
    EXPECT_EQ(ks::CreatePin(m_Filter, 0, &other, nullptr, &pin), STATUS_NO_MATCH);
    EXPECT_EQ(ks::CreatePin(m_Filter, 2, &g_Ranges[1], nullptr, &pin), STATUS_INVALID_PARAMETER);
    KSDATAFORMAT refused = g_Ranges[1];
    refused.SampleSize = 99;
    EXPECT_EQ(ks::CreatePin(m_Filter, 0, &refused, nullptr, &pin), STATUS_NO_MATCH);
    EXPECT_EQ(pin, nullptr);
    pin = Create(0);
    // The refused 99 reached SetFormat but never Create, which shows that the format is checked
    // before the pin is created.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"SetFormat new 99", "SetFormat new 2", "Create 0"}));
    PKSPIN second = nullptr;
    EXPECT_EQ(ks::CreatePin(m_Filter, 0, &g_Ranges[1], nullptr, &second), STATUS_DEVICE_BUSY);
    EXPECT_EQ(ks::OpenPinCount(m_Filter), 1u);

    // A refused format change keeps the old one.
    EXPECT_EQ(ks::SetPinFormat(pin, &refused), STATUS_NO_MATCH);
    EXPECT_EQ(pin->ConnectionFormat->SampleSize, 2u);
    ks::ClosePin(pin);
    EXPECT_EQ(ks::OpenPinCount(m_Filter), 0u);
}

TEST_F(KsPinTest, StatesChangeOneStepAtATimeAndARefusalStopsThere) {
    PKSPIN pin = Create(0);
    g_Calls.clear();
    // Moving from stop straight to run is done as three single steps, each with its own SetState
    // call.
    EXPECT_EQ(ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    g_RefusedState = KSSTATE_ACQUIRE;
    // Run to pause succeeds, then pause to acquire is refused. The pin stays in pause and its
    // remaining steps are not attempted.
    EXPECT_EQ(ks::SetPinState(pin, KSSTATE_STOP), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pin->DeviceState, KSSTATE_PAUSE);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"State 0>1", "State 1>2", "State 2>3", "State 3>2", "State 2>1"}));
    g_RefusedState = -1;
    ks::ClosePin(pin);
    EXPECT_EQ(g_Calls.back(), "Close");
    // With the refusal cleared, the close walks pause to acquire to stop before Close. So the last
    // three entries are "State 2>1", "State 1>0" and "Close".
    EXPECT_EQ(g_Calls[g_Calls.size() - 3], "State 2>1");
}

TEST_F(KsPinTest, TheLeadingEdgeWalksFramesAndClonesHoldThem) {
    PKSPIN pin = Create(0);
    ASSERT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<UCHAR> a(100), b(50);
    std::unique_ptr<ks::Frame> first(NewFrame(a, 80)), second(NewFrame(b, 50));
    ASSERT_EQ(ks::SubmitFrame(pin, first.get()), STATUS_PENDING);
    ASSERT_EQ(ks::SubmitFrame(pin, second.get()), STATUS_PENDING);

    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    // An input pin's edge uses OffsetIn, and Remaining starts at the frame's DataUsed rather than
    // at its extent.
    EXPECT_EQ(edge->Offset, &edge->OffsetIn);
    EXPECT_EQ(edge->Offset->Remaining, 80u);  // what the client filled
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 30, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(edge->Offset->Data, a.data() + 30);
    PKSSTREAM_POINTER clone = nullptr;
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 0, &clone), STATUS_SUCCESS);
    // The clone starts at the edge's position: 80 - 30 = 50 bytes remain.
    EXPECT_EQ(clone->Offset->Remaining, 50u);
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 50, 0, FALSE), STATUS_SUCCESS);
    // Advancing the remaining 50 bytes uses up the first frame, so the edge moves on to the second
    // frame's header.
    EXPECT_EQ(edge->StreamHeader, &second->Header);
    EXPECT_FALSE(first->Completed) << "the clone holds it";
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin), clone);
    EXPECT_EQ(KsStreamPointerGetNextClone(clone), nullptr);
    KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
    KsStreamPointerDelete(clone);
    // Deleting the last reference completes the frame, using the status code set on the clone.
    EXPECT_TRUE(first->Completed);
    EXPECT_EQ(first->Status, STATUS_DEVICE_NOT_CONNECTED);
    // The second frame is used up and no frame follows it, so the advance reports
    // STATUS_DEVICE_NOT_READY and the frame completes with success.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 50, 0, FALSE), STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(second->Completed);
    EXPECT_EQ(second->Status, STATUS_SUCCESS);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    ks::ClosePin(pin);
}

TEST_F(KsPinTest, AnOutputPinCountsTheBytesItProduced) {
    PKSPIN pin = Create(1);
    ASSERT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<UCHAR> a(64);
    std::unique_ptr<ks::Frame> frame(NewFrame(a, 0));
    ASSERT_EQ(ks::SubmitFrame(pin, frame.get()), STATUS_PENDING);
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    // An output pin's edge uses OffsetOut, and Remaining is the whole extent of 64 even though
    // DataUsed is 0.
    EXPECT_EQ(edge->Offset, &edge->OffsetOut);
    EXPECT_EQ(edge->Offset->Remaining, 64u);
    KsStreamPointerAdvanceOffsets(edge, 0, 24, FALSE);
    // Advancing the output offset by 24 writes 24 into the frame's DataUsed.
    EXPECT_EQ(frame->Header.DataUsed, 24u);
    KsStreamPointerUnlock(edge, TRUE);  // ejected: the frame completes with what it has
    EXPECT_TRUE(frame->Completed);
    EXPECT_EQ(frame->Header.DataUsed, 24u);
    ks::ClosePin(pin);
}

TEST_F(KsPinTest, ProcessingRunsAtDispatchLevelOnceAtATime) {
    PKSPIN pin = Create(0);
    std::vector<UCHAR> a(16);
    std::unique_ptr<ks::Frame> frame(NewFrame(a, 16));
    int calls = 0;
    g_Process = [&](PKSPIN p) {
        // A request while processing runs makes it run again afterwards.
        if (++calls == 1) {
            KsPinAttemptProcessing(p, FALSE);
        }
    };
    ASSERT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(ks::SubmitFrame(pin, frame.get()), STATUS_PENDING);
    // No processing happens in pause, because the pin was created with the
    // process-in-run-state-only flag.
    EXPECT_EQ(calls, 0) << "not in the pause state";
    ASSERT_EQ(ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    KsPinAttemptProcessing(pin, FALSE);
    // The hook's request during the first call runs once more after that call returns rather than
    // inside it, which is why the depth never passes 1.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(g_MaxProcessDepth, 1);
    EXPECT_EQ(g_ProcessIrql, DISPATCH_LEVEL);
    // Asynchronous requests are queued as a DPC, and two requests made before RunDpcs collapse
    // into a single run.
    KsPinAttemptProcessing(pin, TRUE);
    KsPinAttemptProcessing(pin, TRUE);
    EXPECT_EQ(calls, 2) << "queued";
    kernel::RunDpcs();
    EXPECT_EQ(calls, 3) << "one queued run for both requests";
    // A close takes back a queued run and cancels the frame.
    KsPinAttemptProcessing(pin, TRUE);
    ks::ClosePin(pin);
    kernel::RunDpcs();
    // The close withdrew the queued run, so calls stays at 3. The frame that was still pending
    // completes as cancelled.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(frame->Completed);
    EXPECT_EQ(frame->Status, STATUS_CANCELLED);
}

// Processing and state changes exclude each other, as the pin's processing
// mutex makes them: a state change, or the stop of a close, that comes while
// processing runs on another thread waits for it to end.
TEST_F(KsPinTest, AStateChangeOrACloseWaitsForProcessingUnderWay) {
    kernel::SetBlockingWaits(true);
    struct Case {
        const char* What;
        std::function<void(PKSPIN)> Change;
        bool Closes;
    };
    const Case cases[] = {
        {"a state change", [](PKSPIN pin) { EXPECT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS); }, false},
        {"a close", [](PKSPIN pin) { ks::ClosePin(pin); }, true},
    };
    // Each case opens a fresh pin in run. In the close case the change itself closes the pin, so
    // it is not closed again below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PKSPIN pin = Create(0);
        ASSERT_EQ(ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        std::vector<UCHAR> a(16);
        std::unique_ptr<ks::Frame> frame(NewFrame(a, 16));
        kernel::Gate gate;
        g_Process = [&](PKSPIN) {
            gate.Enter();
            Record("Processed");
        };
        {
            std::lock_guard<std::mutex> hold(g_CallsLock);
            g_Calls.clear();
        }
        // Submitting a frame in the run state processes it. This thread logs "Process" and then
        // holds at the gate.
        std::thread processing([&] { EXPECT_EQ(ks::SubmitFrame(pin, frame.get()), STATUS_PENDING); });
        EXPECT_TRUE(gate.AwaitEntered());
        kernel::WaitWatch watch;
        std::thread changing([&] {
            c.Change(pin);
            watch.Ended();
        });
        // The change is seen blocked while processing is still held. The log must then show
        // "Processed" before "State 3>2", which proves that the change waited.
        EXPECT_TRUE(watch.AwaitBlocked()) << "the change waits";
        gate.Open();
        changing.join();
        processing.join();
        const std::vector<std::string> calls = Calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[0], "Process");
        EXPECT_EQ(calls[1], "Processed");
        EXPECT_EQ(calls[2], "State 3>2");
        // The hook captures this iteration's gate by reference, so it is cleared before the gate
        // goes out of scope.
        g_Process = nullptr;
        if (!c.Closes) {
            ks::ClosePin(pin);
        }
    }
}

// Processing asked for while a state change runs on another thread waits
// for it, and then runs.
TEST_F(KsPinTest, ProcessingAskedForDuringAStateChangeRunsAfterIt) {
    PKSPIN pin = Create(0);
    ASSERT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<UCHAR> a(16);
    std::unique_ptr<ks::Frame> frame(NewFrame(a, 16));
    ASSERT_EQ(ks::SubmitFrame(pin, frame.get()), STATUS_PENDING);
    kernel::Gate gate;
    // Only the move to run is held, which stops the change partway through inside the minidriver's
    // SetState.
    g_StateChange = [&](KSSTATE to) {
        if (to == KSSTATE_RUN) {
            gate.Enter();
        }
    };
    {
        std::lock_guard<std::mutex> hold(g_CallsLock);
        g_Calls.clear();
    }
    std::thread changing([&] { EXPECT_EQ(ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS); });
    EXPECT_TRUE(gate.AwaitEntered());
    KsPinAttemptProcessing(pin, FALSE);
    Record("Asked");
    gate.Open();
    changing.join();
    // The request made during the change did not process at once: "Asked" comes before "Process",
    // and processing ran only after the gate opened.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"State 2>3", "Asked", "Process"}));
    g_StateChange = nullptr;
    ks::ClosePin(pin);
}

// A state change, or a close, waiting for processing under way goes before
// processing asked for after the holder gave it back: the change runs that
// request as it gives the processing back (here in PAUSE, or closing: no
// processing then). The change is held just after its wait ended, so that
// the request comes in the gap where the processing is free.
TEST_F(KsPinTest, AWaitingStateChangeOrCloseGoesBeforeProcessingAskedForLater) {
    kernel::SetBlockingWaits(true);
    struct Case {
        const char* What;
        std::function<void(PKSPIN)> Change;
        bool Closes;
        std::vector<std::string> Calls;
    };
    const Case cases[] = {
        {"a state change",
         [](PKSPIN pin) { EXPECT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS); },
         false,
         {"Process", "Asked", "Asked again", "State 3>2"}},
        {"a close",
         [](PKSPIN pin) { ks::ClosePin(pin); },
         true,
         {"Process", "Asked", "Asked again", "State 3>2", "State 2>1", "State 1>0", "Close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PKSPIN pin = Create(0);
        ASSERT_EQ(ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        kernel::Gate processing;
        // Only the first Process call blocks. Later calls pass straight through.
        bool entered = false;
        g_Process = [&](PKSPIN) {
            if (!entered) {
                entered = true;
                processing.Enter();
            }
        };
        {
            std::lock_guard<std::mutex> hold(g_CallsLock);
            g_Calls.clear();
        }
        std::thread holder([&] { KsPinAttemptProcessing(pin, FALSE); });
        EXPECT_TRUE(processing.AwaitEntered());
        kernel::Gate woken;
        std::mutex changerLock;
        std::thread::id changer;
        // The hook fires at the end of every wait, but only the changing thread is held. That
        // thread's id is read under changerLock because the changing thread writes it.
        kernel::SetWaitEndHook([&] {
            {
                std::lock_guard<std::mutex> hold(changerLock);
                if (std::this_thread::get_id() != changer) {
                    return;
                }
            }
            woken.Enter();
        });
        kernel::WaitWatch watch;
        std::thread changing([&] {
            {
                std::lock_guard<std::mutex> hold(changerLock);
                changer = std::this_thread::get_id();
            }
            c.Change(pin);
            watch.Ended();
        });
        ASSERT_TRUE(watch.AwaitBlocked()) << "the change waits";
        KsPinAttemptProcessing(pin, FALSE);
        Record("Asked");
        processing.Open();
        holder.join();
        EXPECT_TRUE(woken.AwaitEntered());
        // This request arrives while processing is free and the change is held just after its
        // wait. By the expected logs, it produces no Process call either.
        KsPinAttemptProcessing(pin, FALSE);
        Record("Asked again");
        woken.Open();
        changing.join();
        kernel::SetWaitEndHook(nullptr);
        EXPECT_EQ(Calls(), c.Calls);
        g_Process = nullptr;
        if (!c.Closes) {
            ks::ClosePin(pin);
        }
    }
}

TEST_F(KsPinTest, IntersectionAsksTheRangesThatMatchUntilOneAnswers) {
    // With a wildcard subformat the caller matches both ranges. Range 0 refuses, so range 1
    // answers.
    KSDATARANGE caller = g_Ranges[0];
    caller.Flags = 7;
    caller.SubFormat = KSDATAFORMAT_TYPE_WILDCARD;
    ULONG size = 0;
    EXPECT_EQ(ks::IntersectDataRange(m_Filter, 0, &caller, nullptr, 0, &size), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, sizeof(KSDATAFORMAT));
    KSDATAFORMAT result{};
    EXPECT_EQ(ks::IntersectDataRange(m_Filter, 0, &caller, &result, sizeof(result), &size), STATUS_SUCCESS);
    EXPECT_EQ(result.SampleSize, 2u);
    EXPECT_EQ(result.Flags, 7u);
    caller.MajorFormat = kSub;
    // Once its major format is kSub, the caller matches no range.
    EXPECT_EQ(ks::IntersectDataRange(m_Filter, 0, &caller, &result, sizeof(result), &size), STATUS_NO_MATCH);
    EXPECT_EQ(ks::IntersectDataRange(m_Filter, 5, &caller, &result, sizeof(result), &size), STATUS_INVALID_PARAMETER);
}

TEST_F(KsPinTest, AClosedFilterClosesItsPins) {
    PKSPIN pin = Create(0);
    ASSERT_EQ(ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<UCHAR> a(16);
    std::unique_ptr<ks::Frame> frame(NewFrame(a, 16));
    ASSERT_EQ(ks::SubmitFrame(pin, frame.get()), STATUS_PENDING);
    // Closing the filter closes its open pin: the pending frame completes and Close is the
    // minidriver's last call. The filter is then reopened so that the fixture's destructor has a
    // filter to close.
    ks::CloseFilter(m_Filter);
    EXPECT_TRUE(frame->Completed);
    EXPECT_EQ(g_Calls.back(), "Close");
    EXPECT_EQ(ks::OpenFilter(ks::FilterFactories(m_Device).at(0), &m_Filter), STATUS_SUCCESS);
}

}  // namespace
