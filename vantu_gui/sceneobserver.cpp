#include "vantu_gui/sceneobserver.h"

#include <QThread>

#include <utility>

namespace qx::gui {

// A command on thousands of nodes sends as many notifications to every panel and form row:
// on the bridge's own thread the signal is emitted at once, as an automatic connection would,
// without looking a method up by name or wrapping the call; from any other thread a functor
// with copies of the arguments is queued.
template <class Send> void SceneObserver::relay(Send &&send)
{
    if (QThread::currentThread() == thread())
        send();
    else
        QMetaObject::invokeMethod(this, std::forward<Send>(send), Qt::QueuedConnection);
}

SceneObserver::SceneObserver() = default;
SceneObserver::~SceneObserver() = default;

void SceneObserver::onNodeAdded(vantu_sdk::Node node)
{
    ensureNodeMetaType();
    relay([this, node] { Q_EMIT nodeAdded(node); });
}

void SceneObserver::onNodeRemoved(vantu_sdk::Node node)
{
    ensureNodeMetaType();
    relay([this, node] { Q_EMIT nodeRemoved(node); });
}

void SceneObserver::onNodeRenamed(vantu_sdk::Node node, String prev)
{
    ensureNodeMetaType();
    const QString previous = QString::fromUtf8(prev.buf());
    relay([this, node, previous] { Q_EMIT nodeRenamed(node, previous); });
}

void SceneObserver::onNodeConverted(vantu_sdk::Node from, vantu_sdk::Node to)
{
    ensureNodeMetaType();
    relay([this, from, to] { Q_EMIT nodeConverted(from, to); });
}

void SceneObserver::onInputChanged(vantu_sdk::Input input)
{
    ensureInputMetaType();
    relay([this, input] { Q_EMIT inputChanged(input); });
}

void SceneObserver::onInputAdded(vantu_sdk::Input input)
{
    ensureInputMetaType();
    relay([this, input] { Q_EMIT inputAdded(input); });
}

void SceneObserver::onInputRemoved(vantu_sdk::Input input)
{
    ensureInputMetaType();
    relay([this, input] { Q_EMIT inputRemoved(input); });
}

void SceneObserver::onInputConnected(vantu_sdk::Input input)
{
    ensureInputMetaType();
    relay([this, input] { Q_EMIT inputConnected(input); });
}

void SceneObserver::onBeginEventGroup()
{
    relay([this] { Q_EMIT beginEventGroup(); });
}

void SceneObserver::onEndEventGroup()
{
    relay([this] { Q_EMIT endEventGroup(); });
}

void SceneObserver::onBeginUndoGroup()
{
    relay([this] { Q_EMIT beginUndoGroup(); });
}

void SceneObserver::onEndUndoGroup()
{
    relay([this] { Q_EMIT endUndoGroup(); });
}

} // namespace qx::gui
