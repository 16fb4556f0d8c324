/*
 * Tests the string wrapper. It shares the string's characters and shows the string, and changing a
 * copy of its text leaves it unchanged. It can be made as a taggable item holding one reference
 * and found again by dynamic cast, and it releases its tag when it dies.
 */
#include "ObjectBase/WrapperStringable.h"

#include <gtest/gtest.h>

#include <string>

#include "ObjectBase/Holder.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

TEST(WrapperStringable, IsTheStringAndShowsIt) {
    const W text(L"Item 1");
    RCPtr<LStringWrapper> item = LStringWrapper::Create(text);
    EXPECT_EQ(item->GetData(), text.GetData()) << "the wrapper shares the string's characters";
    W shown = item->ToString();
    EXPECT_TRUE(shown == text);
    shown.Append(W(L"!"));
    EXPECT_EQ(std::wstring(item->GetData()), L"Item 1") << "changing the copy leaves the wrapper";

    ConstRCPtr<LTaggableObject> empty = LStringWrapper::CreateAsTaggable(W());
    EXPECT_TRUE(empty->ToString().IsEmpty());
    EXPECT_EQ(empty->GetRefCount(), 1) << "the list item holds the only reference";
    EXPECT_TRUE(ConstRCPtr<LStringWrapper>(empty)) << "recognised by dynamic cast";
}

TEST(WrapperStringable, DyingReleasesStringAndTag) {
    const W text(L"kept");
    RCPtr<LHolder<int>> tag = LHolder<int>::Create();
    {
        RCPtr<LStringWrapper> item = LStringWrapper::Create(text);
        EXPECT_TRUE(item->GetTag().IsNull());
        item->SetTag(tag);
        // The test's pointer and the wrapper's tag hold one reference each; leaving the scope
        // drops the wrapper's.
        EXPECT_EQ(tag->GetRefCount(), 2);
    }
    EXPECT_EQ(tag->GetRefCount(), 1);
}

}  // namespace
}  // namespace TS
