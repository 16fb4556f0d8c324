#pragma once
// The COM base of the driver object: a non-delegating IUnknown with an interlocked
// count, the outer unknown that the object's own interfaces forward to (itself
// when not aggregated), and the module's live-object count that decides whether
// the DLL may be unloaded.
//
// COM-style interfaces here have no virtual destructor (it would take slots that
// Microsoft's layout does not have); the last slot is an explicit deleting
// destructor instead.
#include <windows.h>
#include <unknwn.h>

namespace sorrel {

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NDQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE NDAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NDRelease() = 0;
    // Bit 0 of `flags` asks for the memory to be freed too.
    virtual void* DeletingDestructor(unsigned int flags) = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Module-wide, both interlocked: objects alive and LockServer's count.
LONG LiveObjectCount();
// Waits until LiveObjectCount() is `count`, for up to `timeoutMs`: an object
// whose last holder is one of its own threads goes when that thread lets go.
bool WaitForLiveObjects(LONG count, DWORD timeoutMs);
LONG LockCount();
void LockModule(bool lock);

// Two identifiers are the same when both their 64-bit halves are.
bool SameId(REFGUID a, REFGUID b);

class UnknownBase : public INonDelegatingUnknown {
public:
    // The name is accepted and not kept. A null outer unknown means this object.
    UnknownBase(const char* name, IUnknown* outer);

    HRESULT STDMETHODCALLTYPE NDQueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE NDAddRef() override;
    // At 0 the count is set back to 1 before the deleting destructor runs, so a
    // reference taken and dropped during destruction cannot delete twice.
    ULONG STDMETHODCALLTYPE NDRelease() override;

    IUnknown* Outer() const { return m_Outer; }
    INonDelegatingUnknown* NonDelegating() { return this; }

protected:
    ~UnknownBase();

private:
    IUnknown* m_Outer;
    volatile LONG m_Count;
};

}  // namespace sorrel
