#pragma once

#include <QToolButton>

class QGridLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;

namespace qx::gui {

class AppCtx;

// The tool bar's Undo or Redo button: a click steps once; its drop-down lists the history,
// most recent first, and a click on a row steps back through the run down to it.
class UndoToolButton : public QToolButton {
    Q_OBJECT
public:
    enum Type { Undo = 0, Redo = 1 };

    UndoToolButton(AppCtx *appCtx, Type type, QWidget *parent);

    AppCtx *appCtx;
    Type type;
    // The drop-down's widgets belong to the menu's one action, which owns container.
    QGridLayout *layout;
    QWidget *container;
    QListWidget *list;
    QLabel *label;
    QMenu *menu;

private:
    void step(unsigned long long count);
    void fillList();
    void markRun(QListWidgetItem *item);
    void runTo(QListWidgetItem *item);
};

} // namespace qx::gui
