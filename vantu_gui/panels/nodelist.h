#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_sdk/scene.h"

#include <QListWidget>

#include <memory>

namespace qx::gui {

class AppCtx;

// The nodes of one scene whose type is one of a list of types, ordered by category and by
// display name. Picks are reported as selections; items can be renamed in place, Delete removes
// the selected nodes and the context menu deletes, converts and creates nodes. Items carry the
// node's unique name under Qt::UserRole and no node handles.
class NodeList : public QListWidget {
    Q_OBJECT

public:
    NodeList(AppCtx *ctx, StringVector types, QWidget *parent);
    ~NodeList() override;

    // Takes the scene as the current one and rebuilds every item from it; the owner also
    // calls it with the current scene after changing the filter or the hide flag.
    void setScene(vantu_sdk::Scene scene);
    // The first item carrying exactly that node name, or null.
    QListWidgetItem *findItem(const String &name) const;

    vantu_sdk::Scene scene() const { return m_scene; }
    // Set by the owner, which then refills with setScene(scene()).
    void setFilter(const String &filter) { m_filter = filter; }
    String filter() const { return m_filter; }
    // With the flag, only the nodes that the scene's state depends on are listed.
    void setHideUnreferenced(bool hide) { m_hideUnreferenced = hide; }
    bool hideUnreferenced() const { return m_hideUnreferenced; }

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void nodesSelected(StringVector nodeNames, String ctx);

public Q_SLOTS:
    void onItemSelectionChanged();
    void onItemPressed(QListWidgetItem *item);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void connectSceneObserver();
    void reportSelection();
    void onItemChanged(QListWidgetItem *item);
    void onNodeAdded(vantu_sdk::Node node);
    void onNodeRemoved(vantu_sdk::Node node);
    void onInputChanged(vantu_sdk::Input input);
    void onEndEventGroup();
    bool deleteSelected();
    void createNode(const vantu_sdk::Node &definition);
    void forgetNodes();
    // Keep the node lists the refills read in step with single additions and removals.
    void noteNodeAdded(const vantu_sdk::Node &node);
    void noteNodeRemoved(const vantu_sdk::Node &node);
    void mergePendingNodes();

    vantu_sdk::Scene m_scene;
    StringVector m_types;
    String m_filter;
    bool m_hideUnreferenced = false;
    StringVector m_selection;
    SceneObserver m_observer;
    // Up while Delete is handled: the removal's own notifications must not report
    // selections or delete items a second time.
    bool m_busy = false;
    AppCtx *m_ctx;
    // What refills read from the scene, kept in list order between refills so that a filter
    // keystroke only filters and fills rows; dropped on every scene event the list follows.
    struct NodeCache;
    std::shared_ptr<NodeCache> m_cache;
    // The kept nodes that the rows read their texts from; never changed while rows read them.
    std::shared_ptr<const NodeCache> m_rows;
};

} // namespace qx::gui
