#pragma once

#include "foundation/string.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu_sdk {

// Told about the changes of one node, on the thread that made them, with the node's observer
// lock held. Subscribers must unsubscribe before they are destroyed.
class NodeObserver {
public:
    virtual ~NodeObserver() = default;

    virtual void onRemoved() {}
    virtual void onRenamed(String name) {}
    virtual void onConverted(Node node) {}
    virtual void onInputChanged(Input input) = 0;
    virtual void onInputConnected(Input input) {}
};

} // namespace qx::vantu_sdk
