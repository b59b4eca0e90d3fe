#pragma once

#include "engine/engine.h"
#include "foundation/path.h"
#include "foundation/string.h"
#include "vantu_gui/engineobserver.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_sdk/scene.h"

#include <QMainWindow>

#include <mutex>

class QCloseEvent;
class QDockWidget;
class QHideEvent;
class QLabel;
class QShowEvent;

namespace qx {
class Args;
}

namespace qx::gui {

class Console;

// The application's main window: owns the engine (interactive, with the display transform) and
// its observer bridges, shows the log in a console below the central area, and runs the
// start-up step once it is first shown. Exactly one per run.
class RenderWindow : public QMainWindow {
    Q_OBJECT

public:
    // args must outlive the window.
    explicit RenderWindow(const Args &args);
    ~RenderWindow() override;

    // A new handle to the window's engine.
    vantu_sdk::Engine engine();
    // The engine's current scene; empty when it holds none.
    vantu_sdk::Scene scene();

    // Takes the bridges off the engine and its scene, stops the render (waiting) and lets the
    // engine go; runs once, later calls do nothing.
    void shutDown();

    // The directory of the GUI settings: "config" in the user directory, empty when it could
    // not be made.
    const String &configDirectory() const { return configDir; }
    const fs::Path &sceneFilePath() const { return scenePath; }
    Console *console() const { return m_console; }

public Q_SLOTS:
    // Asks before stopping a production render; closes after the shut-down, or stays open.
    void closeEvent(QCloseEvent *event) override;
    // The About picture: a new splash screen each time, kept hidden as the window's child once
    // it closes.
    void showSplashScreen();

protected:
    void showEvent(QShowEvent *event) override;
    // Hiding changes nothing: the window keeps its state for the next show.
    void hideEvent(QHideEvent *event) override;

private:
    void setUpConfigDirectory();
    void setUpConsole();
    void setUpStatusBar();
    // Runs once, shortly after the first show: the buffered start-up log goes to the console,
    // the start-up banner follows, and from then on file commands may ask their questions.
    void startUp();
    void logBanner();
    // True when the user lets a running production render end (aborted or stopped) before the
    // window closes.
    bool stopProductionRenderForClose();
    void stopAndWait();

    const Args *args;
    String configDir;
    fs::Path scenePath;
    // Set from construction to the end of the start-up step: file commands ask nothing.
    bool silent = true;
    bool skipArchivePrompt = true;
    bool firstShowPending = true;
    bool shutDownDone = false;
    std::mutex shutDownMutex;
    vantu_sdk::Engine m_engine;
    EngineObserver engineObserver;
    SceneObserver sceneObserver;

    QMainWindow *m_centralWindow = nullptr;
    QDockWidget *m_consoleDock = nullptr;
    Console *m_console = nullptr;
    // Three permanent labels (colour, resolution, zoom) and the scene-message label.
    QLabel *m_statusLabels[4] = {};
};

} // namespace qx::gui
