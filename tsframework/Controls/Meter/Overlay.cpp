/*
 * Gives an overlay control a whole-unit length along one axis by rewriting that axis's size rule.
 * A length that rounds below 1 hides the overlay instead.
 */
#include "Controls/Meter/Overlay.h"

#include <cmath>

namespace TS {

void ShowOverlayLength(LControl& overlay, int axis, double length) {
    // For example, 0.5 rounds to 1 and is shown, while 0.4 rounds to 0 and is hidden.
    const double rounded = std::round(length);
    // Not a number counts as nothing to show.
    if (!(rounded >= 1)) {
        overlay.SetVisible(false);
        return;
    }
    overlay.SetVisible(true);
    const RCPtr<LLayoutDescriptor>& layout = overlay.GetLayout();
    // Without a layout, the overlay is shown but keeps its old size.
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
