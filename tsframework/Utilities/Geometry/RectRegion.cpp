#include "Utilities/Geometry/RectRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace TS {

using Node = RectRegion::Node;

// ---------------------------------------------------------------- node pool

namespace {

struct Slot {
    Node m_Node;
    uint32_t m_Index;  // an entry of the ring of free slot indexes
};

static_assert(sizeof(Node) == 16 + sizeof(void*), "a node is four edges and a link (20 bytes in 32-bit)");
static_assert(sizeof(void*) == 8 || sizeof(Slot) == 24, "a 32-bit slot is a node and an index");

// Plain data, so that it stays readable while other static objects are destroyed:
// a region emptied after the pool was released must not touch freed slots.
struct PoolState {
    Slot* m_Slots;
    uint32_t m_FreeCount;
    uint32_t m_RingHead;
    uint32_t m_Capacity;
    uint32_t m_NodeSize;
    uintptr_t m_RetiredBegin;  // the released slot array, once the program ends
    uintptr_t m_RetiredEnd;
};

PoolState g_Pool;

// Releases the slot array at program end.
struct PoolRelease {
    ~PoolRelease() {
        g_Pool.m_RetiredBegin = reinterpret_cast<uintptr_t>(g_Pool.m_Slots);
        g_Pool.m_RetiredEnd = g_Pool.m_RetiredBegin + sizeof(Slot) * g_Pool.m_Capacity;
        std::free(g_Pool.m_Slots);
        g_Pool.m_Slots = nullptr;
        g_Pool.m_FreeCount = 0;
        g_Pool.m_RingHead = 0;
        g_Pool.m_Capacity = 0;
        g_Pool.m_NodeSize = 0;
    }
};

void EnsurePool() {
    if (g_Pool.m_Slots || g_Pool.m_RetiredEnd != 0)
        return;
    auto* slots = static_cast<Slot*>(std::malloc(sizeof(Slot) * RegionNodePool::kCapacity));
    if (!slots)
        return;  // no pool: every node comes from the heap
    for (uint32_t i = 0; i < RegionNodePool::kCapacity; ++i)
        slots[i].m_Index = i;
    g_Pool.m_Slots = slots;
    g_Pool.m_FreeCount = RegionNodePool::kCapacity;
    g_Pool.m_RingHead = 0;
    g_Pool.m_Capacity = RegionNodePool::kCapacity;
    g_Pool.m_NodeSize = sizeof(Node);
    static PoolRelease release;
}

// The node's slot index, or the capacity when the node is not a pool slot.
uint32_t SlotIndex(const Node* node) {
    if (!g_Pool.m_Slots)
        return RegionNodePool::kCapacity;
    const uintptr_t offset = reinterpret_cast<uintptr_t>(node) - reinterpret_cast<uintptr_t>(g_Pool.m_Slots);
    const uintptr_t index = offset / sizeof(Slot);
    return index < g_Pool.m_Capacity ? static_cast<uint32_t>(index) : RegionNodePool::kCapacity;
}

Node* NewNode(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Node* node = RegionNodePool::Take();
    node->m_Left = left;
    node->m_Top = top;
    node->m_Right = right;
    node->m_Bottom = bottom;
    return node;
}

bool IsEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Edges exclusive: rectangles that only touch do not overlap.
bool Overlaps(const Node& n, const RECT& r) {
    const bool x = n.m_Left < r.left ? r.left < n.m_Right : n.m_Left < r.right;
    const bool y = n.m_Top < r.top ? r.top < n.m_Bottom : n.m_Top < r.bottom;
    return x && y;
}

RECT ToRect(const Node& n) {
    return RECT{n.m_Left, n.m_Top, n.m_Right, n.m_Bottom};
}

// Adds without overflow; the sums of region edges stay within 32 bits.
int32_t SaturatedAdd(int32_t a, int32_t b) {
    const int64_t sum = int64_t(a) + b;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, INT32_MIN), INT32_MAX));
}

}  // namespace

