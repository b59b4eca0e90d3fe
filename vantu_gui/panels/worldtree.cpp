/*
 * Shows a scene as a tree of rows and turns presses and keys into scene edits and selection
 * signals. setScene builds a model, loads it from the scene's world node and subscribes the
 * observer, whose signals then drive the row updates. Outside an event group a change patches the
 * affected rows at once; inside one it is normally queued, or replaced by a pending rebuild, and
 * settled when the group ends. Rows and nodes are matched by the name in column 0's Qt::UserRole,
 * so handlers look nodes up afresh. Edits go to the scene, and the rows follow from the resulting
 * notifications.
 */
#include "vantu_gui/panels/worldtree.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_gui/panels/treemodel.h"

#include <QAction>
#include <QHash>
#include <QSet>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace qx::gui {

using vantu_sdk::Input;
using vantu_sdk::Node;

namespace {

// UTF-8 is used in both directions, here and in qs, so a non-ASCII name read from a cell still
// matches in scene lookups.
String cs(const QString &text)
{
    return text.isEmpty() ? String() : String(text.toUtf8().constData());
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

// Compared with a row's Qt::UserRole to recognise the row that loads the rest, so it has to equal
// what TreeItem::setupShowMore stores there.
const QString s_showMore = QStringLiteral("show more");

} // namespace

// The model stays null until the first setScene, which is why the handlers test it before use.
WorldTree::WorldTree(AppCtx *appCtx_, QWidget *parent) : QTreeView(parent), appCtx(appCtx_)
{
    setAttribute(Qt::WA_MouseTracking);
    setAlternatingRowColors(true);
    // Every row is one line with small icons; Qt then lays out long lists without measuring
    // each row.
    setUniformRowHeights(true);
    connectSceneObserver();
}

// The scene must let go of the observer first, because the observer is a member and dies with this
// view. The model is a child of the view, but deleting it explicitly also detaches it from its
// parent, so it is not destroyed twice.
WorldTree::~WorldTree()
{
    if (scene)
        scene->unsubscribe(&observer);
    scene = vantu_sdk::Scene(nullptr);
    delete model;
    model = nullptr;
}

// Made once for the life of the view: setScene moves the observer's subscription from scene to
// scene and leaves these connections alone. For edits on the observer's own thread the slots run
// inside the editing call.
void WorldTree::connectSceneObserver()
{
    connect(&observer, &SceneObserver::nodeRemoved, this, &WorldTree::onNodeRemoved);
    connect(&observer, &SceneObserver::endEventGroup, this, &WorldTree::onEndEventGroup);
    connect(&observer, &SceneObserver::inputChanged, this, &WorldTree::onInputChanged);
}

// The model is given the current filter and combineLeaves, so a change to either field shows after
// another call. Replacing the model invalidates the indexes and TreeItem pointers taken from the
// old one. Calling it with the scene already shown is how the tree is rebuilt.
void WorldTree::setScene(vantu_sdk::Scene newScene)
{
    delete model;
    model = new TreeModel(newScene, filter, combineLeaves, this);
    const bool hasDefs = newScene && newScene->defCount() != 0;
    // Without a scene, or with one that has no definitions, the null node is loaded, which setupUI
    // renders as the "(empty)" row.
    const Node start = hasDefs ? Node(newScene->world(false)) : Node();
    model->loadNode(start, QModelIndex(), QStringLiteral("world"));
    setModel(model);

    QHeaderView *head = header();
    head->hide();
    // A style's default minimum may be wider than the icon columns, so it is lowered before they
    // are sized.
    head->setMinimumSectionSize(20);
    head->setStretchLastSection(false);
    // Modes per column need existing sections, so this has to come after setModel. Column 0 takes
    // what the fixed columns leave: they use 26 + 26 + 28 = 80 pixels, so a 300 pixel wide
    // viewport gives it 220.
    head->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {1, 2, 3})
        head->setSectionResizeMode(column, QHeaderView::Fixed);
    head->resizeSection(1, 26);
    head->resizeSection(2, 26);
    head->resizeSection(3, 28);
    setAllColumnsShowFocus(true);

    const QModelIndex world = model->index(0, 0, QModelIndex());
    if (world.isValid()) {
        QList<QModelIndex> rows;
        model->childRowsInternal(rows, world);
        // Rows directly under the world row are expanded and deeper ones stay collapsed.
        for (const QModelIndex &row : rows)
            if (row.parent() == world)
                expand(row);
        expand(world);
    }

