#pragma once
// Root of every shared object of the framework and the control panel. The counts
// are changed atomically: notifications and payloads are created on the device
// library's thread and dropped on the user-interface thread.
#include <atomic>
#include <cstdint>

#include "Exceptions/ResultCodes.h"

namespace TS {

template <class C, class O> class StringT;
template <class T> class ConstRCPtr;
class LRefCountedObject;

class IStringable {
public:
    virtual StringT<wchar_t, char> ToString() const = 0;
};

class IUndoable : public IStringable {
public:
    virtual void Undo() = 0;
};

class LRefCountedObject : public IUndoable {
public:
    LRefCountedObject();

    // Slots 0 to 6, in this order.
    StringT<wchar_t, char> ToString() const override;
    void Undo() override;
    virtual int32_t AddRef() const;
    virtual int32_t Release() const;
    virtual TSRESULT OnLastExternalRelease();
    virtual ConstRCPtr<LRefCountedObject> CreateCopy() const;
    virtual ~LRefCountedObject();

    // true: only the one holder may keep the object; any other pointer that takes it
    // gets a copy. Throws when the object is already shared.
    void SetUnshareable(bool unshareable);
    // Registries that must not keep the object alive count their reference here too.
    int32_t AddHeldReferences(int32_t delta);

    int32_t GetRefCount() const { return m_RefCount.load(); }
    int32_t GetHeldCount() const { return m_HeldCount.load(); }
    bool IsShareable() const { return m_Shareable; }

    LRefCountedObject(const LRefCountedObject&) = delete;
    LRefCountedObject& operator=(const LRefCountedObject&) = delete;

private:
    friend struct RefCountedObjectLayout;

    mutable std::atomic<int32_t> m_RefCount;
    std::atomic<int32_t> m_HeldCount;
    mutable std::atomic<int32_t> m_ReleaseGuard;
    bool m_Shareable;
};

} // namespace TS
