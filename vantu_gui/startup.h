#pragma once

#include "foundation/string.h"

#include <cstdint>

class QWidget;

namespace qx {
class Args;
}

// Everything of the start-up after the first reading of the command line: the informational
// options, then the application. The result is the process's exit status.
int QX_main(qx::Args &args);

// The GUI's build time in seconds since 1970-01-01 UTC.
extern "C" uint64_t vantuGuiBuildDate();
// The program's build time in seconds since 1970-01-01 UTC, as the splash screen and the
// start-up banner show it.
extern "C" uint64_t vantuBuildDate();

namespace qx::gui {

// The program's version in four parts (21.3.0.0), as it is printed and logged.
String versionText();
// This machine's network name; empty when it cannot be read.
String hostName();
// The current local time as the machine information shows it (day-month-year, 12-hour clock).
String sessionTime();
// Points Qt's plug-in variables (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH) at the PlugIns
// folder beside the program's folder and its "platforms" folder, each only when it exists: a
// variable naming a missing folder would hide Qt's own plug-ins.
void setQtPluginPaths(const String &exeDir);
// Whether the platform's own file and colour dialogs are used, given the value of
// VANTU_USE_QT_DIALOGS: Qt's dialogs replace them exactly when it is "1" (blanks around it
// ignored).
bool nativeDialogsWanted(const String &useQtDialogs);
// Shows the first main window at width x height where its screen has room for that, and
// otherwise filling the screen's available area (maximised, so that a window manager fits its
// frame in too). The saved geometry, restored after the first show, wins over both.
void showFirstWindow(QWidget &window, int width, int height);
// The size the program asks for its first main window.
constexpr int FirstWindowWidth = 2000;
constexpr int FirstWindowHeight = 1280;

} // namespace qx::gui
