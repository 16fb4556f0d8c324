#pragma once
// A set of non-overlapping integer rectangles (dirty areas, clip areas), kept as a
// singly linked list. Nodes come from one process-wide pool of 512, reused in the
// order they were freed, and from the heap when the pool is used up. Regions and the
// pool are used on the user-interface thread only.
#include <windows.h>

#include <cstdint>

#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/Array.h"

namespace TS {

class RectRegion {
public:
    // Edges left, top, right, bottom; right and bottom exclusive; never empty in a region.
    struct Node {
        int32_t m_Left;
        int32_t m_Top;
        int32_t m_Right;
        int32_t m_Bottom;
        Node* m_Next;
    };

    RectRegion() : m_First(nullptr) {}
    ~RectRegion() { Clear(); }
    RectRegion(const RectRegion&) = delete;
    RectRegion& operator=(const RectRegion&) = delete;

    void Clear();

    // Adds rect (left, top, right, bottom) after removing the part of the region it
    // overlaps; an empty rect is ignored.
    void AddRect(const RECT& rect);
    // x, y, width, height rounded by adding 0.5 and truncating each value.
    void AddDoubleRect(const RectT<double>& rect);

    // Removes rect from the region. The removed pieces go to out when given (at its
    // front), else back to the pool.
    void SubtractRect(const RECT& rect, RectRegion* out);
    // SubtractRect of each rectangle of other, in its list order.
    void Subtract(const RectRegion& other, RectRegion* out);
    // Keeps exactly the area the region shares with other.
    void Intersect(const RectRegion& other);
    // Copies of other's rectangles at the front (so in reverse order); with Clear, an assignment.
    void CopyRects(const RectRegion& other);
    void Offset(int32_t dx, int32_t dy);
    // The same area in banded form: sorted by top, cut into bands of equal top and
    // bottom, touching neighbours merged, equal columns across bands joined.
    void Normalize();

    // (min left, min top, max right, max bottom); false and all zero when empty.
    bool GetBounds(RECT& out) const;
    int GetCount() const;
    // The rectangles in list order as x, y, width, height; the array is emptied first.
    void GetRects(IArray<RectT<long>>& out) const;
    // Exactly one rectangle, equal to rect.
    bool EqualsRect(const RectT<long>& rect) const;
    // Some rectangle overlaps rect (touching edges do not overlap).
    bool HitTestRect(const RECT& rect) const;
    // rect moved by offset, clipped to 0 .. 2^31 - 1 and rounded, overlaps the region.
    bool IntersectsDoubleRect(const RectT<double>& rect, const PointT<double>& offset) const;

    const Node* GetFirst() const { return m_First; }

private:
    void PushFront(Node* node);

    Node* m_First;
};

// The process-wide pool of region nodes.
class RegionNodePool {
public:
    static constexpr uint32_t kCapacity = 512;

    // A node with every field 0: from the pool while it has free slots, else the heap.
    static RectRegion::Node* Take();
    // Back to the pool when it came from there, else to the heap.
    static void Give(RectRegion::Node* node);
    static uint32_t GetFreeCount();
    static bool IsPoolNode(const RectRegion::Node* node);
};

}  // namespace TS
