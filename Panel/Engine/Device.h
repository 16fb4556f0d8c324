#pragma once
// The engine's device module: groups the versions, driver-standard-properties and
// audio-status leaves and owns no identifier of its own.
#include "Engine/AudioStatus.h"
#include "Engine/DriverStandardProperties.h"
#include "Engine/ModuleInterfaces.h"
#include "Engine/Versions.h"

namespace TS {

class LDevice : public IDevice {
public:
    static RCPtr<LDevice> Create();

    // Sets up the leaves, then requires the first identifier to be the root's.
    void SetFirstParamID(LParameterizedModule* parent, int32_t first) override;
    // The device owns no range: both always throw.
    int SetParamValueLocal(int32_t id, const Variant& value) override;
    Variant GetParamValueLocal(int32_t id) const override;

    RCPtr<IVersions> GetVersions() const override { return m_Versions; }
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const override { return m_DriverStandardProperties; }
    RCPtr<IAudioStatus> GetAudioStatus() const override { return m_AudioStatus; }

    // Creates the three leaves, in that order.
    virtual void CreateSubModules();

protected:
    LDevice();
    ~LDevice() override;

private:
    RCPtr<LVersions> m_Versions;
    RCPtr<LDriverStandardProperties> m_DriverStandardProperties;
    RCPtr<LAudioStatus> m_AudioStatus;
};

}  // namespace TS
