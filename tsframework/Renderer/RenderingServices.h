#pragma once
// What rendering asks of the running application. The application object implements
// it (its GetMeasurementRenderer: the renderer of the first root window, null while
// there is none) and installs itself for as long as it exists; tests install their
// own. User-interface thread only.
#include "ObjectBase/RCPtr.h"

namespace TS {

class LRenderer;

class IRenderingServices {
public:
    // The renderer that fonts and text layout measure with; may be null.
    virtual RCPtr<LRenderer> GetMeasurementRenderer() = 0;

protected:
    ~IRenderingServices() = default;
};

// Null until the application installs itself, and again after it has gone.
IRenderingServices* GetRenderingServices();
void SetRenderingServices(IRenderingServices* services);

}  // namespace TS
