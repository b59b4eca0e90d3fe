/*
 * Presents a scene's node hierarchy as a four-column Qt item model. A row's TreeItem gets its
 * cells from a node through setupUI, and the node name in its first cell is the key by which the
 * model finds that node in the scene again. Rows come from loadNode and loadChildren, which only
 * set up a first frame and leave the walk to load; there the filter, the combining of leaves, the
 * child limit and the repeat test are applied. Hierarchies may be very deep, so walking them and
 * destroying rows and paths is done with loops, not recursion.
 */
#include "vantu_gui/panels/treemodel.h"

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/input.h"

#include <QIcon>

#include <unordered_set>
#include <vector>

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

// Column 0 is the node itself, 1 its combined leaf, 2 its material and 3 its visibility, as filled
// by TreeItem::setupUI.
const int s_columns = 4;

bool matches(const String &text, const String &filter)
{
    return text.contains(filter, Comparison::NoCase);
}

// Decides whether a node gets a row under the filter: a case-insensitive substring of its type,
// name, display name or one of its base names is enough. A null node passes only an empty filter,
// so empty slots vanish as soon as the user types.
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

// An unset input, an input that holds no node and a failed read all give a null node, so callers
// need to test only the result.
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

// Counts the slots of the "children" input, including those that hold no node; childNode can
// therefore return null for an element within this count.
int childCount(const Node &node)
{
    if (!node)
        return 0;
    const Input children = node[String("children")];
    return children ? int(children->inputCount()) : 0;
}

// Null means either an element out of range or an empty slot.
Node childNode(const Node &node, int i)
{
    if (!node || i < 0)
        return Node();
    const Input children = node[String("children")];
    if (!children || uint64_t(i) >= children->inputCount())
        return Node();
    return heldNode(Input(children->input(uint64_t(i))));
}

// One step of a row path. Links are shared: the rows below one parent all point at the same parent
// link, so a row stores only its own part and not the full text. The parent is mutable because the
// destructor has to move it out of links that are held as const.
struct RowPath::Link {
    // Released by the destructor below, not by the default one: a link whose last holder goes
    // releases the links above it one after another rather than one call deeper each.
    mutable std::shared_ptr<const Link> parent;
    // A name with its leading slash, or the whole starting text in a path's first link.
    QString part;

    Link(std::shared_ptr<const Link> above, QString text)
        : parent(std::move(above)), part(std::move(text))
    {
    }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;
    ~Link()
    {
        std::shared_ptr<const Link> above = std::move(parent);
        // A use count of 1 means this loop is the link's last holder. Its parent is taken out
        // first, so the link dies with no parent and its own destructor has nothing to walk. The
        // loop stops at the first link that another path still shares.
        while (above && above.use_count() == 1) {
            std::shared_ptr<const Link> next = std::move(above->parent);
            above = std::move(next);
        }
    }
};

// Empty text makes no link at all, which is what setupUI recognises as "no path given".
RowPath::RowPath(const QString &text)
{
    if (!text.isEmpty())
        m_link = std::make_shared<const Link>(nullptr, text);
}

// Adds one part to the parent's path: "/world" and "cam" give "/world/cam". An empty name still
// adds its slash, so an empty slot below "/world" gets "/world/".
RowPath::RowPath(const RowPath &parent, const QString &name)
    : m_link(std::make_shared<const Link>(parent.m_link, QLatin1Char('/') + name))
{
}

// The links lead from the last part to the first, so the parts are gathered on the way up and
// joined in reverse. The total length is summed on the same pass to reserve the text once.
QString RowPath::text() const
{
    std::vector<const QString *> parts;
    int length = 0;
    for (const Link *link = m_link.get(); link; link = link->parent.get()) {
        parts.push_back(&link->part);
        length += link->part.size();
    }
    QString text;
    text.reserve(length);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        text += **part;
    return text;
}

TreeItem::TreeItem(const QVector<QMap<int, QVariant>> &data, TreeItem *parent)
    : cells(data), parentItem(parent)
{
}

