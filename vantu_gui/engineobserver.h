#pragma once

#include "engine/engineobserver.h"
#include "vantu_gui/sdkmetatypes.h"

#include <QImage>
#include <QObject>
#include <QString>

namespace qx::gui {

// Turns the engine's callbacks into signals of the thread that owns the bridge (the GUI
// thread): emitted at once when the engine calls from that thread, queued with copied
// arguments from any other. Subscribe it to the engine, and take it off the engine before the
// bridge goes.
class EngineObserver : public QObject, public vantu_sdk::EngineObserver {
    Q_OBJECT

public:
    EngineObserver();
    ~EngineObserver() override;

    void onSceneLoaded(vantu_sdk::Scene scene) override;
    void onSceneUnloaded(vantu_sdk::Scene scene) override;
    void onStarting() override;
    void onStarted(String pass) override;
    void onStatus(String pass, String message) override;
    void onError(String pass, String message) override;
    void onProgress(String pass, vantu_sdk::Progress progress) override;
    // The pixels are copied here, on the engine's image thread: the engine may overwrite its
    // buffer as soon as the call returns. Images without size or pixels are dropped.
    void onImage(String pass, vantu_sdk::Image image) override;
    void onStopping(String pass) override;
    void onStopped(String pass) override;
    // Processes the calling thread's pending events, leaving out user input.
    void doEvents() override;

Q_SIGNALS:
    void sceneUnloaded(qx::vantu_sdk::Scene scene);
    void sceneLoaded(qx::vantu_sdk::Scene scene);
    void starting();
    void started(QString pass);
    void status(QString pass, QString msg);
    void error(QString pass, QString msg);
    void progress(QString pass, qx::vantu_sdk::Progress progress);
    void image(QString pass, const QImage &image);
    void stopping(QString pass);
    void stopped(QString pass);
};

} // namespace qx::gui
