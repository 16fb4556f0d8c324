/*
 * Converts GDI+ text measurements to whole pixels at 96 dots per inch, each by biasing a value
 * before RoundHalfAway.
 */
#include "Renderer/Gdi/GdiMetrics.h"

namespace TS {
namespace GdiMetrics {

int RoundHalfAway(float value) {
    return static_cast<int>(value >= 0 ? value + 0.5f : value - 0.5f);
}

int LineHeight(float heightAt72Dpi) {
    // The 0.499 and RoundHalfAway's 0.5 together round up with a thousandth's tolerance: 16.0005
    // becomes 16.9995 and truncates to 16, while 16.002 gives 17.
    return RoundHalfAway(heightAt72Dpi * 96.0f / 72.0f + 0.499f);
}

int Ascent(float cellAscent, float size, float emHeight) {
    return RoundHalfAway(-(cellAscent * size * 96.0f) / (emHeight * 72.0f) - 0.499f);
}

int Descent(float cellDescent, float size, float emHeight) {
    return RoundHalfAway(cellDescent * size * 96.0f / (emHeight * 72.0f) + 0.499f);
}

float TextWidth(float boundsRight, int screenDpi) {
    if (screenDpi == 96)
        return boundsRight;
    return static_cast<float>(RoundHalfAway(9600.0f / static_cast<float>(screenDpi) * boundsRight / 100.0f + 3.0f));
}

}  // namespace GdiMetrics
}  // namespace TS
