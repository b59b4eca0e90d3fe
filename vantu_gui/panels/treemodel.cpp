#include "vantu_gui/panels/treemodel.h"

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/input.h"

#include <QIcon>

namespace qx::gui {

using vantu_sdk::Input;
using vantu_sdk::Node;

namespace {

String cs(const QString &text)
{
    return text.isEmpty() ? String() : String(text.toUtf8().constData());
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

const int s_columns = 4;

bool matches(const String &text, const String &filter)
{
    return text.contains(filter, Comparison::NoCase);
}

bool showChild(const Node &node, const Node &leaf, const QString &filter)
{
    if (filter.isEmpty())
        return true;
    if (!node)
        return false;
    const String f = cs(filter);
    if (matches(node->type(), f) || matches(node->name(), f) || matches(node->displayName(), f))
        return true;
    for (const String &base : node->bases())
        if (matches(base, f))
            return true;
    if (isXformNode(node)) {
        const Node material = heldNode(node[String("material")]);
        if (material)
            return showChild(material, Node(), filter);
    }
    if (leaf)
        return showChild(leaf, Node(), filter);
    return false;
}

QVector<QMap<int, QVariant>> emptyCells()
{
    return QVector<QMap<int, QVariant>>(s_columns);
}

} // namespace

Node heldNode(const Input &input)
{
    vantu_sdk::interfaces::INode *held = nullptr;
    if (!input || !input.isNode() || !input->get(held, false, nullptr))
        return Node();
    return Node(held);
}

bool isXformNode(const Node &node)
{
    return node && node.isTypeOf(String("xform"));
}

int childCount(const Node &node)
{
    if (!node)
        return 0;
    const Input children = node[String("children")];
    return children ? int(children->inputCount()) : 0;
}

Node childNode(const Node &node, int i)
{
    if (!node || i < 0)
        return Node();
    const Input children = node[String("children")];
    if (!children || uint64_t(i) >= children->inputCount())
        return Node();
    return heldNode(Input(children->input(uint64_t(i))));
}

TreeItem::TreeItem(const QVector<QMap<int, QVariant>> &data, TreeItem *parent)
    : cells(data), parentItem(parent)
{
}

TreeItem::~TreeItem()
{
    qDeleteAll(childItems);
}

void TreeItem::setupUI(Node node, bool combine, const QString &rowPath)
{
    if (!rowPath.isEmpty())
        path = rowPath;
    isXform = false;
    combinedLeaf = false;
    cells = emptyCells();
    cells[0][Qt::UserRole] = QStringLiteral("(empty)");
    cells[0][Qt::DisplayRole] = QStringLiteral("(empty)");
    cells[0][Qt::EditRole] = QStringLiteral("(empty)");
    cells[0][Qt::ToolTipRole] = QStringLiteral("No node referenced");
    cells[0][Qt::DecorationRole] = IconManager::findIcon(String("missing"));
    for (int column : {1, 2}) {
        cells[column][Qt::UserRole] = QString();
        cells[column][Qt::ToolTipRole] = QString();
        cells[column][Qt::StatusTipRole] = QString();
        cells[column][Qt::DecorationRole] = QIcon();
    }
    cells[3][Qt::ToolTipRole] = QString();
    cells[3][Qt::DecorationRole] = QIcon();
    if (!node)
        return;

    isXform = isXformNode(node);
    Node leaf;
    if (isXform && combine && qx::gui::childCount(node) == 1) {
        leaf = childNode(node, 0);
        combinedLeaf = !isXformNode(leaf);
        if (!combinedLeaf)
            leaf = Node();
    }

    const QString name = qs(node->name());
    const QString display = qs(node->displayName());
    cells[0][Qt::UserRole] = name;
    cells[0][Qt::ToolTipRole] =
        name != display ? QStringLiteral("Node name: ") + name : QString();
    cells[0][Qt::EditRole] = display;
    cells[0][Qt::DisplayRole] = display;
    cells[0][Qt::DecorationRole] = IconManager::findIcon(node);

    if (combinedLeaf) {
        const QString leafDisplay = leaf ? qs(leaf->displayName()) : QString();
        cells[1][Qt::UserRole] = leaf ? qs(leaf->name()) : QString();
        cells[1][Qt::ToolTipRole] = leafDisplay;
        cells[1][Qt::StatusTipRole] = QStringLiteral("Select %1").arg(leafDisplay);
        cells[1][Qt::DecorationRole] = leaf ? IconManager::findIcon(leaf) : QIcon();
    }
    if (isXform) {
        const Node material = heldNode(node[String("material")]);
        if (material) {
            cells[2][Qt::UserRole] = qs(material->name());
            cells[2][Qt::ToolTipRole] = qs(material->displayName());
            cells[2][Qt::StatusTipRole] =
                QStringLiteral("Left-click: select material | Right-click: assign material");
            cells[2][Qt::DecorationRole] = IconManager::findIcon(material);
        } else {
            cells[2][Qt::ToolTipRole] = QStringLiteral("(no material)");
            cells[2][Qt::DecorationRole] = IconManager::findIcon(String("nullMaterial"));
        }
        const String visibility = node[String("visibility")].asString(false, nullptr);
        cells[3][Qt::ToolTipRole] = qs(visibility.capitalized());
        cells[3][Qt::DecorationRole] = IconManager::findIcon(visibility);
    }
}

void TreeItem::setupShowMore()
{
    cells = emptyCells();
    isXform = false;
    combinedLeaf = false;
    path.clear();
    cells[0][Qt::UserRole] = QStringLiteral("show more");
    cells[0][Qt::EditRole] = QStringLiteral("show more");
    cells[0][Qt::DisplayRole] = QStringLiteral("show more");
    cells[0][Qt::ToolTipRole] = QStringLiteral("Show more child nodes.");
    cells[0][Qt::DecorationRole] = IconManager::findIcon(String("misc"));
}

bool TreeItem::setData(int column, int role, const QVariant &value)
{
    if (column < 0 || column >= cells.size() || (role == Qt::EditRole && column != 0))
        return false;
    cells[column][role] = value;
    return true;
}

QVariant TreeItem::data(int column, int role) const
{
    if (column < 0 || column >= cells.size())
        return QVariant();
    return cells[column].value(role);
}

TreeItem *TreeItem::child(int row) const
{
    return row >= 0 && row < childItems.size() ? childItems[row] : nullptr;
}

void TreeItem::insertChildren(int position, const QList<TreeItem *> &items)
{
    for (int i = 0; i < items.size(); ++i)
        childItems.insert(position + i, items[i]);
    renumber(position);
}

void TreeItem::removeChildren(int position, int count)
{
    for (int i = 0; i < count; ++i)
        delete childItems.takeAt(position);
    renumber(position);
}

void TreeItem::renumber(int from)
{
    for (int i = from; i < childItems.size(); ++i)
        childItems[i]->m_row = i;
}

TreeModel::TreeModel(vantu_sdk::Scene scene_, const QString &filter_, bool combineLeaves_,
                     QObject *parent)
    : QAbstractItemModel(parent), scene(std::move(scene_)), filter(filter_),
      combineLeaves(combineLeaves_), rootItem(new TreeItem(emptyCells(), nullptr))
{
    const char *headers[] = {"X", "G", "M", "V"};
    for (int column = 0; column < s_columns; ++column)
        rootItem->cells[column][Qt::DisplayRole] = QString::fromLatin1(headers[column]);
}

TreeModel::~TreeModel()
{
    delete rootItem;
}

void TreeModel::loadNode(Node node, const QModelIndex &parent, const QString &path)
{
    QList<const void *> chain;
    for (QModelIndex above = parent; above.isValid(); above = above.parent())
        if (TreeItem *item = itemOf(above))
            if (Node n = scene.findNode(cs(item->data(0, Qt::UserRole).toString())))
                chain.append(n.get());
    loadNode(node, parent, path, chain, QString(), -1);
}

void TreeModel::loadChildren(Node owner, int first, int count, const QModelIndex &parent,
                             const QString &path)
{
    QList<const void *> chain;
    chain.append(owner.get());
    for (QModelIndex above = parent; above.isValid(); above = above.parent())
        if (TreeItem *item = itemOf(above))
            if (Node n = scene.findNode(cs(item->data(0, Qt::UserRole).toString())))
                chain.append(n.get());
    loadChildren(owner, first, count, parent, path, chain);
}

void TreeModel::loadNode(Node node, const QModelIndex &parent, const QString &path,
                         QList<const void *> &chain, const QString &owner, int element)
{
    Node leaf;
    bool hasLeaf = false;
    if (combineLeaves && isXformNode(node) && childCount(node) == 1) {
        leaf = childNode(node, 0);
        hasLeaf = leaf && !isXformNode(leaf);
        if (!hasLeaf)
            leaf = Node();
    }

    QModelIndex below = parent;
    if (showChild(node, leaf, filter)) {
        const int row = rowCount(parent);
        insertRows(row, 1, parent);
        below = index(row, 0, parent);
        TreeItem *item = itemOf(below);
        item->setupUI(node, combineLeaves, path);
        item->ownerName = owner;
        item->element = element;
    }
    if (!isXformNode(node) || hasLeaf)
        return;
    // A node that is its own ancestor would otherwise be expanded without end: its row
    // stands for the repeat and the chain stops there.
    if (chain.contains(node.get()))
        return;
    const int n = childCount(node);
    const int count = filtering() ? n : std::min(n, childLimit());
    chain.append(node.get());
    loadChildren(node, 0, count, below, path, chain);
    chain.removeLast();
    if (!filtering() && n > childLimit()) {
        const int row = rowCount(below);
        insertRows(row, 1, below);
        itemOf(index(row, 0, below))->setupShowMore();
    }
}

void TreeModel::loadChildren(Node owner, int first, int count, const QModelIndex &parent,
                             const QString &path, QList<const void *> &chain)
{
    const QString ownerName = qs(owner->name());
    for (int i = first; i < first + count; ++i) {
        const Node child = childNode(owner, i);
        loadNode(child, parent, path + QLatin1Char('/') + (child ? qs(child->name()) : QString()),
                 chain, ownerName, i);
    }
}

void TreeModel::childRowsInternal(QList<QModelIndex> &rows, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    rows.append(index);
    const int count = rowCount(index);
    for (int r = 0; r < count; ++r)
        childRowsInternal(rows, this->index(r, 0, index));
}

TreeItem *TreeModel::itemOf(const QModelIndex &index) const
{
    if (index.isValid())
        if (auto *item = static_cast<TreeItem *>(index.internalPointer()))
            return item;
    return rootItem;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    if (column < 0 || column >= s_columns)
        return QModelIndex();
    TreeItem *child = itemOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid() || !index.internalPointer())
        return QModelIndex();
    TreeItem *parentItem = static_cast<TreeItem *>(index.internalPointer())->parent();
    if (!parentItem || parentItem == rootItem)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    return itemOf(parent)->childCount();
}

int TreeModel::columnCount(const QModelIndex &) const
{
    return rootItem->columnCount();
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !index.internalPointer())
        return QVariant();
    return itemOf(index)->data(index.column(), role);
}

