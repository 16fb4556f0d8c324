/*
 * Exercises PacketMixer only through its public operations and accessors, reading raw plane bytes,
 * guard mirror included, to check each effect. Most tests reuse the fixture's m_Ring and
 * reallocate it per case, which also shows that reallocation resets indices and contents.
 * Table-driven cases cover allocation shapes, read regions, converted-write layouts, refusals and
 * oversized frames. The fixture's pool hooks count the blocks under kMixerPoolTag and make a
 * chosen allocation fail. Expected indices follow the rule that one element stays free, so a ring
 * of length n holds at most n - 1.
 */
#include "audio/PacketMixer.h"

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <numeric>
#include <vector>

#include "core/PoolTags.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Bytes counting up from `first` in UCHAR arithmetic, so Sequence(4, 12) is 12, 13, 14, 15; used
// as source data, a byte's value tells which source offset it came from.
Bytes Sequence(size_t count, UCHAR first) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Reads the plane's memory directly, so offsets at or past Length() reach the guard mirror; the
// caller keeps the plane below PlaneCount() and from + count within PlaneSize(plane), since
// nothing here checks either.
Bytes PlaneBytes(const PacketMixer& ring, ULONG plane, ULONG from, ULONG count) {
    const UCHAR* base = ring.Plane(plane);
    return Bytes(base + from, base + from + count);
}

class PacketMixerTest : public kernel::KernelFixture {
protected:
    // Moves both indices to `at` through the public operations.
    void MoveTo(ULONG at) {
        // Callers use this right after Allocate, with the read index at 0; count 0 sets the write
        // index to `at`, so `at` elements are filled, and SetWrite returns that index as its
        // HRESULT.
        ASSERT_EQ(HRESULT(at), m_Ring.SetWrite(at, 0));
        // Consuming every filled byte leaves the ring empty at `at` and silences the bytes it
        // passes; this needs a byte-granular ring and `at` below the length.
        ASSERT_EQ(HRESULT(at), m_Ring.Consume(m_Ring.ReadIndex(), at - m_Ring.ReadIndex()));
    }

    PacketMixer m_Ring;
};

TEST_F(PacketMixerTest, EmptyRingRefusesOrIgnoresEverything) {
    const Bytes data(8, 1);
    const VOID* sources[] = {data.data()};
    VOID* destinations[] = {nullptr};
    // Round 0 checks the constructed mixer; round 1 checks the state left by an allocation of
    // length 1, which frees the ring.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "constructed" : "allocated with length 1");
        EXPECT_EQ(0u, m_Ring.PlaneCount());
        EXPECT_EQ(0u, m_Ring.Length());
        EXPECT_TRUE(m_Ring.IsByteGranular());
        EXPECT_EQ(0u, m_Ring.FreeSpace(0));
        EXPECT_EQ(E_INVALIDARG, m_Ring.SetWrite(0, 1));
        // Count 0 is accepted: the 0 returned is the unchanged write index, which equals S_OK.
        EXPECT_EQ(0, m_Ring.SetWrite(0, 0));
        EXPECT_EQ(E_INVALIDARG, m_Ring.WriteBytes(sources, 0, 1));
        // Even count 0 is refused, because 0 is not below the length 0.
        EXPECT_EQ(E_INVALIDARG, m_Ring.Read(destinations, 0));
        // With no planes nothing is silenced; the result is the read index, 0.
        EXPECT_EQ(0, m_Ring.Consume(0, 4));
        EXPECT_EQ(E_INVALIDARG, m_Ring.WriteConverted({sources, 1, 0, {2, 0, 2}}, {2, 0, 2}, 0, 2, false));
        m_Ring.Clear();
        // The outputs start at 1, so a zero sum shows that GetReadRegion wrote all three.
        ULONG read = 1, first = 1, second = 1;
        m_Ring.GetReadRegion(false, &read, &first, &second);
        EXPECT_EQ(0u, read + first + second);

        ASSERT_EQ(S_OK, m_Ring.Allocate(64, 2, 8, false));
        ASSERT_EQ(S_OK, m_Ring.Allocate(1, 2, 8, false));
        // No blocks remain after the length-1 allocation, so freeing released both pool planes.
        EXPECT_EQ(0u, kernel::PoolBlocks(kMixerPoolTag));
    }
}

// One allocation request and the shape it must produce; plane sizes are in bytes.
struct ShapeCase {
    const char* name;
    ULONG length, planes, guard;
    bool contiguous;
    std::vector<ULONG> elementSizes;  // empty: Allocate
    ULONG expectLength, expectPlanes, expectGuard;
    std::vector<ULONG> expectPlaneSizes;
    bool expectByteGranular;
};

