#pragma once

#include "vantu_gui/autoui/attrui.h"

namespace qx::gui {

// A thin engraved line between the rows of a section; it edits nothing.
class SeparatorUI : public AttrUI {
    Q_OBJECT
public:
    SeparatorUI(INodeEditor *editor, AppCtx *ctx, SelectionManager *selMgr, QWidget *parent);

    void update() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qx::gui
