#pragma once

#include "foundation/bufref.h"
#include "vantu_gui/autoui/attrui.h"

class QLabel;
class QPushButton;

namespace qx::gui {

// The node a Node input refers to, as a link that selects it; a browse button opens the node
// menu and a clear button empties the reference.
class NodeUI : public AttrUI {
    Q_OBJECT
public:
    NodeUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);

    void update() override;
    void onNodeRemoved(vantu_sdk::Node node) override;

public Q_SLOTS:
    void linkActivated(const QString &link);
    void clear();
    void nodeBrowse();
    void nodeClear();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The link label's own resizes: its layout can widen it without resizing the row.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setLinkText();
    void runNodeMenu(QObject *from);

    QLabel *m_link = nullptr;
    QString m_linkText;
    QPushButton *m_browseNode = nullptr;
    QPushButton *m_clearNode = nullptr;
};

// Most elements the buffer dialog lists; a longer buffer ends with a line telling how many
// were left out, so that opening it cannot exhaust memory or hang the interface.
inline constexpr uint64_t s_maxBufferRows = 10000;

// The buffer as the dialog lists it: one row per element, 14-character columns.
QString bufferText(const BufRef &buffer);
// Why the buffer cannot be listed, or an empty text.
QString bufferProblem(const BufRef &buffer);

// A Buffer input as a summary of its element type and count; a non-empty buffer's summary
// opens a dialog listing its elements.
class BufferUI : public AttrUI {
    Q_OBJECT
public:
    BufferUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
             QWidget *parent);

    void update() override;

public Q_SLOTS:
    void linkActivated(const QString &link);

private:
    QLabel *m_link = nullptr;
};

} // namespace qx::gui
