/*
 * Audio-status leaf of the engine tree, owning the two identifiers at offset 9. Create constructs
 * it and then runs its empty CreateSubModules; SetFirstParamID stores and then checks its place;
 * the local get and set defer to the base's own-range helpers.
 */
#include "Engine/AudioStatus.h"

#include "Exceptions/Exception.h"

namespace TS {

LAudioStatus::LAudioStatus() = default;

LAudioStatus::~LAudioStatus() = default;

RCPtr<LAudioStatus> LAudioStatus::Create() {
    RCPtr<LAudioStatus> module(new LAudioStatus());
    module->CreateSubModules();
    return module;
}

void LAudioStatus::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    // The base stores parent and first before the check reads them. Without a parent the leaf is
    // its own root, so first 9 fails, because 9 is not 9 + 9.
    LParameterizedModule::SetFirstParamID(parent, first);
    RequireFirstParamID(kAudioStatusOffset,
                        TS_EXCEPTION_TEXT("Logic Error : Invalid FirstParamID", "LAudioStatus::SetFirstParamID",
                                          "Engine\\AudioStatus", 32));
}

int LAudioStatus::SetParamValueLocal(int32_t id, const Variant& value) {
    return SetOwnParamValue(
        id, value, TS_EXCEPTION_TEXT("Logic Error", "LAudioStatus::SetParamValueLocal", "Engine\\AudioStatus", 55));
}

Variant LAudioStatus::GetParamValueLocal(int32_t id) const {
    return GetOwnParamValue(
        id, TS_EXCEPTION_TEXT("Logic Error", "LAudioStatus::GetParamValueLocal", "Engine\\AudioStatus", 88));
}

void LAudioStatus::CreateSubModules() {}

}  // namespace TS