Node* RegionNodePool::Take() {
    EnsurePool();
    Node* node;
    if (g_Pool.m_FreeCount != 0) {
        const uint32_t index = g_Pool.m_Slots[g_Pool.m_RingHead].m_Index;
        g_Pool.m_RingHead = (g_Pool.m_RingHead + 1) % g_Pool.m_Capacity;
        --g_Pool.m_FreeCount;
        node = &g_Pool.m_Slots[index].m_Node;
    } else {
        node = static_cast<Node*>(::operator new(sizeof(Node)));
    }
    *node = Node{0, 0, 0, 0, nullptr};
    return node;
}

void RegionNodePool::Give(Node* node) {
    if (!node)
        return;
    const uint32_t index = SlotIndex(node);
    if (g_Pool.m_FreeCount < g_Pool.m_Capacity && index < g_Pool.m_Capacity) {
        g_Pool.m_Slots[(g_Pool.m_RingHead + g_Pool.m_FreeCount) % g_Pool.m_Capacity].m_Index = index;
        ++g_Pool.m_FreeCount;
        return;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(node);
    if (address >= g_Pool.m_RetiredBegin && address < g_Pool.m_RetiredEnd)
        return;  // a slot of the array released at program end
    ::operator delete(node);
}

uint32_t RegionNodePool::GetFreeCount() {
    EnsurePool();
    return g_Pool.m_FreeCount;
}

bool RegionNodePool::IsPoolNode(const Node* node) {
    return SlotIndex(node) < RegionNodePool::kCapacity;
}

// ---------------------------------------------------------------- region

void RectRegion::PushFront(Node* node) {
    node->m_Next = m_First;
    m_First = node;
}

void RectRegion::Clear() {
    while (m_First) {
        Node* next = m_First->m_Next;
        RegionNodePool::Give(m_First);
        m_First = next;
    }
}

void RectRegion::AddRect(const RECT& rect) {
    if (IsEmpty(rect))
        return;
    SubtractRect(rect, nullptr);
    PushFront(NewNode(rect.left, rect.top, rect.right, rect.bottom));
}

void RectRegion::AddDoubleRect(const RectT<double>& rect) {
    const int32_t left = SaturatedTruncate(rect.m_X + 0.5);
    const int32_t top = SaturatedTruncate(rect.m_Y + 0.5);
    RECT r{left, top, SaturatedAdd(left, SaturatedTruncate(rect.m_Width + 0.5)),
           SaturatedAdd(top, SaturatedTruncate(rect.m_Height + 0.5))};
    AddRect(r);
}

void RectRegion::SubtractRect(const RECT& rect, RectRegion* out) {
    // New pieces are put at the front only after the walk, which is the same as
    // putting each at the front at once: the walk never reaches the front again.
    Node* pieces = nullptr;
    auto piece = [&pieces](int32_t left, int32_t top, int32_t right, int32_t bottom) {
        Node* node = NewNode(left, top, right, bottom);
        node->m_Next = pieces;
        pieces = node;
    };
    Node** link = &m_First;
    while (*link) {
        Node* n = *link;
        if (!Overlaps(*n, rect)) {
            link = &n->m_Next;
            continue;
        }
        // Each piece is added before n gives up its area, so an allocation that
        // fails leaves the region covering what it covered.
        if (n->m_Top < rect.top) {
            piece(n->m_Left, n->m_Top, n->m_Right, rect.top);
            n->m_Top = rect.top;
        }
        if (rect.bottom < n->m_Bottom) {
            piece(n->m_Left, rect.bottom, n->m_Right, n->m_Bottom);
            n->m_Bottom = rect.bottom;
        }
        if (n->m_Left < rect.left) {
            piece(n->m_Left, n->m_Top, rect.left, n->m_Bottom);
            n->m_Left = rect.left;
        }
        if (rect.right < n->m_Right) {
            piece(rect.right, n->m_Top, n->m_Right, n->m_Bottom);
            n->m_Right = rect.right;
        }
        *link = n->m_Next;
        if (out)
            out->PushFront(n);
        else
            RegionNodePool::Give(n);
    }
    if (pieces) {
        // Reverse: the last piece made stands first.
        Node* last = pieces;
        while (last->m_Next)
            last = last->m_Next;
        last->m_Next = m_First;
        m_First = pieces;
    }
}

void RectRegion::Subtract(const RectRegion& other, RectRegion* out) {
    if (&other == this) {
        // Everything goes; walking our own list while it changes would not end well.
        if (out) {
            while (Node* n = m_First) {
                m_First = n->m_Next;
                out->PushFront(n);
            }
        }
        Clear();
        return;
    }
    for (const Node* n = other.m_First; n; n = n->m_Next)
        SubtractRect(ToRect(*n), out);
}

void RectRegion::Intersect(const RectRegion& other) {
    if (&other == this)
        return;
    RectRegion common;
    Subtract(other, &common);
    Clear();
    m_First = common.m_First;
    common.m_First = nullptr;
}

void RectRegion::CopyRects(const RectRegion& other) {
    // Walks the other's chain as it stood, so copying a region into itself ends.
    for (const Node* n = other.m_First; n; n = n->m_Next)
        PushFront(NewNode(n->m_Left, n->m_Top, n->m_Right, n->m_Bottom));
}

void RectRegion::Offset(int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0)
        return;
    for (Node* n = m_First; n; n = n->m_Next) {
        n->m_Left += dx;
        n->m_Right += dx;
        n->m_Top += dy;
        n->m_Bottom += dy;
    }
}

