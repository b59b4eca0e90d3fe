#pragma once

#include <string>
#include <vector>

namespace qx::gui::bench {

// Drives the scene hierarchy view on 50,000-node scenes (Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise) and returns one line of figures per scene shape.
std::vector<std::string> measureHierarchy();

} // namespace qx::gui::bench
