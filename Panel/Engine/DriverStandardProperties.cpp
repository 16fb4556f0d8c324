/*
 * Driver-standard-properties leaf of the engine tree, owning seven identifiers from offset 2 of
 * the root's first. Create runs its empty CreateSubModules; SetFirstParamID stores parent and
 * first and then checks them; local gets and sets go through the base's own-range helpers.
 */
#include "Engine/DriverStandardProperties.h"

#include "Exceptions/Exception.h"

namespace TS {

LDriverStandardProperties::LDriverStandardProperties() = default;

LDriverStandardProperties::~LDriverStandardProperties() = default;

RCPtr<LDriverStandardProperties> LDriverStandardProperties::Create() {
    RCPtr<LDriverStandardProperties> module(new LDriverStandardProperties());
    module->CreateSubModules();
    return module;
}

void LDriverStandardProperties::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    LParameterizedModule::SetFirstParamID(parent, first);
    // With the root's first at 0, only 2 passes here; under that root, 3 throws.
    RequireFirstParamID(kDriverStandardPropertiesOffset, TS_EXCEPTION_TEXT("Logic Error : Invalid FirstParamID",
                                                                           "LDriverStandardProperties::SetFirstParamID",
                                                                           "Engine\\DriverStandardProperties", 32));
}

// With first 2 the range is 2 to 8. Identifiers 1 and 9 throw this logic error, and identifiers
// inside the range go on up toward the root.
int LDriverStandardProperties::SetParamValueLocal(int32_t id, const Variant& value) {
    return SetOwnParamValue(id, value,
                            TS_EXCEPTION_TEXT("Logic Error", "LDriverStandardProperties::SetParamValueLocal",
                                              "Engine\\DriverStandardProperties", 80));
}

Variant LDriverStandardProperties::GetParamValueLocal(int32_t id) const {
    return GetOwnParamValue(id, TS_EXCEPTION_TEXT("Logic Error", "LDriverStandardProperties::GetParamValueLocal",
                                                  "Engine\\DriverStandardProperties", 138));
}

void LDriverStandardProperties::CreateSubModules() {}

}  // namespace TS
