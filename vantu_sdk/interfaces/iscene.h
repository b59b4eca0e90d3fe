#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"

namespace qx::vantu_sdk {

namespace impl {
struct AttrData;
}

namespace interfaces {

class IInput;
class INode;

// A scene: owns node definitions and named nodes, groups changes into event groups and
// undoable steps and tells its observers about them. Listed here is what the nodes and inputs
// of a scene use of it.
class IScene : public qx::IRefCounted {
public:
    ~IScene() override = default;

    // The live node of that name, or null; not counted for the caller.
    virtual INode *findNode(const String &name) const = 0;

    virtual bool undoEnabled() const = 0;
    virtual bool inUndoGroup() const = 0;
    virtual void pushUndoGroup() = 0;
    // Closes the open undo group, naming the change and its reversal.
    virtual void popUndoGroup(const String &change, const String &reversal) = 0;
    virtual void pushEventGroup() = 0;
    virtual void popEventGroup() = 0;

    // Reports of the scene's nodes and inputs. Each marks the scene changed; unless events
    // are disabled or the scene is reading, it then records the undo step and tells the
    // observers.

    // Invalidates the cached hash and dirty state.
    virtual void markChanged() = 0;
    virtual void notifyInputAdded(const IInput *input) = 0;
    // The input has left its owner but is still alive.
    virtual void notifyInputRemoved(const IInput *input) = 0;
    // previous holds the value before the change.
    virtual void notifyInputChanged(const IInput *input, const impl::AttrData *previous) = 0;
    // Replaces node by a new node of the type, keeping its inputs; returns the new node.
    virtual INode *convertNode(INode *node, const String &type) = 0;
};

} // namespace interfaces
} // namespace qx::vantu_sdk
