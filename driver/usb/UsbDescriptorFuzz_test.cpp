// Descriptors are outside input: a device that serves malformed descriptor
// sets must be refused with an error status, never crash the driver, hang it
// or make it read past what the device sent. Deterministic seeds; the
// sanitizers of the native build watch every walk. Both speeds' configurations
// are mutated. SELKIE_FUZZ_SETS sets the number of sets per speed (default
// 5000, 400 under Wine), SELKIE_FUZZ_SEED the seed.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model/DeviceModel.h"
#include "testing/DeviceFixture.h"
#include "testing/TestEnvironment.h"
#include "usb/UsbEngine.h"
#include "usb/UsbTransport.h"

namespace {

using selkie::DescriptorSet;
using selkie::SelkieDevice;

#ifdef _WIN32
// The Wine default draws the same seeds as the native one but stops after the first 400 sets of
// each speed.
constexpr int kDefaultSets = 400;  // under Wine: a smaller share of the same seeds
#else
constexpr int kDefaultSets = 5000;
#endif

// Both tests read this count; each runs it once per speed, so the parse test walks twice this many
// sets in one test.
int Sets() {
    return static_cast<int>(testenv::Number("SELKIE_FUZZ_SETS", kDefaultSets));
}

// Each test passes its own fallback, so the two draw different sequences; once SELKIE_FUZZ_SEED is
// set, both use that one seed.
unsigned Seed(unsigned fallback) {
    return static_cast<unsigned>(testenv::Number("SELKIE_FUZZ_SEED", fallback));
}

// Offsets of the descriptors of a well-formed set, to aim mutations at them.
std::vector<size_t> DescriptorOffsets(const std::vector<UCHAR>& bytes, UCHAR type) {
    std::vector<size_t> out;
    // The walk stops at the first descriptor whose bLength is below 2 or runs past the buffer, so
    // nothing after a broken descriptor is listed. Type 0 matches any type. Example: a 9-byte
    // header followed by a 9-byte interface gives offsets 0 and 9.
    for (size_t at = 0; at + 2 <= bytes.size() && bytes[at] >= 2 && at + bytes[at] <= bytes.size(); at += bytes[at]) {
        if (type == 0 || bytes[at + 1] == type) {
            out.push_back(at);
        }
    }
    return out;
}

// wTotalLength is stored little-endian in bytes 2 and 3 and keeps only the low 16 bits of `total`.
// For example, 0x1234 becomes 0x34, 0x12. Buffers shorter than 4 bytes are left alone.
void SetTotal(std::vector<UCHAR>& config, size_t total) {
    if (config.size() >= 4) {
        config[2] = UCHAR(total);
        config[3] = UCHAR(total >> 8);
    }
}

class Mutator {
public:
    Mutator(unsigned seed, usbsim::Speed speed) : m_Rng(seed), m_Speed(speed) {}

    // Each set starts again from the well-formed descriptors of the chosen speed, so mutations
    // never build up from one set to the next. Extra configurations follow the mutated first one.
    DescriptorSet Next() {
        std::vector<UCHAR> config = SelkieDevice::ConfigurationDescriptor(m_Speed);
        std::vector<UCHAR> device = SelkieDevice::DeviceDescriptor();
        std::vector<std::vector<UCHAR>> extra;
        const int operations = 1 + Pick(3);
        for (int i = 0; i < operations; ++i) {
            Mutate(config, device, extra);
        }
        DescriptorSet set;
        set.device = device;
        set.configurations.push_back(config);
        for (auto& e : extra) {
            set.configurations.push_back(e);
        }
        return set;
    }

private:
    // Draws uniformly from 0 to n-1. For n of 0 it returns 0 without drawing, because a
    // distribution over [0, -1] is not valid.
    size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(m_Rng); }
    template <class T>
    T OneOf(std::initializer_list<T> values) {
        // Every candidate, including any `Pick` inside the list, is evaluated before the choice,
        // so a call always uses up those draws. This keeps the sequence fixed for a given seed.
        return *(values.begin() + Pick(values.size()));
    }

