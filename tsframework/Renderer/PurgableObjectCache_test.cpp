/*
 * Exercises the cache through a subclass that exposes its entries and lets a test set the use
 * counter. Table-driven scenarios run lists of steps and check, after each look-up, the position
 * of the returned slot and whether it was empty, then check purge counts and Remove results. At
 * the end each scenario checks which positions hold a value and how many keys were given entries.
 * A second test reads the stamps and use counts directly and checks that destroying a cache
 * releases the values its entries hold.
 */
#include "Renderer/PurgableObjectCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ObjectBase/Holder.h"

namespace TS {
namespace {

using Value = LHolder<int>;

// Keys are the ints themselves.
int KeyOf(const int& source) {
    return source;
}

using Cache = PurgableObjectCache<Value, int, int, &KeyOf, 8, &GetBits<8, 4, int>>;

// The cache with its entries in view, filled the way owners fill it.
class TestCache : public Cache {
public:
    explicit TestCache(int capacity) : Cache(capacity) {}

    // Maps a returned slot back to its entry by comparing addresses; a slot that belongs to no
    // entry gives -1.
    int PositionOf(const ConstRCPtr<Value>* slot) const {
        for (int i = 0; i < m_Capacity; ++i)
            if (&m_Entries[i].m_Value == slot)
                return i;
        return -1;
    }
    const Entry& At(int position) const { return m_Entries[position]; }
    // Lets a scenario start the counter near the 32-bit limit to test wrapping.
    void SetUseCounter(uint32_t counter) { m_UseCounter = counter; }
};

// Keys spaced by 16 land in different buckets; A to G.
enum : int { A = 0x10, B = 0x20, C = 0x30, D = 0x40, E = 0x50, F = 0x60, G = 0x70 };

// m_Key is used by look-ups and Remove; m_Arg is a purge threshold, a Drop position or a counter
// value; m_Expect is a position, a purge count or a result code.
struct Step {
    enum Kind {
        Look,          // Lookup; expect the position; the slot is filled when empty
        LookEmpty,     // Lookup that must find the slot empty; filled afterwards
        LookReset,     // Lookup with reset: the slot must be empty
        Drop,          // the owner releases the value of the key's entry (at position arg)
        Purge,         // Purge(arg): expect the number treated
        PurgeAsOwner,  // Purge with the counter of the previous purge, then store the use counter
        Remove,        // Remove: expect S_OK or S_FALSE
        Counter,       // set the use counter to arg
    } m_Kind;
    int m_Key;
    uint32_t m_Arg;
    int m_Expect;
};

struct Scenario {
    const char* m_Name;
    int m_Capacity;
    std::vector<Step> m_Steps;
    // Positions that hold a value at the end, and the key count.
    std::vector<int> m_Filled;
    uint32_t m_Keys;
};

// Runs the steps on a fresh cache of the scenario's capacity and then checks the final filled
// positions and key count.
void RunScenario(const Scenario& s) {
    TestCache cache(s.m_Capacity);
    int stepNumber = 0;
    for (const Step& step : s.m_Steps) {
        // Names the scenario and the 1-based step in every failure message.
        const std::string where = std::string(s.m_Name) + ", step " + std::to_string(++stepNumber);
        switch (step.m_Kind) {
            case Step::Look:
            case Step::LookEmpty:
            case Step::LookReset: {
                ConstRCPtr<Value>* slot = cache.Lookup(step.m_Key, step.m_Kind == Step::LookReset);
                // A null slot ends this scenario at once, since the lines below dereference it;
                // every scenario has a capacity above 0.
                ASSERT_TRUE(slot) << where;
                EXPECT_EQ(cache.PositionOf(slot), step.m_Expect) << where;
                if (step.m_Kind != Step::Look) {
                    EXPECT_FALSE(*slot) << where << ": the slot should be empty";
                }
                // An empty slot gets a value equal to its key, so the check below also proves that
                // a filled slot belongs to the key looked up.
                if (!*slot) {
                    RCPtr<Value> value = Value::Create();
                    value->Value() = step.m_Key;
                    *slot = value;
                }
                EXPECT_EQ((*slot)->Value(), step.m_Key) << where;
                break;
            }
            case Step::Drop:
                // Empties the entry without the cache's knowledge, the way an owner might release
                // a value, while the key stays indexed.
                const_cast<ConstRCPtr<Value>&>(cache.At(static_cast<int>(step.m_Arg)).m_Value) = ConstRCPtr<Value>();
                break;
            case Step::Purge:
                EXPECT_EQ(cache.Purge(step.m_Arg), step.m_Expect) << where;
                break;
            case Step::PurgeAsOwner:
                // Purges with the stored counter, then stores the current counter, so the next
                // purge empties only the entries not looked up in between.
                EXPECT_EQ(cache.Purge(cache.GetLastPurgeCounter()), step.m_Expect) << where;
                cache.SetLastPurgeCounter(cache.GetUseCounter());
                break;
            case Step::Remove:
                EXPECT_EQ(cache.Remove(step.m_Key), step.m_Expect) << where;
                break;
            case Step::Counter:
                cache.SetUseCounter(step.m_Arg);
                break;
        }
    }
    for (int i = 0; i < s.m_Capacity; ++i) {
        const bool expected = std::find(s.m_Filled.begin(), s.m_Filled.end(), i) != s.m_Filled.end();
        EXPECT_EQ(!cache.At(i).IsEmpty(), expected) << s.m_Name << ", entry " << i;
    }
    EXPECT_EQ(cache.GetKeyCount(), s.m_Keys) << s.m_Name;
}

TEST(PurgableObjectCache, Scenarios) {
    // In the first scenario A is stamped 1, B 2, and A 3; C then takes B's position 1 as the
    // oldest entry, and B takes position 0 because A (3) is older than C (4). In the wrap scenario
    // A ends at 0 and B at 0xFFFFFFFF, so B's age is 1 and C takes position 1 with stamp 1.
    // Purge(1) then empties A alone, because 0 - 1 is negative as int32.
    const Scenario scenarios[] = {
        {"A, B, A, C: B is the least recently used",
         2,
         {{Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Look, A, 0, 0},
          {Step::LookEmpty, C, 0, 1},
          {Step::LookEmpty, B, 0, 0}},
         {0, 1},
         2},
        {"an empty entry wins over the least recently used",
         2,
         {{Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Look, A, 0, 0},
          {Step::Drop, 0, 0, 0},
          {Step::LookEmpty, C, 0, 0},
          {Step::Look, B, 0, 1}},
         {0, 1},
         2},
        {"a purge empties what was looked up before the threshold; new keys fill the gaps in order",
         5,
         {{Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Look, C, 0, 2},
          {Step::Look, D, 0, 3},
          {Step::Look, E, 0, 4},
          {Step::Purge, 0, 3, 2},
          {Step::LookEmpty, F, 0, 0},
          {Step::LookEmpty, G, 0, 1},
          {Step::Look, C, 0, 2}},
         {0, 1, 2, 3, 4},
         5},
        {"a purged key finds its old entry, empty",
         3,
         {{Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Purge, 0, 2, 2},
          {Step::LookEmpty, A, 0, 0},
          {Step::Look, B, 0, 1}},
         {0, 1},
         2},
        {"threshold 0: nothing keyed is treated; the never-used entries count",
         3,
         {{Step::Purge, 0, 0, 0},
          {Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Purge, 0, 0, 0},
          {Step::Purge, 0, 1, 1}},
         {0, 1},
         2},
        {"owners purge what was not looked up since their previous purge",
         5,
         {{Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Look, C, 0, 2},
          {Step::Look, D, 0, 3},
          {Step::Look, E, 0, 4},
          {Step::PurgeAsOwner, 0, 0, 0},
          {Step::Look, E, 0, 4},
          {Step::PurgeAsOwner, 0, 0, 4}},
         {4},
         5},
        {"the use counter wraps: ages and purges stay in order",
         2,
         {{Step::Counter, 0, 0xFFFFFFFDu, 0},
          {Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Look, A, 0, 0},
          {Step::LookEmpty, C, 0, 1},
          {Step::Purge, 0, 0xFFFFFFFFu, 0},
          {Step::Purge, 0, 1, 1}},
         {1},
         2},
        {"Remove empties the entry and keeps its key and position",
         2,
         {{Step::Remove, A, 0, S_FALSE},
          {Step::Look, A, 0, 0},
          {Step::Look, B, 0, 1},
          {Step::Remove, A, 0, S_OK},
          {Step::LookEmpty, A, 0, 0},
          {Step::Remove, C, 0, S_FALSE}},
         {0, 1},
         2},
        {"a reset empties a known key's slot",
         2,
         {{Step::Look, A, 0, 0}, {Step::LookReset, A, 0, 0}, {Step::LookReset, B, 0, 1}},
         {0, 1},
         2},
    };
    // Each scenario uses its own cache.
    for (const Scenario& s : scenarios)
        RunScenario(s);
}

TEST(PurgableObjectCache, StampsAndUseCounts) {
    TestCache cache(2);
    // A is stamped 1 and then 2 with a count of 2, and B is stamped 3.
    cache.Lookup(A, false);
    cache.Lookup(A, false);
    cache.Lookup(B, false);
    EXPECT_EQ(cache.At(0).m_UseCount, 2u);
    EXPECT_EQ(cache.At(0).m_LastUse, 2u);
    EXPECT_EQ(cache.At(1).m_LastUse, 3u);
    EXPECT_EQ(cache.GetUseCounter(), 3u);

    // The reset zeroes the count, and the look-up then raises it to 1.
    cache.Lookup(A, true);
    EXPECT_EQ(cache.At(0).m_UseCount, 1u) << "a reset starts the count again";
    // Both stamps (A 4, B 3) lie before 100, so the purge zeroes A's count and stamp.
    cache.Purge(100);
    EXPECT_EQ(cache.At(0).m_UseCount, 0u);
    EXPECT_EQ(cache.At(0).m_LastUse, 0u);

    // The values an entry keeps alive are given back with the cache.
    RCPtr<Value> value = Value::Create();
    {
        TestCache owner(1);
        *owner.Lookup(A, false) = value;
        // One reference is held by the local pointer and one by the entry.
        EXPECT_EQ(value->GetRefCount(), 2);
    }
    // Destroying the cache frees its entry array and with it the entry's reference.
    EXPECT_EQ(value->GetRefCount(), 1);
}

}  // namespace
}  // namespace TS
