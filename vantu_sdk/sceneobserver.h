#pragma once

#include "foundation/string.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu_sdk {

// Told about the changes of one scene, on the thread that made them and with the scene's
// observer lock held: an observer may subscribe, unsubscribe or change the scene from a
// callback, but must not wait for another thread that needs the same scene. Observers must
// unsubscribe before they are destroyed.
class SceneObserver {
public:
    virtual ~SceneObserver() = default;

    virtual void onNodeAdded(Node node) = 0;
    virtual void onNodeRemoved(Node node) = 0;
    // Kept for observers that implement it; no scene operation sends it.
    virtual void onNodeRenamed(Node node, String name) = 0;
    virtual void onNodeConverted(Node oldNode, Node newNode) {}
    virtual void onInputAdded(Input input) {}
    virtual void onInputRemoved(Input input) {}
    virtual void onInputChanged(Input input) = 0;
    // Sent for a connection and for a disconnection.
    virtual void onInputConnected(Input input) = 0;
    // The outermost event group opened or closed.
    virtual void onBeginEventGroup() {}
    virtual void onEndEventGroup() {}
    // An undo group opened at depth 1, or closed with the depth at 0.
    virtual void onBeginUndoGroup() {}
    virtual void onEndUndoGroup() {}
};

} // namespace qx::vantu_sdk
