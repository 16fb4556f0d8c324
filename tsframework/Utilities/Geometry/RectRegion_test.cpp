/*
 * Checks RectRegion and RegionNodePool against a plain model in which a rectangle list becomes a
 * std::set of integer cells. Coverage turns a region's nodes into cells and also fails on any
 * overlapping or empty node. Table cases check the area and node count after adds, subtracts,
 * intersections and Normalize, and that Normalize keeps the area. Exact-order tests pin list
 * order, banding, bounds and rounding. The pool tests need every slot free when they start, so
 * each earlier test must have destroyed its regions; a seeded random run then compares many mixed
 * operations with the cell model.
 */
#include "Utilities/Geometry/RectRegion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TS {
namespace {

using Cell = std::pair<int, int>;
using Area = std::set<Cell>;

// Empty or inverted rectangles add no cells because their loops never run, so expected areas may
// list empty or overlapping rectangles freely.
Area AreaOf(const std::vector<RECT>& rects) {
    Area area;
    for (const RECT& r : rects) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                area.insert({x, y});
    }
    return area;
}

// The region's cells; fails the test when two of its rectangles share a cell or a
// rectangle is empty.
Area Coverage(const RectRegion& region) {
    Area area;
    for (const RectRegion::Node* n = region.GetFirst(); n; n = n->m_Next) {
        // EXPECT rather than ASSERT lets the walk go on, so every bad node is reported and the
        // cells are still gathered.
        EXPECT_TRUE(n->m_Left < n->m_Right && n->m_Top < n->m_Bottom) << "an empty node";
        for (int y = n->m_Top; y < n->m_Bottom; ++y) {
            for (int x = n->m_Left; x < n->m_Right; ++x)
                EXPECT_TRUE(area.insert({x, y}).second) << "overlap at " << x << "," << y;
        }
    }
    return area;
}

// Gives the nodes in list order, for tests where exact order and shape matter and for failure
// messages.
std::vector<RECT> Nodes(const RectRegion& region) {
    std::vector<RECT> nodes;
    for (const RectRegion::Node* n = region.GetFirst(); n; n = n->m_Next)
        nodes.push_back(RECT{n->m_Left, n->m_Top, n->m_Right, n->m_Bottom});
    return nodes;
}

std::string Text(const std::vector<RECT>& rects) {
    std::string text;
    for (const RECT& r : rects) {
        text += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                std::to_string(r.bottom) + ")";
    }
    return text;
}

void Fill(RectRegion& region, const std::vector<RECT>& rects) {
    for (const RECT& r : rects)
        region.AddRect(r);
}

