/*
 * Keeps the current list of node names and two history stacks, and tells the registered observers
 * about selections. New selections and history steps both end in select(), whose flag says whether
 * it records history; step() passes false because it has already moved the lists itself. Lists are
 * duplicated on their way into and out of the stacks.
 */
#include "vantu_gui/selectionmanager.h"

#include "vantu_gui/iselectionobserver.h"

namespace qx::gui {

namespace {

bool sameNames(const StringVector &a, const StringVector &b)
{
    if (a.count() != b.count())
        return false;
    for (uint64_t i = 0; i < a.count(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace

void SelectionManager::registerObserver(ISelectionObserver *observer)
{
    if (m_observers.find(observer) < 0)
        m_observers.push_back(observer);
}

void SelectionManager::unregisterObserver(ISelectionObserver *observer)
{
    // Extracting shifts the later indexes, so the search starts afresh after each removal until
    // find() answers a negative index.
    for (int64_t index = m_observers.find(observer); index >= 0; index = m_observers.find(observer))
        m_observers.extract(uint64_t(index));
}

void SelectionManager::clearSelection()
{
    m_selection = StringVector();
}

void SelectionManager::selectNode(const String &name, const String &source)
{
    StringVector names;
    names.push_back(name);
    selectNodes(names, source);
}

void SelectionManager::selectNodes(const StringVector &names, const String &source)
{
    select(names, source, true);
}

void SelectionManager::undo()
{
    step(m_undo, m_redo);
}

void SelectionManager::redo()
{
    step(m_redo, m_undo);
}

void SelectionManager::clear()
{
    m_selection = StringVector();
    m_undo = {};
    m_redo = {};
    select(StringVector(), String("clear"), true);
}

StringVector SelectionManager::selection() const
{
    return m_selection.dup();
}

void SelectionManager::step(ds::Vector<StringVector> &from, ds::Vector<StringVector> &to)
{
    // After selecting A and then B, undo puts B on the redo list and A becomes current; a second
    // undo adds A and leaves nothing selected. An empty selection is not stored, so redo then
    // brings back A without putting a blank entry on the undo list.
    if (!m_selection.isEmpty())
        to.push_back(m_selection.dup());
    m_selection = StringVector();
    if (!from.empty()) {
        m_selection = from.back().dup();
        from.pop_back();
    }
    select(m_selection, String("redo"), false);
}

void SelectionManager::select(const StringVector &names, const String &source, bool updateHistory)
{
    // String vectors are shared handles: the manager keeps lists of its own, so that nothing an
    // observer does with its list reaches the history.
    StringVector selected;
    for (const String &name : names)
        if (!name.isEmpty())
            selected.push_back(name);

    if (updateHistory && !selected.isEmpty()) {
        if (sameNames(selected, m_selection))
            return;
        if (!m_selection.isEmpty())
            m_undo.push_back(m_selection.dup());
        m_selection = selected.dup();
        // A new selection starts a new branch, so the undone ones can no longer be redone.
        m_redo = {};
    }

    // An observer may register further observers or select again while it is told.
    const ds::Vector<ISelectionObserver *> observers = m_observers;
    for (ISelectionObserver *observer : observers)
        observer->onNodesSelected(selected, source);
}

} // namespace qx::gui
