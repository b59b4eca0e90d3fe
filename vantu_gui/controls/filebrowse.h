#pragma once

#include "vantu_gui/nodeobserver.h"
#include "vantu_sdk/node.h"

#include <QWidget>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qx::gui {

class AppCtx;

// The row of a path node's form that shows the whole path as editable text, with a browse
// button; for a PBR texture set it reports how many maps were found. Follows the node's
// edits; writes typed and browsed paths into the node as ordinary scene edits.
class FileBrowse : public QWidget {
    Q_OBJECT

public:
    FileBrowse(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent);
    ~FileBrowse() override;

    vantu_sdk::Node node;
    AppCtx *appCtx;
    NodeObserver *observer;
    QGridLayout *grid;
    QGridLayout *labelBox;
    QLabel *label;
    QLineEdit *lineEdit;
    QPushButton *browseButton;
    // Set while update writes the line edit, so that its text is not taken for the user's.
    bool updating = false;

    // Shows the node's path and, for a PBR set, the number of maps found.
    void update();

Q_SIGNALS:
    // The user's typed path went into the node.
    void textChanged(const QString &text);

public Q_SLOTS:
    void lineEditEditingFinished();
};

// Runs the input-path dialog for the node and writes the chosen file into it; a cancelled or
// unusable answer changes nothing.
void browseIntoNode(vantu_sdk::Node node, QWidget *parent);

} // namespace qx::gui
