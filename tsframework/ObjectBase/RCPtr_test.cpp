/*
 * Tests the counted pointers with small probe classes: null pointers, self-assignment, acquiring
 * before releasing, dynamic downcasts, and copy on write for objects marked unshareable. Copyable
 * counts its destructions and copies itself. WrongCopy's copies are of another class, so the cast
 * back fails and Unshare throws its own text, which names the probe type. Each probe's name is
 * chosen to show one way a type name is spelled in that text.
 */
#include "ObjectBase/RCPtr.h"

#include <gtest/gtest.h>

#include "Exceptions/Exception.h"
#include "ObjectBase/TestSupport.h"

// Declared outside TS so that its type name in the error text has no namespace; it is defined
// further down, once WrongCopy is visible.
class LApplicationProbe;

namespace TS {

// Copies itself as the copy-on-write step asks.
class Copyable : public LRefCountedObject {
public:
    explicit Copyable(int v) : value(v) {}
    ~Copyable() override { ++destroyed; }
    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        return ConstRCPtr<LRefCountedObject>(new Copyable(value));
    }
    int value;
    static int destroyed;
};
// Every test shares this counter, so a test compares against a value it saved beforehand rather
// than against zero.
int Copyable::destroyed = 0;

class Other : public LRefCountedObject {};

// A CreateCopy that yields an object of another class.
template <class Tag>
class WrongCopy : public LRefCountedObject {
public:
    // An Other copy fails the dynamic cast to the probe type, so Unshare ends with a null pointer
    // and throws.
    ConstRCPtr<LRefCountedObject> CreateCopy() const override { return ConstRCPtr<LRefCountedObject>(new Other); }
};
class LSiblingKeyParamProbe : public WrongCopy<LSiblingKeyParamProbe> {};
// The type name of this template probe ends in '>', so the text puts a space before the closing
// bracket.
template <class T> class LHolderProbe : public WrongCopy<LHolderProbe<T>> {};

// Holds a child that may be reachable only through it.
class Parent : public LRefCountedObject {
public:
    RCPtr<Copyable> child;
};

// Reached through a virtual base, as most framework classes are.
class VirtualChild : public virtual LRefCountedObject {};

} // namespace TS

class LApplicationProbe : public TS::WrongCopy<LApplicationProbe> {};

