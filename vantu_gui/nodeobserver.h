#pragma once

#include "vantu_gui/sdkmetatypes.h"
#include "vantu_sdk/nodeobserver.h"

#include <QObject>
#include <QString>

namespace qx::gui {

// Turns one node's notifications into signals of the bridge's thread, like SceneObserver. The
// owner unsubscribes it from the node before destroying it.
class NodeObserver : public QObject, public vantu_sdk::NodeObserver {
    Q_OBJECT

public:
    NodeObserver();
    ~NodeObserver() override;

    void onRemoved() override;
    void onRenamed(String prev) override;
    void onConverted(vantu_sdk::Node to) override;
    void onInputChanged(vantu_sdk::Input input) override;
    void onInputConnected(vantu_sdk::Input input) override;

Q_SIGNALS:
    void removed();
    void renamed(QString prev);
    void converted(qx::vantu_sdk::Node to);
    void inputChanged(qx::vantu_sdk::Input input);
    void inputConnected(qx::vantu_sdk::Input input);
};

} // namespace qx::gui