    void Mutate(std::vector<UCHAR>& config, std::vector<UCHAR>& device, std::vector<std::vector<UCHAR>>& extra) {
        // A truncation can leave the buffer empty; one byte keeps the `config[...]` writes below
        // in range.
        if (config.empty()) {
            config.push_back(0);
        }
        // Cases 0 to 9 plus the default give eleven equally likely operations.
        switch (Pick(11)) {
            case 0: {  // truncation, with or without a matching wTotalLength
                // The new size runs from 0 up to the full size, so a truncation may leave the
                // buffer whole.
                config.resize(Pick(config.size() + 1));
                if (Pick(2)) {
                    SetTotal(config, config.size());
                }
                break;
            }
            case 1:
                config[Pick(config.size())] = OneOf<UCHAR>({0, 1, 0xFF, UCHAR(Pick(256))});
                break;
            case 2: {  // a descriptor's own length: zero, tiny or oversized
                std::vector<size_t> at = DescriptorOffsets(config, 0);
                if (!at.empty()) {
                    const size_t where = at[Pick(at.size())];
                    const UCHAR length = config[where];
                    // `length` is at least 2 here, since only walkable descriptors are listed, so
                    // `length - 1` never wraps. For 255, `length + 1` wraps to 0.
                    config[where] = OneOf<UCHAR>({0, 1, 2, 3, 4, 5, 6, 255, UCHAR(length - 1), UCHAR(length + 1)});
                    // Often the shortened descriptor is the last one: nothing follows to read by mistake.
                    if (config[where] < length && Pick(2)) {
                        // Example: a descriptor at 18 with bLength 9 cut to 4 leaves a 22-byte
                        // buffer, and wTotalLength agrees with it.
                        config.resize(where + config[where]);
                        SetTotal(config, config.size());
                    }
                }
                break;
            }
            case 3:
                SetTotal(config, OneOf<size_t>({0, 8, 9, config.size() - 1, config.size() + 1, 0xFFFF, Pick(0x10000)}));
                break;
            case 4:
                if (config.size() > 4) {
                    config[4] = OneOf<UCHAR>({0, 1, 5, 31, 255});  // bNumInterfaces
                }
                break;
            case 5: {  // bNumEndpoints
                std::vector<size_t> at = DescriptorOffsets(config, USB_INTERFACE_DESCRIPTOR_TYPE);
                // The last offset is the largest, so checking it puts bNumEndpoints in range for
                // every listed interface.
                if (!at.empty() && at.back() + 4 < config.size()) {
                    config[at[Pick(at.size())] + 4] = OneOf<UCHAR>({0, 3, 30, 31, 255});
                }
                break;
            }
            case 6: {  // class-specific fields: channels, subframe size, format type
                std::vector<size_t> at = DescriptorOffsets(config, USB_AUDIO_CS_INTERFACE);
                if (!at.empty()) {
                    // Bytes 2 to 7 of the descriptor are targeted. Only the end of the buffer
                    // bounds them, so a short descriptor lets the write land in the one that
                    // follows.
                    const size_t where = at[Pick(at.size())] + 2 + Pick(6);
                    if (where < config.size()) {
                        config[where] = OneOf<UCHAR>({0, 1, 2, 3, 15, 16, 255});
                    }
                }
                break;
            }
            case 7: {  // a descriptor repeated: more interfaces or endpoints than counted
                // Interface (4), endpoint (5) or class-specific interface (0x24) descriptors are
                // the candidates.
                std::vector<size_t> at = DescriptorOffsets(config, OneOf<UCHAR>({4, 5, 0x24}));
                if (!at.empty()) {
                    const size_t where = at[Pick(at.size())];
                    // The walk only lists descriptors that fit, so the copy stays inside the
                    // buffer. It is then inserted 1 to 40 times in front of the original.
                    std::vector<UCHAR> copy(config.begin() + where, config.begin() + where + config[where]);
                    for (size_t n = 1 + Pick(40); n > 0; --n) {
                        config.insert(config.begin() + where, copy.begin(), copy.end());
                    }
                    SetTotal(config, config.size());
                }
                break;
            }
            case 8:  // device descriptor: configurations, truncation, type
                switch (Pick(4)) {
                    case 0:
                        // bNumConfigurations may now disagree with the 0 to 5 extra copies served
                        // with it.
                        device[17] = OneOf<UCHAR>({0, 2, 4, 5, 255});
                        for (size_t n = Pick(6); n > 0; --n) {
                            extra.push_back(config);
                        }
                        break;
                    case 1:
                        // The new size runs from 0 to one byte short, so the descriptor always
                        // gets shorter.
                        device.resize(Pick(device.size()));
                        break;
                    case 2:
                        device[1] = OneOf<UCHAR>({0, 2, 0xFF});
                        break;
                    default:
                        device[Pick(device.size())] = UCHAR(Pick(256));
                        break;
                }
                if (device.empty()) {
                    device.push_back(0);
                }
                break;
            case 9: {  // garbage descriptors inserted
                const size_t where = Pick(config.size() + 1);
                // The body is 2 to 13 random bytes. Its first byte is its own length, so offset
                // walks can step through it while its type stays random.
                std::vector<UCHAR> garbage(2 + Pick(12));
                for (UCHAR& b : garbage) {
                    b = UCHAR(Pick(256));
                }
                garbage[0] = UCHAR(garbage.size());
                config.insert(config.begin() + where, garbage.begin(), garbage.end());
                SetTotal(config, config.size());
                break;
            }
            default: {  // the configuration header's own length
                config[0] = OneOf<UCHAR>({0, 2, 8, 9, 10, 255});
                break;
            }
        }
    }

