/*
 * Forwards engine callbacks to Qt signals. Each callback converts its texts to QString and invokes
 * the signal of the matching name through the meta-object system, which emits directly on the
 * observer's own thread and queues on another. The link is by text: the name and the spelled-out
 * argument types must match the signal declarations, and a mismatch shows only at run time.
 */
#include "vantu_gui/engineobserver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <climits>

namespace qx::gui {

namespace {

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

} // namespace

EngineObserver::EngineObserver() = default;
EngineObserver::~EngineObserver() = default;

void EngineObserver::onSceneLoaded(vantu_sdk::Scene scene)
{
    // A queued call can copy its arguments only when their type is registered, so this must come
    // before the invocation.
    ensureSceneMetaType();
    QMetaObject::invokeMethod(this, "sceneLoaded", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Scene, scene));
}

void EngineObserver::onSceneUnloaded(vantu_sdk::Scene scene)
{
    ensureSceneMetaType();
    QMetaObject::invokeMethod(this, "sceneUnloaded", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Scene, scene));
}

void EngineObserver::onStarting()
{
    QMetaObject::invokeMethod(this, "starting", Qt::AutoConnection);
}

void EngineObserver::onStarted(String pass)
{
    QMetaObject::invokeMethod(this, "started", Qt::AutoConnection, Q_ARG(QString, qs(pass)));
}

void EngineObserver::onStatus(String pass, String message)
{
    QMetaObject::invokeMethod(this, "status", Qt::AutoConnection, Q_ARG(QString, qs(pass)),
                              Q_ARG(QString, qs(message)));
}

void EngineObserver::onError(String pass, String message)
{
    QMetaObject::invokeMethod(this, "error", Qt::AutoConnection, Q_ARG(QString, qs(pass)),
                              Q_ARG(QString, qs(message)));
}

void EngineObserver::onProgress(String pass, vantu_sdk::Progress progress)
{
    ensureProgressMetaType();
    QMetaObject::invokeMethod(this, "progress", Qt::AutoConnection, Q_ARG(QString, qs(pass)),
                              Q_ARG(qx::vantu_sdk::Progress, progress));
}

void EngineObserver::onImage(String pass, vantu_sdk::Image image)
{
    if (!image.usable())
        return;
    const vantu_sdk::impl::Image &record = *image.record();
    // QImage counts pixels and row bytes in int; an image beyond that cannot be shown.
    if (record.width > uint64_t(INT_MAX / 4) || record.height > uint64_t(INT_MAX))
        return;
    const int width = int(record.width);
    const int height = int(record.height);
    // This QImage only wraps the engine's pixels, with rows packed at width * 4 bytes. copy()
    // makes the image that owns its memory, and only that one may be queued.
    const QImage view(record.rgba, width, height, width * 4, QImage::Format_RGBA8888);
    const QImage copy = view.copy();
    // A null copy means that its memory could not be allocated; the image is then dropped.
    if (copy.isNull())
        return;
    QMetaObject::invokeMethod(this, "image", Qt::AutoConnection, Q_ARG(QString, qs(pass)),
                              Q_ARG(QImage, copy));
}

void EngineObserver::onStopping(String pass)
{
    QMetaObject::invokeMethod(this, "stopping", Qt::AutoConnection, Q_ARG(QString, qs(pass)));
}

void EngineObserver::onStopped(String pass)
{
    QMetaObject::invokeMethod(this, "stopped", Qt::AutoConnection, Q_ARG(QString, qs(pass)));
}

void EngineObserver::doEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace qx::gui
