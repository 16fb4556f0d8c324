#pragma once
// The engine's leaf of the two version values of the device software (offsets 0 and
// 1): cached and routed, shown by no control.
#include "Engine/ModuleInterfaces.h"

namespace TS {

class LVersions : public IVersions {
public:
    static RCPtr<LVersions> Create();

    // Requires the first identifier to be the root's plus 0.
    void SetFirstParamID(LParameterizedModule* parent, int32_t first) override;
    // Identifiers outside the module's own range throw.
    int SetParamValueLocal(int32_t id, const Variant& value) override;
    Variant GetParamValueLocal(int32_t id) const override;
    // A leaf has none.
    virtual void CreateSubModules();

protected:
    LVersions();
    ~LVersions() override;
};

}  // namespace TS
