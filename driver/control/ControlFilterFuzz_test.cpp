// Property requests as any process may send them: valid ones from the sets'
// tables mixed with mutated sets, items, flags, lengths, pointers, handles,
// buffer blocks and event handles, from several open handles in both
// bitnesses, with the device streaming in between. Nothing may crash, hang,
// leak or upset the sanitizers. Deterministic seeds; the number of requests
// comes from SELKIE_FUZZ_REQUESTS (100000 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "testing/ControlClient.h"

namespace {

// Reads SELKIE_FUZZ_REQUESTS with atol. Text that is unset, unparsable, zero or negative (for
// example "abc" or "-5") falls back to 100000.
long Requests() {
    const char* text = std::getenv("SELKIE_FUZZ_REQUESTS");
    const long requests = text != nullptr ? std::atol(text) : 0;
    return requests > 0 ? requests : 100000;
}

// One valid request shape: the set and item, the GET or SET flag, and the request and data lengths
// a client uses. A request length of 24 is a bare KSPROPERTY, 32 an indexed request and 96 a
// parameter request.
struct Template {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    ULONG RequestBytes;
    ULONG DataBytes;
};

// Every item of the sets, each as the client sends it.
const Template kTemplates[] = {
    {&KSPROPSETID_CtlDevice, 0, KSPROPERTY_TYPE_GET, 24, 344},
    {&KSPROPSETID_CtlDevice, 1, KSPROPERTY_TYPE_GET, 24, 36},
    {&KSPROPSETID_CtlDevice, 2, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlDevice, 4, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlDevice, 4, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlDevice, 5, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlDevice, 5, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlDevice, 7, KSPROPERTY_TYPE_SET, 24, 8},
    {&KSPROPSETID_CtlDevice, 8, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlDevice, 9, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlDevice, 10, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlDevice, 11, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlDevice, 12, KSPROPERTY_TYPE_GET, 24, 12},
    {&KSPROPSETID_CtlDevice, 12, KSPROPERTY_TYPE_SET, 24, 12},
    {&KSPROPSETID_CtlDevice, 13, KSPROPERTY_TYPE_GET, 32, 16},
    {&KSPROPSETID_CtlDevice, 14, KSPROPERTY_TYPE_GET, 24, 16},
    {&KSPROPSETID_CtlDevice, 15, KSPROPERTY_TYPE_GET, 32, 12},
    {&KSPROPSETID_CtlDevice, 16, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlDevice, 17, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlDevice, 18, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlDevice, 19, KSPROPERTY_TYPE_GET, 24, 1024},
    {&KSPROPSETID_CtlStreaming, 0, KSPROPERTY_TYPE_GET, 24, 580},
    {&KSPROPSETID_CtlStreaming, 0, KSPROPERTY_TYPE_SET, 24, 580},
    {&KSPROPSETID_CtlStreaming, 1, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 2, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 3, KSPROPERTY_TYPE_SET, 24, 328},
    {&KSPROPSETID_CtlStreaming, 4, KSPROPERTY_TYPE_SET, 24, 328},
    {&KSPROPSETID_CtlStreaming, 5, KSPROPERTY_TYPE_SET, 24, 16},
    {&KSPROPSETID_CtlStreaming, 6, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 7, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 8, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 9, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 10, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 11, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 12, KSPROPERTY_TYPE_GET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 13, KSPROPERTY_TYPE_GET, 24, 24},
    {&KSPROPSETID_CtlStreaming, 14, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 15, KSPROPERTY_TYPE_GET, 24, 16},
    {&KSPROPSETID_CtlStreaming, 16, KSPROPERTY_TYPE_GET, 32, 132},
    {&KSPROPSETID_CtlStreaming, 17, KSPROPERTY_TYPE_GET, 32, 132},
    {&KSPROPSETID_CtlStreaming, 18, KSPROPERTY_TYPE_SET, 24, 4},
    {&KSPROPSETID_CtlStreaming, 19, KSPROPERTY_TYPE_GET, 24, 8},
    {&KSPROPSETID_CtlStreaming, 20, KSPROPERTY_TYPE_GET, 24, 16},
    {&KSPROPSETID_CtlParameter, 0, KSPROPERTY_TYPE_GET, 96, 128},
    {&KSPROPSETID_CtlParameter, 0, KSPROPERTY_TYPE_SET, 96, 128},
    {&KSPROPSETID_CtlMidi, 0, KSPROPERTY_TYPE_GET, 24, 4},
};

// Added to kSets beside the four control sets, so a mutated request can name a set outside them.
const GUID kUnknownSet = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID* const kSets[] = {&KSPROPSETID_CtlDevice, &KSPROPSETID_CtlStreaming, &KSPROPSETID_CtlParameter,
                             &KSPROPSETID_CtlMidi, &kUnknownSet};

class ControlFilterFuzzTest : public ControlClientFixture {
protected:
    static constexpr ULONG kHalfFrames = 1024;
    // kHandles control handles are open at once, and kHalfFrames * 4 = 4096 bytes make one buffer
    // half.
    static constexpr ULONG kHandles = 3;

