#pragma once

#include "vantu_sdk/scene.h"

class QString;
class QWidget;

namespace qx::gui {

// The Help menu's commands, apart from the window so they can be tested without one.

// The folder of the guides that come with the program: "docs" beside the executable, where
// the build copies them; a test or an unusual installation may name another.
QString guideFolder();
void setGuideFolder(const QString &folder);

// Opens the documentation whose address the GUI settings keep under key ("guiDocsUrl",
// "coreDocsUrl"); without one, the guide page (gui.html, core.html) of guideFolder(). The core
// guide links to the node definitions: it is opened from a copy beside the reference that
// showNodeDefinitions writes for scene. A warning names the missing page and the settings key.
void openDocs(const QString &key, const QString &page,
              vantu_sdk::Scene scene = vantu_sdk::Scene(nullptr));

// Writes the node-definition reference of scene ("nodehelp.html" in the user directory) and
// opens it; an error box under parent when it cannot be written or there is no scene.
void showNodeDefinitions(vantu_sdk::Scene scene, QWidget *parent);

} // namespace qx::gui