    std::mt19937 m_Rng;
    usbsim::Speed m_Speed;
};

class UsbDescriptorFuzz : public DeviceFixture, public testing::WithParamInterface<usbsim::Speed> {};

TEST_P(UsbDescriptorFuzz, MalformedDescriptorSetsAreRefusedWithoutHarm) {
    // The speed is set before `Plug()`, so each instance enumerates with its parameter.
    m_Speed = GetParam();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    m_Bus->SetControlLatency(0);
    UsbTransport* transport = Device()->GetModel()->GetEngine()->GetTransport();
    const int kSets = Sets();
    // The fixed fallback seed together with SCOPED_TRACE(i) names the exact set that fails, so it
    // can be reproduced.
    Mutator mutator(Seed(20261214), m_Speed);
    int accepted = 0;
    for (int i = 0; i < kSets; ++i) {
        SCOPED_TRACE(i);
        m_Selkie.ServeDescriptors(mutator.Next());
        const NTSTATUS status = transport->Initialize(&kSelkieStreamSettings);
        if (NT_SUCCESS(status)) {
            ++accepted;
            // An accepted set must still leave a bounded pipe table, a non-null pipe at each index
            // and a current configuration.
            ASSERT_LE(transport->GetPipeCount(), kMaxPipes);
            for (ULONG p = 0; p < transport->GetPipeCount(); ++p) {
                const PipeContext* pipe = transport->GetPipe(p);
                ASSERT_NE(pipe, nullptr);
                EXPECT_LE(pipe->Format.Channels, 255u);
            }
            ASSERT_NE(transport->GetCurrentConfiguration(), nullptr);
        }
        // Teardown runs after every set, accepted or not. The bus must then hold no outstanding
        // request.
        transport->Teardown();
        ASSERT_EQ(m_Bus->pending_requests(), 0u);
    }
    // The mutations keep enough sets intact for the deep paths to run.
    EXPECT_GT(accepted, kSets / 10);
    // At least one refusal shows the mutations do reach malformed input. With 400 sets, the check
    // above needs more than 40 accepted.
    EXPECT_LT(accepted, kSets);
}

INSTANTIATE_TEST_SUITE_P(Speeds, UsbDescriptorFuzz, testing::Values(usbsim::Speed::Full, usbsim::Speed::High),
                         [](const testing::TestParamInfo<usbsim::Speed>& info) {
                             return info.param == usbsim::Speed::Full ? "FullSpeed" : "HighSpeed";
                         });

// The stream parser on its own, with every interface and endpoint index, on
// buffers exactly as long as their wTotalLength (as the transport keeps them).
TEST(UsbDescriptorFuzzParse, EveryInterfaceAndEndpointIndexIsParsedSafely) {
    const int kSets = Sets();
    int parsed = 0;
    for (usbsim::Speed speed : {usbsim::Speed::Full, usbsim::Speed::High}) {
        Mutator mutator(Seed(7), speed);
        for (int i = 0; i < kSets; ++i) {
            std::vector<UCHAR> config = mutator.Next().configurations[0];
            // Buffers shorter than the 9-byte header are skipped, as are totals that claim more
            // bytes than the buffer holds.
            if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
                continue;
            }
            const size_t total = config[2] | config[3] << 8;
            if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR) || total > config.size()) {
                continue;
            }
            // Cutting the buffer to exactly wTotalLength and asking for a capacity to match lets
            // the sanitizers flag any read past the last byte.
            std::vector<UCHAR> exact(config.begin(), config.begin() + total);
            exact.shrink_to_fit();
            auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(exact.data());
            // Each -1 matches any value. Each next search starts just past the interface found
            // before, so every interface is visited once.
            for (PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(c, c, -1, -1, -1, -1, -1);
                 d != nullptr; d = USBD_ParseConfigurationDescriptorEx(c, reinterpret_cast<PUCHAR>(d) + d->bLength, -1,
                                                                       -1, -1, -1, -1)) {
                // Indexes up to 39 reach far past any real endpoint count, so out-of-range lookups
                // are exercised too.
                for (ULONG k = 0; k < 40; ++k) {
                    StreamFormat format;
                    parsed += NT_SUCCESS(UsbTransport::ParseStreamInterface(c, d, k, &format));
                }
            }
        }
    }
    // Successes are counted over every interface and index of both speeds' sets, which gives the
    // bound its room.
    EXPECT_GT(parsed, kSets);
}

}  // namespace