// Plane size is (length + guard) times element size, page-rounded when contiguous: guard 2 gives
// 102, a guard of 500 is cut to the length for 200, 1000 + 400 rounds to 4096 and 5000 to 8192. A
// guard of 1 becomes 0 and 0 planes become one. In the strided rows an element size of 0 gives a
// 110-byte plane, even after a plane of size 2; the {2, 0, 4} ring is not byte-granular while {1,
// 0} is.
const ShapeCase ShapeCases[] = {
    {"length 0 frees", 0, 2, 8, false, {}, 0, 0, 0, {}, true},
    {"length 1 frees", 1, 2, 8, false, {}, 0, 0, 0, {}, true},
    {"guard 1 is none", 100, 2, 1, false, {}, 100, 2, 0, {100, 100}, true},
    {"guard 2 is kept", 100, 2, 2, false, {}, 100, 2, 2, {102, 102}, true},
    {"guard beyond length", 100, 1, 500, false, {}, 100, 1, 100, {200}, true},
    {"no planes is one", 100, 0, 10, false, {}, 100, 1, 10, {110}, true},
    {"contiguous rounds to pages", 1000, 3, 400, true, {}, 1000, 3, 400, {4096, 4096, 4096}, true},
    {"contiguous over a page", 5000, 1, 0, true, {}, 5000, 1, 0, {8192}, true},
    {"strided", 100, 3, 10, false, {2, 0, 4}, 100, 3, 10, {220, 110, 440}, false},
    {"strided of ones", 100, 2, 10, false, {1, 0}, 100, 2, 10, {110, 110}, true},
};

TEST_F(PacketMixerTest, AllocatesPlanesOfTheRequestedShape) {
    for (const ShapeCase& c : ShapeCases) {
        SCOPED_TRACE(c.name);
        PacketMixer fresh;
        const HRESULT hr = c.elementSizes.empty() ? fresh.Allocate(c.length, c.planes, c.guard, c.contiguous)
                                                  : fresh.AllocateStrided(c.length, c.planes, c.elementSizes.data(),
                                                                          c.guard, c.contiguous);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(c.expectLength, fresh.Length());
        EXPECT_EQ(c.expectPlanes, fresh.PlaneCount());
        EXPECT_EQ(c.expectGuard, fresh.Guard());
        EXPECT_EQ(c.expectByteGranular, fresh.IsByteGranular());
        for (ULONG p = 0; p < fresh.PlaneCount(); ++p) {
            ASSERT_EQ(c.expectPlaneSizes[p], fresh.PlaneSize(p)) << "plane " << p;
            // Every byte of each plane, guard included, starts at zero.
            EXPECT_EQ(Bytes(fresh.PlaneSize(p), 0), PlaneBytes(fresh, p, 0, fresh.PlaneSize(p)));
        }
        // Pool rings hold one tagged block per plane and contiguous rings hold none; each count
        // covers only this iteration's mixer, so the previous one's destructor released its
        // blocks.
        EXPECT_EQ(c.contiguous ? 0 : fresh.PlaneCount(), kernel::PoolBlocks(kMixerPoolTag));
    }
}

TEST_F(PacketMixerTest, RefusedShapeChangesNothing) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(64, 2, 8, false));
    // Each literal is 7 bytes with its terminator, so a count of 6 copies exactly "abcdef" and
    // "ghijkl".
    ASSERT_EQ(S_OK, m_Ring.WriteBytes(std::vector<const VOID*>{"abcdef", "ghijkl"}.data(), 0, 6));
    const PUCHAR plane0 = m_Ring.Plane(0);

    // 33 planes exceed kMaxPlanes and a null size array gives no element sizes; both return E_FAIL
    // before touching the ring, as the checks below show.
    EXPECT_EQ(E_FAIL, m_Ring.Allocate(64, 33, 8, false));
    EXPECT_EQ(E_FAIL, m_Ring.AllocateStrided(64, 2, nullptr, 8, false));

    EXPECT_EQ(6u, m_Ring.WriteIndex());
    EXPECT_EQ(2u, m_Ring.PlaneCount());
    EXPECT_EQ(plane0, m_Ring.Plane(0));
    EXPECT_EQ((Bytes{'a', 'b', 'c'}), PlaneBytes(m_Ring, 0, 0, 3));
}

TEST_F(PacketMixerTest, KeepsPlanesThatNeedNotGrow) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(1000, 3, 0, false));
    const PUCHAR plane0 = m_Ring.Plane(0);
    // The whole 1000 bytes are dirtied so the check below shows that the next allocation zeroes
    // the reused plane over its full allocated size, not just the new 500.
    std::fill(plane0, plane0 + 1000, 0x55);

    // Fewer, smaller planes: the kept ones are reused and zeroed.
    ASSERT_EQ(S_OK, m_Ring.Allocate(500, 2, 0, false));
    EXPECT_EQ(plane0, m_Ring.Plane(0));
    EXPECT_EQ(Bytes(1000, 0), PlaneBytes(m_Ring, 0, 0, 1000));
    // Two blocks: the first two planes are kept and the third is freed.
    EXPECT_EQ(2u, kernel::PoolBlocks(kMixerPoolTag));

    // Growth, more planes or a change to contiguous memory allocates anew.
    ASSERT_EQ(S_OK, m_Ring.Allocate(2000, 2, 0, false));
    // Growing past the kept size gives a plane of exactly 2000 bytes.
    EXPECT_EQ(2000u, m_Ring.PlaneSize(0));
    ASSERT_EQ(S_OK, m_Ring.Allocate(100, 3, 0, false));
    // Adding back a third plane allocates it again, for three blocks.
    EXPECT_EQ(3u, kernel::PoolBlocks(kMixerPoolTag));
    ASSERT_EQ(S_OK, m_Ring.Allocate(100, 3, 0, true));
    // Switching to contiguous memory frees every pool block, and 100 bytes become a whole
    // 4096-byte page.
    EXPECT_EQ(0u, kernel::PoolBlocks(kMixerPoolTag));
    EXPECT_EQ(4096u, m_Ring.PlaneSize(2));
    EXPECT_TRUE(m_Ring.IsContiguous());
}