TreeItem::~TreeItem()
{
    // With a list of its own: a deep hierarchy would otherwise be destroyed one call deeper
    // per level.
    QList<TreeItem *> pending;
    pending.swap(childItems);
    while (!pending.isEmpty()) {
        TreeItem *item = pending.takeLast();
        // The children move to the list before their parent is deleted, so each item dies
        // childless and its destructor returns at once.
        pending.append(item->childItems);
        item->childItems.clear();
        delete item;
    }
}

void TreeItem::setupUI(Node node, bool combine, const QString &rowPath)
{
    setupUI(std::move(node), combine, RowPath(rowPath));
}

void TreeItem::setupUI(Node node, bool combine, const RowPath &rowPath)
{
    // An empty path keeps the one the row already has; setData relies on this when it refreshes a
    // row in place.
    if (!rowPath.isEmpty())
        path = rowPath;
    isXform = false;
    combinedLeaf = false;
    cells = emptyCells();
    // The cells start out as those of an empty slot, and a null node leaves them so. Resetting
    // every column also clears what an earlier node left behind.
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
    // The qualified name is needed because the member childCount, which counts rows, would hide
    // the function that counts a node's children.
    if (isXform && combine && qx::gui::childCount(node) == 1) {
        leaf = childNode(node, 0);
        // Also true when the only slot is empty, since a null node is no transform; hence the null
        // tests on leaf below.
        combinedLeaf = !isXformNode(leaf);
        if (!combinedLeaf)
            leaf = Node();
    }

    const QString name = qs(node->name());
    const QString display = qs(node->displayName());
    // The model looks the node up by this name, so it must stay the node name even though the row
    // shows the display name.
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
        // The visibility value serves twice: capitalised as the tooltip, and as it is for the
        // icon's name.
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
    // The row stands for no node, so it has no path either.
    path = RowPath();
    cells[0][Qt::UserRole] = QStringLiteral("show more");
    cells[0][Qt::EditRole] = QStringLiteral("show more");
    cells[0][Qt::DisplayRole] = QStringLiteral("show more");
    cells[0][Qt::ToolTipRole] = QStringLiteral("Show more child nodes.");
    cells[0][Qt::DecorationRole] = IconManager::findIcon(String("misc"));
}

// Edits are taken in column 0 only; other roles can be set in any existing column.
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

// Takes ownership of the items. Rows before position have not moved, so renumbering starts there.
void TreeItem::insertChildren(int position, const QList<TreeItem *> &items)
{
    for (int i = 0; i < items.size(); ++i)
        childItems.insert(position + i, items[i]);
    renumber(position);
}

void TreeItem::removeChildren(int position, int count)
{
    // The list closes up after each removal, so the same position is taken every time: removing 2
    // at 3 deletes the old rows 3 and 4.
    for (int i = 0; i < count; ++i)
        delete childItems.takeAt(position);
    renumber(position);
}

// Keeps each item's m_row equal to its place in the list, from which model indexes are made. It
// must run after every change of childItems that leaves items behind it shifted.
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
    // The root item is never shown as a row; its display cells hold the column titles that
    // headerData returns.
    const char *headers[] = {"X", "G", "M", "V"};
    for (int column = 0; column < s_columns; ++column)
        rootItem->cells[column][Qt::DisplayRole] = QString::fromLatin1(headers[column]);
}

TreeModel::~TreeModel()
{
    delete rootItem;
}

// A load in progress: the nodes whose children are being loaded (with the rows above the first
// one), for the repeat test, and the stack of child lists being walked. With a stack of its own:
// a chain of transforms from a file may be as deep as the file is long.
struct TreeModel::Loading {
    // One child list being walked: the elements from next up to, but not including, end.
    struct Frame {
        Node owner;
        QString ownerName;
        int next;
        int end;
        // The index under which rows are added. It belongs to a higher ancestor when the owner's
        // own row was filtered out. It stays valid during the load because load only appends rows,
        // so no existing row moves.
        QModelIndex parent;
        // The owner's full path, extended for each child even when the owner has no row of its
        // own.
        RowPath path;
        // The node taken off the chain, and the row given a "show more" row, when done.
        const void *chained;
        bool showMore;
        // The frame lists owner itself, not its children.
        bool itself;
    };
    std::unordered_set<const void *> chain;
    std::vector<Frame> frames;
};

