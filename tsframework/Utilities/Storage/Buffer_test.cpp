/*
 * Checks BufferT's growth, shrink and release decisions, its fills and its behaviour on failed
 * allocation, and what LBufferT's copies, ranges and unshareable buffers produce. A probe
 * allocator wraps the system allocator, counting each call and failing on request, so tests can
 * tell from the counters whether a block was kept, reallocated or freed. The probe is one global
 * shared by every test, so tests compare counter deltas taken just before the call, never absolute
 * counts.
 */
#include "Utilities/Storage/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Utilities/Storage/LBuffer.h"

namespace TS {
namespace {

// Counts blocks and can be told to fail, to watch the buffer's own decisions.
class ProbeAllocator : public IAllocator {
public:
    // With failNext set, Allocate returns null for any size, and Reallocate does so for any
    // non-zero size; a Reallocate to zero still reaches the system allocator.
    void* Allocate(size_t size) override
    {
        ++allocations;
        return failNext ? nullptr : system.Allocate(size);
    }
    void* AllocateZeroed(size_t count, size_t size) override { return system.AllocateZeroed(count, size); }
    void* Reallocate(void* block, size_t size) override
    {
        ++reallocations;
        if (failNext && size != 0)
            return nullptr;
        return system.Reallocate(block, size);
    }
    void Free(void* block) override
    {
        ++frees;
        system.Free(block);
    }
    SystemAllocator system;
    int allocations = 0, reallocations = 0, frees = 0;
    bool failNext = false;
};

ProbeAllocator g_probe;
IAllocator* GetProbeAllocator()
{
    return &g_probe;
}

template <uint32_t G, uint32_t S>
using Probed = BufferT<G, S, 8, char*, GetProbeAllocator>;

struct ResizeCase {
    uint32_t start;    // capacity set up by a first Resize
    uint32_t size;     // the Resize under test
    uint32_t capacity; // expected afterwards
    bool kept;         // the block was not reallocated
};

// Each case uses a fresh buffer whose first Resize sets the starting capacity, then marks the
// bytes with 0x5A. The case counts as kept when the reallocation counter is unchanged; the common
// prefix must keep its bytes in every case.
template <uint32_t G, uint32_t S>
void CheckResizes(const std::vector<ResizeCase>& cases)
{
    for (const ResizeCase& c : cases) {
        Probed<G, S> buffer(0, 0, false);
        buffer.Resize(c.start);
        std::memset(buffer.GetData(), 0x5A, c.start);
        const char* block = buffer.GetData();
        int reallocs = g_probe.reallocations;
        EXPECT_EQ(buffer.Resize(c.size), c.size);
        EXPECT_EQ(buffer.GetSize(), c.size);
        EXPECT_EQ(buffer.GetCapacity(), c.capacity) << "G" << G << " S" << S << " " << c.start << "->" << c.size;
        EXPECT_EQ(g_probe.reallocations == reallocs, c.kept) << "G" << G << " S" << S << " " << c.start << "->" << c.size;
        if (c.kept) {
            EXPECT_EQ(buffer.GetData(), block);
        }
        const uint32_t common = c.size < c.start ? c.size : c.start;
        for (uint32_t i = 0; i < common; ++i)
            ASSERT_EQ(buffer.GetData()[i], 0x5A) << "contents kept";
    }
}

TEST(BufferT, ResizeKeepsOrReallocatesByGranularityAndSlack)
{
    // The block is kept while the spare bytes stay within max(S, G - 1). For G4 S0 the threshold
    // is 3: 8 to 5 leaves 3 spare and keeps the block, 8 to 4 leaves 4 and reallocates to 4, and 8
    // to 9 rounds up to 12. For G1024 S1024, 2048 to 1023 leaves 1025 spare and reallocates to
    // 1024. For G16 S0, 20 rounds up to 32; 17 leaves 15 spare and keeps the block, while 16
    // leaves 16 and shrinks to 16.
    CheckResizes<4, 0>({{8, 5, 8, true}, {8, 8, 8, true}, {8, 4, 4, false}, {8, 9, 12, false}, {4, 0, 0, false}});
    CheckResizes<1, 128>({{300, 172, 300, true}, {300, 300, 300, true}, {300, 171, 171, false},
                          {100, 0, 100, true}, {300, 301, 301, false}});
    CheckResizes<1, 0>({{10, 9, 9, false}, {10, 11, 11, false}, {10, 10, 10, true}});
    CheckResizes<1024, 1024>({{2048, 1024, 2048, true}, {2048, 1023, 1024, false}, {2048, 3000, 3072, false}});
    CheckResizes<16, 0>({{20, 20, 32, true}, {20, 17, 32, true}, {20, 16, 16, false}});
}

TEST(BufferT, FirstResizeRoundsUpToTheGranularity)
{
    // An empty buffer's first Resize goes through Allocate, which rounds 20 up to 32.
    Probed<16, 0> buffer(0, 0, false);
    EXPECT_EQ(buffer.Resize(20), 20u);
    EXPECT_EQ(buffer.GetCapacity(), 32u);
}

TEST(BufferT, ResizeToZeroReleasesOrKeepsTheBlock)
{
    // Resizing from 4 to 0 leaves 4 spare bytes against a threshold of 3, so the block is
    // reallocated to zero capacity.
    Probed<4, 0> small(0, 0, false);
    small.Resize(4);
    small.Resize(0);
    EXPECT_EQ(small.GetCapacity(), 0u);
    EXPECT_EQ(small.GetData(), nullptr);

    // Resizing from 100 to 0 leaves 100 spare bytes, within the slack of 128, so the block stays
    // and only the size drops.
    Probed<1, 128> text(0, 0, false);
    text.Resize(100);
    text.Resize(0);
    EXPECT_EQ(text.GetCapacity(), 100u);
    EXPECT_NE(text.GetData(), nullptr);
    EXPECT_EQ(text.GetSize(), 0u);
}

// Allocate keeps a block only when the rounded size equals the current capacity. Otherwise it
// takes a new block without copying, or frees the block when the size is zero.
TEST(BufferT, AllocateDiscardsAndKeepsABlockOfTheSameCapacity)
{
    Probed<4, 0> buffer(0, 0, false);
    EXPECT_EQ(buffer.Allocate(0), 0u); // empty: nothing happens
    EXPECT_EQ(buffer.GetData(), nullptr);

    buffer.Allocate(6);
    EXPECT_EQ(buffer.GetCapacity(), 8u);
    std::memset(buffer.GetData(), 7, 8);
    const char* block = buffer.GetData();
    int allocations = g_probe.allocations;
    EXPECT_EQ(buffer.Allocate(7), 7u); // rounds to 8: kept, not cleared
    EXPECT_EQ(buffer.GetData(), block);
    EXPECT_EQ(g_probe.allocations, allocations);
    EXPECT_EQ(buffer.GetData()[0], 7);

    int frees = g_probe.frees;
    EXPECT_EQ(buffer.Allocate(0), 0u);
    EXPECT_EQ(g_probe.frees, frees + 1);
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(BufferT, ConstructorReserve)
{
    // The constructor first allocates the 64 reserved bytes, then its Resize(0) finds 64 spare
    // bytes and reallocates to zero.
    Probed<4, 0> pointers(0, 64, false); // 64 > 3 spare: given back at once
    EXPECT_EQ(pointers.GetCapacity(), 0u);
    EXPECT_EQ(pointers.GetData(), nullptr);

    // 50 spare bytes are within the slack of 128, so the reserved 150 stay; zeroFill clears only
    // the 100 bytes of size.
    Probed<1, 128> text(100, 150, true);
    EXPECT_EQ(text.GetCapacity(), 150u);
    EXPECT_EQ(text.GetSize(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(text.GetData()[i], 0);
}

TEST(BufferT, FillRanges)
{
    struct Case {
        uint32_t offset;
        int32_t count;
        TSRESULT result;
        const char* after; // 7 bytes, starting from "abcdefg"
    } bytes[] = {
        {7, -1, S_OK, "abcdefg"},
        {8, -1, E_INVALIDARG, "abcdefg"},
        {2, 6, E_INVALIDARG, "abcdefg"},
        {2, 5, S_OK, "ab*****"},
        {0, -1, S_OK, "*******"},
        {3, 0, S_OK, "abcdefg"},
        {7, 0, S_OK, "abcdefg"},
    };
    for (const Case& c : bytes) {
        BufferT<1, 0> buffer(7, 0, false);
        std::memcpy(buffer.GetData(), "abcdefg", 7);
        // Only the low byte of 0x12A is written: 0x2A, which is '*'. A negative count at offset 7
        // covers 0 bytes, while offset 8 lies beyond the size of 7; offset 2 with count 6 reaches
        // byte 8 and is rejected.
        EXPECT_EQ(buffer.FillBytes(0x12A, c.offset, c.count), c.result) << c.offset << "/" << c.count;
        EXPECT_EQ(std::string(buffer.GetData(), 7), c.after) << c.offset << "/" << c.count;
    }
}

TEST(BufferT, FillWordsCountsWholeWords)
{
    BufferT<1, 0> buffer(7, 0, false);
    std::memcpy(buffer.GetData(), "abcdefg", 7);
    // (7 - 0) / 2 = 3 whole words. Each 16-bit word 0x5A5B is copied in the machine's byte order,
    // so the expected text puts 0x5B ('[') first, as a little-endian machine does.
    EXPECT_EQ(buffer.FillWords(0x12345A5B, 0, -1), S_OK);
    EXPECT_EQ(std::string(buffer.GetData(), 7), "[Z[Z[Zg"); // 3 words, the last byte alone
    EXPECT_EQ(buffer.FillWords(0, 2, 3), E_INVALIDARG);  // 2 + 6 > 7
    EXPECT_EQ(buffer.FillWords(0, 8, -1), E_INVALIDARG);
    // Offset 5 plus one 2-byte word ends exactly at the size of 7, so the fill is accepted.
    EXPECT_EQ(buffer.FillWords(0x4141, 5, 1), S_OK);
    EXPECT_EQ(std::string(buffer.GetData(), 7), "[Z[Z[AA");
}

// Both failures throw before the buffer changes anything: Resize checks Reallocate's null result
// before storing the block, and Allocate checks the new block before freeing the old one.
TEST(BufferT, FailedAllocationKeepsTheBuffer)
{
    Probed<1, 0> buffer(4, 0, false);
    std::memcpy(buffer.GetData(), "abcd", 4);
    g_probe.failNext = true;
    EXPECT_THROW(buffer.Resize(4000), std::bad_alloc);
    EXPECT_THROW(buffer.Allocate(4000), std::bad_alloc);
    g_probe.failNext = false;
    EXPECT_EQ(buffer.GetSize(), 4u);
    EXPECT_EQ(buffer.GetCapacity(), 4u);
    EXPECT_EQ(std::string(buffer.GetData(), 4), "abcd");
}

// The test asserts that CreateCopy returns a separate buffer with the same bytes, a reference
// count of 1 and the shareable flag set.
TEST(LBufferT, CopiesAreShareableAndExact)
{
    ConstRCPtr<LIBuffer> source = LStringBuffer::Create(5, 0, false);
    std::memcpy(source->GetData(), "hello", 5);
    ConstRCPtr<LIBuffer> copy(source->CreateCopy());
    ASSERT_FALSE(copy.IsNull());
    EXPECT_NE(copy.Get(), source.Get());
    EXPECT_EQ(copy->GetSize(), 5u);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_TRUE(copy->IsShareable());
    EXPECT_EQ(std::string(copy->GetData(), 5), "hello");
}

// Bytes past the source's 8 are read as zeros: offset 4 and length 10 give "EFGH" plus six zeros,
// and an offset of 100 gives only zeros.
TEST(LBufferT, CopyRangePadsWithZeros)
{
    ConstRCPtr<LIBuffer> source = LByteBuffer::Create(8, 0, false);
    std::memcpy(source->GetData(), "ABCDEFGH", 8);
    struct Case {
        uint32_t length, offset;
        std::string bytes;
    } cases[] = {
        {10, 8, std::string(10, '\0')},
        {10, 4, std::string("EFGH") + std::string(6, '\0')},
        {3, 2, "CDE"},
        {0, 0, ""},
        {2, 100, std::string(2, '\0')},
    };
    for (const Case& c : cases) {
        ConstRCPtr<LIBuffer> range = source->CopyRange(c.length, c.offset);
        ASSERT_EQ(range->GetSize(), c.length);
        EXPECT_EQ(std::string(range->GetData(), c.length), c.bytes) << c.length << "@" << c.offset;
    }
}

// After SetUnshareable(true), copying the pointer makes a separate buffer, not a second reference.
// A write through the copy leaves the owner's bytes alone, and the owner's count stays 1.
TEST(LBufferT, LockedBufferIsCopiedForASecondHolder)
{
    ConstRCPtr<LIBuffer> owner = LStringBuffer::Create(3, 0, false);
    std::memcpy(owner->GetData(), "abc", 3);
    const_cast<LIBuffer*>(owner.Get())->SetUnshareable(true);
    ConstRCPtr<LIBuffer> other(owner);
    EXPECT_NE(other.Get(), owner.Get());
    EXPECT_EQ(std::string(other->GetData(), 3), "abc");
    other->GetData()[0] = 'X';
    EXPECT_EQ(owner->GetData()[0], 'a');
    EXPECT_EQ(owner->GetRefCount(), 1);
}

} // namespace
} // namespace TS
