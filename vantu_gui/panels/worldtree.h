#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QTreeView>

#include <vector>

namespace qx::gui {

class AppCtx;
class TreeItem;
class TreeModel;

// The scene's transform hierarchy as a tree: presses select nodes, cycle visibility, load the
// rest of long child lists and open the menus of the "children" and "material" inputs.
class WorldTree : public QTreeView {
    Q_OBJECT

public:
    WorldTree(AppCtx *appCtx, QWidget *parent);
    ~WorldTree() override;

    // Builds a new model for scene with the current filter and option and follows scene.
    void setScene(vantu_sdk::Scene scene);
    // Every row that shows node.
    QList<QPersistentModelIndex> indices(vantu_sdk::Node node) const;

    AppCtx *appCtx;
    QString filter;
    bool combineLeaves = false;
    vantu_sdk::Scene scene;
    TreeModel *model = nullptr;
    SceneObserver observer;
    bool rebuildPending = false;

Q_SIGNALS:
    void nodesSelected(StringVector nodeNames, String context);

protected Q_SLOTS:
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void connectSceneObserver();
    void onNodeRemoved(vantu_sdk::Node node);
    void onEndEventGroup();
    void onInputChanged(vantu_sdk::Input input);
    // The reactions to a node's "name", "visibility" and "material" inputs, on the rows that
    // show the node.
    void applyRowReaction(const vantu_sdk::Input &input, const QList<TreeItem *> &rows);
    void renameRows(const vantu_sdk::Input &input, const QList<TreeItem *> &rows);
    void refreshVisibility(const vantu_sdk::Input &input, const QList<TreeItem *> &rows);
    void refreshMaterial(const vantu_sdk::Input &input, const QList<TreeItem *> &rows);
    QList<TreeItem *> rowItems(const vantu_sdk::Node &node) const;
    void patchChildRows(const vantu_sdk::Input &input);
    void showInputMenu(const vantu_sdk::Input &input, const QPoint &pos, const char *source);
    void loadRest(const QModelIndex &showMore);
    void emitSelected(const QString &name, const char *source);

    // Row reactions waiting for the end of the event group, each input once.
    std::vector<vantu_sdk::Input> pendingRefreshes;
    QSet<const void *> pendingInputs;
};

} // namespace qx::gui
