/*
 * Tests LRefCountedObject through a Probe subclass that counts its destructions and its
 * last-external-release calls, and can run a hook from inside that call. The cases cover the
 * initial state, registries that leave or stay when only their references remain, and the single
 * run of the hook per outermost Release. They also cover the default hook answer, the unshareable
 * switch, the held-count return value, the texts of the default operations, the type-name text,
 * and concurrent copies of one counted pointer.
 */
#include "ObjectBase/RefCountedObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Exceptions/Exception.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TestSupport.h"
#include "Utilities/Storage/StringT.h"

namespace TS {
namespace {

// Counts its last-external-release calls and its destruction; onLast plays the
// registry that the object leaves.
class Probe : public LRefCountedObject {
public:
    // The int belongs to the test and must outlive the probe.
    explicit Probe(int& destroyed) : m_Destroyed(destroyed) {}
    ~Probe() override { ++m_Destroyed; }

    TSRESULT OnLastExternalRelease() override
    {
        // Counting and running the hook before the base answer lets a test see the call even when
        // the hook releases references.
        ++lastExternalCalls;
        if (onLast)
            onLast();
        return LRefCountedObject::OnLastExternalRelease();
    }

    int lastExternalCalls = 0;
    // Runs inside Release while the guard is raised, so any Release it makes only decrements.
    std::function<void()> onLast;

private:
    int& m_Destroyed;
};

TEST(LRefCountedObject, StartsUnownedAndShareable)
{
    int destroyed = 0;
    auto* p = new Probe(destroyed);
    EXPECT_EQ(p->GetRefCount(), 0);
    EXPECT_EQ(p->GetHeldCount(), 0);
    EXPECT_TRUE(p->IsShareable());
    EXPECT_EQ(p->AddRef(), 1);
    // With no held marks the hook stays silent, and the count going from 1 to 0 deletes the probe.
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(LRefCountedObject, RegistryThatLeavesOnLastExternalReleaseFreesTheObject)
{
    int destroyed = 0;
    auto* p = new Probe(destroyed);
    p->AddRef();                 // the owner
    p->AddRef();                 // the registry: a reference ...
    p->AddHeldReferences(1);     // ... that does not keep the object alive
    // The raw pointer stays valid through the hook, because the outer Release deletes only after
    // the hook returns.
    p->onLast = [p] {
        p->AddHeldReferences(-1); // the registry lets go; its Release only decrements
        p->Release();
    };
    // Trace: refs 2, held 1, so the hook runs. It sets held to 0, and its nested Release sees 2 !=
    // 0 + 1 and drops refs to 1. The outer Release then drops refs to 0 and deletes.
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(LRefCountedObject, LastExternalReleaseRunsOnceAndOnlyWhenHeldRefsRemain)
{
    struct Case {
        int refs;
        int held;
        int expectedCalls;
    } cases[] = {
        {2, 1, 1}, // the last non-registry reference goes
        {3, 1, 0}, // 3 is not 1 + 1
        {1, 0, 0}, // no registry: never, also when the count reaches 0
        {3, 2, 1},
    };
    for (const Case& c : cases) {
        int destroyed = 0;
        auto* p = new Probe(destroyed);
        for (int i = 0; i < c.refs; ++i)
            p->AddRef();
        p->AddHeldReferences(c.held);
        int calls = 0;
        p->onLast = [&calls] { ++calls; };
        // Release returns refs - 1 whether or not the hook ran.
        EXPECT_EQ(p->Release(), c.refs - 1);
        EXPECT_EQ(calls, c.expectedCalls) << c.refs << "/" << c.held;
        // Clean up: drop the held marks first so no further last-release runs.
        p->AddHeldReferences(-c.held);
        // Starting at 1 releases the remaining refs - 1 references; the last one deletes the
        // probe.
        for (int i = 1; i < c.refs; ++i)
            p->Release();
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(LRefCountedObject, RegistryThatStaysKeepsTheObjectAlive)
{
    int destroyed = 0;
    auto* p = new Probe(destroyed);
    p->AddRef();
    p->AddRef();
    p->AddHeldReferences(1);
    // Refs 2 and held 1 run the hook, which answers E_FAIL (held 1) unheeded. The count falls to 1
    // and the probe lives on.
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(p->lastExternalCalls, 1);
    EXPECT_EQ(destroyed, 0);
    p->AddHeldReferences(-1);
    // Now refs 1 and held 0, so no hook runs and the probe is deleted.
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(LRefCountedObject, NestedReleaseDuringLastExternalReleaseOnlyDecrements)
{
    int destroyed = 0;
    auto* p = new Probe(destroyed);
    for (int i = 0; i < 3; ++i)
        p->AddRef();
    p->AddHeldReferences(2);
    int nestedResult = -1;
    p->onLast = [p, &nestedResult] {
        // A registry that drops its reference before its held mark: the nested
        // Release meets refs == held + 1 again and must not re-enter.
        nestedResult = p->Release();
        p->AddHeldReferences(-1);
    };
    // Trace: refs 3 and held 2 run the hook. Inside it, the nested Release meets 3 == 2 + 1 but
    // the guard is 1, so it only decrements to 2. The held mark then goes to 1, and the outer
    // Release decrements to 1.
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(p->lastExternalCalls, 1);
    EXPECT_EQ(nestedResult, 2);
    EXPECT_EQ(p->GetHeldCount(), 1);
    p->AddHeldReferences(-1);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(LRefCountedObject, DefaultLastExternalReleaseAnswer)
{
    int destroyed = 0;
    RCPtr<Probe> p(new Probe(destroyed));
    // The qualified call skips Probe's override. The single pointer gives count 1 and held 0,
    // hence S_OK.
    EXPECT_EQ(p->LRefCountedObject::OnLastExternalRelease(), S_OK);
    p->AddHeldReferences(1);
    EXPECT_EQ(p->LRefCountedObject::OnLastExternalRelease(), E_FAIL);
    p->AddHeldReferences(-1);
    RCPtr<Probe> second(p);
    // Two pointers make the count 2, so the answer is E_FAIL even with no held marks.
    EXPECT_EQ(p->LRefCountedObject::OnLastExternalRelease(), E_FAIL);
}

TEST(LRefCountedObject, SetUnshareable)
{
    int destroyed = 0;
    RCPtr<Probe> p(new Probe(destroyed));
    p->SetUnshareable(true);
    EXPECT_FALSE(p->IsShareable());
    p->SetUnshareable(false);
    EXPECT_TRUE(p->IsShareable());

    RCPtr<Probe> second(p);
    // The second pointer makes the count 2, so switching to unshareable throws and the flag stays
    // set.
    EXPECT_EQ(ThrownText([&] { p->SetUnshareable(true); }),
              "Runtime Error : TS::LRefCountedObject::SetUnshareable : ObjectBase\\RefCountedObject : Line 28");
    EXPECT_TRUE(p->IsShareable());
    EXPECT_NO_THROW(p->SetUnshareable(false));
    EXPECT_TRUE(p->IsShareable());
}

TEST(LRefCountedObject, AddHeldReferencesReturnsThePreviousCount)
{
    int destroyed = 0;
    RCPtr<Probe> p(new Probe(destroyed));
    p->AddRef();
    p->AddRef();
    // Returns the previous count: 0, then 2. The two AddRefs are balanced by the two Releases at
    // the end.
    EXPECT_EQ(p->AddHeldReferences(2), 0);
    EXPECT_EQ(p->AddHeldReferences(-1), 2);
    EXPECT_EQ(p->GetHeldCount(), 1);
    p->AddHeldReferences(-1);
    p->Release();
    p->Release();
}

TEST(LRefCountedObject, DefaultOperationsThrowTheirTexts)
{
    int destroyed = 0;
    RCPtr<Probe> p(new Probe(destroyed));
    EXPECT_EQ(ThrownText([&] { p->Undo(); }),
              "Logic Error : Undo() not implemented for RefCountedObject : TS::LRefCountedObject::Undo : "
              "tsframework\\objectbase\\RefCountedObject : Line 157");
    EXPECT_EQ(ThrownText([&] { p->CreateCopy(); }),
              "Logic Error : CreateCopy() not implemented for RefCountedObject : TS::LRefCountedObject::CreateCopy : "
              "tsframework\\objectbase\\RefCountedObject : Line 225");
    // Throwing changes no count; only the pointer's reference is left.
    EXPECT_EQ(p->GetRefCount(), 1);
}

TEST(LRefCountedObject, ToStringNamesTheStaticPointerType)
{
    int destroyed = 0;
    RCPtr<Probe> p(new Probe(destroyed));
    // A Probe still reports the static pointer type, in the spelling made by RespellTypeName.
    EXPECT_TRUE(p->ToString().EqualsChars(L"class TS::LRefCountedObject const *"));
}

TEST(LRefCountedObject, CountsStayExactAcrossThreads)
{
    int destroyed = 0;
    RCPtr<Probe> p(new Probe(destroyed));
    auto churn = [&p] {
        for (int i = 0; i < 100000; ++i) {
            RCPtr<Probe> copy(p);
        }
    };
    // Each thread makes and drops 100000 copies; the atomic counts return exactly to the one
    // original reference.
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ(destroyed, 0);
}

} // namespace
} // namespace TS