TEST_F(PacketMixerTest, FailedAllocationLeavesAUsableEmptyRing) {
    for (bool contiguous : {false, true}) {
        SCOPED_TRACE(contiguous ? "contiguous" : "pool");
        // Each round starts from a pool ring, so the contiguous round also changes the memory kind
        // as it fails.
        ASSERT_EQ(S_OK, m_Ring.Allocate(64, 1, 0, false));
        kernel::FailAllocation(2);  // the second of three planes
        EXPECT_EQ(E_OUTOFMEMORY, m_Ring.Allocate(256, 3, 16, contiguous));
        // Cleared before the checks so that the closing Allocate can succeed.
        kernel::ClearPoolFailures();
        // After the failure the ring is empty as after length 0: no planes remain, not just the
        // first one.
        EXPECT_EQ(0u, m_Ring.PlaneCount());
        EXPECT_EQ(0u, m_Ring.Length());
        EXPECT_EQ(0u, m_Ring.FreeSpace(0));

        const Bytes data(8, 1);
        const VOID* sources[] = {data.data()};
        EXPECT_EQ(E_INVALIDARG, m_Ring.WriteBytes(sources, 0, 4));
        EXPECT_EQ(E_INVALIDARG, m_Ring.WriteConverted({sources, 1, 0, {2, 0, 2}}, {2, 0, 2}, 0, 2, true));

        // The ring stays usable: the same request succeeds once allocation works.
        ASSERT_EQ(S_OK, m_Ring.Allocate(256, 3, 16, contiguous));
        EXPECT_EQ(3u, m_Ring.PlaneCount());
    }
}

TEST_F(PacketMixerTest, SetWriteNeverOvertakesTheReadIndex) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(10, 1, 0, false));
    // Length 10 holds at most 9 elements.
    EXPECT_EQ(9u, m_Ring.FreeSpace(0));
    EXPECT_EQ(9, m_Ring.SetWrite(0, 9));
    // 9 + 1 wraps to 0, the read index, so the write would overtake it and is refused.
    EXPECT_EQ(E_INVALIDARG, m_Ring.SetWrite(9, 1));
    EXPECT_EQ(9u, m_Ring.WriteIndex());

    ASSERT_EQ(4, m_Ring.Consume(0, 4));
    // With read 4 and write 9, the free elements are 9, 0, 1 and 2; element 3 is the one that
    // stays free.
    EXPECT_EQ(4u, m_Ring.FreeSpace(9));
    EXPECT_EQ(3u, m_Ring.FreeSpace(0));
    EXPECT_EQ(4u, m_Ring.FreeSpace(10));  // past the end: from the write index
    // 9 + 5 wraps to 4, the read index, so it is refused, while 9 + 4 wraps to 3 and is taken.
    EXPECT_EQ(E_INVALIDARG, m_Ring.SetWrite(9, 5));
    EXPECT_EQ(9u, m_Ring.WriteIndex());
    EXPECT_EQ(3, m_Ring.SetWrite(9, 4));
    // After that no element is free, so even 1 is refused.
    EXPECT_EQ(E_INVALIDARG, m_Ring.SetWrite(0xFFFFFFFF, 1));  // the write index, full
    EXPECT_EQ(3u, m_Ring.WriteIndex());
}

TEST_F(PacketMixerTest, WritesAndReadsPartlyAcrossTheEnd) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(16, 2, 4, false));
    const Bytes a = Sequence(64, 0);
    const Bytes b = Sequence(64, 100);
    const VOID* sources[] = {a.data(), b.data()};

    ASSERT_EQ(S_OK, m_Ring.WriteBytes(sources, 0, 12));
    EXPECT_EQ(12u, m_Ring.WriteIndex());
    EXPECT_EQ(E_INVALIDARG, m_Ring.WriteBytes(sources, 12, 4));  // 3 free
    EXPECT_EQ(12u, m_Ring.WriteIndex());

    Bytes out0(16, 0xEE), out1(16, 0xEE);
    VOID* destinations[] = {out0.data(), out1.data()};
    // Read copies each plane and returns the new read index, 10.
    ASSERT_EQ(10, m_Ring.Read(destinations, 10));
    EXPECT_EQ(Sequence(10, 0), Bytes(out0.begin(), out0.begin() + 10));
    EXPECT_EQ(Sequence(10, 100), Bytes(out1.begin(), out1.begin() + 10));

    // 12 more bytes: 4 up to the end, 8 from the start.
    ASSERT_EQ(S_OK, m_Ring.WriteBytes(sources, 12, 12));
    // With read 10 and write 12, 13 were free, so all 12 fit and the write index wraps from 24 to
    // 8.
    EXPECT_EQ(8u, m_Ring.WriteIndex());
    EXPECT_EQ(Sequence(4, 12), PlaneBytes(m_Ring, 0, 12, 4));
    EXPECT_EQ(Sequence(8, 16), PlaneBytes(m_Ring, 0, 0, 8));
    EXPECT_EQ(Sequence(4, 116), PlaneBytes(m_Ring, 1, 0, 4));

    EXPECT_EQ(E_INVALIDARG, m_Ring.Read(destinations, 16));  // not below the length
    EXPECT_EQ(E_INVALIDARG, m_Ring.Read(destinations, 15));  // more than the 14 filled
    // A null destination skips its plane; the read index moves for all.
    VOID* onlySecond[] = {nullptr, out1.data()};
    // From 10, the 6 bytes to the end hold 110 to 115 and the 3 from the start hold 116 to 118;
    // the read index becomes 19 mod 16 = 3.
    ASSERT_EQ(3, m_Ring.Read(onlySecond, 9));
    EXPECT_EQ(Sequence(9, 110), Bytes(out1.begin(), out1.begin() + 9));
    ASSERT_EQ(8, m_Ring.Read(destinations, 5));
    // Positions 3 to 7 hold source offsets 19 to 23 from the second write.
    EXPECT_EQ(Sequence(5, 19), Bytes(out0.begin(), out0.begin() + 5));
    // Count 0 succeeds with nothing filled and returns the unchanged read index.
    EXPECT_EQ(8, m_Ring.Read(destinations, 0));
}

