#pragma once
// The engine's leaf of the audio status: whether the device streams, and a second
// status value (offsets 9 and 10).
#include "Engine/ModuleInterfaces.h"

namespace TS {

class LAudioStatus : public IAudioStatus {
public:
    static RCPtr<LAudioStatus> Create();

    // Requires the first identifier to be the root's plus 9.
    void SetFirstParamID(LParameterizedModule* parent, int32_t first) override;
    // Identifiers outside the module's own range throw.
    int SetParamValueLocal(int32_t id, const Variant& value) override;
    Variant GetParamValueLocal(int32_t id) const override;
    // A leaf has none.
    virtual void CreateSubModules();

protected:
    LAudioStatus();
    ~LAudioStatus() override;
};

}  // namespace TS
