#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"

namespace qx::gui {

class ISelectionObserver;

// The node selection of one editor panel, by node names, with its own undo and redo. Every
// selection is passed on to the observers with its source; undo and redo report the source
// "redo", clear reports "clear".
class SelectionManager {
public:
    // Adds an observer once; observers are not owned.
    void registerObserver(ISelectionObserver *observer);
    // Removes every registration of the observer.
    void unregisterObserver(ISelectionObserver *observer);

    void selectNode(const String &name, const String &source);
    // Empty names are left out. Selecting what is selected already tells nobody; an empty
    // list changes nothing but is still passed on.
    void selectNodes(const StringVector &names, const String &source);
    void undo();
    void redo();
    // Forgets the selection and its history.
    void clear();
    // Empties the current selection in place, telling nobody and keeping the history.
    void clearSelection();

    // A copy of the current selection.
    StringVector selection() const;
    // The earlier and the later selections, newest last.
    const ds::Vector<StringVector> &undoList() const { return m_undo; }
    const ds::Vector<StringVector> &redoList() const { return m_redo; }

private:
    void select(const StringVector &names, const String &source, bool updateHistory);
    void step(ds::Vector<StringVector> &from, ds::Vector<StringVector> &to);

    StringVector m_selection;
    ds::Vector<StringVector> m_undo;
    ds::Vector<StringVector> m_redo;
    ds::Vector<ISelectionObserver *> m_observers;
};

} // namespace qx::gui
