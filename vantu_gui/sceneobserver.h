#pragma once

#include "vantu_gui/sdkmetatypes.h"
#include "vantu_sdk/sceneobserver.h"

#include <QObject>
#include <QString>

namespace qx::gui {

// Turns a scene's notifications into signals of the bridge's thread: emitted at once for
// edits made on that thread (inside the editing call), queued with copied handles from any
// other. Input additions and removals are not forwarded. The owner unsubscribes it from the
// scene before destroying it.
class SceneObserver : public QObject, public vantu_sdk::SceneObserver {
    Q_OBJECT

public:
    SceneObserver();
    ~SceneObserver() override;

    void onNodeAdded(vantu_sdk::Node node) override;
    void onNodeRemoved(vantu_sdk::Node node) override;
    void onNodeRenamed(vantu_sdk::Node node, String prev) override;
    void onNodeConverted(vantu_sdk::Node from, vantu_sdk::Node to) override;
    void onInputAdded(vantu_sdk::Input input) override;
    void onInputRemoved(vantu_sdk::Input input) override;
    void onInputChanged(vantu_sdk::Input input) override;
    void onInputConnected(vantu_sdk::Input input) override;
    void onBeginEventGroup() override;
    void onEndEventGroup() override;
    void onBeginUndoGroup() override;
    void onEndUndoGroup() override;

private:
    // Emits at once on the bridge's thread, else queues the call there.
    template <class Send> void relay(Send &&send);

Q_SIGNALS:
    void nodeAdded(qx::vantu_sdk::Node node);
    void nodeRemoved(qx::vantu_sdk::Node node);
    void nodeRenamed(qx::vantu_sdk::Node node, QString prev);
    void nodeConverted(qx::vantu_sdk::Node from, qx::vantu_sdk::Node to);
    void inputChanged(qx::vantu_sdk::Input input);
    void inputConnected(qx::vantu_sdk::Input input);
    void beginEventGroup();
    void endEventGroup();
    void beginUndoGroup();
    void endUndoGroup();
    // An input or array element was added to a node, or removed from it.
    void inputAdded(qx::vantu_sdk::Input input);
    void inputRemoved(qx::vantu_sdk::Input input);
};

} // namespace qx::gui
