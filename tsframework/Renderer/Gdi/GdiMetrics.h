#pragma once
// The whole-pixel arithmetic of GDI+ text metrics and widths, kept apart from GDI+
// so that its rounding can be checked by itself. Single precision throughout, as the
// renderer computes it.

namespace TS {
namespace GdiMetrics {

// Half away from zero.
int RoundHalfAway(float value);

// The line height from GDI+'s height at 72 dots per inch: the pixels at 96 rounded
// up, except that a value at most 0.001 above a whole number gives that number.
int LineHeight(float heightAt72Dpi);
// Negative: the cell ascent of a font of size pixels, rounded away from zero in the
// same way.
int Ascent(float cellAscent, float size, float emHeight);
int Descent(float cellDescent, float size, float emHeight);

// The measured width from the right edge of GDI+'s bounds: as it is at 96 dots per
// inch, else scaled to 96 and rounded with 3 pixels to spare.
float TextWidth(float boundsRight, int screenDpi);

}  // namespace GdiMetrics
}  // namespace TS
