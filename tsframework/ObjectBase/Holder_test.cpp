/*
 * Checks that a holder starts at the zero value, that every pointer to it sees one stored value,
 * and that casting a payload to a holder of another type gives null.
 */
#include "ObjectBase/Holder.h"

#include <gtest/gtest.h>

namespace TS {
namespace {

TEST(Holder, StartsAtZeroAndHoldsOneValue) {
    EXPECT_EQ(LHolder<double>::Create()->Value(), 0.0);
    EXPECT_FALSE(LHolder<bool>::Create()->Value());
    EXPECT_EQ(LHolder<long>::Create()->Value(), 0);

    RCPtr<LHolder<int>> writer = LHolder<int>::Create();
    ConstRCPtr<LHolder<int>> reader = writer;
    writer->Value() = 44;
    EXPECT_EQ(reader->Value(), 44) << "one value behind every pointer";
    EXPECT_EQ(writer->GetRefCount(), 2);
}

TEST(Holder, PayloadOfAnotherClassCastsToNull) {
    ConstRCPtr<LRefCountedObject> payload = LHolder<double>::Create();
    EXPECT_FALSE(ConstRCPtr<LHolder<long>>(payload)) << "a rate is not a buffer size";
    ConstRCPtr<LHolder<double>> rate(payload);
    ASSERT_TRUE(rate);
    // Two references: payload and rate; the failed cast took none.
    EXPECT_EQ(payload->GetRefCount(), 2);
}

}  // namespace
}  // namespace TS