    // The fixed seed makes every run send the same requests. Four notification events are made up
    // front; EventHandle and StartWell draw on them, and the end of the test checks that none is
    // still referenced.
    ControlFilterFuzzTest() : m_Random(20240601) {
        // 2 * 20 * 2 halves of 4096 bytes make 327680 bytes, room for 80 halves, which Address and
        // StartWell index by half number.
        m_Halves = UserBlock(2 * 20 * 2 * kHalfFrames * 4);
        for (int i = 0; i < 4; ++i) {
            m_EventHandles.push_back(kernel::CreateEventHandle(NotificationEvent));
        }
    }

    // count must be nonzero, and the modulo yields 0 to count - 1.
    ULONG Pick(ULONG count) { return static_cast<ULONG>(m_Random() % count); }
    bool OneIn(ULONG n) { return Pick(n) == 0; }

    // An address a block or request may name: a half in user memory, one
    // just past it, or something that is not the client's memory at all.
    ULONG64 Address() {
        // Six cases: null; a low address from 0x10 to 0x1000F; one that starts 0 to 63 bytes
        // before the block's end, so a half would run past it; a random 64-bit value; and, in two
        // of six draws, the start of one of the 80 halves.
        switch (Pick(6)) {
            case 0:
                return 0;
            case 1:
                return 0x10 + Pick(0x10000);
            case 2:
                return reinterpret_cast<ULONG_PTR>(m_Halves) + 2 * 20 * 2 * kHalfFrames * 4 - Pick(64);
            case 3:
                return (ULONG64(m_Random()) << 32) | m_Random();
            default:
                return reinterpret_cast<ULONG_PTR>(m_Halves) + ULONG64(Pick(80)) * kHalfFrames * 4;
        }
    }
    // Null, a random 64-bit value, or, in three of five draws, one of the four real events.
    ULONG64 EventHandle() {
        switch (Pick(5)) {
            case 0:
                return 0;
            case 1:
                return (ULONG64(m_Random()) << 32) | m_Random();
            default:
                return reinterpret_cast<ULONG_PTR>(m_EventHandles[Pick(ULONG(m_EventHandles.size()))]);
        }
    }
    ULONG BytesPerHalf() {
        static const ULONG kSizes[] = {0,          3,         4, 256, 1024, 4096, kHalfFrames * 4, kHalfFrames * 4 + 4,
                                       0xFFFFFFFF, 0x80000000};
        // One draw in four is any 32-bit value. The rest pick from sizes that are empty,
        // unaligned, exactly one half (4096), one ULONG past it, or at the top of the range.
        return OneIn(4) ? static_cast<ULONG>(m_Random()) : kSizes[Pick(10)];
    }

