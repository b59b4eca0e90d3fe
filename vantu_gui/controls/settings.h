#pragma once

#include <functional>

class QSettings;

namespace qx::gui::util {

// The one access point to the GUI's persistent settings (renderwindow.ini in the INI folder
// of the user scope): opens the store, hands it to access, and writes it back when access
// returns. Nothing outlives the call.
void renderWindowSettings(const std::function<void(QSettings &)> &access);

// The developer switch: true when VANTU_DEV is exactly "1" at the first call; fixed from then
// on.
bool devMode();

} // namespace qx::gui::util
