#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/scene.h"

#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace qx::gui {

class AppCtx;
class WorldTree;

// The Hierarchy dock's panel: the hierarchy view under a toolbar with a filter line and the
// combine-leaves toggle, whose state is kept in the GUI settings.
class TreeEditor : public QWidget {
    Q_OBJECT

public:
    TreeEditor(AppCtx *appCtx, QWidget *parent);

    void setScene(vantu_sdk::Scene scene);

    WorldTree *tree;
    QGridLayout *layout;
    QWidget *toolBar;
    QHBoxLayout *toolBarLayout;
    QLineEdit *filterEdit;
    QPushButton *combineButton;
    AppCtx *appCtx;

Q_SIGNALS:
    void nodesSelected(StringVector nodeNames, String context);

private:
    void createLayout();
};

} // namespace qx::gui