    // The data of a template, valid or not.
    void FillData(const Template& t, bool bits32, UCHAR* data, ULONG bytes) {
        // Every byte starts random, and the known layouts below overwrite only their prefix, so
        // items without a case keep random data.
        for (ULONG i = 0; i < bytes; ++i) {
            data[i] = static_cast<UCHAR>(m_Random());
        }
        // Streaming items 3 and 4 carry buffer blocks. The 32-bit block holds each address
        // truncated to 32 bits, and the 64-bit block leaves about a third of the slots null.
        if (t.Set == &KSPROPSETID_CtlStreaming && (t.Id == 3 || t.Id == 4)) {
            if (bits32) {
                CTLSTREAMING_BUFFERS32 block{};
                for (ULONG c = 0; c < 20; ++c) {
                    block.Slots[c][0] = static_cast<ULONG>(Address());
                    block.Slots[c][1] = static_cast<ULONG>(Address());
                }
                block.BytesPerHalf = BytesPerHalf();
                // Copies at most the data length, so a shortened data buffer receives only the
                // start of the block.
                std::memcpy(data, &block, std::min<ULONG>(bytes, sizeof(block)));
            } else {
                CTLSTREAMING_BUFFERS block{};
                for (ULONG c = 0; c < 20; ++c) {
                    block.Slots[c].Half[0] = OneIn(3) ? 0 : Address();
                    block.Slots[c].Half[1] = OneIn(3) ? 0 : Address();
                }
                block.BytesPerHalf = BytesPerHalf();
                std::memcpy(data, &block, std::min<ULONG>(bytes, sizeof(block)));
            }
        } else if ((t.Set == &KSPROPSETID_CtlStreaming && t.Id == 5) ||
                   (t.Set == &KSPROPSETID_CtlDevice && t.Id == 7)) {
            // Streaming item 5 and device item 7 carry two event handles. A 32-bit sender gets the
            // low halves packed into 8 bytes, and a 64-bit sender gets the full 16.
            const ULONG64 handles[2] = {EventHandle(), EventHandle()};
            if (bits32) {
                const ULONG narrow[2] = {static_cast<ULONG>(handles[0]), static_cast<ULONG>(handles[1])};
                std::memcpy(data, narrow, std::min<ULONG>(bytes, sizeof(narrow)));
            } else {
                std::memcpy(data, handles, std::min<ULONG>(bytes, sizeof(handles)));
            }
        } else if (t.Set == &KSPROPSETID_CtlDevice && (t.Id == 4 || t.Id == 5) && !OneIn(4)) {
            // For device items 4 and 5, three draws in four replace the random bytes with a value
            // from this list.
            static const ULONG kValues[] = {48000, 44100, 64, 96, 100, 512, 1024, 2048, 4096, 0};
            const ULONG value = kValues[Pick(10)];
            std::memcpy(data, &value, std::min<ULONG>(bytes, sizeof(value)));
        } else if (t.Set == &KSPROPSETID_CtlStreaming && t.Id == 9 && !OneIn(4)) {
            // Streaming item 9 gets 0, 1 or 2 in three draws out of four.
            const ULONG half = Pick(3);
            std::memcpy(data, &half, std::min<ULONG>(bytes, sizeof(half)));
        }
    }