namespace TS {
namespace {

TEST(ConstRCPtr, NullPointersNeverCount)
{
    ConstRCPtr<Copyable> a;
    ConstRCPtr<Copyable> b(a);
    // Constructing from nullptr goes through the raw-pointer constructor, where Acquire returns at
    // once.
    ConstRCPtr<Copyable> c(nullptr);
    a = b;
    EXPECT_TRUE(a.IsNull());
    EXPECT_FALSE(static_cast<bool>(c));
    RCPtr<Copyable> d(new Copyable(1));
    d = RCPtr<Copyable>();
    EXPECT_TRUE(d.IsNull());
}

TEST(ConstRCPtr, AssigningTheSameObjectChangesNothing)
{
    RCPtr<Copyable> a(new Copyable(1));
    RCPtr<Copyable> b(a);
    EXPECT_EQ(a->GetRefCount(), 2);
    a = a;
    a = b;
    a.Assign(b);
    // Assign returns early when both pointers hold the same object, so none of the three
    // assignments changes the count.
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(a.Get(), b.Get());
}

TEST(ConstRCPtr, ChildThroughItsParentSurvivesAssignment)
{
    int before = Copyable::destroyed;
    RCPtr<Parent> parent(new Parent);
    parent->child = RCPtr<Copyable>(new Copyable(3));
    ConstRCPtr<LRefCountedObject> p(parent);
    parent = RCPtr<Parent>();
    // p is the parent's only owner, the parent the child's only owner.
    p = dynamic_cast<const Parent*>(p.Get())->child;
    // P acquired the child before the parent's release dropped the parent's own reference, so the
    // child's count never reached zero.
    EXPECT_EQ(Copyable::destroyed, before);
    ASSERT_FALSE(p.IsNull());
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ(static_cast<const Copyable*>(p.Get())->value, 3);
}

TEST(ConstRCPtr, DynamicCastToAnotherClassYieldsNull)
{
    ConstRCPtr<LRefCountedObject> payload(new Other);
    ConstRCPtr<Copyable> typed(payload);
    EXPECT_TRUE(typed.IsNull());
    // A failed cast takes no reference, so the count stays at one.
    EXPECT_EQ(payload->GetRefCount(), 1);

    ConstRCPtr<LRefCountedObject> base(new VirtualChild);
    ConstRCPtr<VirtualChild> child(base);
    ASSERT_FALSE(child.IsNull());
    EXPECT_EQ(base->GetRefCount(), 2);
    ConstRCPtr<LRefCountedObject> up(child);
    EXPECT_EQ(up.Get(), base.Get());
}

TEST(ConstRCPtr, MarkedObjectIsCopiedForEveryOtherPointer)
{
    RCPtr<Copyable> owner(new Copyable(5));
    owner->SetUnshareable(true);
    // Acquire adds the reference and sees the mark, then Unshare swaps in a copy and releases the
    // owner back to one.
    ConstRCPtr<Copyable> second(owner);
    ASSERT_FALSE(second.IsNull());
    EXPECT_NE(second.Get(), owner.Get());
    EXPECT_EQ(second->value, 5);
    EXPECT_EQ(second->GetRefCount(), 1);
    // The copy is not marked; only the original stays unshareable.
    EXPECT_TRUE(second->IsShareable());
    EXPECT_EQ(owner->GetRefCount(), 1);
    EXPECT_FALSE(owner->IsShareable());

    ConstRCPtr<Copyable> third;
    third = owner; // assignment takes the same step
    EXPECT_NE(third.Get(), owner.Get());
    EXPECT_EQ(owner->GetRefCount(), 1);
}

TEST(ConstRCPtr, UnshareOfASoleHolderDoesNothing)
{
    for (bool marked : {false, true}) {
        RCPtr<Copyable> p(new Copyable(1));
        const Copyable* before = p.Get();
        p->SetUnshareable(marked);
        // Unshare returns early when the count is one, marked or not.
        p.Unshare();
        EXPECT_EQ(p.Get(), before);
        EXPECT_EQ(p->GetRefCount(), 1);
    }
}

TEST(ConstRCPtr, MarkedObjectWithoutCopyThrowsAndKeepsCountsHonest)
{
    RCPtr<Other> owner(new Other);
    owner->SetUnshareable(true);
    const std::string createCopyText =
        "Logic Error : CreateCopy() not implemented for RefCountedObject : TS::LRefCountedObject::CreateCopy : "
        "tsframework\\objectbase\\RefCountedObject : Line 225";

    // Assignment: the pointer keeps the object with the reference it took.
    ConstRCPtr<Other> assigned;
    // CreateCopy throws before the pointer changes, so assigned keeps the owner along with its
    // added reference.
    EXPECT_EQ(ThrownText([&] { assigned = owner; }), createCopyText);
    EXPECT_EQ(assigned.Get(), owner.Get());
    EXPECT_EQ(owner->GetRefCount(), 2);
    assigned = ConstRCPtr<Other>();
    EXPECT_EQ(owner->GetRefCount(), 1);

    // Construction: the pointer never exists, so its reference is given back.
    EXPECT_EQ(ThrownText([&] { ConstRCPtr<Other> constructed(owner); }), createCopyText);
    EXPECT_EQ(owner->GetRefCount(), 1);
}

template <class T>
void ExpectWrongCopyText(const char* expected)
{
    RCPtr<T> owner(new T);
    owner->SetUnshareable(true);
    ConstRCPtr<T> taken;
    EXPECT_EQ(ThrownText([&] { taken = owner; }), expected);
    // Unshare released the owner and left null before throwing, and Assign had no old object to
    // release.
    EXPECT_TRUE(taken.IsNull());
    EXPECT_EQ(owner->GetRefCount(), 1);
}

TEST(ConstRCPtr, CopyOfTheWrongClassThrowsTheUnshareText)
{
    ExpectWrongCopyText<LSiblingKeyParamProbe>(
        "Logic Error : class TS::LSiblingKeyParamProbe : TS::ConstRCPtr<class TS::LSiblingKeyParamProbe>::Unshare : "
        "tsframework\\objectbase\\RefCountedObject : Line 363");
    ExpectWrongCopyText<LHolderProbe<double>>(
        "Logic Error : class TS::LHolderProbe<double> : TS::ConstRCPtr<class TS::LHolderProbe<double> >::Unshare : "
        "tsframework\\objectbase\\RefCountedObject : Line 363");
    ExpectWrongCopyText<LApplicationProbe>(
        "Logic Error : class LApplicationProbe : TS::ConstRCPtr<class LApplicationProbe>::Unshare : "
        "tsframework\\objectbase\\RefCountedObject : Line 363");
}

TEST(RCPtr, GivesWritableAccess)
{
    RCPtr<Copyable> p(new Copyable(1));
    p->value = 2;
    (*p).value += 1;
    RCPtr<LRefCountedObject> base(p);
    RCPtr<Copyable> back(base);
    EXPECT_EQ(back->value, 3);
    // Three references: p, base and back.
    EXPECT_EQ(p->GetRefCount(), 3);
}

} // namespace
} // namespace TS
