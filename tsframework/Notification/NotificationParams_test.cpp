/*
 * Tests the payload classes. A pool keeps freed blocks and hands them out last freed first, and
 * each constructor stores its arguments. A payload of another class casts to null, and a class
 * derived from a pooled one without a pool of its own goes to the heap.
 */
#include "Notification/NotificationParams.h"

#include <gtest/gtest.h>

#include <vector>

#include "Notification/Notification.h"
#include "Notification/NotificationTestSupport.h"

namespace TS {

namespace {

using NotificationParamsTest = NotificationTest;

// Modifiers are 8 | 1 = 9 and pressed buttons 4 | 1 = 5, the values ConstructionStoresEveryField
// checks.
ConstRCPtr<LMouseButtonParam> RightClick() {
    // Right button, with Shift and Control held.
    return LMouseButtonParam::Create(4, PointT<long>{10, 20}, 8 | 1, true, 4 | 1);
}

TEST_F(NotificationParamsTest, BlocksAreReusedLastFreedFirst) {
    ReuseAllocator<LMouseButtonParam, 4>& pool = GetReusePool<LMouseButtonParam>();
    // The pool is process-wide: compare with what it held when the test started.
    const uint32_t blocksBefore = pool.GetBlockCount();
    const uint32_t freeBefore = pool.GetFreeCount();
    // Equal counts mean every block is free, so no button event from elsewhere is alive.
    ASSERT_EQ(blocksBefore, freeBefore) << "no button event alive";
    // Each temporary is released before the next is made, so one block serves all 1000.
    for (int i = 0; i < 1000; ++i)
        RightClick();
    // An empty pool grows to one block; a pool that already has blocks does not grow.
    EXPECT_EQ(pool.GetBlockCount(), blocksBefore == 0 ? 1u : blocksBefore) << "one after another: one block";

    std::vector<ConstRCPtr<LMouseButtonParam>> held(1000);
    for (ConstRCPtr<LMouseButtonParam>& param : held)
        param = RightClick();
    const uint32_t blocks = pool.GetBlockCount();
    // Example: a fresh pool ends at 1000 blocks with 0 free, while one that already had 1200 keeps
    // 1200 with 200 free.
    EXPECT_EQ(blocks, blocksBefore > 1000 ? blocksBefore : 1000u);
    EXPECT_EQ(pool.GetFreeCount(), blocks - 1000);
    const LMouseButtonParam* last = held[999].Get();
    for (ConstRCPtr<LMouseButtonParam>& param : held)
        param = ConstRCPtr<LMouseButtonParam>();
    // Releasing all 1000 keeps every block in the pool, now all free.
    EXPECT_EQ(pool.GetBlockCount(), blocks);
    EXPECT_EQ(pool.GetFreeCount(), blocks);
    // The block of held[999] was freed last, so it is the first one handed out again.
    EXPECT_EQ(RightClick().Get(), last) << "the block freed last comes first";
}

TEST_F(NotificationParamsTest, ConstructionStoresEveryField) {
    ConstRCPtr<LMouseButtonParam> button = RightClick();
    EXPECT_EQ(button->m_X, 10);
    EXPECT_EQ(button->m_Y, 20);
    EXPECT_EQ(button->m_Modifiers, 9);
    EXPECT_EQ(button->m_Button, 4);
    EXPECT_TRUE(button->m_DoubleClick);
    EXPECT_EQ(button->m_PressedButtons, 5);
    ConstRCPtr<LMouseWheelParam> wheel = LMouseWheelParam::Create(PointT<long>{-3, 4}, 0x40, 3);
    EXPECT_EQ(wheel->m_X, -3);
    EXPECT_EQ(wheel->m_Modifiers, 0x40);
    EXPECT_EQ(wheel->m_Direction, 3);
    ConstRCPtr<LConditionsParam> conditions = LConditionsParam::Create(1, 3, PointT<double>{0.5, -1.25});
    EXPECT_EQ(conditions->m_PreviousConditions, 1);
    EXPECT_EQ(conditions->m_NewConditions, 3);
    EXPECT_EQ(conditions->m_PointerY, -1.25);
    ConstRCPtr<LValueParam> value = LValueParam::Create(0.25, 75.0);
    EXPECT_EQ(value->m_NormalizedValue, 0.25);
    EXPECT_EQ(value->m_ScaledValue, 75.0);
    RCPtr<LKeyParam> key = LKeyParam::Create(0x20410000, 1, true, false);
    EXPECT_EQ(key->m_KeyCode, 0x20410000);
    EXPECT_TRUE(key->m_First);
    EXPECT_FALSE(key->m_Second);
    EXPECT_EQ(key->m_Controls.GetCount(), 0u);
    ConstRCPtr<LValueParam> menu = LValueParam::Create(0, 0);
    {
        ConstRCPtr<LMenuActivationParam> activation(new LMenuActivationParam(menu, 2));
        EXPECT_EQ(activation->m_ItemIndex, 2);
        // Two references: the local and the activation's m_Menu.
        EXPECT_EQ(menu->GetRefCount(), 2) << "it holds its menu";
    }
    EXPECT_EQ(menu->GetRefCount(), 1) << "and releases it";
}

TEST_F(NotificationParamsTest, AReceiverReadsAPayloadOfAnotherClassAsNone) {
    ConstRCPtr<LNotification> notification = LNotification::Create(L"NID_VALUE_CHANGE", LValueParam::Create(1, 2));
    // The conversion is a run-time cast: the value class matches, while the conditions class and
    // the point class give null.
    EXPECT_FALSE(ConstRCPtr<LValueParam>(notification->GetPayload()).IsNull());
    EXPECT_TRUE(ConstRCPtr<LConditionsParam>(notification->GetPayload()).IsNull());
    EXPECT_TRUE(ConstRCPtr<LPointParam>(notification->GetPayload()).IsNull());
}

// A class derived from a pooled one without a pool of its own.
class LLabelledValueParam : public LValueParam {
public:
    LLabelledValueParam() : LValueParam(0.5, 50), m_Label(7) {}
    int64_t m_Label;
};

TEST_F(NotificationParamsTest, OthersGoToTheHeapNeverToAPool) {
    ReuseAllocator<LValueParam, 4>& values = GetReusePool<LValueParam>();
    const uint32_t blocks = values.GetBlockCount();
    const uint32_t free = values.GetFreeCount();
    {
        // The class inherits LValueParam's operator new, which asks LValueParam's pool for a
        // larger size. The pool passes that to the heap, so its counts do not move.
        ConstRCPtr<LLabelledValueParam> derived(new LLabelledValueParam());
        EXPECT_EQ(derived->m_Label, 7);
        EXPECT_EQ(derived->m_ScaledValue, 50);
        RCPtr<LKeyParam> key = LKeyParam::Create(1, 0, false, false);
    }
    EXPECT_EQ(values.GetBlockCount(), blocks);
    EXPECT_EQ(values.GetFreeCount(), free) << "the heap memory was not taken for a block";

    // Free reads the word in front of what it is given: heap memory has one too.
    using Allocator = ReuseAllocator<LValueParam, 4>;
    // A private allocator, so its counts start at zero and do not mix with the process-wide pool.
    Allocator own;
    void* heap = own.Allocate(sizeof(LValueParam) + 8);
    void* block = own.Allocate(sizeof(LValueParam));
    // The header word in front of the memory holds kHeapIndex for heap memory, and otherwise the
    // block's index, 0 for the first block.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(static_cast<char*>(heap) - Allocator::kHeader), Allocator::kHeapIndex);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(static_cast<char*>(block) - Allocator::kHeader), 0);
    own.Free(heap);
    // Freeing heap memory adds no free block.
    EXPECT_EQ(own.GetFreeCount(), 0u);
    own.Free(block);
    EXPECT_EQ(own.GetFreeCount(), 1u);
    // The freed block is the one handed out next.
    EXPECT_EQ(own.Allocate(sizeof(LValueParam)), block);
    own.Free(block);
}

}  // namespace

}  // namespace TS
