#pragma once

#include "vantu_gui/nodeobserver.h"
#include "vantu_sdk/node.h"

#include <QWidget>

class QGridLayout;
class QLabel;

namespace qx::gui {

class AppCtx;

// "Browse" and "Clear" links that set or empty a directory node's "dir" input; the input's
// own text field shows the directory.
class DirBrowse : public QWidget {
    Q_OBJECT

public:
    DirBrowse(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent);
    ~DirBrowse() override;

    vantu_sdk::Node node;
    AppCtx *appCtx;
    // Not subscribed: the row shows nothing that follows the node.
    NodeObserver *observer;
    QLabel *label;
    QLabel *browseLink;
    QLabel *separator;
    QLabel *clearLink;
    QGridLayout *grid;
};

} // namespace qx::gui
