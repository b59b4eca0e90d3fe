/*
 * Turns a click on the row's link into a longer array. linkActivated passes to browse, which
 * appends to a plain array and schedules a rebuild of the form, or opens a menu whose choice ends
 * in nodeChosen. A created node is selected once the event is over; an existing one put into
 * "children" gets its row inserted above this one without a rebuild.
 */
#include "vantu_gui/autoui/addelemui.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/inodeeditor.h"
#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/controls/expando.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/selectionmanager.h"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace qx::gui {

// A null editor is ignored. One that is not a widget gives the timer no owner, so it is refreshed
// at once, still inside the caller's event.
void refreshEditorLater(INodeEditor *editor)
{
    if (!editor)
        return;
    // The panels are widgets; the timer then dies with the panel and never calls a dead one.
    if (auto *panel = dynamic_cast<QWidget *>(editor)) {
        QTimer::singleShot(0, panel, [editor]() { editor->refresh(); });
        return;
    }
    editor->refresh();
}

// The lambda copies name and source, which may be the caller's temporaries, but holds selMgr as a
// bare pointer: it must still exist when the timer fires.
void selectNodeLater(INodeEditor *editor, SelectionManager *selMgr, const String &name,
                     const String &source)
{
    if (!selMgr)
        return;
    if (auto *panel = dynamic_cast<QWidget *>(editor)) {
        QTimer::singleShot(0, panel, [selMgr, name, source]() { selMgr->selectNode(name, source); });
        return;
    }
    selMgr->selectNode(name, source);
}

AddElemUI::AddElemUI(INodeEditor *editor, vantu_sdk::Input arrayInput, AppCtx *ctx,
                     SelectionManager *selMgr, Expando *section)
    : AttrUI(editor, std::move(arrayInput), ctx, selMgr, section), m_section(section),
      m_link(new QLabel(this))
{
    m_link->setObjectName(QStringLiteral("LinkLabel"));
    m_link->setContentsMargins(0, 0, 0, 0);
    m_link->setContextMenuPolicy(Qt::NoContextMenu);
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                    Qt::LinksAccessibleByKeyboard);
    m_mainGrid->addWidget(m_link, 0, m_mainGrid->count());
    setLinkText();
    connect(m_link, SIGNAL(linkActivated(QString)), this, SLOT(linkActivated(QString)));
    finishLayout();
    // Set after finishLayout, which may write the input's own elided label here.
    m_firstLabel->setText(QStringLiteral("[+]"));
    m_prefsButton->hide();
}

void AddElemUI::setLinkText()
{
    m_link->setText(QStringLiteral("<a href=\"select-node\" style=\"color:goldenrod\">add element</a>"));
    m_link->setToolTip(QStringLiteral("Add a new array element."));
}

void AddElemUI::update()
{
    setLinkText();
}

void AddElemUI::linkActivated(QString)
{
    if (!m_selMgr)
        return;
    browse();
}

void AddElemUI::clear()
{
    m_input->setNode(nullptr);
    setLinkText();
}

void AddElemUI::browse()
{
    if (!m_input) {
        refreshEditorLater(m_editor);
        return;
    }
    if (m_input->arrayType() != vantu_sdk::AttrType::Node) {
        m_input->appendElement();
        refreshEditorLater(m_editor);
        return;
    }
    QMenu menu;
    // Choosing an entry may rebuild the form, and this row with it, before exec returns.
    const QPointer<AddElemUI> self(this);
    util::inputContextMenu(menu, m_ctx ? m_ctx->scene() : vantu_sdk::Scene(nullptr), m_input, false,
                           [self](vantu_sdk::Node node, bool created) {
                               if (self)
                                   self->nodeChosen(std::move(node), created);
                           });
    menu.move(mapToGlobal(m_link->pos() + QPoint(40, 15)));
    menu.exec();
}

void AddElemUI::nodeChosen(vantu_sdk::Node node, bool created)
{
    if (created) {
        if (node)
            selectNodeLater(m_editor, m_selMgr, node->name(), String("addelemui"));
        return;
    }
    if (m_input.name() != String("children") || !m_section)
        return;
    // The chosen node is expected to be in the array already, as its last element: a count of 3
    // reads index 2. With 0, count - 1 would wrap to the largest uint64_t.
    const uint64_t count = m_input->inputCount();
    if (count == 0)
        return;
    const vantu_sdk::Input last(m_input->input(count - 1));
    m_section->setUpdatesEnabled(false);
    QGridLayout *grid = m_section->contentLayout;
    // This row leaves both the grid and the widget list and goes back in after the new one, so it
    // stays last in both. rowCount does not shrink on removal: with 5 rows the new row takes index
    // 5 and this one 6.
    grid->removeWidget(this);
    m_section->widgets.removeOne(this);
    auto *row = new NodeUI(m_editor, last, m_ctx, m_selMgr, m_section);
    grid->addWidget(row, grid->rowCount(), 0, 1, 2);
    m_section->widgets.append(row);
    grid->addWidget(this, grid->rowCount(), 0, 1, 2);
    m_section->widgets.append(this);
    m_section->setUpdatesEnabled(true);
}

} // namespace qx::gui
