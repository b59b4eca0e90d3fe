#pragma once

class QApplication;

namespace qx::bench {

// The process's one application object for the interface's benchmarks, made at the first call
// (on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise).
QApplication &guiApplication();

} // namespace qx::bench