// One pair of read and write indices on a ring of length 16 and guard 4, with the split that
// GetReadRegion must report. With read 12 and write 7, raw gives 4 to the end and 7 wrapped;
// otherwise `first` also takes the 4 guard elements for 8, leaving 3. With write 2, both wrapped
// elements fit in the guard, so `first` is 6 and `second` 0.
struct RegionCase {
    ULONG read, write;
    bool raw;
    ULONG first, second;
};

// Length 16, guard 4.
const RegionCase RegionCases[] = {
    {0, 0, false, 0, 0}, {3, 9, false, 6, 0},  {12, 2, true, 4, 2},    {12, 2, false, 6, 0},
    {12, 7, true, 4, 7}, {12, 7, false, 8, 3}, {15, 14, false, 5, 10}, {15, 14, true, 1, 14},
};

TEST_F(PacketMixerTest, ReadRegionReachesIntoTheGuard) {
    for (const RegionCase& c : RegionCases) {
        SCOPED_TRACE(testing::Message() << "read " << c.read << " write " << c.write << (c.raw ? " raw" : ""));
        ASSERT_EQ(S_OK, m_Ring.Allocate(16, 1, 4, false));
        MoveTo(c.read);
        // The count is the filled distance mod 16: read 12 and write 2 give 6.
        ASSERT_GE(m_Ring.SetWrite(c.read, (c.write + 16 - c.read) % 16), 0);
        ULONG read, first, second;
        m_Ring.GetReadRegion(c.raw, &read, &first, &second);
        EXPECT_EQ(c.read, read);
        EXPECT_EQ(c.first, first);
        EXPECT_EQ(c.second, second);
    }
}

TEST_F(PacketMixerTest, GuardMirrorsTheStartAfterEveryWrite) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(16, 2, 6, false));
    const Bytes a = Sequence(64, 1);
    const VOID* sources[] = {a.data(), a.data()};
    ASSERT_EQ(S_OK, m_Ring.WriteBytes(sources, 0, 4));  // inside [0, guard)
    // Only the 4 bytes written at the start are mirrored; mirror bytes 20 and 21 stay zero.
    EXPECT_EQ(Sequence(4, 1), PlaneBytes(m_Ring, 1, 16, 4));
    EXPECT_EQ(Bytes(2, 0), PlaneBytes(m_Ring, 1, 20, 2));

    ASSERT_EQ(S_OK, m_Ring.WriteBytes(sources, 4, 8));  // past the guard's reach
    // The mirror holds only the first guard's worth, 6 bytes with values 1 to 6, though 12 bytes
    // are written.
    EXPECT_EQ(Sequence(6, 1), PlaneBytes(m_Ring, 0, 16, 6));
    // Empties the ring at 12; the consume silences positions 0 to 11 and their mirror.
    MoveTo(12);

    // A write across the end refreshes the mirror of what it put at the start.
    ASSERT_EQ(S_OK, m_Ring.WriteBytes(sources, 40, 8));
    // Source offsets 40 to 47 hold 41 to 48: 41 to 44 land at 12 to 15 and 45 to 48 at 0 to 3.
    EXPECT_EQ(Sequence(4, 45), PlaneBytes(m_Ring, 0, 0, 4));
    EXPECT_EQ(Sequence(4, 45), PlaneBytes(m_Ring, 1, 16, 4));
    EXPECT_EQ(Bytes(2, 0), PlaneBytes(m_Ring, 1, 20, 2));  // silenced by the consume
    ULONG read, first, second;
    m_Ring.GetReadRegion(false, &read, &first, &second);
    // 4 bytes to the end plus 4 wrapped, which fit the 6-byte guard, make one contiguous span of
    // 8.
    EXPECT_EQ(8u, first);
    EXPECT_EQ(Sequence(8, 41), PlaneBytes(m_Ring, 0, 12, 8));  // contiguous through the end
}

