/*
 * Replaces the shortened element list of a node array by the full one when its link is clicked.
 * The constructor builds the link row; linkActivated() checks the section's rows, takes them out
 * of the layout, deletes the old element rows and appends a new row for each element. The
 * add-element row is kept and goes back to the end.
 */
#include "vantu_gui/autoui/showmoreui.h"

#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/controls/expando.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace qx::gui {

ShowMoreUI::ShowMoreUI(INodeEditor *editor, vantu_sdk::Input arrayInput, AppCtx *ctx,
                       SelectionManager *selMgr, Expando *section)
    : AttrUI(editor, arrayInput, ctx, selMgr, section), m_array(arrayInput), m_section(section),
      m_link(new QLabel(this))
{
    m_link->setObjectName(QStringLiteral("LinkLabel"));
    m_link->setContentsMargins(0, 0, 0, 0);
    m_link->setContextMenuPolicy(Qt::NoContextMenu);
    m_link->setTextInteractionFlags(Qt::TextInteractionFlags(13));
    m_mainGrid->addWidget(m_link, 0, m_mainGrid->count());
    m_link->setText(QStringLiteral("<a href=\"show-more\" style=\"color:goldenrod\">show more</a>"));
    m_link->setToolTip(QStringLiteral("Show more elements."));
    connect(m_link, SIGNAL(linkActivated(const QString &)), this, SLOT(linkActivated(const QString &)));
    finishLayout();
    m_firstLabel->setText(QStringLiteral("[...]"));
    m_prefsButton->hide();
}

ShowMoreUI::~ShowMoreUI() = default;

// The link row shows no stored value, so there is nothing to refresh.
void ShowMoreUI::update() {}

void ShowMoreUI::linkActivated(const QString &)
{
    if (!m_array || !m_section)
        return;
    if (!m_array.isArray(vantu_sdk::AttrType::Null) || m_array->arrayType() != vantu_sdk::AttrType::Node)
        return;
    // The rows of the section must be as the form builder made them: the shown elements, this
    // row, its separator and the add-element row. Anything else is left as it is rather than
    // taking rows that are not there.
    QList<QWidget *> &rows = m_section->widgets;
    const int here = rows.indexOf(this);
    // Two rows must follow this one: with 15 elements shown, this row is 15, the separator 16 and
    // the add row 17, so 18 rows pass. After one expansion this row is no longer in the list, and
    // a second click ends here.
    if (here < 0 || here + 2 >= rows.size())
        return;

    const uint64_t count = m_array->inputCount();
    // Holds back painting until the list is complete, so the half-built section is not seen.
    m_section->setUpdatesEnabled(false);
    const bool busy = count > 100;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);

    for (QWidget *row : rows)
        m_section->contentLayout->removeWidget(row);
    QWidget *separator = rows.at(here + 1);
    // The add row, this row and the separator leave the list before qDeleteAll(), which would
    // otherwise delete them too. This object must survive because its own slot is still running.
    QWidget *addRow = rows.takeLast();
    rows.removeOne(this);
    rows.removeOne(separator);
    hide();
    separator->hide();
    qDeleteAll(rows);
    rows.clear();

    const auto append = [this](QWidget *row) {
        QGridLayout *grid = m_section->contentLayout;
        // Adds below the last grid row; QGridLayout does not lower its row count when widgets are
        // removed, so the emptied rows stay above.
        grid->addWidget(row, grid->rowCount(), 0, 1, 2);
        m_section->widgets.append(row);
    };
    // Starts from 0, as the rows for the first elements were deleted with the others.
    for (uint64_t i = 0; i < count; ++i)
        append(new NodeUI(m_editor, vantu_sdk::Input(m_array->input(i)), m_ctx, m_selMgr, m_section));
    append(addRow);

    m_section->setUpdatesEnabled(true);
    if (busy)
        QApplication::restoreOverrideCursor();
}

} // namespace qx::gui