    // Unsubscribing before subscribing keeps a single subscription when newScene is the scene
    // already followed.
    if (scene)
        scene->unsubscribe(&observer);
    scene = newScene;
    if (scene)
        scene->subscribe(&observer);
}

// Persistent indexes, because callers insert and remove rows while walking the result. One whose
// row has gone turns invalid instead of pointing at a neighbour. A null node searches for the
// empty name.
QList<QPersistentModelIndex> WorldTree::indices(Node node) const
{
    QList<QPersistentModelIndex> result;
    if (!model)
        return result;
    const QModelIndex start = model->index(0, 0, QModelIndex());
    if (!start.isValid())
        return result;
    const QString name = node ? qs(node->name()) : QString();
    // Not the model's recursive match: that would take one call per level of a deep chain.
    const QModelIndexList hits = model->rowsNamed(name);
    for (const QModelIndex &hit : hits)
        result.append(QPersistentModelIndex(hit));
    return result;
}

// Inside an event group the rows are left alone; if a "children" element changes in that group,
// the rebuild at its end makes them anew.
void WorldTree::onNodeRemoved(Node node)
{
    if (scene && scene->inEventGroup())
        return;
    if (!model)
        return;
    setUpdatesEnabled(false);
    for (const QPersistentModelIndex &row : indices(node))
        if (row.isValid())
            model->removeRows(row.row(), 1, row.parent());
    setUpdatesEnabled(true);
    repaint();
}

// Settles what onInputChanged put off during the group, either by one rebuild or by refreshing the
// cells of the queued inputs.
void WorldTree::onEndEventGroup()
{
    const std::vector<Input> refreshes = std::move(pendingRefreshes);
    pendingRefreshes.clear();
    // Must be emptied together with pendingRefreshes: an input left in this set would count as
    // already queued in the next group and its change would be lost.
    pendingInputs.clear();
    // The new rows are filled from the nodes as they are now, so the queued refreshes are not
    // needed after a rebuild.
    if (rebuildPending) {
        setUpdatesEnabled(false);
        setScene(scene);
        setUpdatesEnabled(true);
        repaint();
        rebuildPending = false;
        return;
    }
    if (refreshes.empty() || !model)
        return;
    // One walk over the rows for the whole command, not one search of the tree per input.
    QSet<QString> names;
    for (const Input &input : refreshes)
        if (const Node node = input.node())
            names.insert(qs(node->name()));
    // Rows grouped by node name, since a node can be shown by several rows. With 200 queued inputs
    // and 5000 rows the walk visits 5000 rows, where a search per input would visit 1,000,000.
    QHash<QString, QList<TreeItem *>> rows;
    // An explicit stack keeps deep chains from using call depth. Rows come off it out of display
    // order, which does not matter as the reactions treat each row alike.
    std::vector<TreeItem *> stack(model->rootItem->childItems.begin(),
                                  model->rootItem->childItems.end());
    while (!stack.empty()) {
        TreeItem *item = stack.back();
        stack.pop_back();
        const QString name = item->data(0, Qt::UserRole).toString();
        if (names.contains(name))
            rows[name].append(item);
        stack.insert(stack.end(), item->childItems.begin(), item->childItems.end());
    }
    for (const Input &input : refreshes) {
        const Node node = input.node();
        applyRowReaction(input, rows.value(node ? qs(node->name()) : QString()));
    }
    // The cells changed behind the view's back: one paint, when the event loop next runs.
    viewport()->update();
}

// The pointers belong to the model and hold until rows are removed or the model is replaced, so
// use them at once and do not store them.
QList<TreeItem *> WorldTree::rowItems(const Node &node) const
{
    QList<TreeItem *> items;
    for (const QPersistentModelIndex &row : indices(node))
        items.append(model->itemOf(row));
    return items;
}

// Shared by the immediate path in onInputChanged and the deferred one in onEndEventGroup. The
// reactions write to cells but neither add nor remove rows, so the item lists stay valid
// throughout.
void WorldTree::applyRowReaction(const Input &input, const QList<TreeItem *> &rows)
{
    const String name = input.name();
    if (name == String("name"))
        renameRows(input, rows);
    else if (name == String("visibility"))
        refreshVisibility(input, rows);
    else if (name == String("material"))
        refreshMaterial(input, rows);
}