namespace {

// The nodes of the rows from parent up, for the repeat test of a load below parent.
void addAncestors(const TreeModel &model, const QModelIndex &parent,
                  std::unordered_set<const void *> &chain)
{
    for (QModelIndex above = parent; above.isValid(); above = above.parent())
        if (TreeItem *item = model.itemOf(above))
            if (Node n = model.scene.findNode(cs(item->data(0, Qt::UserRole).toString())))
                chain.insert(n.get());
}

} // namespace

// Loads a single node with its subtree. The node goes through the same filter and combining as a
// child would, by way of a one-element frame that lists the node itself. The path is the node's
// own, and its row gets no owner name and element -1.
void TreeModel::loadNode(Node node, const QModelIndex &parent, const QString &path)
{
    Loading loading;
    addAncestors(*this, parent, loading.chain);
    loading.frames.push_back(
        Loading::Frame{node, QString(), 0, 1, parent, RowPath(path), nullptr, false, true});
    load(loading);
}

// Loads count elements of owner's child list starting at first: 100 and 50 give elements 100 to
// 149. The path is the owner's, not a child's. The range is not cut to the list, and without a
// filter an element past its end would become an "(empty)" row, so callers must keep it within
// childCount.
void TreeModel::loadChildren(Node owner, int first, int count, const QModelIndex &parent,
                             const QString &path)
{
    Loading loading;
    loading.chain.insert(owner.get());
    addAncestors(*this, parent, loading.chain);
    const QString ownerName = owner ? qs(owner->name()) : QString();
    loading.frames.push_back(Loading::Frame{owner, ownerName, first, first + count, parent,
                                            RowPath(path), nullptr, false, false});
    load(loading);
}

// Walks depth first, one element per turn. The top frame yields its next element, which may get a
// row and, if it is a transform with children to show, pushes a frame for them; that subtree is
// then finished before the next sibling, so rows can simply be appended in order. An exhausted
// frame is popped.
void TreeModel::load(Loading &loading)
{
    while (!loading.frames.empty()) {
        Loading::Frame &top = loading.frames.back();
        if (top.next >= top.end) {
            // Only ancestors count as repeats. Once its subtree is done the node leaves the chain,
            // so the same node can be expanded again under another parent.
            if (top.chained)
                loading.chain.erase(top.chained);
            if (top.showMore) {
                // Added after the subtree is complete, so it is the last row below the parent.
                const int row = rowCount(top.parent);
                insertRows(row, 1, top.parent);
                itemOf(index(row, 0, top.parent))->setupShowMore();
            }
            loading.frames.pop_back();
            continue;
        }
        const int element = top.next++;
        Node node;
        RowPath path;
        QString owner;
        int ownerElement = -1;
        if (top.itself) {
            node = top.owner;
            path = top.path;
        } else {
            node = childNode(top.owner, element);
            path = RowPath(top.path, node ? qs(node->name()) : QString());
            owner = top.ownerName;
            ownerElement = element;
        }
        // Copied like the values above, because the push_back at the end may move the frames and
        // leave top dangling.
        const QModelIndex parent = top.parent;

        Node leaf;
        bool hasLeaf = false;
        // Works out the leaf before any row exists, since the filter needs it. Unlike in setupUI,
        // an empty slot is no leaf here, so it is still walked as a child.
        if (combineLeaves && isXformNode(node) && childCount(node) == 1) {
            leaf = childNode(node, 0);
            hasLeaf = leaf && !isXformNode(leaf);
            if (!hasLeaf)
                leaf = Node();
        }
        // A node the filter rejects gets no row, but its children are still walked and land below
        // the nearest ancestor that is shown.
        QModelIndex below = parent;
        if (showChild(node, leaf, filter)) {
            const int row = rowCount(parent);
            insertRows(row, 1, parent);
            below = index(row, 0, parent);
            TreeItem *item = itemOf(below);
            item->setupUI(node, combineLeaves, path);
            item->ownerName = owner;
            item->element = ownerElement;
        }
        // Only transforms are expanded. A combined leaf is already drawn in its parent's row and
        // must not get a second one.
        if (!isXformNode(node) || hasLeaf)
            continue;
        // A node that is its own ancestor would otherwise be expanded without end: its row
        // stands for the repeat and the chain stops there.
        if (!loading.chain.insert(node.get()).second)
            continue;
        const int n = childCount(node);
        // The limit holds only without a filter, because a filter has to see every child to find
        // the matches. With a limit of 100, a node with 250 children gets elements 0 to 99 and
        // then a "show more" row.
        const int count = filtering() ? n : std::min(n, childLimit());
        const QString name = qs(node->name());
        loading.frames.push_back(Loading::Frame{node, name, 0, count, below, path, node.get(),
                                                !filtering() && n > childLimit(), false});
    }
}

