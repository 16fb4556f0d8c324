/*
 * Tests LPair as the carrier of one parameter change: the pair keeps its own copy of the Variant,
 * its text form is the key in decimal, and it can travel as a counted base-class pointer and be
 * narrowed back to its own type.
 */
#include "Variant/LPair.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace TS {
namespace {

using ParamChange = LPair<unsigned, Variant, &UnsignedToString>;

TEST(LPair, ParameterChangeHoldsItsOwnCopyOfTheValue) {
    Variant value;
    value.SetString("48000");
    RCPtr<ParamChange> pair = ParamChange::Create(5, value);
    ASSERT_FALSE(pair.IsNull());
    // The pointer returned by Create is the pair's only reference.
    EXPECT_EQ(1, pair->GetRefCount());
    EXPECT_EQ(5u, pair->GetKey());
    EXPECT_TRUE(pair->GetValue().Equals(value));
    // Distinct text pointers show that the pair's Variant got its own storage through the copy
    // constructor's Assign, not a shared pointer.
    EXPECT_NE(value.GetString(), pair->GetValue().GetString());
    value.Clear();
    EXPECT_STREQ("48000", pair->GetValue().GetString());
}

TEST(LPair, TextFormIsTheKeyInDecimal) {
    EXPECT_STREQ(L"5", ParamChange::Create(5, Variant())->ToString().GetData());
    // The largest unsigned key still prints in full, with no sign.
    EXPECT_STREQ(L"4294967295", ParamChange::Create(4294967295u, Variant())->ToString().GetData());
}

TEST(LPair, TravelsAsAPayloadAndHasNoCopyOfItsOwn) {
    Variant value;
    const int32_t size = 256;
    value.Set(Variant::kInt32, &size, sizeof size);
    ConstRCPtr<LRefCountedObject> payload(ParamChange::Create(3, value));
    // Narrowing the payload back to the pair's own type must give a non-null pointer.
    ConstRCPtr<ParamChange> received(payload);
    ASSERT_FALSE(received.IsNull());
    EXPECT_EQ(256, received->GetValue().ToInt32());
    // LPair declares no CreateCopy, so the base class's is used, and the test expects that one to
    // throw.
    EXPECT_THROW(received->CreateCopy(), std::logic_error);
}

}  // namespace
}  // namespace TS