// Worked counts: in "overlapping add" the old square loses its overlap with (5,5,15,15), leaving
// (0,0,10,5) and (0,5,5,10); with the new rect that makes 3 nodes. "hole" leaves top, bottom, left
// and right pieces, so 4. "normalise staggered" cuts into bands 0-2, 2-4 and 4-6 with spans 0-4,
// 0-6 and 2-6, so 3. Touching rects are never split, so "touching add" keeps 2.
TEST(RectRegion, OperationsCoverExactlyTheExpectedArea) {
    enum Op { kAdd, kSubtract, kIntersect, kNormalize };
    const struct {
        const char* m_Name;
        std::vector<RECT> m_Start;
        Op m_Op;
        std::vector<RECT> m_Other;
        std::vector<RECT> m_Expected;  // the area, as any rectangles
        int m_Count;                   // nodes afterwards, -1 for any
    } cases[] = {
        {"overlapping add", {{0, 0, 10, 10}}, kAdd, {{5, 5, 15, 15}}, {{0, 0, 10, 10}, {5, 5, 15, 15}}, 3},
        {"empty adds", {{1, 1, 2, 2}}, kAdd, {{0, 0, 0, 10}, {5, 5, 5, 5}, {3, 3, 2, 4}}, {{1, 1, 2, 2}}, 1},
        {"add over all", {{2, 2, 4, 4}, {6, 6, 8, 8}}, kAdd, {{0, 0, 10, 10}}, {{0, 0, 10, 10}}, 1},
        {"touching add", {{0, 0, 5, 5}}, kAdd, {{5, 0, 10, 5}}, {{0, 0, 10, 5}}, 2},
        {"hole",
         {{0, 0, 10, 10}},
         kSubtract,
         {{3, 3, 6, 6}},
         {{0, 0, 10, 3}, {0, 6, 10, 10}, {0, 3, 3, 6}, {6, 3, 10, 6}},
         4},
        {"subtract across",
         {{0, 0, 10, 10}, {20, 0, 30, 10}},
         kSubtract,
         {{5, -5, 25, 15}},
         {{0, 0, 5, 10}, {25, 0, 30, 10}},
         2},
        {"subtract twice",
         {{0, 0, 10, 10}},
         kSubtract,
         {{0, 0, 5, 5}, {5, 5, 10, 10}},
         {{5, 0, 10, 5}, {0, 5, 5, 10}},
         -1},
        {"subtract touching", {{0, 0, 5, 5}}, kSubtract, {{5, 0, 9, 5}}, {{0, 0, 5, 5}}, 1},
        {"intersect", {{0, 0, 10, 10}}, kIntersect, {{5, 5, 20, 20}}, {{5, 5, 10, 10}}, 1},
        {"intersect with two",
         {{0, 0, 10, 10}, {20, 0, 30, 10}},
         kIntersect,
         {{8, 2, 22, 4}, {0, 9, 30, 12}},
         {{8, 2, 10, 4}, {20, 2, 22, 4}, {0, 9, 10, 10}, {20, 9, 30, 10}},
         4},
        {"intersect with nothing", {{0, 0, 10, 10}}, kIntersect, {}, {}, 0},
        {"normalise touching", {{0, 0, 5, 5}, {5, 0, 10, 5}}, kNormalize, {}, {{0, 0, 10, 5}}, 1},
        {"normalise stacked", {{0, 0, 10, 5}, {0, 5, 10, 10}}, kNormalize, {}, {{0, 0, 10, 10}}, 1},
        {"normalise column", {{0, 0, 4, 2}, {0, 4, 4, 6}, {0, 2, 4, 4}}, kNormalize, {}, {{0, 0, 4, 6}}, 1},
        {"normalise hole",
         {{0, 0, 10, 10}, {20, 20, 21, 21}},
         kSubtract,
         {{3, 3, 6, 6}},
         {{0, 0, 10, 3}, {0, 6, 10, 10}, {0, 3, 3, 6}, {6, 3, 10, 6}, {20, 20, 21, 21}},
         5},
        {"normalise staggered", {{0, 0, 4, 4}, {2, 2, 6, 6}}, kNormalize, {}, {{0, 0, 4, 4}, {2, 2, 6, 6}}, 3},
        {"normalise unequal tops",
         {{0, 0, 2, 10}, {2, 0, 4, 5}, {4, 3, 6, 8}},
         kNormalize,
         {},
         {{0, 0, 2, 10}, {2, 0, 4, 5}, {4, 3, 6, 8}},
         -1},
    };
    // other is filled for every case, but only the intersect case reads it; adds and subtracts
    // apply m_Other one rectangle at a time.
    for (const auto& c : cases) {
        RectRegion region;
        Fill(region, c.m_Start);
        RectRegion other;
        Fill(other, c.m_Other);
        switch (c.m_Op) {
            case kAdd:
                Fill(region, c.m_Other);
                break;
            case kSubtract:
                // There is no out region, so the removed pieces go back to the pool.
                for (const RECT& r : c.m_Other)
                    region.SubtractRect(r, nullptr);
                break;
            case kIntersect:
                region.Intersect(other);
                break;
            case kNormalize:
                region.Normalize();
                break;
        }
        EXPECT_EQ(Coverage(region), AreaOf(c.m_Expected)) << c.m_Name << ": " << Text(Nodes(region));
        if (c.m_Count >= 0) {
            EXPECT_EQ(region.GetCount(), c.m_Count) << c.m_Name << ": " << Text(Nodes(region));
        }
        // Every case is then normalised, and whatever form the operation left must keep exactly
        // the same cells.
        const Area before = Coverage(region);
        region.Normalize();
        EXPECT_EQ(Coverage(region), before) << c.m_Name << " normalised: " << Text(Nodes(region));
    }
}

// The expected text shows the pieces of the 0-10 square first, in the reverse of top, bottom,
// left, right order, with the untouched (20,20,30,30) behind them; the cut-out square is all that
// removed holds.
TEST(RectRegion, SubtractPutsThePiecesAtTheFront) {
    RectRegion region;
    region.AddRect({20, 20, 30, 30});
    region.AddRect({0, 0, 10, 10});
    RectRegion removed;
    region.SubtractRect({3, 3, 6, 6}, &removed);
    EXPECT_EQ(Text(Nodes(region)), "(6,3,10,6)(0,3,3,6)(0,6,10,10)(0,0,10,3)(20,20,30,30)");
    EXPECT_EQ(Text(Nodes(removed)), "(3,3,6,6)");
}

// The bands are 0-2, 2-3, 3-5 and 5-10. In each band the touching spans 0-5 and 5-10 merge into
// 0-10, and the equal 0-10 spans of all four bands join into one node. (20,2,30,3) stands alone in
// band 2-3.
TEST(RectRegion, NormalizedFormIsBandedAndMerged) {
    RectRegion region;
    Fill(region, {{5, 0, 10, 5}, {0, 0, 5, 5}, {0, 5, 10, 10}, {20, 2, 30, 3}});
    region.Normalize();
    EXPECT_EQ(Text(Nodes(region)), "(20,2,30,3)(0,0,10,10)") << "the column across four bands is one node";

    RectRegion row;
    Fill(row, {{0, 0, 10, 2}, {20, 0, 30, 2}, {0, 5, 2, 6}});
    row.Normalize();
    EXPECT_EQ(Text(Nodes(row)), "(0,0,10,2)(20,0,30,2)(0,5,2,6)") << "sorted by top, then left";
}