void RectRegion::Normalize() {
    std::vector<Node*> nodes;
    for (Node* n = m_First; n; n = n->m_Next)
        nodes.push_back(n);
    if (nodes.size() < 2)
        return;
    auto byTop = [](const Node* a, const Node* b) { return a->m_Top < b->m_Top; };

    // 1. Sorted by top; equal tops keep their order.
    std::stable_sort(nodes.begin(), nodes.end(), byTop);

    // 2. Bands: the nodes sharing a top are cut at the first line inside any of them
    //    (the smallest of their bottoms, or the next different top); the lower pieces
    //    go further down, keeping the order by top.
    std::vector<std::pair<size_t, size_t>> bands;
    for (size_t i = 0; i < nodes.size();) {
        size_t end = i;
        int32_t line = INT32_MAX;
        while (end < nodes.size() && nodes[end]->m_Top == nodes[i]->m_Top)
            line = std::min(line, nodes[end++]->m_Bottom);
        if (end < nodes.size())
            line = std::min(line, nodes[end]->m_Top);
        for (size_t k = i; k < end; ++k) {
            Node* n = nodes[k];
            if (n->m_Bottom <= line)
                continue;
            Node* lower = NewNode(n->m_Left, line, n->m_Right, n->m_Bottom);
            n->m_Bottom = line;
            auto at = std::upper_bound(nodes.begin() + end, nodes.end(), lower, byTop);
            nodes.insert(at, lower);
        }
        bands.emplace_back(i, end);
        i = end;
    }

    // 3. Within a band: by left, touching neighbours merged.
    std::vector<Node*> merged;
    std::vector<std::pair<size_t, size_t>> mergedBands;
    for (const auto& band : bands) {
        std::stable_sort(nodes.begin() + band.first, nodes.begin() + band.second,
                         [](const Node* a, const Node* b) { return a->m_Left < b->m_Left; });
        const size_t start = merged.size();
        for (size_t k = band.first; k < band.second; ++k) {
            Node* n = nodes[k];
            if (merged.size() > start && merged.back()->m_Right == n->m_Left) {
                merged.back()->m_Right = n->m_Right;
                RegionNodePool::Give(n);
                continue;
            }
            merged.push_back(n);
        }
        mergedBands.emplace_back(start, merged.size());
    }

    // 4. Between bands: a node below that continues an equal node above takes its
    //    top, and the upper one goes. Walking down the bands joins whole columns.
    std::vector<bool> removed(merged.size(), false);
    for (size_t b = 0; b + 1 < mergedBands.size(); ++b) {
        size_t up = mergedBands[b].first;
        size_t down = mergedBands[b + 1].first;
        while (up < mergedBands[b].second && down < mergedBands[b + 1].second) {
            Node* u = merged[up];
            Node* d = merged[down];
            if (d->m_Left < u->m_Left) {
                ++down;
                continue;
            }
            if (u->m_Left < d->m_Left) {
                ++up;
                continue;
            }
            if (d->m_Top == u->m_Bottom && d->m_Right == u->m_Right) {
                d->m_Top = u->m_Top;
                removed[up] = true;
            }
            ++up;
            ++down;
        }
    }

    Node** link = &m_First;
    for (size_t k = 0; k < merged.size(); ++k) {
        if (removed[k]) {
            RegionNodePool::Give(merged[k]);
            continue;
        }
        *link = merged[k];
        link = &merged[k]->m_Next;
    }
    *link = nullptr;
}

