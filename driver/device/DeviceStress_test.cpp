// The device under randomised stress: seeded sequences of Plug and Play,
// power and streaming steps on one device, with the period running between
// steps, in the deterministic and in the threaded mode. Every sequence runs
// on a fresh machine and must leave it clean: no pool block, queued work,
// armed timer, open handle or lock-order inversion; the sanitizers watch for
// the rest, and the test's time-out for a hang.
//
// A seeded share of the bus's bulk and isochronous submissions is carried
// out inside IoCallDriver, completing before the submission returns, as a
// host controller on another processor may.
//
// SELKIE_STRESS_SEQUENCES sets the number of sequences per mode (default
// 200, 20 under Wine), SELKIE_STRESS_SEED the first seed (default 35).
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "audio/StreamManager.h"
#include "midi/MidiRouter.h"
#include "testing/DeviceFixture.h"
#include "testing/StreamTestFixture.h"
#include "testing/TestEnvironment.h"

namespace {

#ifdef _WIN32
constexpr ULONG kDefaultSequences = 20;  // under Wine: a share of the same seeds
#else
constexpr ULONG kDefaultSequences = 200;
#endif
constexpr unsigned kInsideCallShare = 8;  // one submission in 8 completes inside the call

// An input port's owner that takes nothing: the events stay in the port.
class IdleMidiOwner final : public IMidiInPortOwner {
public:
    LONG TryDeliver(MidiInPort*, LONGLONG, const UCHAR*, ULONG, ULONG) override { return 1; }
    void OnDataAvailable(MidiInPort*) override {}
    void OnPortConfigurationChanged(MidiInPort*, ULONG) override {}
};

enum class Mode { Deterministic, Threaded };

// One sequence: the driver loaded on a fresh machine, a Selkie plugged in
// and started; the fixture's teardown removes what is left and checks the
// machine.
class Sequence : public DeviceFixture {
public:
    Sequence(unsigned seed, Mode mode, usbsim::Speed speed) : m_Random(seed), m_Mode(mode), m_Seed(seed) {
        m_Speed = speed;
        kernel::RecordLockOrder(true);
    }
    ~Sequence() override {
        DropClient();
        DropMidiInput();
        if (m_KsDevice != nullptr && m_State == State::Started) {
            // The class driver stops a started device before removing it.
            StopCleanly();
        }
    }
    void TestBody() override {}

