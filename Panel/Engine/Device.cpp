/*
 * Grouping module of the engine tree, owning no identifier. Create builds the versions,
 * driver-standard-properties and audio-status leaves, and IDevice::SetFirstParamID sets them up.
 * Every local get or set on the device throws.
 */
#include "Engine/Device.h"

#include "Exceptions/Exception.h"

namespace TS {

LDevice::LDevice() = default;

LDevice::~LDevice() = default;

RCPtr<LDevice> LDevice::Create() {
    RCPtr<LDevice> device(new LDevice());
    device->CreateSubModules();
    return device;
}

void LDevice::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    // The leaves come first, so a wrong first identifier throws the versions leaf's error before
    // this module's own check.
    IDevice::SetFirstParamID(parent, first);
    RequireFirstParamID(
        0, TS_EXCEPTION_TEXT("Logic Error : Invalid FirstParamID", "LDevice::SetFirstParamID", "Engine\\Device", 32));
}

int LDevice::SetParamValueLocal(int32_t, const Variant&) {
    ThrowLogicError(TS_EXCEPTION_TEXT("Logic Error", "LDevice::SetParamValueLocal", "Engine\\Device", 40));
}

Variant LDevice::GetParamValueLocal(int32_t) const {
    ThrowLogicError(TS_EXCEPTION_TEXT("Logic Error", "LDevice::GetParamValueLocal", "Engine\\Device", 46));
}

void LDevice::CreateSubModules() {
    m_Versions = LVersions::Create();
    m_DriverStandardProperties = LDriverStandardProperties::Create();
    m_AudioStatus = LAudioStatus::Create();
}

}  // namespace TS
