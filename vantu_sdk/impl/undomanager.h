#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/scene.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::impl {

class Scene;

// One recorded change that can be undone and redone through the scene's public operations
// and the handles it holds. The key is the path of the input concerned, empty for node
// actions.
class Action {
public:
    explicit Action(String key = String()) : m_key(std::move(key)) {}
    virtual ~Action() = default;
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;

    virtual void undo(vantu_sdk::Scene scene) = 0;
    virtual void redo(vantu_sdk::Scene scene) = 0;
    // True when next has been folded into this action (next is then deleted by the caller).
    virtual bool update(Action *next) { return false; }

    const String &key() const { return m_key; }

private:
    String m_key;
};

// One user-visible step: its two descriptions and the actions recorded while it was open,
// owned, in recording order.
class UndoGroup {
public:
    // Takes action over (null for an empty group).
    UndoGroup(Action *action, String redoDesc, String undoDesc);
    ~UndoGroup();
    UndoGroup(const UndoGroup &) = delete;
    UndoGroup &operator=(const UndoGroup &) = delete;

    // Takes action over: merges it into the last action when that one accepts it, else
    // appends it; the descriptions follow the last recorded action. A null action only sets
    // the descriptions.
    void push(Action *action, const String &redoDesc, const String &undoDesc);
    // Each non-empty text replaces its description.
    void setDesc(const String &redoDesc, const String &undoDesc);

    const String &redoDesc() const { return m_redoDesc; }
    const String &undoDesc() const { return m_undoDesc; }
    const ds::Vector<Action *> &actions() const { return m_actions; }

private:
    String m_redoDesc;
    String m_undoDesc;
    ds::Vector<Action *> m_actions;
};

// The undo history of one scene: the done steps (oldest first), the undone steps (the one
// undone last at the end), the nesting of undo groups and the open group. It has no lock: the
// scene opens and closes groups under its undo-group lock, and recording and replay run on
// the thread that edits the scene.
class UndoManager {
public:
    explicit UndoManager(Scene *scene) : m_scene(scene) {}
    ~UndoManager();
    UndoManager(const UndoManager &) = delete;
    UndoManager &operator=(const UndoManager &) = delete;

    void setEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    bool enabled() const { return m_enabled == 1; }
    bool undoing() const { return m_undoing != 0; }
    int64_t limit() const { return m_limit; }
    // Stores the limit and, when it is not negative, deletes the oldest steps beyond it.
    void setLimit(int64_t limit);
    // Whether a change made now would be kept: enabled, not replaying, not paused, limit not 0.
    bool recording() const { return enabled() && !undoing() && m_paused == 0 && m_limit != 0; }
    // While paused (the calls nest), changes are not kept; groups still open and close, so
    // their announcements stay paired and a group left empty is dropped.
    void pause() { ++m_paused; }
    void resume() { --m_paused; }

    // Takes action over. Any recording discards the undone steps; inside an open group the
    // action joins it, otherwise it becomes a step of its own. Deleted when not recording.
    void push(Action *action, const String &redoDesc, const String &undoDesc);

    // Group nesting; inert while disabled or replaying. The outermost open appends an empty
    // step that receives what is recorded until the outermost close, which drops the step
    // when it stayed empty and otherwise gives it the two texts (each non-empty one).
    void openGroup();
    void closeGroup(const String &redoDesc, const String &undoDesc);
    int64_t depth() const { return m_depth.load(); }

    // Replay count steps (0: all) inside one event group of the scene; false when the stack
    // to take from is empty.
    bool undo(uint64_t count);
    bool redo(uint64_t count);

    // Deletes every step on both stacks.
    void clear();

    bool canUndo() const { return !m_undoStack.empty(); }
    bool canRedo() const { return !m_redoStack.empty(); }
    StringVector undoList() const;
    StringVector redoList() const;

private:
    void deleteGroup(UndoGroup *group);
    void clearRedo();
    bool replay(ds::Vector<UndoGroup *> &from, ds::Vector<UndoGroup *> &to, uint64_t count,
                bool undoing);

    Scene *m_scene;
    // Flags and limit may be read by a thread that only asks (undoEnabled, recording checks)
    // while the editing thread changes them.
    std::atomic<int64_t> m_enabled{0};
    std::atomic<int64_t> m_undoing{0};
    std::atomic<int64_t> m_paused{0};
    std::atomic<int64_t> m_limit{-1};
    // Changed under the scene's undo-group lock; read without it (inUndoGroup), hence atomic.
    std::atomic<int64_t> m_depth{0};
    UndoGroup *m_openGroup = nullptr;
    ds::Vector<UndoGroup *> m_undoStack;
    ds::Vector<UndoGroup *> m_redoStack;
};

} // namespace qx::vantu_sdk::impl
