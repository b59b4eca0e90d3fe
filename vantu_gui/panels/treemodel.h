#pragma once

#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

namespace qx::gui {

// A row's place in the hierarchy as a chain of links, each holding the part its row adds to the
// path of the row above: the rows of a deep chain of transforms hold one link each, where a
// copy of the whole path per row would grow with the square of the depth.
class RowPath {
public:
    RowPath() = default;
    explicit RowPath(const QString &text);
    // parent's path, "/", then name.
    RowPath(const RowPath &parent, const QString &name);

    QString text() const;
    bool isEmpty() const { return !m_link; }

private:
    struct Link;
    std::shared_ptr<const Link> m_link;
};

// One row of the hierarchy: per column, the values of each item role. Cells hold node names
// (Qt::UserRole), never node handles.
class TreeItem {
public:
    TreeItem(const QVector<QMap<int, QVariant>> &data, TreeItem *parent);
    ~TreeItem();
    TreeItem(const TreeItem &) = delete;
    TreeItem &operator=(const TreeItem &) = delete;

    // Fills the cells from node (the "(empty)" row for a null node); combine asks for the
    // combined form of an xform whose only child is not an xform. An empty path keeps the
    // row's path.
    void setupUI(vantu_sdk::Node node, bool combine, const QString &path);
    void setupUI(vantu_sdk::Node node, bool combine, const RowPath &path);
    // Fills column X as the row that loads the rest of a long child list.
    void setupShowMore();

    bool setData(int column, int role, const QVariant &value);
    QVariant data(int column, int role) const;

    TreeItem *child(int row) const;
    int childCount() const { return int(childItems.size()); }
    int row() const { return m_row; }
    TreeItem *parent() const { return parentItem; }
    int columnCount() const { return int(cells.size()); }

    // Takes ownership of items, inserted at position; and the reverse, destroying them.
    void insertChildren(int position, const QList<TreeItem *> &items);
    void removeChildren(int position, int count);

    // The path as text (built from the links, so a long one takes as long as it is long).
    QString pathText() const { return path.text(); }

    bool isXform = false;
    bool combinedLeaf = false;
    RowPath path;
    QVector<QMap<int, QVariant>> cells;
    TreeItem *parentItem = nullptr;
    QList<TreeItem *> childItems;
    // The node whose "children" array holds this row's node, and the element's position in it
    // (-1 when the row was not made from an element). Under a filter a row's parent row and
    // position need not be that node and that element.
    QString ownerName;
    int element = -1;

private:
    void renumber(int from);

    // Position among the parent's children, kept current by the parent: long child lists
    // would otherwise make every index lookup a linear search.
    int m_row = 0;
};

class TreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    TreeModel(vantu_sdk::Scene scene, const QString &filter, bool combineLeaves, QObject *parent);
    ~TreeModel() override;

    // Adds node's row (when it passes the filter) as the last child of parent, then its
    // children. An invalid parent is the root.
    void loadNode(vantu_sdk::Node node, const QModelIndex &parent, const QString &path);
    // Loads the children of owner from element first on, under parent, with paths below path.
    void loadChildren(vantu_sdk::Node owner, int first, int count, const QModelIndex &parent,
                      const QString &path);
    void childRowsInternal(QList<QModelIndex> &rows, const QModelIndex &index) const;
    // Every row (below the root) whose node name (Qt::UserRole of column X) is name, depth
    // first in row order.
    QModelIndexList rowsNamed(const QString &name) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    bool insertRows(int position, int rows, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int position, int rows, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    TreeItem *itemOf(const QModelIndex &index) const;
    bool filtering() const { return !filter.isEmpty(); }
    // Rows shown of an xform's children before the "show more" row.
    int childLimit() const { return combineLeaves ? 30 : 15; }

    vantu_sdk::Scene scene;
    QString filter;
    bool combineLeaves;
    TreeItem *rootItem;

private:
    struct Loading;
    void load(Loading &loading);
};

// The node an input holds (its plain value); null when it holds none or is no node input.
vantu_sdk::Node heldNode(const vantu_sdk::Input &input);
// The node held by element i of node's "children" (null when none), and the element count.
vantu_sdk::Node childNode(const vantu_sdk::Node &node, int i);
int childCount(const vantu_sdk::Node &node);
bool isXformNode(const vantu_sdk::Node &node);

} // namespace qx::gui
