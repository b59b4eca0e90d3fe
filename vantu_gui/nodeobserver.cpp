/*
 * Passes each node notification on as the Qt signal of the matching name through invokeMethod: on
 * this object's own thread the signal is emitted at once, from another thread it is queued to that
 * thread's event loop.
 */
#include "vantu_gui/nodeobserver.h"

namespace qx::gui {

NodeObserver::NodeObserver() = default;
NodeObserver::~NodeObserver() = default;

void NodeObserver::onRemoved()
{
    QMetaObject::invokeMethod(this, "removed", Qt::AutoConnection);
}

void NodeObserver::onRenamed(String prev)
{
    QMetaObject::invokeMethod(this, "renamed", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromUtf8(prev.buf())));
}

void NodeObserver::onConverted(vantu_sdk::Node to)
{
    // A queued call copies its argument through the meta-type system, so the type must be
    // registered first.
    ensureNodeMetaType();
    QMetaObject::invokeMethod(this, "converted", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Node, to));
}

void NodeObserver::onInputChanged(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(this, "inputChanged", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Input, input));
}

void NodeObserver::onInputConnected(vantu_sdk::Input input)
{
    ensureInputMetaType();
    QMetaObject::invokeMethod(this, "inputConnected", Qt::AutoConnection,
                              Q_ARG(qx::vantu_sdk::Input, input));
}

} // namespace qx::gui
