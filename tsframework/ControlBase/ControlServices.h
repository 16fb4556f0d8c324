#pragma once
// What a control tree asks of the running application: the root window that lays out
// a tree not yet attached, the work area and the pointer on the screen. The
// application object implements it and installs itself for as long as it exists;
// tests install their own. User-interface thread only.
#include "ControlBase/RootWindowServices.h"
#include "Utilities/Geometry/Rect.h"

namespace TS {

class IControlServices {
public:
    // The active root window, else the first; null when there is none.
    virtual IRootWindowServices* GetLayoutRootWindow() = 0;
    // The primary screen's work area.
    virtual RectT<long> GetWorkArea() = 0;
    // The pointer in screen coordinates.
    virtual PointT<long> GetCursorPos() = 0;

protected:
    ~IControlServices() = default;
};

// Null until the application installs itself, and again after it has gone.
IControlServices* GetControlServices();
void SetControlServices(IControlServices* services);

}  // namespace TS