    // Builds the KSPROPERTY header from the template and mutates its set (one in 8), its id (one
    // in 8, either 0 to 23 or any value) and its flags (one in 10). It then copies as much of the
    // 24-byte header as the request length allows.
    void FillRequest(const Template& t, UCHAR* request, ULONG bytes) {
        for (ULONG i = 0; i < bytes; ++i) {
            request[i] = static_cast<UCHAR>(m_Random());
        }
        KSPROPERTY property{*t.Set, t.Id, t.Flags};
        if (OneIn(8)) {
            property.Set = *kSets[Pick(5)];
        }
        if (OneIn(8)) {
            property.Id = OneIn(2) ? Pick(24) : static_cast<ULONG>(m_Random());
        }
        if (OneIn(10)) {
            static const ULONG kFlags[] = {0, 3, KSPROPERTY_TYPE_BASICSUPPORT, 0xFFFFFFFF};
            property.Flags = kFlags[Pick(4)];
        }
        std::memcpy(request, &property, std::min<ULONG>(bytes, sizeof(property)));
        // At offset 24, where an indexed request keeps its index, two in three requests of 32
        // bytes or more get an index from 0 to 5.
        if (bytes >= 32 && !OneIn(3)) {
            const ULONG index = Pick(6);
            std::memcpy(request + 24, &index, sizeof(index));
        }
        // Two in three parameter requests of 40 bytes or more get a Selector at 24, which
        // overwrites the index, two record fields at 30 and 32, and the record's Length at 36, at
        // the offsets the layout's static_asserts give. Lengths from 0 to 139 include some past
        // the template's 128 data bytes.
        if (t.Set == &KSPROPSETID_CtlParameter && bytes >= 40 && !OneIn(3)) {
            const ULONG selector = OneIn(4) ? 0x1001 : 0x1000;
            std::memcpy(request + 24, &selector, sizeof(selector));
            const USHORT value = OneIn(2) ? USHORT((2 << 8) | (1 + Pick(2))) : USHORT(m_Random());
            std::memcpy(request + 30, &value, sizeof(value));
            const USHORT index = OneIn(2) ? USHORT(5 << 8) : USHORT(m_Random());
            std::memcpy(request + 32, &index, sizeof(index));
            const ULONG length = Pick(140);
            std::memcpy(request + 36, &length, sizeof(length));
        }
    }

    // A client that gets everything right, so that streams run between the
    // mutated requests.
    void StartWell(SelkieMachineHandle handle) {
        // first is 0 or 40, so the client uses halves 0 to 7 or 40 to 47. Channel c, half h takes
        // half first + 2c + h; for example, c 3 and h 1 from 40 is half 47. The other slots stay
        // null, and BytesPerHalf is exactly one half.
        const ULONG first = Pick(2) * 40;
        CTLSTREAMING_BUFFERS block{};
        for (ULONG c = 0; c < 4; ++c) {
            for (ULONG h = 0; h < 2; ++h) {
                block.Slots[c].Half[h] =
                    reinterpret_cast<ULONG_PTR>(m_Halves) + ULONG64(first + 2 * c + h) * kHalfFrames * 4;
            }
        }
        block.BytesPerHalf = kHalfFrames * 4;
        // Input and output are registered with the same block, then the first two events are set,
        // and only then is START sent.
        for (ULONG id : {KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS}) {
            KSPROPERTY property{KSPROPSETID_CtlStreaming, id, KSPROPERTY_TYPE_SET};
            Request(handle, &property, sizeof(property), &block, sizeof(block));
        }
        Set(handle, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_EVENTS,
            CTLSTREAMING_EVENTS{
                {reinterpret_cast<ULONG_PTR>(m_EventHandles[0]), reinterpret_cast<ULONG_PTR>(m_EventHandles[1])}});
        Streaming(handle, KSPROPERTY_CTLSTREAMING_START);
    }

