/*
 * Routing shared by every tree built on these interfaces. One SetFirstParamID on a root cascades
 * to the device and then to its leaves at offsets 0, 2 and 9. FindParamModule walks the same path
 * back down by offset. The root's get and set use the stored cache when offline and the owning
 * module otherwise.
 */
#include "Engine/ModuleInterfaces.h"

namespace TS {

void IDevice::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    LParameterizedModule::SetFirstParamID(parent, first);
    if (RCPtr<IVersions> versions = GetVersions())
        versions->SetFirstParamID(this, first + kVersionsOffset);
    if (RCPtr<IDriverStandardProperties> properties = GetDriverStandardProperties())
        properties->SetFirstParamID(this, first + kDriverStandardPropertiesOffset);
    if (RCPtr<IAudioStatus> status = GetAudioStatus())
        status->SetFirstParamID(this, first + kAudioStatusOffset);
}

RCPtr<LParameterizedModule> IDevice::FindParamModule(int32_t id) {
    // The offset is unsigned, so a negative identifier's offset wraps past 10 and matches no leaf:
    // -1 and INT_MIN find nothing.
    const uint32_t offset = OffsetOf(id);
    RCPtr<LParameterizedModule> leaf;
    if (offset < kDriverStandardPropertiesOffset)
        leaf = GetVersions();
    else if (offset < kAudioStatusOffset)
        leaf = GetDriverStandardProperties();
    else if (offset < kCachedParamCount)
        leaf = GetAudioStatus();
    return leaf ? leaf->FindParamModule(id) : RCPtr<LParameterizedModule>();
}

void IRootModule::SetFirstParamID(LParameterizedModule* parent, int32_t first) {
    LParameterizedModule::SetFirstParamID(parent, first);
    if (RCPtr<IDevice> device = GetDevice())
        device->SetFirstParamID(this, first);
}

RCPtr<LParameterizedModule> IRootModule::FindParamModule(int32_t id) {
    RCPtr<IDevice> device = OffsetOf(id) < kCachedParamCount ? GetDevice() : RCPtr<IDevice>();
    return device ? device->FindParamModule(id) : RCPtr<LParameterizedModule>();
}

int IRootModule::SetParamValue(int32_t id, const Variant& value) {
    if (m_Offline)
        return StoreParamValue(id, value);
    const int result = SendParamValue(id, value);
    // A refused send returns its own code and stores nothing, so the cache, and any announcement,
    // follows only accepted values.
    return result < 0 ? result : StoreParamValue(id, value);
}

int IRootModule::SendParamValue(int32_t id, const Variant& value) {
    RCPtr<LParameterizedModule> owner = FindParamModule(id);
    return owner ? owner->SetParamValueLocal(id, value) : E_FAIL;
}

Variant IRootModule::GetParamValue(int32_t id) {
    if (m_Offline)
        return GetStoredParamValue(id);
    ConstRCPtr<LParameterizedModule> owner = FindParamModuleConst(id);
    return owner ? owner->GetParamValueLocal(id) : Variant();
}

int IRootModule::AnnounceParamValues(int32_t firstId, int32_t count) {
    // The counter is 64-bit, so firstId + count cannot overflow near INT32_MAX.
    for (int64_t id = firstId; id < int64_t(firstId) + count; ++id) {
        const Variant value = GetParamValue(static_cast<int32_t>(id));
        // Each value is announced even when unchanged, unlike a store.
        OnParamValueChanged(static_cast<int32_t>(id), value);
    }
    return 0;
}

}  // namespace TS
