/*
 * Supplies the shared parts of path rows: addPathLinks builds and lays out the label and links at
 * construction, and releaseNode ends the node subscription at destruction. The widgets are handed
 * back through reference parameters, so a row can connect the links and add its own cells to the
 * grid.
 */
#include "vantu_gui/controls/pathrow.h"

#include "vantu_gui/scalefactor.h"
#include "vantu_sdk/interfaces/inode.h"

#include <QGridLayout>
#include <QLabel>
#include <QWidget>

namespace qx::gui::util {

namespace {

QLabel *makeLink(QWidget *row, const char *name, const char *text)
{
    auto *link = new QLabel(QString::fromLatin1(text), row);
    link->setObjectName(QString::fromLatin1(name));
    link->setContextMenuPolicy(Qt::NoContextMenu);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                  Qt::LinksAccessibleByKeyboard);
    return link;
}

} // namespace

void setUpAttrLabel(QLabel *label)
{
    const double s = scaleFactor();
    label->setObjectName(QStringLiteral("AttrLabel"));
    label->setAlignment(Qt::Alignment(0x86));
    // Both sizes are truncated before the 4 pixels are added: a scale of 10 gives 114 by 26.
    label->setFixedSize(int(s * 11) + 4, int(s * 2.2) + 4);
}

// Installs the grid as the row's layout, so row must not have one yet; label must already exist.
void addPathLinks(QWidget *row, QLabel *label, QLabel *&browseLink, QLabel *&separator,
                  QLabel *&clearLink, QGridLayout *&grid)
{
    setUpAttrLabel(label);
    browseLink =
        makeLink(row, "BrowsePath", "<a href=\"browse-path\" style=\"color:goldenrod\">Browse</a>");
    separator = new QLabel(QStringLiteral("|"), row);
    separator->setMargin(0);
    separator->setFixedWidth(4);
    separator->setStyleSheet(QStringLiteral("margin:0;padding:0;color:#666;font-weight:bold"));
    clearLink =
        makeLink(row, "ClearPath", "<a href=\"clear-path\" style=\"color:goldenrod\">Clear</a>");
    grid = new QGridLayout(row);
    grid->setMargin(0);
    grid->setSpacing(8);
    grid->addWidget(label, 0, 0);
    grid->addWidget(browseLink, 0, 1);
    grid->addWidget(separator, 0, 2);
    grid->addWidget(clearLink, 0, 3);
    // The last column takes the spare width, which keeps the links packed together at the left.
    grid->setColumnStretch(3, 1);
}

// The node still holds the observer's pointer until unsubscribe, so deleting the observer first
// would leave it dangling. Both references are cleared, so the caller keeps no stale pointer.
void releaseNode(vantu_sdk::Node &node, NodeObserver *&observer)
{
    if (node)
        node->unsubscribe(observer);
    node = vantu_sdk::Node();
    delete observer;
    observer = nullptr;
}

} // namespace qx::gui::util
