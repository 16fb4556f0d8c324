#pragma once
// What rendering asks of the running application. The application object implements
// it (its GetMeasurementRenderer: the renderer of the first root window, null while
// there is none) and installs itself for as long as it exists; tests install their
// own. User-interface thread only.
#include <cstdint>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LRenderer;
class LStringTable;

class IRenderingServices {
public:
    // The renderer that fonts and text layout measure with; may be null.
    virtual RCPtr<LRenderer> GetMeasurementRenderer() = 0;
    // The application's default font: face name, size in points, style bits. The
    // OpenGL text path falls back to its face name. E_NOTIMPL where there is none.
    virtual TSRESULT GetDefaultFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style);
    // The framework string table (the OpenGL renderer's error texts); null where
    // there is none. The application keeps it alive.
    virtual const LStringTable* GetFrameworkStrings();

protected:
    ~IRenderingServices() = default;
};

// Null until the application installs itself, and again after it has gone.
IRenderingServices* GetRenderingServices();
void SetRenderingServices(IRenderingServices* services);

}  // namespace TS