// Sorts a change into three cases: an input shown in a row's cells, an element of a "children"
// array, recognised by its parent input's name, or one the tree does not show, which returns
// without a repaint. While util::creatingOrAssigningNodes is set, changes are applied at once even
// inside an event group.
void WorldTree::onInputChanged(Input input)
{
    if (!model)
        return;
    const String name = input.name();
    if (name == String("name") || name == String("visibility") || name == String("material")) {
        // Inside a command the rows follow at its end, all at once; a rebuild then pending
        // makes them anew anyway.
        if (scene && scene->inEventGroup() && !util::creatingOrAssigningNodes) {
            // An input changed fifty times in one group is queued once; its value is read at the
            // end, so the last one shows.
            if (!rebuildPending && !pendingInputs.contains(input.get())) {
                pendingInputs.insert(input.get());
                pendingRefreshes.push_back(input);
            }
            return;
        }
        applyRowReaction(input, rowItems(input.node()));
    } else if (Input(input->parent()).name() == String("children")) {
        if (scene && scene->inEventGroup() && !util::creatingOrAssigningNodes) {
            // A rebuild supersedes the queued refreshes, and while the flag is set no further ones
            // are queued.
            rebuildPending = true;
            pendingRefreshes.clear();
            pendingInputs.clear();
            return;
        }
        patchChildRows(input);
    } else {
        return;
    }
    if (!(scene && scene->inUndoGroup()))
        repaint();
}

// Changes the shown and edited text but not Qt::UserRole, which holds the node name that rows are
// found by. Like the other refreshes it writes to the items directly, so the model sends no change
// signal and the caller has to trigger the paint.
void WorldTree::renameRows(const Input &input, const QList<TreeItem *> &rows)
{
    setUpdatesEnabled(false);
    const Node node = input.node();
    const QString text = node ? qs(node->displayName()) : QString();
    for (TreeItem *item : rows) {
        if (item->data(0, Qt::DisplayRole).toString() != text) {
            item->setData(0, Qt::EditRole, text);
            item->setData(0, Qt::DisplayRole, text);
        }
    }
    setUpdatesEnabled(true);
}

void WorldTree::refreshVisibility(const Input &input, const QList<TreeItem *> &rows)
{
    setUpdatesEnabled(false);
    const String value = input.asString(false, nullptr);
    for (TreeItem *item : rows) {
        // The tooltip doubles as the cell's state: mousePressEvent reads it back in lower case to
        // choose the next visibility.
        item->setData(3, Qt::ToolTipRole, qs(value.capitalized()));
        item->setData(3, Qt::DecorationRole, IconManager::findIcon(value));
    }
    setUpdatesEnabled(true);
}

void WorldTree::refreshMaterial(const Input &input, const QList<TreeItem *> &rows)
{
    setUpdatesEnabled(false);
    const Node material = heldNode(input);
    const QIcon icon = material ? IconManager::findIcon(material)
                                : IconManager::findIcon(String("nullMaterial"));
    for (TreeItem *item : rows) {
        // The material's node name is what a press on this cell selects; without a material it is
        // empty and nothing is selected.
        item->setData(2, Qt::UserRole, material ? qs(material->name()) : QString());
        item->setData(2, Qt::ToolTipRole,
                      material ? qs(material->displayName()) : QStringLiteral("(no material)"));
        item->setData(2, Qt::DecorationRole, icon);
    }
    setUpdatesEnabled(true);
}