TEST_F(PacketMixerTest, ConsumeSilencesThroughTheGuard) {
    const UCHAR silence[] = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
    ASSERT_EQ(S_OK, m_Ring.Allocate(32, 2, 16, false));
    // Only plane 0 gets a pattern; plane 1 has none and falls back to plane 0's.
    m_Ring.SetSilencePattern(0, silence, sizeof silence);
    for (ULONG p = 0; p < 2; ++p)
        std::fill(m_Ring.Plane(p), m_Ring.Plane(p) + 48, 0x11);

    // The read index is 0, not 8, so the consume is refused.
    EXPECT_EQ(E_FAIL, m_Ring.Consume(8, 8));
    MoveTo(24);
    // Refilled because MoveTo's consume silenced the start.
    for (ULONG p = 0; p < 2; ++p)
        std::fill(m_Ring.Plane(p), m_Ring.Plane(p) + 48, 0x11);

    // 24 bytes from 24: 8 to the end and 16 from the start, mirrored into the guard.
    ASSERT_EQ(16, m_Ring.Consume(24, 24));
    Bytes pattern3;
    for (int i = 0; i < 3; ++i)
        pattern3.insert(pattern3.end(), silence, silence + 8);
    for (ULONG p = 0; p < 2; ++p) {  // plane 1 reuses plane 0's pattern
        SCOPED_TRACE(p);
        // Bytes 24 to 31 take one whole unit and 0 to 15 two more, and 32 to 47 mirror 0 to 15;
        // bytes 16 to 23 lie outside the consumed span and keep 0x11. The result is 48 mod 32 =
        // 16.
        EXPECT_EQ(Bytes(pattern3.begin(), pattern3.begin() + 16), PlaneBytes(m_Ring, p, 0, 16));
        EXPECT_EQ(Bytes(8, 0x11), PlaneBytes(m_Ring, p, 16, 8));
        EXPECT_EQ(Bytes(pattern3.begin(), pattern3.begin() + 8), PlaneBytes(m_Ring, p, 24, 8));
        EXPECT_EQ(Bytes(pattern3.begin(), pattern3.begin() + 16), PlaneBytes(m_Ring, p, 32, 16));
    }

    // Without a pattern, silence is zeros; more than the ring is the whole ring.
    ASSERT_EQ(S_OK, m_Ring.Allocate(32, 1, 16, false));
    std::fill(m_Ring.Plane(0), m_Ring.Plane(0) + 48, 0x11);
    // The read index becomes 40 mod 32 = 8, and all 48 bytes, guard included, are zero.
    ASSERT_EQ(8, m_Ring.Consume(0, 40));
    EXPECT_EQ(Bytes(48, 0), PlaneBytes(m_Ring, 0, 0, 48));

    const ULONG sizes[] = {2};
    // An element size of 2 makes the ring not byte-granular, so both byte operations answer
    // E_NOTIMPL.
    ASSERT_EQ(S_OK, m_Ring.AllocateStrided(32, 1, sizes, 0, false));
    EXPECT_EQ(E_NOTIMPL, m_Ring.Consume(0, 2));
    VOID* destinations[] = {nullptr};
    EXPECT_EQ(E_NOTIMPL, m_Ring.Read(destinations, 0));
}

TEST_F(PacketMixerTest, ClearWritesWholePatternsOnly) {
    const UCHAR silence[] = {0x40, 0, 0, 0, 0x80, 0, 0};
    ASSERT_EQ(S_OK, m_Ring.Allocate(30, 2, 2, false));  // planes of 32 bytes
    // The write index is set to 20 so that Clear can be seen to reset it.
    ASSERT_EQ(20, m_Ring.SetWrite(0, 20));
    m_Ring.SetSilencePattern(0, silence, sizeof silence);
    m_Ring.Clear();
    EXPECT_EQ(0u, m_Ring.WriteIndex());
    EXPECT_EQ(0u, m_Ring.ReadIndex());
    for (ULONG p = 0; p < 2; ++p) {
        for (ULONG unit = 0; unit < 4; ++unit) {
            // The 32 bytes take four whole 7-byte units, 28 bytes in all.
            EXPECT_EQ(Bytes(silence, silence + 7), PlaneBytes(m_Ring, p, unit * 7, 7));
        }
        // The last 4 bytes are zeros, not the start of a fifth unit.
        EXPECT_EQ(Bytes(4, 0), PlaneBytes(m_Ring, p, 28, 4));
    }
    // A new allocation forgets the pattern.
    ASSERT_EQ(S_OK, m_Ring.Allocate(30, 2, 2, false));
    // Dirtied so that the zeros below come from Clear and not from the allocation.
    std::fill(m_Ring.Plane(0), m_Ring.Plane(0) + 32, 0x11);
    m_Ring.Clear();
    EXPECT_EQ(Bytes(32, 0), PlaneBytes(m_Ring, 0, 0, 32));
}

// ---- converted writes -------------------------------------------------------------

Bytes Le16(std::initializer_list<int> samples) {
    // Little-endian 16-bit samples, low byte first: 0x0102 gives 02, 01, and -0x6000 gives 00, A0
    // through int shifts.
    Bytes bytes;
    for (int s : samples) {
        bytes.push_back(UCHAR(s));
        bytes.push_back(UCHAR(s >> 8));
    }
    return bytes;
}

