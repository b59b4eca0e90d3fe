/*
 * Builds a tool button whose main part steps the history once and whose arrow opens a list of the
 * steps. The list is filled each time the menu is about to show, hovering selects the run from the
 * top down to the row, and a click carries out that run. Row numbers are the only link between
 * list and history: row n stands for n + 1 steps.
 */
#include "vantu_gui/controls/undotoolbutton.h"

#include "vantu_gui/appctx.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QWidgetAction>

namespace qx::gui {

UndoToolButton::UndoToolButton(AppCtx *appCtx, Type type, QWidget *parent)
    : QToolButton(parent), appCtx(appCtx), type(type)
{
    menu = new QMenu(this);
    auto *action = new QWidgetAction(menu);
    container = new QWidget;
    // The action takes ownership of container, which is why it is created without a parent.
    action->setDefaultWidget(container);
    layout = new QGridLayout(container);
    list = new QListWidget(container);
    label = new QLabel(container);

    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    container->setContentsMargins(0, 0, 0, 0);
    container->setStyleSheet(QStringLiteral("margin:0;padding:0;"));
    list->setObjectName(QStringLiteral("UndoList"));
    // Without mouse tracking the list would emit itemEntered only while a button is held, and
    // markRun would not follow a plain hover.
    list->setMouseTracking(true);
    list->setStyleSheet(QStringLiteral("margin:0;padding:0"));
    list->setSpacing(0);
    list->setContentsMargins(0, 0, 0, 0);
    list->setAlternatingRowColors(true);
    list->setMinimumSize(300, 200);
    list->setTextElideMode(Qt::ElideRight);
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    label->setMargin(0);
    label->setStyleSheet(QStringLiteral("margin:0;padding:4px;background-color:#30000000;"));
    layout->addWidget(list, 0, 0);
    layout->addWidget(label, 1, 0);

    menu->addAction(action);
    setMenu(menu);
    setPopupMode(QToolButton::MenuButtonPopup);
    const QString name = type == Undo ? QStringLiteral("Undo") : QStringLiteral("Redo");
    setText(name);
    setToolTip(name);

    connect(this, &QToolButton::clicked, this, [this] { step(1); });
    connect(menu, &QMenu::aboutToShow, this, &UndoToolButton::fillList);
    connect(list, &QListWidget::itemEntered, this, &UndoToolButton::markRun);
    connect(list, &QListWidget::itemClicked, this, &UndoToolButton::runTo);
}

void UndoToolButton::step(unsigned long long count)
{
    if (!appCtx)
        return;
    if (type == Undo)
        appCtx->undo(count);
    else
        appCtx->redo(count);
}

void UndoToolButton::fillList()
{
    // A null appCtx gives an empty history and so the "Nothing to" text. Otherwise the label
    // starts at 0 actions, because no row has been entered yet.
    list->scrollToTop();
    list->clear();
    const StringVector items = !appCtx        ? StringVector()
                               : type == Undo ? appCtx->undoItems()
                                              : appCtx->redoItems();
    if (items.isEmpty()) {
        label->setText(QStringLiteral("Nothing to %1.")
                           .arg(type == Undo ? QStringLiteral("undo") : QStringLiteral("redo")));
        return;
    }
    label->setText(QStringLiteral("%1 0 actions.")
                       .arg(type == Undo ? QStringLiteral("Undo") : QStringLiteral("Redo")));
    for (const String &item : items)
        list->addItem(QString::fromUtf8(item.buf()));
}

void UndoToolButton::markRun(QListWidgetItem *item)
{
    const int hovered = list->row(item);
    label->setText(QStringLiteral("%1 %2 action%3.")
                       .arg(type == Undo ? QStringLiteral("Undo") : QStringLiteral("Redo"))
                       .arg(hovered + 1)
                       .arg(hovered > 0 ? QStringLiteral("s") : QString()));
    // Hovering the third row gives hovered = 2: the label reads "Undo 3 actions." and rows 0 to 2
    // are selected, while rows below lose their selection.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(i <= hovered);
}

void UndoToolButton::runTo(QListWidgetItem *item)
{
    // Closing leaves the list filled, since it is cleared only at the next opening, so the item's
    // row can still be read.
    menu->close();
    step(static_cast<unsigned long long>(list->row(item) + 1));
}

} // namespace qx::gui
