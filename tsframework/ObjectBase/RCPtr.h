#pragma once
// Intrusive counted pointers. Every way of taking an object runs Acquire: add a
// reference and, when the object is marked unshareable, replace it at once by a
// private copy (copy on write). One pointer object is used by one thread at a time.
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Exceptions/Exception.h"
#include "ObjectBase/RefCountedObject.h"
#include "ObjectBase/TypeName.h"

namespace TS {

template <class T>
class ConstRCPtr {
public:
    ConstRCPtr() : m_Ptr(nullptr) {}

    ConstRCPtr(const T* object) : m_Ptr(object) { AcquireNew(); }

    ConstRCPtr(const ConstRCPtr& other) : m_Ptr(other.m_Ptr) { AcquireNew(); }

    // Upcast: holds the object as one of its bases.
    template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value && !std::is_same<U, T>::value,
                                               int>::type = 0>
    ConstRCPtr(const ConstRCPtr<U>& other) : m_Ptr(other.Get())
    {
        AcquireNew();
    }

    // Downcast: null when the object is not a T (no error).
    template <class U, typename std::enable_if<std::is_base_of<U, T>::value && !std::is_same<U, T>::value,
                                               int>::type = 0>
    ConstRCPtr(const ConstRCPtr<U>& other) : m_Ptr(dynamic_cast<const T*>(other.Get()))
    {
        AcquireNew();
    }

    ~ConstRCPtr()
    {
        if (m_Ptr)
            Base(m_Ptr)->Release();
    }

    ConstRCPtr& operator=(const ConstRCPtr& other) { return Assign(other); }

    template <class U>
    ConstRCPtr& operator=(const ConstRCPtr<U>& other)
    {
        ConstRCPtr converted(other);
        return Assign(converted);
    }

    // The new object is acquired before the old one is released, so an object
    // reachable only through the old one survives.
    ConstRCPtr& Assign(const ConstRCPtr& other)
    {
        if (other.m_Ptr == m_Ptr)
            return *this;
        const T* old = m_Ptr;
        m_Ptr = other.m_Ptr;
        try {
            Acquire();
        } catch (...) {
            // The old object was given up either way; keep its count honest.
            if (old)
                Base(old)->Release();
            throw;
        }
        if (old)
            Base(old)->Release();
        return *this;
    }

    void Acquire()
    {
        if (!m_Ptr)
            return;
        Base(m_Ptr)->AddRef();
        if (!Base(m_Ptr)->IsShareable())
            Unshare();
    }

    void Unshare()
    {
        if (!m_Ptr || Base(m_Ptr)->GetRefCount() <= 1)
            return;
        {
            ConstRCPtr<LRefCountedObject> copy = Base(m_Ptr)->CreateCopy();
            ConstRCPtr typed(copy);
            if (typed.m_Ptr != m_Ptr) {
                const T* old = m_Ptr;
                m_Ptr = typed.m_Ptr;
                Acquire();
                if (old)
                    Base(old)->Release();
            }
        }
        if (!m_Ptr)
            ThrowUnshareFailed();
    }

    // Exchanges the held objects without counting: each reference moves with its object.
    void Swap(ConstRCPtr& other) noexcept
    {
        const T* held = m_Ptr;
        m_Ptr = other.m_Ptr;
        other.m_Ptr = held;
    }

    const T* Get() const { return m_Ptr; }
    const T* operator->() const { return m_Ptr; }
    const T& operator*() const { return *m_Ptr; }
    explicit operator bool() const { return m_Ptr != nullptr; }
    bool IsNull() const { return m_Ptr == nullptr; }

protected:
    // Acquire from a constructor: a pointer whose construction throws is never
    // destroyed, so it gives back the reference it took before the exception leaves.
    void AcquireNew()
    {
        try {
            Acquire();
        } catch (...) {
            if (m_Ptr)
                Base(m_Ptr)->Release();
            throw;
        }
    }

    static const LRefCountedObject* Base(const T* object) { return object; }

    [[noreturn]] static void ThrowUnshareFailed()
    {
        std::string name = TypeName<T>();
        std::string pointer = "TS::ConstRCPtr<" + name + (name.back() == '>' ? " " : "") + ">::Unshare";
        throw Exception<std::logic_error>(ExceptionText(
            "Logic Error", {name}, pointer.c_str(), "tsframework\\objectbase\\RefCountedObject", 363));
    }

    const T* m_Ptr;
};

// The same pointer with non-const access to the object; no state of its own.
template <class T>
class RCPtr : public ConstRCPtr<T> {
public:
    RCPtr() = default;
    RCPtr(T* object) : ConstRCPtr<T>(object) {}
    RCPtr(const RCPtr& other) : ConstRCPtr<T>(other) {}

    template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value && !std::is_same<U, T>::value,
                                               int>::type = 0>
    RCPtr(const RCPtr<U>& other) : ConstRCPtr<T>(static_cast<const ConstRCPtr<U>&>(other))
    {
    }

    template <class U, typename std::enable_if<std::is_base_of<U, T>::value && !std::is_same<U, T>::value,
                                               int>::type = 0>
    RCPtr(const RCPtr<U>& other) : ConstRCPtr<T>(static_cast<const ConstRCPtr<U>&>(other))
    {
    }

    RCPtr& operator=(const RCPtr& other)
    {
        this->Assign(other);
        return *this;
    }

    template <class U>
    RCPtr& operator=(const RCPtr<U>& other)
    {
        RCPtr converted(other);
        this->Assign(converted);
        return *this;
    }

    T* Get() const { return const_cast<T*>(this->m_Ptr); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
};

} // namespace TS
