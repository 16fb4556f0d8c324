#pragma once
// The module interfaces shared by the engine's tree and the window's mirror: three
// leaves, the device that groups them, and the root that stores and announces values.
// Offsets from the root's first identifier (which is 0, so offsets are identifiers):
// versions 0 and 1, driver standard properties 2 to 8, audio status 9 and 10.
#include <cstdint>

#include "Engine/ParameterizedModule.h"

namespace TS {

constexpr int32_t kVersionsOffset = 0;
constexpr int32_t kVersionsCount = 2;
constexpr int32_t kDriverStandardPropertiesOffset = 2;
constexpr int32_t kDriverStandardPropertiesCount = 7;
constexpr int32_t kAudioStatusOffset = 9;
constexpr int32_t kAudioStatusCount = 2;
// Offsets 0 to 10 are the root's cached parameters.
constexpr int32_t kCachedParamCount = 11;

class IVersions : public LParameterizedModule {
protected:
    IVersions() : LParameterizedModule(kVersionsCount) {}
};

class IDriverStandardProperties : public LParameterizedModule {
protected:
    IDriverStandardProperties() : LParameterizedModule(kDriverStandardPropertiesCount) {}
};

class IAudioStatus : public LParameterizedModule {
protected:
    IAudioStatus() : LParameterizedModule(kAudioStatusCount) {}
};

class IDevice : public LParameterizedModule {
public:
    // Also sets up the three leaves that are present: (this, first), (this, first + 2)
    // and (this, first + 9).
    void SetFirstParamID(LParameterizedModule* parent, int32_t first) override;
    // The leaf's own FindParamModule for offsets 0 to 10; null for other offsets or a
    // missing leaf.
    RCPtr<LParameterizedModule> FindParamModule(int32_t id) override;

    virtual RCPtr<IVersions> GetVersions() const = 0;
    virtual RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const = 0;
    virtual RCPtr<IAudioStatus> GetAudioStatus() const = 0;

protected:
    IDevice() : LParameterizedModule(0) {}
};

class IRootModule : public LParameterizedModule {
public:
    // Also sets up the device, when present, with (this, first): one call on a root
    // sets up the whole tree.
    void SetFirstParamID(LParameterizedModule* parent, int32_t first) override;
    // The device's FindParamModule for offsets 0 to 10, else null.
    RCPtr<LParameterizedModule> FindParamModule(int32_t id) override;

    // Called with every change of a stored value.
    virtual int OnParamValueChanged(int32_t id, const Variant& value) = 0;
    // Offline: only stored. Otherwise through the owning module's range check up to
    // the root's SetParamValueChild, and stored when that succeeds. E_FAIL without an
    // owning module.
    virtual int SetParamValue(int32_t id, const Variant& value);
    // Offline: the stored value. Otherwise through the owning module; empty without one.
    virtual Variant GetParamValue(int32_t id);
    // GetParamValue and OnParamValueChanged for each identifier of the range; 0.
    virtual int AnnounceParamValues(int32_t firstId, int32_t count);
    virtual RCPtr<IDevice> GetDevice() const = 0;

    bool IsOffline() const { return m_Offline; }

protected:
    explicit IRootModule(bool offline) : LParameterizedModule(0), m_Offline(offline) {}

    // The owning module's SetParamValueLocal (its range check, then up to the root's
    // SetParamValueChild); E_FAIL without an owning module.
    int SendParamValue(int32_t id, const Variant& value);

    bool m_Offline;
};

}  // namespace TS
