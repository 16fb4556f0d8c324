#pragma once
// The engine's leaf of the driver standard properties: buffer sizes, sample rates and
// clocks (offsets 2 to 8).
#include "Engine/ModuleInterfaces.h"

namespace TS {

class LDriverStandardProperties : public IDriverStandardProperties {
public:
    static RCPtr<LDriverStandardProperties> Create();

    // Requires the first identifier to be the root's plus 2.
    void SetFirstParamID(LParameterizedModule* parent, int32_t first) override;
    // Identifiers outside the module's own range throw.
    int SetParamValueLocal(int32_t id, const Variant& value) override;
    Variant GetParamValueLocal(int32_t id) const override;
    // A leaf has none.
    virtual void CreateSubModules();

protected:
    LDriverStandardProperties();
    ~LDriverStandardProperties() override;
};

}  // namespace TS
