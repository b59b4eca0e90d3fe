#pragma once

#include "vantu_gui/autoui/attrui.h"

class QLabel;

namespace qx::gui {

class Expando;

// Elements shown at first in the section of an array of nodes; the rest wait behind a
// "show more" row.
inline constexpr int s_shownElements = 15;

// The "show more" row under the first elements of a long array of nodes: its link replaces
// the shortened list by one row per element.
class ShowMoreUI : public AttrUI {
    Q_OBJECT
public:
    ShowMoreUI(INodeEditor *editor, vantu_sdk::Input arrayInput, AppCtx *ctx,
               SelectionManager *selMgr, Expando *section);
    ~ShowMoreUI() override;

    void update() override;

public Q_SLOTS:
    void linkActivated(const QString &link);

private:
    vantu_sdk::Input m_array;
    Expando *m_section;
    QLabel *m_link;
};

} // namespace qx::gui