    // Sends one request from a random template, as a 32-bit or 64-bit process with equal chance.
    void OneRequest(SelkieMachineHandle handle) {
        const Template& t = kTemplates[Pick(sizeof(kTemplates) / sizeof(kTemplates[0]))];
        const bool bits32 = OneIn(2);
        ULONG requestBytes = t.RequestBytes;
        ULONG dataBytes = t.DataBytes;
        // One in eight lengths is replaced by any request length from 0 to 119 or data length from
        // 0 to 1199, which may fall short of or exceed the template.
        if (OneIn(8)) {
            requestBytes = Pick(120);
        }
        if (OneIn(8)) {
            dataBytes = Pick(1200);
        }
        UCHAR* request = m_Arena + kRequestSlot;
        UCHAR* data = m_Arena + kDataSlot;
        // Caps the bytes written into the arena's request and data slots at 4096 and 8192.
        FillRequest(t, request, std::min<ULONG>(requestBytes, 4096));
        FillData(t, bits32, data, std::min<ULONG>(dataBytes, 8192));
        const void* requestPointer = request;
        void* dataPointer = data;
        // One in 40 requests points its request, and separately its data, at an address from
        // Address() instead of the arena.
        if (OneIn(40)) {
            requestPointer = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(Address()));
        }
        if (OneIn(40)) {
            dataPointer = reinterpret_cast<void*>(static_cast<ULONG_PTR>(Address()));
        }
        if (OneIn(60)) {
            // Set after FillData, so only the length the driver is given grows and no further
            // bytes are written.
            dataBytes = static_cast<ULONG>(m_Random());  // past the client's memory
        }
        uint32_t returned = 0;
        const int32_t status = SelkieMachine_DeviceIoControl(handle, IOCTL_KS_PROPERTY, requestPointer, requestBytes,
                                                             dataPointer, dataBytes, &returned, bits32 ? 32 : 64);
        // STATUS_PENDING counts as success, so it is excluded. Any other success must report no
        // more bytes than the data length passed.
        if (status >= 0 && status != STATUS_PENDING) {
            EXPECT_LE(returned, dataBytes);
        }
    }

    // One generator serves every helper, so the requests depend on the order of Pick calls: an
    // extra draw anywhere changes every later request.
    std::mt19937 m_Random;
    UCHAR* m_Halves = nullptr;
    std::vector<HANDLE> m_EventHandles;
};

// Spreads Requests() requests over kHandles handles, checks the machine after each request, and
// checks the events' references at the end.
TEST_F(ControlFilterFuzzTest, NothingASenderSendsHurtsTheDriver) {
#ifdef _WIN32
    // Here user buffers are probed against this process's own memory map, so
    // a random address may well be the test's own heap, which the driver
    // would then rightly write into. The ranges registered natively keep
    // random addresses out of the client's memory.
    GTEST_SKIP() << "runs natively only";
#endif
    SelkieMachineHandle handles[kHandles];
    for (SelkieMachineHandle& handle : handles) {
        handle = Open();
    }
    const long total = Requests();
    for (long n = 0; n < total; ++n) {
        // Each iteration picks one handle. On it, 1 in 2000 iterations close and reopen it, 1 in
        // 700 start a well-behaved stream, and 1 in 500 send to a made-up handle instead.
        const ULONG which = Pick(kHandles);
        if (OneIn(2000)) {
            // A client goes and another comes, leaving whatever it registered.
            Close(handles[which]);
            handles[which] = Open();
        }
        if (OneIn(700)) {
            StartWell(handles[which]);
        }
        SelkieMachineHandle target = handles[which];
        if (OneIn(500)) {
            // The made-up handle is an address with its low bit set, and handles[which] itself
            // stays open.
            target = reinterpret_cast<SelkieMachineHandle>(static_cast<ULONG_PTR>(Address()) | 1);
        }
        OneRequest(target);
        // After every 200th request the kernel runs for 0 to 19 ms and drains its work items, so
        // stream callbacks interleave with the requests.
        if (n % 200 == 199) {
            // The device streams for a while between the requests.
            kernel::Run(Pick(20) * kernel::kMillisecond);
            kernel::RunWorkItems();
        }
        // ASSERT stops at the first problem and names the request that came before it.
        ASSERT_EQ(MachineProblems(), "") << "after request " << n;
    }
    for (SelkieMachineHandle handle : handles) {
        Close(handle);
    }
    // Once all handles are closed and the kernel is idle, no event may still be referenced:
    // whatever a client registered must be released with its handle.
    kernel::RunUntilIdle();
    for (HANDLE event : m_EventHandles) {
        EXPECT_EQ(kernel::ObjectReferences(kernel::EventOfHandle(event)), 0);
    }
}

}  // namespace
