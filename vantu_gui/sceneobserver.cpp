#include "vantu_gui/sceneobserver.h"

namespace qx::gui {

SceneObserver::SceneObserver() = default;
SceneObserver::~SceneObserver() = default;

void SceneObserver::onNodeAdded(vantu_sdk::Node node)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(this, "nodeAdded", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Node, node));
}

void SceneObserver::onNodeRemoved(vantu_sdk::Node node)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(this, "nodeRemoved", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Node, node));
}

void SceneObserver::onNodeRenamed(vantu_sdk::Node node, String prev)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(this, "nodeRenamed", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Node, node),
                              Q_ARG(QString, QString::fromUtf8(prev.buf())));
}

void SceneObserver::onNodeConverted(vantu_sdk::Node from, vantu_sdk::Node to)
{
    ensureNodeMetaType();
    QMetaObject::invokeMethod(this, "nodeConverted", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Node, from), Q_ARG(qx::vantu_sdk::Node, to));
}

void SceneObserver::onInputChanged(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(this, "inputChanged", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Input, input));
}

void SceneObserver::onInputAdded(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(this, "inputAdded", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Input, input));
}

void SceneObserver::onInputRemoved(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(this, "inputRemoved", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Input, input));
}

void SceneObserver::onInputConnected(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(this, "inputConnected", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Input, input));
}

void SceneObserver::onBeginEventGroup()
{
    QMetaObject::invokeMethod(this, "beginEventGroup", Qt::AutoConnection);
}

void SceneObserver::onEndEventGroup()
{
    QMetaObject::invokeMethod(this, "endEventGroup", Qt::AutoConnection);
}

void SceneObserver::onBeginUndoGroup()
{
    QMetaObject::invokeMethod(this, "beginUndoGroup", Qt::AutoConnection);
}

void SceneObserver::onEndUndoGroup()
{
    QMetaObject::invokeMethod(this, "endUndoGroup", Qt::AutoConnection);
}

} // namespace qx::gui
