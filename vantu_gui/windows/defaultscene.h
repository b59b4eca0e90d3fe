#pragma once

namespace qx::gui {

// The scene a new file starts from, as scene text.
const char *defaultSceneText();

} // namespace qx::gui
