/*
 * Finds a class by id in a factory table and hands out a reference-counted factory bound to that
 * row, which builds objects through the row's create function. GetClassObject checks the interface
 * before the table, so a refused interface or unknown class leaves *object untouched; only running
 * out of memory writes null. A new factory leaves with one reference. CreateInstance holds a
 * temporary reference on the created object around its interface query, so a failed query destroys
 * the object and a successful one leaves the caller with the only reference.
 */
#include "Com/ClassFactory.h"

#include <new>

namespace sorrel {

HRESULT GetClassObject(const FactoryTemplate* table, size_t count, REFCLSID classId, REFIID iid, void** object) {
    if (!SameId(iid, IID_IUnknown) && !SameId(iid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!SameId(*table[i].m_ClassId, classId)) {
            continue;
        }
        // A null out-pointer is checked only once a row matches, so an unknown class with a null
        // pointer still gives CLASS_E_CLASSNOTAVAILABLE.
        if (object == nullptr) {
            return E_POINTER;
        }
        auto* factory = new (std::nothrow) ClassFactory(table[i]);
        if (factory == nullptr) {
            *object = nullptr;
            return E_OUTOFMEMORY;
        }
        *object = static_cast<IClassFactory*>(factory);
        // The count starts at 0, so this AddRef is the caller's single reference.
        factory->AddRef();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

ClassFactory::ClassFactory(const FactoryTemplate& row) : m_Row(row), m_Count(0) {}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (SameId(iid, IID_IUnknown) || SameId(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_Count));
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    const LONG count = InterlockedDecrement(&m_Count);
    if (count == 0) {
        // The destructor is private, so only this last Release can destroy a factory.
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // An aggregating caller may only ask for the inner object's own IUnknown.
    if (outer != nullptr && !SameId(iid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    INonDelegatingUnknown* created = m_Row.m_Create(outer, &result);
    if (created == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        // The count is still 0 here, so the object is destroyed and freed directly, not through a
        // release.
        created->DeletingDestructor(1);
        return result;
    }
    created->NDAddRef();
    // Example: AddRef takes the count to 1 and a successful query to 2; the Release brings it back
    // to 1 for the caller, while a failed query drops it to 0 and destroys the object.
    result = created->NDQueryInterface(iid, object);
    created->NDRelease();
    return result;
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    // Server locks are counted apart from factories and objects.
    LockModule(lock != FALSE);
    return S_OK;
}

}  // namespace sorrel
