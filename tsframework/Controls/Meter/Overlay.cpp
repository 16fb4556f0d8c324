#include "Controls/Meter/Overlay.h"

#include <cmath>

namespace TS {

double RoundHalfAwayFromZero(double value) {
    return value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
}

void ShowOverlayLength(LControl& overlay, int axis, double length) {
    const double rounded = RoundHalfAwayFromZero(length);
    // Not a number counts as nothing to show.
    if (!(rounded >= 1)) {
        overlay.SetVisible(false);
        return;
    }
    overlay.SetVisible(true);
    const RCPtr<LLayoutDescriptor>& layout = overlay.GetLayout();
    if (!layout)
        return;
    PositionRule position;
    SizeRule size;
    layout->GetAxisRules(axis, position, size);
    size.m_Reference = SizeSelf;
    size.m_Abs = rounded;
    overlay.SetAxisPlacement(axis, position, size);
}

}  // namespace TS
