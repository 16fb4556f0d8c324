#pragma once
// The DLL's class table and the class factory that DllGetClassObject hands out,
// one per call, bound to one row of the table.
#include <windows.h>
#include <unknwn.h>

#include "Com/UnknownBase.h"

namespace sorrel {

// Creates an object with the given outer unknown; returns its non-delegating
// interface or null when memory runs out. May set *result to a failure, in which
// case the factory destroys the object again.
typedef INonDelegatingUnknown* (*CreateInstanceFn)(IUnknown* outer, HRESULT* result);

struct FactoryTemplate {
    const char* m_Name;
    const CLSID* m_ClassId;
    CreateInstanceFn m_Create;
    void* m_Unused;  // always null
};

// The lookup of DllGetClassObject over a table of `count` rows.
HRESULT GetClassObject(const FactoryTemplate* table, size_t count, REFCLSID classId, REFIID iid, void** object);

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const FactoryTemplate& row);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    // Interlocked: a factory may be handed to several of the host's threads.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~ClassFactory() = default;

    const FactoryTemplate& m_Row;
    volatile LONG m_Count;
};

}  // namespace sorrel