bool TreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || index.column() != 0)
        return false;
    TreeItem *item = itemOf(index);
    Node node = scene.findNode(cs(item->data(0, Qt::UserRole).toString()));
    if (!node)
        return false;
    const Node world(scene->world(false));
    if (world && world.get() == node.get())
        return false;
    item->setData(0, Qt::EditRole, value);
    item->setData(0, Qt::DisplayRole, value);
    node.setDisplayName(cs(value.toString()));
    item->setupUI(node, true, QString());
    Q_EMIT dataChanged(index, index, {Qt::EditRole});
    return true;
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem->data(section, Qt::DisplayRole);
    return QVariant();
}

bool TreeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                              int role)
{
    if (orientation != Qt::Horizontal || role != Qt::EditRole)
        return false;
    if (!rootItem->setData(section, Qt::EditRole, value))
        return false;
    Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

bool TreeModel::insertRows(int position, int rows, const QModelIndex &parent)
{
    TreeItem *parentItem = itemOf(parent);
    if (rows <= 0)
        return true;
    if (position < 0 || position > parentItem->childCount())
        return false;
    beginInsertRows(parent, position, position + rows - 1);
    QList<TreeItem *> items;
    for (int i = 0; i < rows; ++i)
        items.append(new TreeItem(emptyCells(), parentItem));
    parentItem->insertChildren(position, items);
    endInsertRows();
    return true;
}

bool TreeModel::removeRows(int position, int rows, const QModelIndex &parent)
{
    TreeItem *parentItem = itemOf(parent);
    if (position < 0 || position + std::max(rows, 0) > parentItem->childCount())
        return false;
    if (rows <= 0)
        return true;
    beginRemoveRows(parent, position, position + rows - 1);
    parentItem->removeChildren(position, rows);
    endRemoveRows();
    return true;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

} // namespace qx::gui
