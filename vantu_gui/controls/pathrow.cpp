#include "vantu_gui/controls/pathrow.h"

#include "vantu_gui/scalefactor.h"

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
    label->setFixedSize(int(s * 11) + 4, int(s * 2.2) + 4);
}

PathLinks addPathLinks(QWidget *row, QLabel *label)
{
    setUpAttrLabel(label);
    PathLinks links{};
    links.browseLink =
        makeLink(row, "BrowsePath", "<a href=\"browse-path\" style=\"color:goldenrod\">Browse</a>");
    links.separator = new QLabel(QStringLiteral("|"), row);
    links.separator->setMargin(0);
    links.separator->setFixedWidth(4);
    links.separator->setStyleSheet(
        QStringLiteral("margin:0;padding:0;color:#666;font-weight:bold"));
    links.clearLink =
        makeLink(row, "ClearPath", "<a href=\"clear-path\" style=\"color:goldenrod\">Clear</a>");
    links.grid = new QGridLayout(row);
    links.grid->setMargin(0);
    links.grid->setSpacing(8);
    links.grid->addWidget(label, 0, 0);
    links.grid->addWidget(links.browseLink, 0, 1);
    links.grid->addWidget(links.separator, 0, 2);
    links.grid->addWidget(links.clearLink, 0, 3);
    links.grid->setColumnStretch(3, 1);
    return links;
}

} // namespace qx::gui::util
