/*
 * These tests drive RCPtrArray and its base interface with LProbe elements. Each LProbe's
 * destructor appends its id to a vector that the fixture owns, so the tests can check the order in
 * which references are released. GetRefCount shows how many references an element has, and
 * ThrownText captures an exception's text. The last tests cover an array whose element type is an
 * interface, an element marked unshareable, and the counted LRCPtrArray.
 */
#include "Utilities/Storage/RCPtrArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectBase/TestSupport.h"
#include "Utilities/Storage/LBuffer.h"

namespace TS {

// An element that records when it dies.
class LProbe : public virtual LRefCountedObject {
public:
    // With a null deaths pointer, the probe records nothing when it dies.
    LProbe(int id, std::vector<int>* deaths) : m_Id(id), m_Deaths(deaths) {}
    ~LProbe() override {
        if (m_Deaths)
            m_Deaths->push_back(m_Id);
    }
    int m_Id;
    std::vector<int>* m_Deaths;
};

namespace {

using Probes = RCPtrArray<LProbe>;

struct RCPtrArrayTest : ::testing::Test {
    // The returned pointer holds the new probe's only reference, so any count above 1 comes from
    // the array.
    RCPtr<LProbe> Make(int id) { return RCPtr<LProbe>(new LProbe(id, &m_Deaths)); }

    // The ids in the array, 0 for a null slot.
    static std::vector<int> Ids(Probes& array) {
        std::vector<int> ids;
        for (uint32_t i = 0; i < array.GetCount(); ++i)
            ids.push_back(array.GetAt(i)->IsNull() ? 0 : (*array.GetAt(i))->m_Id);
        return ids;
    }

    void Fill(Probes& array, std::initializer_list<int> ids) {
        for (int id : ids)
            array.Append(Make(id));
    }

    std::vector<int> m_Deaths;
};

TEST_F(RCPtrArrayTest, InsertAtTakesAReference) {
    Probes array;
    RCPtr<LProbe> a = Make(1);
    EXPECT_EQ(array.InsertAt(0, a), 0);
    EXPECT_EQ(a->GetRefCount(), 2);
    // Index 2 is past the count of 1, so nothing is inserted and the count stays 1.
    EXPECT_EQ(array.InsertAt(2, a), E_INVALIDARG);
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(array.InsertAt(1, RCPtr<LProbe>()), 1) << "a null pointer is stored as a null slot";
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 0}));
    EXPECT_EQ(array.Append(a), 2) << "the new element's index";
    EXPECT_EQ(a->GetRefCount(), 3);
}

TEST_F(RCPtrArrayTest, InsertAtOfItsOwnElementKeepsIt) {
    Probes array;
    Fill(array, {1, 2});
    // The value lives in slot 1, which moves when the insertion happens; InsertAt copies it into a
    // local first, so the inserted reference is still valid.
    array.InsertAt(0, *array.GetAt(1));
    EXPECT_EQ(Ids(array), (std::vector<int>{2, 1, 2}));
    // Two slots hold probe 2, and InsertAt's local copy has already been released by this point.
    EXPECT_EQ((*array.GetAt(0))->GetRefCount(), 2);
}

TEST_F(RCPtrArrayTest, InsertDefaultOpensNullSlots) {
    Probes array;
    Fill(array, {1, 2});
    // When no slots are asked for, the current count comes back even for an index past the end.
    EXPECT_EQ(array.InsertDefault(5, 0), 2) << "no slots: the count, whatever the index";
    EXPECT_EQ(array.InsertDefault(3, 1), E_INVALIDARG);
    EXPECT_EQ(array.InsertDefault(1, 2), 4);
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 0, 0, 2}));
    EXPECT_EQ(array.SetCount(6), 6);
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 0, 0, 2, 0, 0}));
}