// Appends the index itself and then everything below it; an invalid index adds nothing. Children
// are pushed last to first so that the first one is popped next.
void TreeModel::childRowsInternal(QList<QModelIndex> &rows, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    // Depth first in row order, with a stack of its own.
    std::vector<QModelIndex> pending{index};
    while (!pending.empty()) {
        const QModelIndex row = pending.back();
        pending.pop_back();
        rows.append(row);
        for (int r = rowCount(row); r-- > 0;)
            pending.push_back(this->index(r, 0, row));
    }
}

// A node used in several places has several rows, so all matches are returned, in display order.
// The comparison is with the node name, not the display name.
QModelIndexList TreeModel::rowsNamed(const QString &name) const
{
    QModelIndexList rows;
    std::vector<TreeItem *> pending;
    for (int r = rootItem->childCount(); r-- > 0;)
        pending.push_back(rootItem->child(r));
    while (!pending.empty()) {
        TreeItem *item = pending.back();
        pending.pop_back();
        if (item->data(0, Qt::UserRole) == QVariant(name))
            rows.append(createIndex(item->row(), 0, item));
        for (int r = item->childCount(); r-- > 0;)
            pending.push_back(item->child(r));
    }
    return rows;
}

// An invalid index stands for the root item, which is how top-level rows are inserted, counted and
// removed by the same code as others.
TreeItem *TreeModel::itemOf(const QModelIndex &index) const
{
    if (index.isValid())
        if (auto *item = static_cast<TreeItem *>(index.internalPointer()))
            return item;
    return rootItem;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only cells of column 0 have children, the usual convention for Qt tree models.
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
    // Top-level rows report an invalid parent, which keeps the root item hidden from views.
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
    // An invalid index is refused here too, as its column is -1.
    if (role != Qt::EditRole || index.column() != 0)
        return false;
    TreeItem *item = itemOf(index);
    Node node = scene.findNode(cs(item->data(0, Qt::UserRole).toString()));
    if (!node)
        return false;
    const Node world(scene->world(false));
    // The scene's world node cannot be renamed from the tree.
    if (world && world.get() == node.get())
        return false;
    item->setData(0, Qt::EditRole, value);
    item->setData(0, Qt::DisplayRole, value);
    // Only the display name changes. The node name stays, so this row and others of the same node
    // can still be looked up.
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

// Inserts blank rows, which load fills afterwards. A position equal to the child count appends. Qt
// wants the last row inclusive, so 2 rows at 5 are announced as 5 to 6.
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
    // Announced before the items are deleted, because views may still read the rows at this point.
    beginRemoveRows(parent, position, position + rows - 1);
    parentItem->removeChildren(position, rows);
    endRemoveRows();
    return true;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell is flagged editable, but setData accepts only names in column 0.
    return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

} // namespace qx::gui
