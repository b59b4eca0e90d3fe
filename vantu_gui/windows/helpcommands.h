#pragma once

#include "vantu_sdk/scene.h"

class QString;
class QWidget;

namespace qx::gui {

// The Help menu's commands, apart from the window so they can be tested without one.

// Opens the documentation whose address the GUI settings keep under key ("guiDocsUrl",
// "coreDocsUrl"); logs a warning naming the key and the settings file when none is set.
void openDocs(const QString &key);

// Writes the node-definition reference of scene ("nodehelp.html" in the user directory) and
// opens it; an error box under parent when it cannot be written or there is no scene.
void showNodeDefinitions(vantu_sdk::Scene scene, QWidget *parent);

} // namespace qx::gui