TEST(RectRegion, BoundsCountsAndRects) {
    RectRegion region;
    // Pre-filled, so the test can see GetBounds overwrite it with zeros.
    RECT bounds{1, 1, 1, 1};
    EXPECT_FALSE(region.GetBounds(bounds));
    EXPECT_EQ(Text({bounds}), "(0,0,0,0)");
    EXPECT_FALSE(region.EqualsRect({0, 0, 0, 0}));

    region.AddRect({0, 0, 10, 10});
    EXPECT_TRUE(region.EqualsRect({0, 0, 10, 10}));
    // The square splits into (0,0,10,5) and (0,5,5,10) plus the new rect. The bounds become
    // (0,0,15,15), but three nodes no longer equal that single rect.
    region.AddRect({5, 5, 15, 15});
    EXPECT_TRUE(region.GetBounds(bounds));
    EXPECT_EQ(Text({bounds}), "(0,0,15,15)");
    EXPECT_FALSE(region.EqualsRect({0, 0, 15, 15}));

    Array<RectT<long>> rects;
    // A stale entry proves that GetRects empties the array: three rects come out, not four.
    rects.Append({9, 9, 9, 9});
    region.GetRects(rects);
    ASSERT_EQ(rects.GetCount(), 3u);
    // As x, y, width, height this is (5,5)-(15,15), the rect added last.
    EXPECT_EQ(*rects.GetAt(0), (RectT<long>{5, 5, 10, 10})) << "the last added comes first";

    // The bounds (0,0,15,15) move by (-5,2) to (-5,2,10,17).
    region.Offset(-5, 2);
    EXPECT_TRUE(region.GetBounds(bounds));
    EXPECT_EQ(Text({bounds}), "(-5,2,10,17)");

    // CopyRects pushes each copy at the front, so copy holds region's list reversed.
    RectRegion copy;
    copy.CopyRects(region);
    EXPECT_EQ(Text(Nodes(copy)), [&] {
        std::vector<RECT> reversed = Nodes(region);
        return Text(std::vector<RECT>(reversed.rbegin(), reversed.rend()));
    }());
    region.Subtract(region, nullptr);
    EXPECT_EQ(region.GetCount(), 0) << "subtracting a region from itself empties it";
}

TEST(RectRegion, HitTests) {
    RectRegion region;
    region.AddRect({10, 10, 20, 20});
    EXPECT_TRUE(region.HitTestRect({19, 19, 30, 30}));
    EXPECT_FALSE(region.HitTestRect({20, 10, 30, 20})) << "touching is not overlapping";
    // 4.6 + 5 = 9.6 rounds to 10 and the width stays 1, giving (10,10)-(11,11), which lies inside
    // (10,10)-(20,20).
    EXPECT_TRUE(region.IntersectsDoubleRect({4.6, 4.6, 1, 1}, {5, 5}));
    EXPECT_FALSE(region.IntersectsDoubleRect({4.4, 4.4, 0.5, 0.5}, {5, 5})) << "rounds to (9,9)-(10,10)";
    // The rect lies wholly below 0 on both axes, so clipping leaves nothing.
    EXPECT_FALSE(region.IntersectsDoubleRect({-50, -50, 10, 10}, {0, 0}));
    // A width of 1e-17 rounds to zero, so there is no area to overlap.
    EXPECT_FALSE(region.IntersectsDoubleRect({15, 15, 1e-17, 4}, {0, 0}));
    // A NaN x must give no hit.
    EXPECT_FALSE(region.IntersectsDoubleRect({std::nan(""), 15, 4, 4}, {0, 0}));
    // Edges of about 1e300 clip to 2^31 - 1 and still cover the region.
    EXPECT_TRUE(region.IntersectsDoubleRect({15, 15, 1e300, 1e300}, {0, 0}));

    RectRegion atZero;
    atZero.AddRect({0, 0, 2, 2});
    EXPECT_TRUE(atZero.IntersectsDoubleRect({-10, -10, 11, 11}, {0, 0})) << "clipped to (0,0)-(1,1)";
}

