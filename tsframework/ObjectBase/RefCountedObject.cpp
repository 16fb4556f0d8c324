/*
 * Implements the reference counting of the framework's shared objects. AddRef and Release change
 * an atomic count, and Release deletes the object when the count reaches zero. A second count
 * marks references held by registries. When a Release would leave only those,
 * OnLastExternalRelease runs first so the object can leave its registries. A guard count keeps the
 * nested Release calls that this causes from running it again, and the default Undo and CreateCopy
 * throw logic errors.
 */
#include "ObjectBase/RefCountedObject.h"

#include <cstddef>
#include <stdexcept>

#include "Exceptions/Exception.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TypeName.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// The fields sit right after the virtual-table pointer, in this order.
struct RefCountedObjectLayout {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(sizeof(std::atomic<int32_t>) == 4, "counts are 32-bit");
    static_assert(offsetof(LRefCountedObject, m_RefCount) == sizeof(void*), "reference count");
    static_assert(offsetof(LRefCountedObject, m_HeldCount) == sizeof(void*) + 4, "held count");
    static_assert(offsetof(LRefCountedObject, m_ReleaseGuard) == sizeof(void*) + 8, "release guard");
    static_assert(offsetof(LRefCountedObject, m_Shareable) == sizeof(void*) + 12, "shareable flag");
    // Each count is 4 bytes. On a 64-bit build the flag sits at 8 + 12 = 20, so 21 bytes round up
    // to 24; on a 32-bit build 4 + 12 + 1 = 17 rounds up to 20.
    static_assert(sizeof(LRefCountedObject) == (sizeof(void*) == 8 ? 24 : 20), "object size");
#pragma GCC diagnostic pop
    static_assert(sizeof(ConstRCPtr<LRefCountedObject>) == sizeof(void*), "a counted pointer is one word");
    static_assert(sizeof(RCPtr<LRefCountedObject>) == sizeof(void*), "a counted pointer is one word");
};

// The count starts at 0, so the first AddRef or counted pointer makes it 1.
LRefCountedObject::LRefCountedObject()
    : m_RefCount(0), m_HeldCount(0), m_ReleaseGuard(0), m_Shareable(true)
{
}

LRefCountedObject::~LRefCountedObject() = default;

StringT<wchar_t, char> LRefCountedObject::ToString() const
{
    // Names the static pointer type, not the object's class.
    return StringT<wchar_t, char>(TypeName<const LRefCountedObject*>().c_str());
}

void LRefCountedObject::Undo()
{
    throw Exception<std::logic_error>(TS_EXCEPTION_TEXT(
        "Logic Error : Undo() not implemented for RefCountedObject", "TS::LRefCountedObject::Undo",
        "tsframework\\objectbase\\RefCountedObject", 157));
}

int32_t LRefCountedObject::AddRef() const
{
    // Returns the count after the increment: from 0 it returns 1.
    return ++m_RefCount;
}

int32_t LRefCountedObject::Release() const
{
    int32_t refs = m_RefCount.load();
    int32_t held = m_HeldCount.load();
    // Example: refs 2 and held 1 meet the test, so the hook runs. Refs 3 and held 1 do not (3 is
    // not 2). With held 0 the hook never runs, not even for the last reference.
    if (refs == held + 1 && held > 0 && m_ReleaseGuard.load() == 0) {
        // Only registry references would be left: let the object leave its
        // registries. Their nested Release calls skip this step.
        ++m_ReleaseGuard;
        // Release is const, but the hook changes the object as it leaves its registries.
        const_cast<LRefCountedObject*>(this)->OnLastExternalRelease();
        --m_ReleaseGuard;
    }
    // Decrementing only after the hook keeps this reference alive while registries release theirs
    // inside the hook.
    int32_t left = --m_RefCount;
    // Nothing of the object is touched after the delete; the result comes from the local copy.
    if (left == 0)
        delete this;
    return left;
}

TSRESULT LRefCountedObject::OnLastExternalRelease()
{
    // S_OK only with no held marks and exactly one reference, for example a single pointer; one
    // held mark gives E_FAIL. Release ignores this answer.
    return (m_HeldCount.load() == 0 && m_RefCount.load() == 1) ? S_OK : E_FAIL;
}

ConstRCPtr<LRefCountedObject> LRefCountedObject::CreateCopy() const
{
    throw Exception<std::logic_error>(TS_EXCEPTION_TEXT(
        "Logic Error : CreateCopy() not implemented for RefCountedObject",
        "TS::LRefCountedObject::CreateCopy", "tsframework\\objectbase\\RefCountedObject", 225));
}

void LRefCountedObject::SetUnshareable(bool unshareable)
{
    // Only the switch to unshareable is refused, and only with more than one reference; a lone
    // holder (count 1) may switch freely.
    if (unshareable && m_RefCount.load() > 1) {
        throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT(
            "Runtime Error", "TS::LRefCountedObject::SetUnshareable", "ObjectBase\\RefCountedObject", 28));
    }
    m_Shareable = !unshareable;
}

int32_t LRefCountedObject::AddHeldReferences(int32_t delta)
{
    // fetch_add returns the count before the change: adding 2 to 0 returns 0. A negative delta
    // removes marks.
    return m_HeldCount.fetch_add(delta);
}

} // namespace TS