// Brings the rows showing the owner in line with one changed element of its "children" array.
// Without a filter, element i is row i below the owner, up to the "show more" row.
void WorldTree::patchChildRows(const Input &input)
{
    // Under a filter rows skip the children that do not match, so positions among sibling
    // rows are not element positions: the tree is made again instead of patched.
    if (model->filtering()) {
        setScene(scene);
        return;
    }
    const Node owner = input.node();
    const Node child = heldNode(input);
    const int element = int(input.index());
    const int elements = childCount(owner);
    const int limit = model->childLimit();
    setUpdatesEnabled(false);
    for (const QPersistentModelIndex &rowIndex : indices(owner)) {
        if (!rowIndex.isValid())
            continue;
        // A plain index is enough here: the inserts and removals below happen under this row, not
        // among its siblings.
        const QModelIndex r = model->index(rowIndex.row(), 0, rowIndex.parent());
        TreeItem *item = model->itemOf(r);
        bool hasShowMore = false;
        for (TreeItem *below : item->childItems)
            if (below->data(0, Qt::UserRole).toString() == s_showMore)
                hasShowMore = true;
        // With combined leaves an only child that is no xform has no row of its own; the owner's
        // row is refilled to show both.
        if (!isXformNode(child) && combineLeaves && elements == 1) {
            item->setupUI(owner, model->combineLeaves, QString());
            continue;
        }
        // Pads with "(empty)" rows until the element has a row: for element 4 and 2 existing rows,
        // rows 2, 3 and 4 are added. With a "show more" row and a limit of 15 there are already 16
        // rows, so nothing is added behind it.
        while (element >= model->rowCount(r) && !(hasShowMore && model->rowCount(r) > limit)) {
            const int row = model->rowCount(r);
            model->insertRows(row, 1, r);
            model->itemOf(model->index(row, 0, r))->setupUI(Node(), model->combineLeaves, QString());
        }
        // Elements from the limit on are still hidden behind the "show more" row, and loadRest
        // reads them when it is pressed.
        if (hasShowMore && element >= limit)
            continue;
        const QModelIndex e = model->index(element, 0, r);
        if (!e.isValid())
            continue;
        TreeItem *elementItem = model->itemOf(e);
        // The rows below belong to the element's former node, so they go before the row is
        // refilled.
        model->removeRows(0, model->rowCount(e), e);
        elementItem->setupUI(child, model->combineLeaves, QString());
        // mousePressEvent and keyPressEvent use this to get back from the row to the array it came
        // from.
        elementItem->ownerName = qs(owner->name());
        elementItem->element = element;
        if (isXformNode(child) && (!combineLeaves || childCount(child) > 1))
            model->loadChildren(child, 0, childCount(child), e, QString());
    }
    setUpdatesEnabled(true);
}

// The signal carries a list of one name; a null node picked in a menu arrives as one empty entry,
// not as an empty list.
void WorldTree::emitSelected(const QString &name, const char *source)
{
    StringVector names;
    names.push_back(cs(name));
    Q_EMIT nodesSelected(names, String(source));
}

// The input may be null or hold no node, in which case "Clear" is left out. exec blocks until the
// menu closes, so the menu and what its handlers capture can live on the stack. pos is in viewport
// coordinates.
void WorldTree::showInputMenu(const Input &input, const QPoint &pos, const char *source)
{
    QMenu menu;
    if (input && input.isNode() && heldNode(input)) {
        QAction *clear = menu.addAction(IconManager::findIcon(String("x-menu")),
                                        QStringLiteral("Clear"));
        clear->setShortcut(QKeySequence());
        Input held = input;
        connect(clear, &QAction::triggered, &menu, [held]() { held->setNode(nullptr); });
    }
    const std::string text(source);
    util::inputContextMenu(menu, scene, input, true, [this, text](Node node, bool) {
        emitSelected(node ? qs(node->name()) : QString(), text.c_str());
    });
    menu.move(viewport()->mapToGlobal(pos));
    menu.exec();
}

