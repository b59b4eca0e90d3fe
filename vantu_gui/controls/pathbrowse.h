#pragma once

#include "vantu_gui/nodeobserver.h"
#include "vantu_sdk/node.h"

#include <QWidget>

class QGridLayout;
class QLabel;

namespace qx::gui {

class AppCtx;

// "Browse" and "Clear" links for a path node and, for nodes without a preview of their own, a
// thumbnail of the file or a line saying why there is none.
class PathBrowse : public QWidget {
    Q_OBJECT

public:
    PathBrowse(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent);
    ~PathBrowse() override;

    vantu_sdk::Node node;
    AppCtx *appCtx;
    NodeObserver *observer;
    QLabel *label;
    QLabel *browseLink;
    QLabel *separator;
    QLabel *clearLink;
    QLabel *preview;
    QGridLayout *grid;

    // Shows the thumbnail of the node's file, found next to the scene when it is not where
    // the path says.
    void setPreview();
};

} // namespace qx::gui