TEST(RectRegion, AddDoubleRectTruncatesAfterAddingAHalf) {
    RectRegion region;
    // x -0.7 + 0.5 = -0.2 truncates to 0, y 0.9 to 0, width 3.1 to 3 and height 2.0 to 2, so right
    // is 3 and bottom 2.
    region.AddDoubleRect({-0.7, 0.4, 2.6, 1.5});
    EXPECT_EQ(Text(Nodes(region)), "(0,0,3,2)");
    RectRegion huge;
    // 2e9 + 2e9 is past the int32 range, so right stops at 2147483647.
    huge.AddDoubleRect({2e9, 0, 2e9, 1});
    EXPECT_EQ(Text(Nodes(huge)), "(2000000000,0,2147483647,1)") << "saturated, not wrapped";
}

TEST(RectRegion, PoolServesFirstThenTheHeap) {
    const uint32_t free = RegionNodePool::GetFreeCount();
    ASSERT_EQ(free, RegionNodePool::kCapacity) << "no region of another test holds nodes";
    RectRegion region;
    // 600 disjoint 1x1 cells at even x never split one another, so each add takes exactly one
    // node: 512 come from the pool and 88 from the heap.
    for (int i = 0; i < 600; ++i)
        region.AddRect({i * 2, 0, i * 2 + 1, 1});
    EXPECT_EQ(region.GetCount(), 600);
    EXPECT_EQ(RegionNodePool::GetFreeCount(), 0u);
    int pooled = 0;
    for (const RectRegion::Node* n = region.GetFirst(); n; n = n->m_Next)
        pooled += RegionNodePool::IsPoolNode(n) ? 1 : 0;
    EXPECT_EQ(pooled, 512);
    // Clear returns the pool nodes, so the pool is full again.
    region.Clear();
    EXPECT_EQ(RegionNodePool::GetFreeCount(), RegionNodePool::kCapacity);
}

TEST(RectRegion, PoolReusesSlotsInTheOrderTheyWereFreed) {
    std::vector<RectRegion::Node*> taken;
    for (uint32_t i = 0; i < RegionNodePool::kCapacity; ++i)
        taken.push_back(RegionNodePool::Take());
    // Freed in the order 7, 3, 500, and expected back from Take in that same order.
    RegionNodePool::Give(taken[7]);
    RegionNodePool::Give(taken[3]);
    RegionNodePool::Give(taken[500]);
    EXPECT_EQ(RegionNodePool::Take(), taken[7]);
    EXPECT_EQ(RegionNodePool::Take(), taken[3]);
    RectRegion::Node* reused = RegionNodePool::Take();
    EXPECT_EQ(reused, taken[500]);
    EXPECT_EQ(reused->m_Left, 0) << "every field cleared";
    // Giving back all 512, including the three taken again, restores a full pool for later tests.
    for (RectRegion::Node* n : taken)
        RegionNodePool::Give(n);
    EXPECT_EQ(RegionNodePool::GetFreeCount(), RegionNodePool::kCapacity);
}

// Random adds, subtracts and intersections against a grid of cells.
TEST(RectRegion, RandomOperationsMatchAGrid) {
    // An environment variable may set the number of rounds; without it there are 200.
    const char* env = std::getenv("SELKIE_REGION_ROUNDS");
    const int rounds = env ? std::atoi(env) : 200;
    // A fixed seed makes every run and every failure repeatable.
    std::mt19937 random(19);
    // Corners fall in 0..24 and sides in 1..10, so no rect is ever empty and all stay within
    // 0..34.
    auto rect = [&] {
        std::uniform_int_distribution<int> at(0, 24), size(1, 10);
        const int x = at(random), y = at(random);
        return RECT{x, y, x + size(random), y + size(random)};
    };
    for (int round = 0; round < rounds; ++round) {
        RectRegion region;
        Area model;
        for (int step = 0; step < 12; ++step) {
            const RECT r = rect();
            const Area cells = AreaOf({r});
            // Cases 0 and 1 both add, so adds come twice as often as subtracts or intersections.
            switch (random() % 4) {
                case 0:
                case 1:
                    region.AddRect(r);
                    model.insert(cells.begin(), cells.end());
                    break;
                case 2:
                    region.SubtractRect(r, nullptr);
                    for (const Cell& c : cells)
                        model.erase(c);
                    break;
                default: {
                    RectRegion other;
                    other.AddRect(r);
                    other.AddRect(rect());
                    // Computing Coverage of other also checks that the second AddRect left it
                    // without overlaps.
                    const Area keep = Coverage(other);
                    region.Intersect(other);
                    Area next;
                    for (const Cell& c : model)
                        if (keep.count(c))
                            next.insert(c);
                    model = next;
                    break;
                }
            }
            // Normalising on about a third of the steps tests later operations on banded lists as
            // well as on raw ones.
            if (random() % 3 == 0)
                region.Normalize();
            // ASSERT ends the test at the first mismatch, naming the round and step.
            ASSERT_EQ(Coverage(region), model) << "round " << round << " step " << step;
        }
    }
}

}  // namespace
}  // namespace TS
