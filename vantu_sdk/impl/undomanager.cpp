/*
 * Keeps the undo history as two stacks of groups and moves a group from one to the other when it
 * is replayed. Recording drops the redo stack, then adds the action to the open group or starts a
 * new one, and a group first offers the action to its last one for merging. m_openGroup only
 * borrows a group that a stack owns, so code that deletes groups has to keep the two in step.
 * Recording is off during a replay, so edits made by the actions do not record themselves.
 */
#include "vantu_sdk/impl/undomanager.h"

#include "vantu_sdk/impl/scene.h"

namespace qx::vantu_sdk::impl {

UndoGroup::UndoGroup(Action *action, String redoDesc, String undoDesc)
{
    push(action, redoDesc, undoDesc);
}

UndoGroup::~UndoGroup()
{
    for (Action *action : m_actions)
        delete action;
}

void UndoGroup::push(Action *action, const String &redoDesc, const String &undoDesc)
{
    if (!action) {
        setDesc(redoDesc, undoDesc);
        return;
    }
    // Only the last action is asked, so value changes of inputs a, b, a stay three actions while
    // a, a, b become two.
    if (!m_actions.empty() && m_actions.back()->update(action)) {
        // The merged step still undoes to the state before its first change, so only the
        // text for redoing it moves on.
        if (!redoDesc.isEmpty())
            m_redoDesc = redoDesc;
        delete action;
        return;
    }
    setDesc(redoDesc, undoDesc);
    m_actions.push_back(action);
}

void UndoGroup::setDesc(const String &redoDesc, const String &undoDesc)
{
    if (!redoDesc.isEmpty())
        m_redoDesc = redoDesc;
    if (!undoDesc.isEmpty())
        m_undoDesc = undoDesc;
}

UndoManager::~UndoManager()
{
    m_scene = nullptr;
    m_openGroup = nullptr;
    for (UndoGroup *group : m_undoStack)
        delete group;
    for (UndoGroup *group : m_redoStack)
        delete group;
}

void UndoManager::setLimit(int64_t limit)
{
    m_limit = limit;
    if (limit < 0)
        return;
    // With a limit of 3 and five steps the two oldest go; a limit of 0 empties the undo stack. The
    // redo stack is left alone.
    while (m_undoStack.size() > uint64_t(limit))
        deleteGroup(m_undoStack.extract(0));
}

void UndoManager::push(Action *action, const String &redoDesc, const String &undoDesc)
{
    if (!recording()) {
        delete action;
        return;
    }
    // Must come before the test of m_openGroup: an undo inside the bracket can have moved the open
    // group to the redo stack, and clearing it there sets m_openGroup to null.
    clearRedo();
    if (m_openGroup)
        m_openGroup->push(action, redoDesc, undoDesc);
    else
        m_undoStack.push_back(new UndoGroup(action, redoDesc, undoDesc));
}

void UndoManager::openGroup()
{
    if (!enabled() || undoing())
        return;
    // Nested opens only count: open, open, close, close takes the depth through 1, 2, 1, 0 and
    // makes one step.
    if (m_depth++ == 0) {
        m_openGroup = new UndoGroup(nullptr, String(), String());
        m_undoStack.push_back(m_openGroup);
    }
}

void UndoManager::closeGroup(const String &redoDesc, const String &undoDesc)
{
    if (!enabled() || undoing())
        return;
    if (--m_depth != 0)
        return;
    // The open group may already be gone (trimmed by the limit, cleared, or discarded with
    // the redo history after an undo inside the bracket); then there is nothing to close.
    if (UndoGroup *group = m_openGroup) {
        m_openGroup = nullptr;
        if (group->actions().empty()) {
            // An undo inside the bracket moves even an empty group to the redo stack, so both are
            // searched; a pointer left on either would dangle after the delete.
            const int64_t index = m_undoStack.find(group);
            if (index >= 0)
                m_undoStack.extract(uint64_t(index));
            else if (const int64_t redoIndex = m_redoStack.find(group); redoIndex >= 0)
                m_redoStack.extract(uint64_t(redoIndex));
            delete group;
        } else {
            group->setDesc(redoDesc, undoDesc);
        }
    }
}

bool UndoManager::undo(uint64_t count)
{
    return replay(m_undoStack, m_redoStack, count, true);
}

bool UndoManager::redo(uint64_t count)
{
    return replay(m_redoStack, m_undoStack, count, false);
}

bool UndoManager::replay(ds::Vector<UndoGroup *> &from, ds::Vector<UndoGroup *> &to, uint64_t count,
                         bool undoing)
{
    if (from.empty())
        return false;
    // The handle keeps the scene alive while the actions run.
    vantu_sdk::Scene scene(m_scene);
    uint64_t steps = count == 0 ? from.size() : count;
    m_scene->pushEventGroup();
    // The former value is put back at the end instead of 0, so a replay started from within
    // another one does not switch recording on for the outer one.
    const int64_t wasUndoing = m_undoing.exchange(1);
    while (steps > 0 && !from.empty()) {
        --steps;
        // The group is held outside both stacks while its actions run, so a callback that
        // clears or trims the history cannot delete it under the loop.
        UndoGroup *group = from.back();
        from.pop_back();
        const ds::Vector<Action *> &actions = group->actions();
        if (undoing) {
            // Later actions can depend on earlier ones, so A, B, C is undone as C, B, A and redone
            // as A, B, C.
            for (uint64_t i = actions.size(); i > 0; --i)
                actions[i - 1]->undo(scene);
        } else {
            for (Action *action : actions)
                action->redo(scene);
        }
        to.push_back(group);
    }
    m_undoing = wasUndoing;
    m_scene->popEventGroup();
    return true;
}

void UndoManager::clear()
{
    while (!m_undoStack.empty()) {
        UndoGroup *group = m_undoStack.back();
        m_undoStack.pop_back();
        deleteGroup(group);
    }
    clearRedo();
    m_undoStack = ds::Vector<UndoGroup *>();
}

StringVector UndoManager::undoList() const
{
    StringVector list;
    // Newest first, so entry 0 is the step that undo(1) takes back; the filler text keeps entries
    // and steps matched one to one.
    for (uint64_t i = m_undoStack.size(); i > 0; --i) {
        const String &desc = m_undoStack[i - 1]->undoDesc();
        list.push_back(desc.isEmpty() ? String("(no description)") : desc);
    }
    return list;
}

StringVector UndoManager::redoList() const
{
    StringVector list;
    for (uint64_t i = m_redoStack.size(); i > 0; --i) {
        const String &desc = m_redoStack[i - 1]->redoDesc();
        list.push_back(desc.isEmpty() ? String("(no description)") : desc);
    }
    return list;
}

void UndoManager::deleteGroup(UndoGroup *group)
{
    // Without this, push and closeGroup would go on using a deleted group.
    if (group == m_openGroup)
        m_openGroup = nullptr;
    delete group;
}

void UndoManager::clearRedo()
{
    while (!m_redoStack.empty()) {
        UndoGroup *group = m_redoStack.back();
        m_redoStack.pop_back();
        deleteGroup(group);
    }
    m_redoStack = ds::Vector<UndoGroup *>();
}

} // namespace qx::vantu_sdk::impl
