#pragma once

namespace qx::gui {

// The size unit of the interface: the height of the application's default font times 0.625,
// measured at the first call (after the style has made the font smaller) and kept for the run.
double scaleFactor();

} // namespace qx::gui
