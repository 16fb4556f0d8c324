/*
 * Tests HashedList through a list hashed on bits 4 to 11 of int keys, so that 0x10 and 0x1010
 * share bucket 1, and tests a pair's text.
 */
#include "Renderer/HashedList.h"

#include <gtest/gtest.h>

namespace TS {
namespace {

struct Item {
    int m_ID;
    int m_Value;
};

int ItemID(const Item& item) {
    return item.m_ID;
}

using List = HashedList<Item, int, &ItemID, 8, &GetBits<8, 4, int>>;

TEST(HashedList, BitsFourToElevenOfTheKey) {
    const struct {
        int m_Key;
        unsigned m_Bucket;
    } cases[] = {{0x0, 0}, {0xF, 0}, {0x10, 1}, {0xFF0, 0xFF}, {0x1000, 0}, {0x1010, 1}, {-16, 0xFF}};
    // -16 is sign-extended to 64 bits before the shift, so its bits 4 to 11 are all ones, bucket
    // 0xFF.
    for (const auto& c : cases)
        EXPECT_EQ((GetBits<8, 4, int>(c.m_Key)), c.m_Bucket) << c.m_Key;
    // Only bits 4 to 11 count, so the upper half of a 64-bit address drops out: 0x120 >> 4 is
    // 0x12.
    EXPECT_EQ((GetBits<8, 4, intptr_t>(static_cast<intptr_t>(uint64_t(0x7FF0) << 32 | 0x120))), 0x12u)
        << "addresses of 64 bits";
}

TEST(HashedList, AddReplacesFindsAndRemoves) {
    List list;
    Item absent{0, -1};
    EXPECT_EQ(list.Find(0x10, &absent), &absent);

    EXPECT_TRUE(list.Add({0x10, 1}));
    EXPECT_TRUE(list.Add({0x1010, 2})) << "same bucket, another key";
    EXPECT_TRUE(list.Add({0x20, 3}));
    EXPECT_EQ(list.GetCount(), 3u);
    // Replacing a value returns false and leaves the count at 3.
    EXPECT_FALSE(list.Add({0x10, 4})) << "a known key's value is replaced";
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.Find(0x10, &absent)->m_Value, 4);
    EXPECT_EQ(list.Find(0x1010, &absent)->m_Value, 2);

    EXPECT_TRUE(list.Remove(0x10));
    EXPECT_FALSE(list.Remove(0x10));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.Find(0x10, &absent), &absent);
    EXPECT_EQ(list.Find(0x1010, &absent)->m_Value, 2) << "its bucket neighbour stays";

    // After Clear, a key that was stored before is added again as a new pair.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.Find(0x20, &absent), &absent);
    EXPECT_TRUE(list.Add({0x20, 5}));
}

TEST(HashedList, PairsAreCountedObjectsNamedByTheirKey) {
    RCPtr<LHashedPair<int, Item>> pair(new LHashedPair<int, Item>(42, {42, 7}));
    EXPECT_TRUE(pair->ToString().EqualsChars(L"42"));
    EXPECT_EQ(pair->GetValue().m_Value, 7);
}

}  // namespace
}  // namespace TS
