#include "vantu_gui/sceneobserver.h"

namespace qx::gui {

// The calls go through functors rather than method names: a command on thousands of nodes
// sends as many notifications, and looking a method up by its name costs more than the
// panels' reactions to most of them. Auto connection still emits at once on the bridge's
// thread and queues copies of the arguments from any other.
SceneObserver::SceneObserver() = default;
SceneObserver::~SceneObserver() = default;

void SceneObserver::onNodeAdded(vantu_sdk::Node node)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(
        this, [this, node] { Q_EMIT nodeAdded(node); }, Qt::AutoConnection);
}

void SceneObserver::onNodeRemoved(vantu_sdk::Node node)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(
        this, [this, node] { Q_EMIT nodeRemoved(node); }, Qt::AutoConnection);
}

void SceneObserver::onNodeRenamed(vantu_sdk::Node node, String prev)
{
    ensureNodeMetaType();
    const QString previous = QString::fromUtf8(prev.buf());
    QMetaObject::invokeMethod(
        this, [this, node, previous] { Q_EMIT nodeRenamed(node, previous); }, Qt::AutoConnection);
}

void SceneObserver::onNodeConverted(vantu_sdk::Node from, vantu_sdk::Node to)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(
        this, [this, from, to] { Q_EMIT nodeConverted(from, to); }, Qt::AutoConnection);
}

void SceneObserver::onInputChanged(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(
        this, [this, input] { Q_EMIT inputChanged(input); }, Qt::AutoConnection);
}

void SceneObserver::onInputConnected(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(
        this, [this, input] { Q_EMIT inputConnected(input); }, Qt::AutoConnection);
}

void SceneObserver::onBeginEventGroup()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT beginEventGroup(); }, Qt::AutoConnection);
}

void SceneObserver::onEndEventGroup()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT endEventGroup(); }, Qt::AutoConnection);
}

void SceneObserver::onBeginUndoGroup()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT beginUndoGroup(); }, Qt::AutoConnection);
}

void SceneObserver::onEndUndoGroup()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT endUndoGroup(); }, Qt::AutoConnection);
}

} // namespace qx::gui
