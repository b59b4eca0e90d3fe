#pragma once

#include <functional>

class QApplication;

namespace qx::bench {

// The process's one application object for the interface's benchmarks, made at the first call
// (on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise).
QApplication &guiApplication();
// Destroys that object while the process's libraries are all still there: torn down among the
// exit handlers, its clean-up crashed in a real window on X.
void endGuiApplication();

// Runs the event loop until done answers true (true) or the seconds have passed (false).
bool waitFor(const std::function<bool()> &done, double seconds);

} // namespace qx::bench
