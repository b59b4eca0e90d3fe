#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"

#include <cstdint>

namespace qx::vantu_sdk {

class SceneObserver;

namespace impl {
struct AttrData;
}

namespace interfaces {

class IInput;
class INode;
class IOutput;

// A scene: owns the node definitions and the named nodes, tells its observers about every
// change, groups changes into event groups and undoable steps. Operations are listed in the
// order of the scene's table; definitions, nodes, files, paths, resources, help and hashing
// join it at their places.
class IScene : public qx::IRefCounted {
public:
    ~IScene() override = default;

    // Version, time stamp and comment lines of the scene file last read; a scene made in
    // memory has the current version 20210319.
    virtual uint64_t fileVersion() const = 0;
    virtual String fileTime() const = 0;
    // The scene's own list, not a copy.
    virtual StringVector fileComments() const = 0;

    // Observers are not owned and must unsubscribe before they are destroyed. subscribe is
    // false for a null observer and for one already subscribed; unsubscribe removes every
    // occurrence and is false when there was none; unsubscribeAll is false for an empty list.
    virtual bool subscribe(SceneObserver *observer) = 0;
    virtual bool unsubscribe(SceneObserver *observer) = 0;
    virtual bool unsubscribeAll() = 0;

    // Live nodes only; nodes removed and kept for undo do not count.
    virtual uint64_t nodeCount() const = 0;
    // The live node of that name, or null; not counted for the caller.
    virtual INode *findNode(const String &name) const = 0;

    // Undo recording is off in a new scene.
    virtual void enableUndo() = 0;
    virtual void disableUndo() = 0;
    virtual bool undoEnabled() const = 0;
    // Most steps kept; negative keeps all, 0 records nothing. Setting it trims the oldest
    // steps at once; later recording does not trim.
    virtual int64_t undoLimit() const = 0;
    virtual void setUndoLimit(int64_t limit) = 0;
    // Forgets every step and releases the nodes kept for them.
    virtual void clearUndo() = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    // Replays count steps (0: all) as one event group; false when there is nothing to replay.
    virtual bool undo(uint64_t count) = 0;
    virtual bool redo(uint64_t count) = 0;
    // Step descriptions, newest first; "(no description)" for an empty one.
    virtual StringVector undoList() const = 0;
    virtual StringVector redoList() const = 0;
    // Everything recorded between the outermost push and its pop is one step; only the
    // outermost pop names it (each non-empty text replaces the one the step had).
    virtual void pushUndoGroup() = 0;
    virtual void popUndoGroup(const String &redoDesc, const String &undoDesc) = 0;
    virtual bool inUndoGroup() const = 0;

    // While disabled (a count: each disable needs its enable) changes reach no observer and
    // are not recorded for undo.
    virtual void enableEvents() = 0;
    virtual void disableEvents() = 0;
    virtual bool eventsEnabled() const = 0;
    // The outermost group is announced to the observers when it opens and when it closes.
    virtual void pushEventGroup() = 0;
    virtual void popEventGroup() = 0;
    virtual bool inEventGroup() const = 0;

    // Reports from the scene's own nodes and inputs. Each marks the scene changed; unless
    // events are disabled or the scene is reading a file, parsing text into an empty scene or
    // parsing definitions, it then records the undo action where there is one and tells the
    // observers.

    // Invalidates the cached hash and dirty state; every change runs it, also while
    // notifications are suppressed.
    virtual void markChanged() = 0;
    // Whether the dirty state holds a computed answer; false again after every change.
    virtual bool dirtyKnown() const = 0;
    virtual void notifyInputAdded(const IInput *input) = 0;
    // The input has left its owner but is still alive.
    virtual void notifyInputRemoved(const IInput *input) = 0;
    // previous holds the value before the change.
    virtual void notifyInputChanged(const IInput *input, const impl::AttrData *previous) = 0;
    // The input now takes its value from output (null: disconnected) instead of previous.
    virtual void notifyInputConnected(const IInput *input, const IOutput *output,
                                      const IOutput *previous) = 0;
    // Replaces node by a new node of the type, keeping its inputs; returns the new node.
    virtual INode *convertNode(INode *node, const String &type) = 0;
};

} // namespace interfaces
} // namespace qx::vantu_sdk
