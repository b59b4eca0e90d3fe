#pragma once

#include "vantu_gui/autoui/attrui.h"

class QLabel;

namespace qx::gui {

class Expando;

// Asks the editor to rebuild its form once the current event is done: a row that asks for it
// is itself replaced, and must not be deleted while one of its own signals runs.
void refreshEditorLater(INodeEditor *editor);
// Selects the node once the current event is done, for the same reason: the panel shows the
// selected node by rebuilding its form, this row included.
void selectNodeLater(INodeEditor *editor, SelectionManager *selMgr, const String &name,
                     const String &source);

// The last row of an array's section: its "add element" link appends one element. Plain
// arrays grow at once and the form is rebuilt; arrays of nodes offer a menu to create a node
// or take an existing one.
class AddElemUI : public AttrUI {
    Q_OBJECT
public:
    AddElemUI(INodeEditor *editor, vantu_sdk::Input arrayInput, AppCtx *ctx,
              SelectionManager *selMgr, Expando *section);

    void setLinkText();
    void update() override;

public Q_SLOTS:
    void linkActivated(QString link);
    void clear();
    void browse();

private:
    void nodeChosen(vantu_sdk::Node node, bool created);

    Expando *m_section;
    QLabel *m_link;
};

} // namespace qx::gui
