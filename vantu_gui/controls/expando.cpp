/*
 * Puts a clickable header into a form's grid with a content widget in the row below, and opens or
 * closes that content. The constructor places both, showEvent closes a section remembered as
 * closed, and each click flips the state and records it under the title. Sections with the same
 * title share that record, so closing one also closes another the next time it is shown.
 */
#include "vantu_gui/controls/expando.h"

#include <QGridLayout>
#include <QPainter>

namespace qx::gui {

QMap<QString, bool> Expando::s_expanded;

namespace {

// An empty grid counts one row already.
int nextFreeRow(const QGridLayout *grid)
{
    return grid->count() == 0 ? 0 : grid->rowCount();
}

} // namespace

Expando::Expando(QString title, QString nodeType, bool expandedByDefault, QGridLayout *parentLayout)
    : QPushButton(parentLayout ? parentLayout->parentWidget() : nullptr), title(std::move(title)),
      nodeType(std::move(nodeType)), parentLayout(parentLayout)
{
    contentLayout = new QGridLayout;
    contentLayout->setAlignment(Qt::AlignTop);
    contentLayout->setContentsMargins(5, 5, 5, 5);
    contentLayout->setSpacing(2);
    contentLayout->setColumnStretch(1, 1);
    content = new QWidget(this);
    content->setLayout(contentLayout);

    // The parameter was moved into the member by the initialiser list, so the constructor body
    // must read this->title.
    setText(this->title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    expandedIcon = QIcon(QStringLiteral(":/res/grey/arrow-down-disabled.svg"));
    collapsedIcon = QIcon(QStringLiteral(":/res/grey/arrow-right-disabled.svg"));

    const bool titled = !this->title.isEmpty();
    setObjectName(titled ? QStringLiteral("Expando") : QStringLiteral("DummyExpando"));
    if (parentLayout)
        parentLayout->addWidget(this, nextFreeRow(parentLayout), 0, 1, 5);
    if (titled)
        connect(this, &QPushButton::clicked, this, &Expando::clicked);
    else
        setFixedHeight(0);

    // Only a closed default is recorded, and not over a remembered state. A title missing from the
    // map counts as open in showEvent.
    if (!s_expanded.contains(this->title) && !expandedByDefault)
        s_expanded.insert(this->title, false);
    // The header is counted by now, so the content lands one row below it: in an empty grid the
    // header takes row 0 and the content row 1. Joining the grid also moves the content from the
    // header to the grid's own parent widget, if it has one.
    if (parentLayout)
        parentLayout->addWidget(content, nextFreeRow(parentLayout), 0, 1, 5);
}

void Expando::showEvent(QShowEvent *event)
{
    // A section titled like its node type always opens.
    const auto entry = s_expanded.constFind(title);
    // Sections begin open, so only a remembered closed state needs action. The comparison ignores
    // case: "Light" on a node type "light" stays open whatever the map says.
    if (entry != s_expanded.constEnd() && title.compare(nodeType, Qt::CaseInsensitive) != 0 &&
        !entry.value())
        collapse();
    QPushButton::showEvent(event);
}

void Expando::collapse()
{
    isExpanded = false;
    // Listeners run before the content is hidden and before the map changes, so they still find
    // the old state in both.
    Q_EMIT collapsed();
    content->hide();
    s_expanded[title] = false;
    repaint();
}

void Expando::clicked()
{
    if (isExpanded) {
        collapse();
        return;
    }
    isExpanded = true;
    Q_EMIT expanded();
    content->show();
    s_expanded[title] = true;
    repaint();
}

void Expando::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    brush = QBrush(QColor(22, 22, 22, 100));
    headerRect = QRect(QPoint(0, 0), size());
    headerPath = QPainterPath();
    headerPath.addRect(headerRect);
}

void Expando::paintEvent(QPaintEvent *)
{
    if (title.isEmpty())
        return;
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(headerPath, brush);

    painter.setOpacity(0.5);
    // At a height of 20 the icon is 12 pixels square, 5 below the top, with its left edge 21 from
    // the right side.
    const int quarter = h / 4;
    const int side = h / 2 + 2;
    (isExpanded ? expandedIcon : collapsedIcon)
        .paint(&painter, QRect(w - 16 - quarter, quarter, side, side), Qt::AlignCenter);

    QFont font = painter.font();
    font.setWeight(75);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    painter.setFont(font);
    painter.setPen(QColor(200, 200, 200));
    painter.setOpacity(0.75);
    painter.drawText(QRect(10, -1, w - 10, h - 1), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace qx::gui
