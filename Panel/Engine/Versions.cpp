/*
 * Leaf module for the device software's two version values. Create builds it and runs
 * CreateSubModules, which adds nothing. The local get and set pass each identifier to the base's
 * own-range helpers, together with a logic-error text that is thrown for identifiers outside that
 * range.
 */
#include "Engine/Versions.h"

#include "Exceptions/Exception.h"

namespace TS {

LVersions::LVersions() = default;

LVersions::~LVersions() = default;

RCPtr<LVersions> LVersions::Create() {
    RCPtr<LVersions> module(new LVersions());
    module->CreateSubModules();
    return module;
}

void LVersions::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    LParameterizedModule::SetFirstParamID(parent, first);
    // Runs after the base has stored the identifier, and throws the logic-error text unless the
    // identifier sits at kVersionsOffset.
    RequireFirstParamID(kVersionsOffset, TS_EXCEPTION_TEXT("Logic Error : Invalid FirstParamID",
                                                           "LVersions::SetFirstParamID", "Engine\\Versions", 32));
}

int LVersions::SetParamValueLocal(int32_t id, const Variant& value) {
    return SetOwnParamValue(id, value,
                            TS_EXCEPTION_TEXT("Logic Error", "LVersions::SetParamValueLocal", "Engine\\Versions", 55));
}

Variant LVersions::GetParamValueLocal(int32_t id) const {
    return GetOwnParamValue(id,
                            TS_EXCEPTION_TEXT("Logic Error", "LVersions::GetParamValueLocal", "Engine\\Versions", 88));
}

void LVersions::CreateSubModules() {}

}  // namespace TS