TEST_F(PacketMixerTest, ConvertedWriteStoresOnlyWholeFramesThatFit) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(40, 1, 0, false));  // 39 free: 9 frames of 4 bytes
    const Bytes source = Sequence(12 * 4, 0);
    const VOID* sources[] = {source.data()};
    // Both sides have two 16-bit channels, so bytes copy unchanged and 9 of the 12 frames fit: 36
    // bytes.
    ASSERT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {2, 0, 2}}, {2, 0, 2}, 0, 12, false));
    EXPECT_EQ(36u, m_Ring.WriteIndex());
    EXPECT_EQ(Sequence(36, 0), PlaneBytes(m_Ring, 0, 0, 36));
    EXPECT_EQ(Bytes(4, 0), PlaneBytes(m_Ring, 0, 36, 4));

    // The converting path clamps the same way: 16-bit into 32-bit with 17 bytes
    // free, 8 of them up to the end.
    ASSERT_EQ(S_OK, m_Ring.Allocate(40, 1, 0, false));
    MoveTo(32);
    // The read index becomes (32 + 18) mod 40 = 10; with write 32 that leaves 10 + 40 - 32 - 1 =
    // 17 bytes free, room for 4 frames of 4 bytes.
    ASSERT_EQ(10, m_Ring.Consume(32, 18));
    ASSERT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {1, 0, 2}}, {1, 0, 4}, 0, 5, false));
    EXPECT_EQ(8u, m_Ring.WriteIndex());
    // Each 16-bit sample fills the upper two bytes of its 32-bit slot: source bytes 0, 1 become 0,
    // 0, 0, 1.
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0, 0, 2, 3}), PlaneBytes(m_Ring, 0, 32, 8));
    EXPECT_EQ((Bytes{0, 0, 4, 5, 0, 0, 6, 7}), PlaneBytes(m_Ring, 0, 0, 8));
    // Only 1 free byte remains, so the fifth frame is dropped and bytes 8 to 11 stay zero.
    EXPECT_EQ(Bytes(4, 0), PlaneBytes(m_Ring, 0, 8, 4));

    // An end that is not on a frame boundary: the frames after it are dropped.
    ASSERT_EQ(S_OK, m_Ring.Allocate(40, 1, 0, false));
    MoveTo(30);
    // With read 20 and write 30, 29 bytes are free, but the 10 bytes up to the end hold only 2
    // frames plus 2 bytes, so the write stops at 38 and nothing wraps to the start.
    ASSERT_EQ(20, m_Ring.Consume(30, 30));
    ASSERT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {1, 0, 2}}, {1, 0, 4}, 0, 5, false));
    EXPECT_EQ(38u, m_Ring.WriteIndex());
    EXPECT_EQ(Bytes(10, 0), PlaneBytes(m_Ring, 0, 0, 10));
}

TEST_F(PacketMixerTest, ConvertedWriteWrapsThroughTheGuard) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(32, 1, 8, false));
    MoveTo(24);
    // Four stereo 16-bit frames into -4 words: 8 bytes a frame.
    const Bytes source = Le16({0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10});
    const VOID* sources[] = {source.data()};
    // 31 bytes free: three of the four frames fit, one before the end.
    ASSERT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {2, 0, 2}}, {2, 0, -4}, 0, 4, false));
    // One frame lands at 24 to 31 and two at 0 to 15, so the write index wraps to 16.
    EXPECT_EQ(16u, m_Ring.WriteIndex());
    EXPECT_EQ((Bytes{0x40, 0x01, 0x02, 0x00, 0x40, 0x03, 0x04, 0x00}), PlaneBytes(m_Ring, 0, 24, 8));
    EXPECT_EQ((Bytes{0x40, 0x05, 0x06, 0x00, 0x40, 0x07, 0x08, 0x00}), PlaneBytes(m_Ring, 0, 0, 8));
    EXPECT_EQ((Bytes{0x40, 0x09, 0x0A, 0x00, 0x40, 0x0B, 0x0C, 0x00}), PlaneBytes(m_Ring, 0, 8, 8));
    // The first 8 guard bytes mirror positions 0 to 7.
    EXPECT_EQ(PlaneBytes(m_Ring, 0, 0, 8), PlaneBytes(m_Ring, 0, 32, 8));
    // Bytes 16 to 23 stay zero because the fourth frame was dropped.
    EXPECT_EQ(Bytes(8, 0), PlaneBytes(m_Ring, 0, 16, 8));
}

// One converted write of two frames: the destination fields describe the ring's frame, the source
// fields describe the buffers, and `channels` is passed to WriteConverted.
struct LayoutCase {
    const char* name;
    ULONG planes;
    ULONG destinationChannels, destinationChannel;
    ULONG sourceChannels, sourceBufferCount, firstSourceChannel, channels;
    bool mix;
    // Expected 16-bit samples of the two frames written, per plane (frame by frame).
    std::vector<std::vector<int>> expected;
};