bool RectRegion::GetBounds(RECT& out) const {
    out = RECT{0, 0, 0, 0};
    if (!m_First)
        return false;
    out = ToRect(*m_First);
    for (const Node* n = m_First->m_Next; n; n = n->m_Next) {
        out.left = std::min<LONG>(out.left, n->m_Left);
        out.top = std::min<LONG>(out.top, n->m_Top);
        out.right = std::max<LONG>(out.right, n->m_Right);
        out.bottom = std::max<LONG>(out.bottom, n->m_Bottom);
    }
    return true;
}

int RectRegion::GetCount() const {
    int count = 0;
    for (const Node* n = m_First; n; n = n->m_Next)
        ++count;
    return count;
}

void RectRegion::GetRects(IArray<RectT<long>>& out) const {
    out.RemoveAll();
    for (const Node* n = m_First; n; n = n->m_Next)
        out.Append(RectT<long>{n->m_Left, n->m_Top, n->m_Right - n->m_Left, n->m_Bottom - n->m_Top});
}

bool RectRegion::EqualsRect(const RectT<long>& rect) const {
    if (!m_First || m_First->m_Next)
        return false;
    const Node& n = *m_First;
    return n.m_Left == rect.m_X && n.m_Top == rect.m_Y && int64_t(n.m_Right) - n.m_Left == rect.m_Width &&
           int64_t(n.m_Bottom) - n.m_Top == rect.m_Height;
}

bool RectRegion::HitTestRect(const RECT& rect) const {
    for (const Node* n = m_First; n; n = n->m_Next) {
        if (Overlaps(*n, rect))
            return true;
    }
    return false;
}

bool RectRegion::IntersectsDoubleRect(const RectT<double>& rect, const PointT<double>& offset) const {
    if (std::isnan(rect.m_X + rect.m_Y + rect.m_Width + rect.m_Height + offset.m_X + offset.m_Y))
        return false;
    const double x = rect.m_X + offset.m_X;
    const double y = rect.m_Y + offset.m_Y;
    const double left = std::max(0.0, x);
    const double top = std::max(0.0, y);
    const double right = std::min(2147483647.0, x + rect.m_Width);
    const double bottom = std::min(2147483647.0, y + rect.m_Height);
    if (!(right - left > kRectEpsilon) || !(bottom - top > kRectEpsilon))
        return false;
    auto round = [](double v) { return static_cast<LONG>(std::floor(v + 0.5)); };
    return HitTestRect(RECT{round(left), round(top), round(right), round(bottom)});
}

}  // namespace TS