// Decides by button and column. The base class gets presses left of the item and those in column 0
// that select a node; the rest are handled here and leave the view's own selection unchanged.
void WorldTree::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->pos();
    const QModelIndex index = indexAt(p);
    if (!index.isValid() || !model)
        return;
    // Left of the item's indented rectangle lies the branch area, where the base class expands and
    // collapses: with an item starting at x = 40, a press at x = 25 goes there.
    if (p.x() < visualRect(index).left() - visualRect(rootIndex()).left()) {
        QTreeView::mousePressEvent(event);
        return;
    }
    const int column = index.column();
    TreeItem *item = model->itemOf(index);
    const QString rowName = item->data(0, Qt::UserRole).toString();

    if (event->button() == Qt::RightButton && (column == 0 || column == 1)) {
        const Node node = scene.findNode(cs(rowName));
        const Node world(scene->world(false));
        // The world row was not made from a "children" element, so it has no input to offer a menu
        // for.
        if ((node && world && node.get() == world.get()) || (!node && !world))
            return;
        Input input;
        // A combined row stands for the xform and its only child, so column 1 acts on the child:
        // the menu is for element 0, or for the array itself when it is empty. If the first child
        // is an xform, there is no menu.
        if (column == 1 && combineLeaves && isXformNode(node)) {
            const Input children = node[String("children")];
            if (children && children->inputCount() == 0) {
                input = children;
            } else if (children) {
                if (isXformNode(childNode(node, 0)))
                    return;
                input = Input(children->input(uint64_t(0)));
            }
        } else if (!item->ownerName.isEmpty() && item->element >= 0) {
            // The element the row was made from: under a filter the parent row and the row's
            // position need not name it.
            Node owner = scene.findNode(cs(item->ownerName));
            const Input children = owner[String("children")];
            // The element number dates from when the row was made, so it is checked against the
            // array's present length.
            if (children && uint64_t(item->element) < children->inputCount())
                input = Input(children->input(uint64_t(item->element)));
        }
        showInputMenu(input, p, "worldtree");
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (column == 2) {
            Node node = scene.findNode(cs(rowName));
            if (isXformNode(node))
                showInputMenu(node[String("material")], p, "nodelist");
        }
        return;
    }
    if (column == 3) {
        Node node = scene.findNode(cs(rowName));
        if (isXformNode(node)) {
            // Steps hidden, inherit, visible and back to hidden. The cell is not touched here;
            // refreshVisibility updates it when the input's change is reported.
            const QString v = qs(cs(item->data(3, Qt::ToolTipRole).toString()).toLower());
            Input visibility = node[String("visibility")];
            if (v == QLatin1String("hidden"))
                visibility.setString(String("inherit"));
            else if (v == QLatin1String("inherit"))
                visibility.setString(String("visible"));
            else if (v == QLatin1String("visible"))
                visibility.setString(String("hidden"));
        }
        return;
    }
    // Read from the pressed column, so column 0 gives the row's node and column 2 its material.
    const QString t = item->data(column, Qt::UserRole).toString();
    if (t == s_showMore) {
        loadRest(index);
        return;
    }
    if (scene.findNode(cs(t))) {
        emitSelected(t, "nodelist");
        // Just column 0 moves the tree's own selection; pressing a material announces it while the
        // selected rows stay as they are.
        if (column == 0)
            QTreeView::mousePressEvent(event);
    }
}

// Appends the remaining children, then removes the "show more" row. With 40 children, a limit of
// 15 and no filter, elements 15 to 39 are added behind row 15; removing that row moves element 15
// up to row 15, so rows and elements match again.
void WorldTree::loadRest(const QModelIndex &showMore)
{
    const QModelIndex parentRow = showMore.parent();
    if (!parentRow.isValid())
        return;
    TreeItem *parentItem = model->itemOf(parentRow);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setUpdatesEnabled(false);
    const Node node = scene.findNode(cs(parentItem->data(0, Qt::UserRole).toString()));
    if (isXformNode(node)) {
        const int first = model->childLimit();
        // Taken before loading; the new rows go in after this one, so the number still names it
        // afterwards.
        const int row = showMore.row();
        model->loadChildren(node, first, childCount(node) - first, parentRow,
                            parentItem->pathText());
        model->removeRows(row, 1, parentRow);
    }
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

void WorldTree::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && model) {
        // Spans the whole loop: while an event group is open, onNodeRemoved leaves the rows alone
        // and onInputChanged normally queues, so the indexes being walked keep their rows.
        const vantu_sdk::Scene::EventScope group(scene);
        for (const QModelIndex &index : selectedIndexes()) {
            const QModelIndex parentRow = index.parent();
            // The top row has no parent to be taken out of.
            if (!parentRow.isValid())
                continue;
            TreeItem *item = model->itemOf(index);
            // The owner the row was made from, which under a filter need not be the parent row.
            const QString ownerName = !item->ownerName.isEmpty()
                                          ? item->ownerName
                                          : model->itemOf(parentRow)->data(0, Qt::UserRole).toString();
            Node parent = scene.findNode(cs(ownerName));
            if (!isXformNode(parent))
                continue;
            Node child = scene.findNode(cs(item->data(0, Qt::UserRole).toString()));
            // The owner is passed because a node can sit under several xforms, and the selected
            // row stands for one of those links.
            if (child)
                child->uparentFrom(parent.get());
        }
        event->accept();
    }
    QTreeView::keyPressEvent(event);
}

// The arguments hold just the difference from the last selection, so the names are gathered from
// the whole current one. The "show more" row is left out, as it names no node, and clearing the
// selection sends no signal.
void WorldTree::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    StringVector names;
    for (const QModelIndex &index : selectedIndexes()) {
        const QString t = index.data(Qt::UserRole).toString();
        if (t != s_showMore)
            names.push_back(cs(t));
    }
    if (!names.isEmpty())
        Q_EMIT nodesSelected(names, String("worldtree"));
}

} // namespace qx::gui
