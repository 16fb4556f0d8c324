#pragma once
// The panel sees the device as numbered parameters, each a Variant. A module owns a
// contiguous range of them and sits in a tree: values travel up to the root to be
// stored or sent to the device, and down from the root to the leaf that shows them.
// The engine's tree (this folder) and the window's mirror of it are built of the
// same modules. Apart from the root's cache, modules are used on the user-interface
// thread only.
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Variant/Variant.h"

namespace TS {

class LParameterizedModule : public virtual LRefCountedObject {
public:
    // Stores the parent (not owned) and the first identifier of the module's range.
    virtual void SetFirstParamID(LParameterizedModule* parent, int32_t first);
    // FindParamModule's result, for read-only use.
    virtual ConstRCPtr<LParameterizedModule> FindParamModuleConst(int32_t id) const;
    // The module that owns the identifier: this one, unless a subclass looks further.
    virtual RCPtr<LParameterizedModule> FindParamModule(int32_t id);
    // The parent's SetParamValueChild; -1 without a parent.
    virtual int SetParamValueLocal(int32_t id, const Variant& value);
    // The parent's GetParamValueChild; empty without a parent.
    virtual Variant GetParamValueLocal(int32_t id) const;
    // The parent's SetParamValueChild; -1 without a parent.
    virtual int SetParamValueChild(int32_t id, const Variant& value);
    // The parent's GetParamValueChild; empty without a parent.
    virtual Variant GetParamValueChild(int32_t id) const;
    // The parent's StoreParamValue; E_FAIL without a parent.
    virtual int StoreParamValue(int32_t id, const Variant& value);
    // The parent's GetStoredParamValue; empty without a parent.
    virtual Variant GetStoredParamValue(int32_t id) const;

    LParameterizedModule* GetParent() const { return m_Parent; }
    int32_t GetParamCount() const { return m_ParamCount; }
    int32_t GetFirstParamID() const { return m_FirstParamID; }
    // The module reached by following the parents to the end.
    const LParameterizedModule* GetRoot() const;

protected:
    explicit LParameterizedModule(int32_t paramCount);
    ~LParameterizedModule() override;

    // The identifier's offset in this module's range, as an unsigned number: ids
    // below the first identifier wrap to large offsets.
    uint32_t OffsetOf(int32_t id) const { return static_cast<uint32_t>(id) - static_cast<uint32_t>(m_FirstParamID); }
    bool OwnsParam(int32_t id) const { return OffsetOf(id) < static_cast<uint32_t>(m_ParamCount); }
    // Throws the logic-error text unless the first identifier is the root's plus the offset.
    void RequireFirstParamID(int32_t offsetFromRoot, const char* failureText) const;
    // A leaf's local set and get: the base operation for an identifier of its own
    // range; any other throws the logic-error text.
    int SetOwnParamValue(int32_t id, const Variant& value, const char* failureText);
    Variant GetOwnParamValue(int32_t id, const char* failureText) const;
    [[noreturn]] static void ThrowLogicError(const char* text);

private:
    LParameterizedModule* m_Parent;
    int32_t m_ParamCount;
    int32_t m_FirstParamID;
};

}  // namespace TS