TEST_F(RCPtrArrayTest, RemoveItemMovesTheReferenceOut) {
    Probes array;
    Fill(array, {1, 2, 3});
    RCPtr<LProbe> out = Make(9);
    // The result is the new count. Probe 9 dies when out is cleared, which happens before the
    // element moves into it.
    EXPECT_EQ(array.RemoveItem(0, out), 2);
    EXPECT_EQ(m_Deaths, (std::vector<int>{9})) << "out's former object is released";
    EXPECT_EQ(out->m_Id, 1);
    EXPECT_EQ(out->GetRefCount(), 1) << "moved, not copied";
    EXPECT_EQ(Ids(array), (std::vector<int>{2, 3}));
}

TEST_F(RCPtrArrayTest, RemoveItemOutOfRangeNamesTheInterface) {
    Probes array;
    Fill(array, {1});
    RCPtr<LProbe> out;
    // Each interface throws with its own class name and line. The count is checked before anything
    // changes, so the array stays intact.
    EXPECT_EQ(ThrownText([&] { array.RemoveItem(1, out); }),
              "Out of Range : TS::RCPtrArray<class TS::LProbe,1,0>::RemoveItem : "
              "tsframework\\utilities\\Storage/RCPtrArray : Line 177");
    ConstRCPtr<LProbe> constOut;
    EXPECT_EQ(ThrownText([&] { array.AsConst().RemoveItem(1, constOut); }),
              "Out of Range : TS::ConstRCPtrArray<class TS::LProbe,1,0>::RemoveItem : "
              "tsframework\\utilities\\Storage/ConstRCPtrArray : Line 218");
    EXPECT_EQ(array.GetCount(), 1u);
}

TEST_F(RCPtrArrayTest, RemoveRangePastTheEndRemovesWhatItCanThenThrows) {
    Probes array;
    Fill(array, {1, 2, 3});
    // Both removals are at index 1. Probe 2 dies when probe 3 takes its place in the temporary,
    // probe 3 dies when the temporary unwinds, and the third removal throws.
    EXPECT_NE(ThrownText([&] { array.RemoveRange(1, 5); }).find("ConstRCPtrArray<class TS::LProbe,1,0>::RemoveItem"),
              std::string::npos);
    EXPECT_EQ(Ids(array), (std::vector<int>{1}));
    EXPECT_EQ(m_Deaths, (std::vector<int>{2, 3}));
}

TEST_F(RCPtrArrayTest, RemoveLastOfNothingFailsWithOutCleared) {
    Probes array;
    RCPtr<LProbe> out = Make(4);
    // out is cleared even on failure, which releases probe 4.
    EXPECT_EQ(array.RemoveLast(out), E_FAIL);
    EXPECT_TRUE(out.IsNull());
    Fill(array, {1, 2});
    EXPECT_EQ(array.RemoveLast(out), 1);
    EXPECT_EQ(out->m_Id, 2);
    EXPECT_EQ(out->GetRefCount(), 1);
}

TEST_F(RCPtrArrayTest, SetCountAndDestructionReleaseInAscendingOrder) {
    {
        Probes array;
        Fill(array, {1, 2, 3});
        // SetCount(0) removes from index 0 onwards, so ids come out in ascending order; the
        // destructor below takes the same route.
        array.SetCount(0);
        EXPECT_EQ(m_Deaths, (std::vector<int>{1, 2, 3}));
        m_Deaths.clear();
        Fill(array, {4, 5, 6});
    }
    EXPECT_EQ(m_Deaths, (std::vector<int>{4, 5, 6}));
}

TEST_F(RCPtrArrayTest, SwapThroughEitherInterfaceKeepsCounts) {
    Probes array;
    Fill(array, {1, 2});
    RCPtr<LProbe> first = *array.GetAt(0);
    // A swap exchanges references without changing any count: probe 1 stays at 2, held by the slot
    // and by first.
    EXPECT_EQ(array.Swap(0, 1), S_OK);
    EXPECT_EQ(Ids(array), (std::vector<int>{2, 1}));
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ((*array.GetAt(0))->GetRefCount(), 1);
    // The own Swap checks its indexes; the call through AsConst is given only valid ones here.
    EXPECT_EQ(array.Swap(0, 2), E_INVALIDARG) << "the own interface checks";
    EXPECT_EQ(array.AsConst().Swap(0, 1), S_OK);
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 2}));
    EXPECT_EQ(first->GetRefCount(), 2);
}