// Sources hold 16-bit samples: channel c of frame k is 0x100 * (c + 1) + k,
// from frame 1 on (the source frame offset). The ring's samples start at 7.
const LayoutCase LayoutCases[] = {
    {"interleaved into interleaved, offset", 1, 4, 1, 4, 1, 2, 2, false, {{7, 0x301, 0x401, 7, 7, 0x302, 0x402, 7}}},
    {"same layout copies", 1, 3, 0, 3, 1, 0, 0, false, {{0x101, 0x201, 0x301, 0x102, 0x202, 0x302}}},
    {"mono buffers into interleaved", 1, 3, 0, 3, 3, 1, 2, false, {{0x201, 0x301, 7, 0x202, 0x302, 7}}},
    {"interleaved into pairs from an odd channel",
     2,
     4,
     1,
     4,
     1,
     0,
     3,
     false,
     {{7, 0x101, 7, 0x102}, {0x201, 0x301, 0x202, 0x302}}},
    {"mono buffers into planes, mixed", 3, 3, 1, 3, 3, 1, 2, true, {{7, 7}, {0x208, 0x209}, {0x308, 0x309}}},
    {"pair buffers into pairs, mixed",
     2,
     4,
     0,
     4,
     2,
     0,
     0,
     true,
     {{0x108, 0x208, 0x109, 0x209}, {0x308, 0x408, 0x309, 0x409}}},
    {"pair buffers into interleaved, second pair",
     1,
     4,
     2,
     4,
     2,
     2,
     2,
     false,
     {{7, 7, 0x301, 0x401, 7, 7, 0x302, 0x402}}},
    {"same layout in pairs", 2, 4, 0, 4, 2, 0, 0, false, {{0x101, 0x201, 0x102, 0x202}, {0x301, 0x401, 0x302, 0x402}}},
};

// In "interleaved into interleaved, offset", source channels 2 and 3 of frame 1 (0x301, 0x401) go
// to ring channels 1 and 2, and the other two keep 7; the mixed rows add the ring's 7, so 0x201
// becomes 0x208.
TEST_F(PacketMixerTest, ConvertedWriteServesEveryRingLayout) {
    for (const LayoutCase& c : LayoutCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, m_Ring.Allocate(64, c.planes, 0, false));
        for (ULONG p = 0; p < c.planes; ++p) {
            // Every 16-bit ring sample starts as 7 so that untouched samples and mixing both show.
            for (ULONG i = 0; i < 64; i += 2) {
                m_Ring.Plane(p)[i] = 7;
                m_Ring.Plane(p)[i + 1] = 0;
            }
        }
        // Three frames per source buffer; the write starts at frame 1.
        const ULONG perBuffer = c.sourceChannels / c.sourceBufferCount;
        std::vector<Bytes> buffers(c.sourceBufferCount);
        std::vector<const VOID*> sources;
        for (ULONG b = 0; b < c.sourceBufferCount; ++b) {
            for (int k = 0; k < 3; ++k) {
                for (ULONG j = 0; j < perBuffer; ++j) {
                    // b * perBuffer + j is the channel's index across all buffers, so with pair
                    // buffers, buffer 1 holds channels 2 and 3: 0x300 + k and 0x400 + k.
                    const int sample = 0x100 * int(b * perBuffer + j + 1) + k;
                    buffers[b].push_back(UCHAR(sample));
                    buffers[b].push_back(UCHAR(sample >> 8));
                }
            }
            sources.push_back(buffers[b].data());
        }
        ASSERT_EQ(S_OK, m_Ring.WriteConverted(
                            {sources.data(), c.sourceBufferCount, 1, {c.sourceChannels, c.firstSourceChannel, 2}},
                            {c.destinationChannels, c.destinationChannel, 2}, c.channels, 2, c.mix));
        // Bytes per frame in each plane: 4 channels of 16-bit samples over 2 planes give 4 bytes,
        // so two frames move the write index to 8.
        const ULONG frameBytes = 2 * c.destinationChannels / c.planes;
        EXPECT_EQ(2 * frameBytes, m_Ring.WriteIndex());
        for (ULONG p = 0; p < c.planes; ++p) {
            SCOPED_TRACE(testing::Message() << "plane " << p);
            std::vector<int> samples;
            for (size_t i = 0; i < 2 * frameBytes; i += 2) {
                // SHORT makes the reassembled sample signed.
                samples.push_back(SHORT(m_Ring.Plane(p)[i] | m_Ring.Plane(p)[i + 1] << 8));
            }
            EXPECT_EQ(c.expected[p], samples);
        }
    }
}

TEST_F(PacketMixerTest, MixedWritesSaturate) {
    ASSERT_EQ(S_OK, m_Ring.Allocate(64, 1, 0, false));
    const Bytes loud = Le16({0x6000, -0x6000});
    const VOID* sources[] = {loud.data()};
    // Mixed into the zeroed ring, the first write stores the samples unchanged.
    ASSERT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {2, 0, 2}}, {2, 0, 2}, 0, 1, true));
    // Moves the write index back to 0 so that the second mix lands on the same frame.
    ASSERT_EQ(0, m_Ring.SetWrite(0, 0));
    ASSERT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {2, 0, 2}}, {2, 0, 2}, 0, 1, true));
    // 0x6000 + 0x6000 = 0xC000 clamps to 0x7FFF, and the negative sum clamps to -0x8000.
    EXPECT_EQ(Le16({0x7FFF, -0x8000}), PlaneBytes(m_Ring, 0, 0, 4));
}

