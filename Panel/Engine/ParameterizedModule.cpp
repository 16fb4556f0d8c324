/*
 * A module that passes each parameter set, get, store and stored read up its chain of parents,
 * until a module that has no parent answers with a failure value. Subclasses override the step
 * they handle. SetFirstParamID must run first: it links the parent and fixes the range that
 * OwnsParam and RequireFirstParamID check.
 */
#include "Engine/ParameterizedModule.h"

#include <stdexcept>

#include "Exceptions/Exception.h"

namespace TS {

LParameterizedModule::LParameterizedModule(int32_t paramCount)
    : m_Parent(nullptr), m_ParamCount(paramCount), m_FirstParamID(0) {}

LParameterizedModule::~LParameterizedModule() = default;

void LParameterizedModule::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    m_Parent = parent;
    m_FirstParamID = first;
}

ConstRCPtr<LParameterizedModule> LParameterizedModule::FindParamModuleConst(int32_t id) const {
    // The const_cast lets the const lookup share whatever non-const override a subclass gives, and
    // the result is handed back as const.
    return const_cast<LParameterizedModule*>(this)->FindParamModule(id);
}

RCPtr<LParameterizedModule> LParameterizedModule::FindParamModule(int32_t) {
    // The identifier is ignored, so the base claims every id as its own.
    return RCPtr<LParameterizedModule>(this);
}

int LParameterizedModule::SetParamValueLocal(int32_t id, const Variant& value) {
    // A local set goes to the parent's child set, so the request keeps climbing through the Child
    // methods until an override stops it.
    return m_Parent ? m_Parent->SetParamValueChild(id, value) : -1;
}

Variant LParameterizedModule::GetParamValueLocal(int32_t id) const {
    return m_Parent ? m_Parent->GetParamValueChild(id) : Variant();
}

int LParameterizedModule::SetParamValueChild(int32_t id, const Variant& value) {
    return m_Parent ? m_Parent->SetParamValueChild(id, value) : -1;
}

Variant LParameterizedModule::GetParamValueChild(int32_t id) const {
    return m_Parent ? m_Parent->GetParamValueChild(id) : Variant();
}

int LParameterizedModule::StoreParamValue(int32_t id, const Variant& value) {
    return m_Parent ? m_Parent->StoreParamValue(id, value) : E_FAIL;
}

Variant LParameterizedModule::GetStoredParamValue(int32_t id) const {
    return m_Parent ? m_Parent->GetStoredParamValue(id) : Variant();
}

const LParameterizedModule* LParameterizedModule::GetRoot() const {
    const LParameterizedModule* module = this;
    // The parents must form no cycle, or this loop never ends.
    while (module->m_Parent)
        module = module->m_Parent;
    return module;
}

void LParameterizedModule::RequireFirstParamID(int32_t offsetFromRoot, const char* failureText) const {
    // Unsigned arithmetic wraps instead of overflowing. With a root first of 100 and an offset of
    // -2, 100 + 0xFFFFFFFE wraps to 98.
    const uint32_t expected = static_cast<uint32_t>(GetRoot()->m_FirstParamID) + static_cast<uint32_t>(offsetFromRoot);
    if (static_cast<uint32_t>(m_FirstParamID) != expected)
        ThrowLogicError(failureText);
}

int LParameterizedModule::SetOwnParamValue(int32_t id, const Variant& value, const char* failureText) {
    if (!OwnsParam(id))
        ThrowLogicError(failureText);
    // The qualified call skips any subclass override of SetParamValueLocal, so the value always
    // goes to the parent rather than back into the override that called here.
    return LParameterizedModule::SetParamValueLocal(id, value);
}

Variant LParameterizedModule::GetOwnParamValue(int32_t id, const char* failureText) const {
    if (!OwnsParam(id))
        ThrowLogicError(failureText);
    return LParameterizedModule::GetParamValueLocal(id);
}

void LParameterizedModule::ThrowLogicError(const char* text) {
    throw Exception<std::logic_error>(text);
}

}  // namespace TS