TEST_F(RCPtrArrayTest, AppendAllAddsAReferencePerElement) {
    Probes target;
    Fill(target, {1, 2, 3});
    Probes source;
    Fill(source, {4, 5});
    // The result is the new count, and each source element gains one reference.
    EXPECT_EQ(target.AppendAll(source), 5);
    EXPECT_EQ(Ids(target), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ((*source.GetAt(0))->GetRefCount(), 2);
    // Assigning the array to itself empties it, which releases target's references to probes 4 and
    // 5.
    EXPECT_EQ(target.AssignAll(target), 0) << "assigning itself empties it";
    EXPECT_EQ((*source.GetAt(0))->GetRefCount(), 1);
}

TEST_F(RCPtrArrayTest, IndexOfComparesIdentity) {
    Probes array;
    Fill(array, {1, 2});
    RCPtr<LProbe> second = *array.GetAt(1);
    EXPECT_EQ(array.IndexOf(second), 1);
    // IndexOf compares identity, so a different object with the same id is not found.
    EXPECT_EQ(array.IndexOf(Make(2)), -1);
    EXPECT_EQ(Probes().IndexOf(second), -1);
}

TEST_F(RCPtrArrayTest, ConstArrayOfAnInterface) {
    // The slots are typed as the base interface, and the array starts with two null slots.
    ConstRCPtrArray<LRefCountedObject> array(2, 0);
    EXPECT_EQ(array.GetCount(), 2u) << "constructed with null slots";
    EXPECT_TRUE(array.GetAt(1)->IsNull());
    const ConstRCPtr<LProbe> probe = Make(7);
    array.InsertAt(0, probe);
    ConstRCPtr<LRefCountedObject> out;
    // Inserting made the count 3, so removing one returns 2.
    EXPECT_EQ(array.RemoveItem(0, out), 2);
    // The object that comes out is the one inserted, compared as a base-class pointer.
    EXPECT_EQ(out.Get(), static_cast<const LRefCountedObject*>(probe.Get()));
}

TEST_F(RCPtrArrayTest, MarkedElementIsCopiedOnTheWayIn) {
    RCPtrArray<LIBuffer> buffers;
    ConstRCPtr<LIBuffer> marked = LStringBuffer::Create(3, 0, true);
    const_cast<LIBuffer*>(marked.Get())->SetUnshareable(true);
    buffers.AsConst().InsertAt(0, marked);
    // After the marked buffer is inserted, the slot holds a different object, and the marked one
    // has gained no reference.
    EXPECT_NE(buffers.AsConst().GetAt(0)->Get(), marked.Get()) << "the slot holds its own copy";
    EXPECT_EQ(marked->GetRefCount(), 1);
}

TEST_F(RCPtrArrayTest, CountedArrayReleasesElementsAndTag) {
    {
        RCPtr<LRCPtrArray<LProbe>> looks(new LRCPtrArray<LProbe>(1, 0));
        EXPECT_EQ(looks->GetCount(), 1u);
        // Index 1 is the end of the one-slot array, so this call appends.
        looks->InsertAt(1, Make(1));
        looks->SetTag(Make(2));
        // CreateCopy throws instead of copying the array.
        EXPECT_NE(ThrownText([&] { looks->CreateCopy(); }).find("CreateCopy() not implemented"), std::string::npos);
    }
    // The array's destruction releases probe 1 before the tag's probe 2.
    EXPECT_EQ(m_Deaths, (std::vector<int>{1, 2})) << "elements first, then the tag";
}

}  // namespace
}  // namespace TS