struct RefusalCase {
    const char* name;
    ULONG planes;
    ULONG destinationChannels, destinationChannel;
    LONG destinationWidth;
    ULONG sourceChannels, sourceBufferCount, firstSourceChannel, channels;
    LONG sourceWidth;
    HRESULT expected;
};

// Each row breaks one rule. For example, 3 source channels cannot split over 2 buffers, and 3
// channels from channel 0 would split a 2-channel buffer. 6 ring channels over 2 planes give 3 per
// plane, which is neither one interleaved plane, pairs nor single channels. The pair of widths 2
// into -2 passes the layout checks and ends in E_NOTIMPL.
const RefusalCase RefusalCases[] = {
    {"no source buffers", 1, 2, 0, 2, 2, 0, 0, 0, 2, S_FALSE},
    {"channels not split evenly", 1, 4, 0, 2, 3, 2, 0, 0, 2, E_INVALIDARG},
    {"first channel inside a buffer", 1, 4, 0, 2, 4, 2, 1, 2, 2, E_INVALIDARG},
    {"channel count splits a buffer", 1, 4, 0, 2, 4, 2, 0, 3, 2, E_INVALIDARG},
    {"beyond the source channels", 1, 4, 0, 2, 2, 1, 1, 2, 2, E_INVALIDARG},
    {"first channel past the source", 1, 4, 0, 2, 2, 1, 3, 0, 2, E_INVALIDARG},
    {"destination channels not per plane", 2, 3, 0, 2, 3, 1, 0, 0, 2, E_INVALIDARG},
    {"several buffers, several planes, other counts", 2, 4, 0, 2, 2, 2, 0, 0, 2, E_INVALIDARG},
    {"beyond the destination channels", 1, 2, 1, 2, 2, 1, 0, 0, 2, E_INVALIDARG},
    {"planes of three channels", 2, 6, 0, 2, 6, 1, 0, 0, 2, E_INVALIDARG},
    {"destination width 5", 1, 2, 0, 5, 2, 1, 0, 0, 2, E_INVALIDARG},
    {"source width 1", 1, 2, 0, 2, 2, 1, 0, 0, 1, E_INVALIDARG},
    {"unsupported pair", 1, 2, 0, -2, 2, 1, 0, 0, 2, E_NOTIMPL},
};

TEST_F(PacketMixerTest, ConvertedWriteRefusesLayoutsItCannotServe) {
    const Bytes data(256, 0x11);
    // Every row reads the same block of 0x11 bytes.
    const VOID* sources[6] = {data.data(), data.data(), data.data(), data.data(), data.data(), data.data()};
    for (const RefusalCase& c : RefusalCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, m_Ring.Allocate(64, c.planes, 0, false));
        EXPECT_EQ(c.expected,
                  m_Ring.WriteConverted(
                      {sources, c.sourceBufferCount, 0, {c.sourceChannels, c.firstSourceChannel, c.sourceWidth}},
                      {c.destinationChannels, c.destinationChannel, c.destinationWidth}, c.channels, 2, false));
        // A refusal writes nothing, S_FALSE included: the index stays 0 and every plane byte stays
        // zero.
        EXPECT_EQ(0u, m_Ring.WriteIndex());
        for (ULONG p = 0; p < c.planes; ++p)
            EXPECT_EQ(Bytes(64, 0), PlaneBytes(m_Ring, p, 0, 64));
    }
}

struct WideFrameCase {
    const char* name;
    ULONG destinationChannels, destinationChannel;
    LONG destinationWidth;
    ULONG sourceChannels, channels;
    LONG sourceWidth;
};

// Channel counts whose frame size does not fit 32 bits: no frame fits the
// ring, so nothing is written (the size must not wrap to 0 or to one sample).
const WideFrameCase WideFrameCases[] = {
    {"converted, frame of 4 GB", 0x40000000, 0, 4, 1, 1, 2},
    {"converted, frame of 4 GB + 4 bytes, last channel", 0x40000001, 0x40000000, 4, 1, 1, 2},
    {"same layout, frame of 4 GB", 0x40000000, 0, 4, 0x40000000, 0, 4},
};

// 0x40000000 channels of 4 bytes make 2^32 bytes, which would be 0 in a ULONG; the write must
// still return S_OK and store nothing, because no frame fits the 63 free bytes.
TEST_F(PacketMixerTest, ConvertedWriteOfFramesWiderThanTheRingWritesNothing) {
    const Bytes data(64, 0x11);
    const VOID* sources[] = {data.data()};
    for (const WideFrameCase& c : WideFrameCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, m_Ring.Allocate(64, 1, 0, false));
        EXPECT_EQ(S_OK, m_Ring.WriteConverted({sources, 1, 0, {c.sourceChannels, 0, c.sourceWidth}},
                                              {c.destinationChannels, c.destinationChannel, c.destinationWidth},
                                              c.channels, 2, false));
        EXPECT_EQ(0u, m_Ring.WriteIndex());
        EXPECT_EQ(Bytes(64, 0), PlaneBytes(m_Ring, 0, 0, 64));
    }
}

}  // namespace