    // Returns the steps taken, as text for a failure report.
    std::string Run(int steps) {
        std::string trail;
        if (!Replug(&trail)) {
            return trail;
        }
        if (m_Mode == Mode::Threaded) {
            kernel::SetThreaded(true);
        }
        for (int i = 0; i < steps && !testing::Test::HasFatalFailure(); ++i) {
            Step(&trail);
            Stream();
            if (m_Mode == Mode::Deterministic && m_InputStarted) {
                // However their completions came, both IN transfers circulate.
                EXPECT_EQ(m_Bus->pending_bulk(), 2u) << trail;
            }
            m_InputStarted = false;
        }
        return trail;
    }

private:
    enum class State { Started, Stopped, PoweredDown, Gone };

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_Random); }

    // Streaming between steps: a few periods of virtual or real time.
    void Stream() {
        const int ms = 1 + Pick(m_Mode == Mode::Threaded ? 5 : 12);
        if (m_Mode == Mode::Threaded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        for (int i = 0; i < ms; ++i) {
            kernel::Run(kernel::kMillisecond);
            if (m_Client != nullptr) {
                std::vector<LONG> ignored;
                m_Client->HostProcess(&ignored, [](int) {});
            }
        }
    }

    bool Replug(std::string* trail) {
        *trail += "plug ";
        if (Plug() != STATUS_SUCCESS) {
            ADD_FAILURE() << "the device was not added: " << *trail;
            return false;
        }
        // Asked on the machine's threads under the bus's lock: the chooser
        // owns its generator.
        m_Bus->CompleteInsideCallWhen([random = std::minstd_rand(m_Seed + m_Plugs++)](uint8_t) mutable {
            return random() % kInsideCallShare == 0;
        });
        if (ks::StartDevice(m_KsDevice) != STATUS_SUCCESS) {
            ADD_FAILURE() << "the device did not start: " << *trail;
            return false;
        }
        m_State = State::Started;
        return true;
    }

public:
    // Halves the client streams completed (deterministic mode: in the
    // threaded one the count belongs to the machine's threads).
    int Completions() const { return m_Completions; }

    void DropClient() {
        if (m_Client != nullptr) {
            if (m_Mode == Mode::Deterministic) {
                m_Completions += m_Client->Completions;
            }
            if (m_Client->Stream->Running) {
                m_Client->Manager->SetClientStreamRunning(m_Client->Stream, false);
            }
            m_Client.reset();
        }
    }

    void DropMidiInput() {
        if (m_MidiIn != nullptr) {
            Device()->GetMidiRouter()->DestroyInPort(m_MidiIn);
            m_MidiIn = nullptr;
        }
    }

private:
    // Controller input while the MIDI side starts or stops: an input port
    // made active or idle, and events from the device either way.
    void ToggleMidiInput() {
        MidiRouter* router = Device()->GetMidiRouter();
        if (m_MidiIn == nullptr) {
            m_MidiIn = router->CreateInPort(&m_MidiOwner, 0);
            m_MidiActive = false;
        }
        if (m_MidiIn != nullptr) {
            m_MidiActive = !m_MidiActive;
            router->SetInPortActive(m_MidiIn, m_MidiActive);
            m_InputStarted = m_MidiActive;
        }
        for (int i = 0, n = 1 + Pick(40); i < n; ++i) {
            m_Selkie.midi().InjectEvent(0, 0x09, 0x90, UCHAR(i), 0x40);
        }
    }

    void StopCleanly() {
        ASSERT_EQ(ks::QueryStopDevice(m_KsDevice), STATUS_SUCCESS);
        ks::StopDevice(m_KsDevice);
        m_State = State::Stopped;
    }

    // Removal ends the device: the client goes first, as the control
    // filter's instance is closed before the device leaves.
    void Remove(bool surprise) {
        DropClient();
        DropMidiInput();
        if (surprise) {
            ks::SurpriseRemoveDevice(m_KsDevice);
            ks::StopDevice(m_KsDevice);
        } else if (m_State == State::Started) {
            StopCleanly();
        }
        kernel::RunUntilIdle();
        ks::RemoveDevice(m_KsDevice);
        m_KsDevice = nullptr;
        m_State = State::Gone;
    }

    void Step(std::string* trail) {
        if (m_State == State::Gone) {
            Replug(trail);
            return;
        }
        if (m_State == State::Stopped) {
            if (Pick(4) == 0) {
                *trail += "remove-stopped ";
                Remove(false);
            } else {
                *trail += "start ";
                ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS) << *trail;
                m_State = State::Started;
            }
            return;
        }
        if (m_State == State::PoweredDown) {
            *trail += "power-up ";
            ks::SetPower(m_KsDevice, PowerDeviceD0);
            m_State = State::Started;
            return;
        }
        StreamManager* manager = Device()->GetStreamManager();
        switch (Pick(11)) {
            case 0:
                *trail += "stop ";
                StopCleanly();
                break;
            case 1:
                *trail += "query-stop-cancel ";
                ASSERT_EQ(ks::QueryStopDevice(m_KsDevice), STATUS_SUCCESS) << *trail;
                ks::CancelStopDevice(m_KsDevice);
                break;
            case 2:
                *trail += "surprise-removal ";
                Remove(true);
                break;
            case 3:
                *trail += "remove ";
                Remove(false);
                break;
            case 4:
                *trail += "power-down ";
                ks::SetPower(m_KsDevice, PowerDeviceD3);
                m_State = State::PoweredDown;
                break;
            case 5:
            case 6:
                if (m_Client == nullptr) {
                    *trail += "client-start ";
                    m_Client = std::make_unique<streamtest::ClientOwner>(manager, 64u << Pick(3), 4);
                    ASSERT_NE(m_Client->Stream, nullptr) << *trail;
                    ASSERT_EQ(m_Client->Configure(), S_OK) << *trail;
                    // Fails only while the rate's minimum exceeds the half.
                    const HRESULT started = m_Client->Start();
                    ASSERT_TRUE(started == S_OK || started == E_FAIL) << *trail;
                } else {
                    *trail += "client-stop ";
                    DropClient();
                }
                break;
            case 7:
            case 8: {
                const ULONG index = static_cast<ULONG>(Pick(2));
                *trail += "rate-" + std::to_string(index) + " ";
                manager->SelectRate(index);
                break;
            }
            case 9:
                *trail += "midi-in ";
                ToggleMidiInput();
                break;
            default:
                *trail += "run ";
                break;
        }
    }

    std::mt19937 m_Random;
    Mode m_Mode;
    State m_State = State::Gone;
    std::unique_ptr<streamtest::ClientOwner> m_Client;
    int m_Completions = 0;
    unsigned m_Seed;
    unsigned m_Plugs = 0;
    IdleMidiOwner m_MidiOwner;
    MidiInPort* m_MidiIn = nullptr;
    bool m_MidiActive = false;
    bool m_InputStarted = false;  // by the step just taken
};

// The sequences of share `part` of `parts`.
void RunSequences(Mode mode, ULONG part = 0, ULONG parts = 1) {
    const ULONG count = static_cast<ULONG>(testenv::Number("SELKIE_STRESS_SEQUENCES", kDefaultSequences));
    const ULONG firstSeed = static_cast<ULONG>(testenv::Number("SELKIE_STRESS_SEED", 35));
    const ULONG begin = count * part / parts;
    const ULONG end = count * (part + 1) / parts;
    int completions = 0;
    for (ULONG n = begin; n < end && !testing::Test::HasFailure(); ++n) {
        const unsigned seed = firstSeed + n;
        std::string trail;
        {
            Sequence sequence(seed, mode, n % 2 == 0 ? usbsim::Speed::Full : usbsim::Speed::High);
            trail = sequence.Run(12);
            sequence.DropClient();
            completions += sequence.Completions();
        }
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ": " << trail;
        }
    }
    // The steps ran with audio moving between them.
    if (mode == Mode::Deterministic && end - begin >= 20) {
        EXPECT_GT(completions, 0);
    }
}

TEST(DeviceStress, RandomSequencesDeterministic) {
    RunSequences(Mode::Deterministic);
}

// The threaded sequences in four shares, so that a sharded run spreads them.
class DeviceStressThreaded : public testing::TestWithParam<ULONG> {};

TEST_P(DeviceStressThreaded, RandomSequences) {
    RunSequences(Mode::Threaded, GetParam(), 4);
}

INSTANTIATE_TEST_SUITE_P(Shares, DeviceStressThreaded, testing::Range<ULONG>(0, 4));

}  // namespace
