#include "vantu_gui/panels/nodelist.h"

#include "foundation/path.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::gui {

namespace {

using vantu_sdk::Node;
using vantu_sdk::NodeVector;
using vantu_sdk::Scene;

String cs(const QString &text)
{
    if (text.isEmpty())
        return String();
    const QByteArray utf8 = text.toUtf8();
    return String(utf8.constData(), uint64_t(utf8.size()));
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

String getNodeName(QListWidgetItem *item)
{
    return cs(item->data(Qt::UserRole).toString());
}

void assignNodeToListItem(QListWidgetItem *item, const Node &node)
{
    const String name = node ? node->name() : String();
    const String displayName = node ? node->displayName() : String();
    item->setData(Qt::DisplayRole, qs(displayName));
    item->setData(Qt::ToolTipRole,
                  name != displayName ? QStringLiteral("Node name: ") + qs(name) : QString());
    item->setData(Qt::UserRole, qs(name));
    if (node)
        item->setData(Qt::DecorationRole, IconManager::findIcon(node));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

QListWidgetItem *makeListItem(const Node &node)
{
    auto *item = new QListWidgetItem(nullptr, QListWidgetItem::Type);
    assignNodeToListItem(item, node);
    return item;
}

// The state and global nodes are plumbing; a developer working in the source folder sees them.
bool showStateAndGlobal()
{
    static bool s_tested = false;
    static bool s_show = false;
    if (!s_tested) {
        s_show = fs::Path::isFile(String("vantu_gui.cpp"));
        s_tested = true;
    }
    return s_show;
}

bool keptByFilter(const Node &node, const String &filter)
{
    if (filter.isEmpty())
        return true;
    if (node->type().contains(filter, Comparison::NoCase) ||
        node->name().contains(filter, Comparison::NoCase) ||
        node->displayName().contains(filter, Comparison::NoCase))
        return true;
    for (const String &base : node->bases())
        if (base.contains(filter, Comparison::NoCase))
            return true;
    return false;
}

// Where nodes of each type are listed: the position of the first definition, category by
// category, that the type is or derives from. Worked out once per type and refill, so that a
// large scene is grouped in one pass instead of one scan per definition.
class GroupRanks {
public:
    explicit GroupRanks(const Scene &scene)
    {
        if (!scene)
            return;
        int rank = 0;
        for (const String &category : scene->defCategories())
            for (const Node &def : scene.defs(category))
                m_defRanks.emplace(def->type().buf(), rank++);
    }

    // INT_MAX for a node that no definition takes.
    int of(const Node &node)
    {
        const std::string type = node->type().buf();
        const auto cached = m_typeRanks.find(type);
        if (cached != m_typeRanks.end())
            return cached->second;
        int rank = defRank(node->type());
        for (const String &base : node->bases())
            rank = std::min(rank, defRank(base));
        m_typeRanks.emplace(type, rank);
        return rank;
    }

private:
    int defRank(const String &type) const
    {
        const auto found = m_defRanks.find(type.buf());
        return found == m_defRanks.end() ? INT_MAX : found->second;
    }

    // emplace keeps the first rank of a type that two categories list.
    std::unordered_map<std::string, int> m_defRanks;
    std::unordered_map<std::string, int> m_typeRanks;
};

struct Candidate {
    Node node;
    String displayName;
    int rank;
};

// Category order, then the definition's order, then ascending display names; what no
// definition takes comes last in descending order.
std::vector<Node> listOrder(const Scene &scene, const NodeVector &nodes)
{
    GroupRanks ranks(scene);
    std::vector<Candidate> candidates;
    candidates.reserve(nodes.size());
    for (const Node &node : nodes)
        candidates.push_back({node, node->displayName(), ranks.of(node)});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        const int order = a.displayName.compareNoCase(b.displayName);
        return a.rank == INT_MAX ? order > 0 : order < 0;
    });
    std::vector<Node> result;
    result.reserve(candidates.size());
    for (const Candidate &candidate : candidates)
        result.push_back(candidate.node);
    return result;
}

// Every definition left after taking out those of type; type empty takes out nothing.
int categoryCount(util::NodeCategories &map, const String &type)
{
    int count = 0;
    for (const String &category : map.keys()) {
        util::NodeGroups &groups = map.find(category);
        for (const String &group : groups.keys()) {
            NodeVector &defs = groups.find(group);
            NodeVector kept;
            for (const Node &def : defs) {
                if (def->type() == type)
                    continue;
                kept.push_back(def);
                ++count;
            }
            defs = kept;
        }
    }
    return count;
}

StringVector typesOfKind(const Node &node)
{
    StringVector result;
    for (const char *kind : {"environment", "camera", "lens", "sensor", "light", "geometry",
                             "material", "texture", "renderPass"})
        if (node.isTypeOf(String(kind)))
            result.push_back(String(kind));
    return result;
}

} // namespace

NodeList::NodeList(AppCtx *ctx, StringVector types, QWidget *parent)
    : QListWidget(parent), m_types(std::move(types)), m_ctx(ctx)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    connect(this, SIGNAL(itemSelectionChanged()), this, SLOT(onItemSelectionChanged()));
    connect(this, SIGNAL(itemPressed(QListWidgetItem *)), this,
            SLOT(onItemPressed(QListWidgetItem *)));
    connect(this, &QListWidget::itemChanged, this, &NodeList::onItemChanged);
    connectSceneObserver();
    installEventFilter(this);
}

NodeList::~NodeList()
{
    if (m_scene)
        m_scene->unsubscribe(&m_observer);
}

void NodeList::connectSceneObserver()
{
    connect(&m_observer, &SceneObserver::nodeAdded, this, &NodeList::onNodeAdded);
    connect(&m_observer, &SceneObserver::nodeRemoved, this, &NodeList::onNodeRemoved);
    connect(&m_observer, &SceneObserver::inputChanged, this, &NodeList::onInputChanged);
    connect(&m_observer, &SceneObserver::endEventGroup, this, &NodeList::onEndEventGroup);
}

void NodeList::setScene(Scene scene)
{
    clear();
    if (m_scene)
        m_scene->unsubscribe(&m_observer);
    m_scene = std::move(scene);
    if (m_scene)
        m_scene->subscribe(&m_observer);
    m_selection = StringVector();

    NodeVector candidates;
    if (m_scene) {
        NodeVector nodes;
        if (m_hideUnreferenced) {
            nodes = m_scene.stateDependencies(StringVector(), false);
        } else {
            for (const String &name : m_scene->nodeNames(String()))
                if (Node node = m_scene.findNode(name))
                    nodes.push_back(node);
        }
        const String stateTypes[] = {String("state"), String("global")};
        for (const Node &node : nodes) {
            if (!node)
                continue;
            if ((node.isTypeOf(stateTypes[0]) || node.isTypeOf(stateTypes[1])) &&
                !showStateAndGlobal())
                continue;
            if (!keptByFilter(node, m_filter))
                continue;
            if (m_types.isEmpty() || node.isTypeOf(m_types))
                candidates.push_back(node);
        }
    }

    // One layout pass for the whole fill instead of one per item.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    for (const Node &node : listOrder(m_scene, candidates))
        insertItem(count(), makeListItem(node));
    setUpdatesEnabled(updates);
}

QListWidgetItem *NodeList::findItem(const String &name) const
{
    const QString wanted = qs(name);
    for (int row = 0; row < count(); ++row)
        if (item(row)->data(Qt::UserRole).toString() == wanted)
            return item(row);
    return nullptr;
}

void NodeList::onItemSelectionChanged()
{
    reportSelection();
}

void NodeList::onItemPressed(QListWidgetItem *)
{
    reportSelection();
}

void NodeList::reportSelection()
{
    if (m_busy)
        return;
    m_selection = StringVector();
    for (QListWidgetItem *item : selectedItems())
        m_selection.push_back(getNodeName(item));
    Q_EMIT nodesSelected(m_selection.dup(), String("nodelist"));
}

void NodeList::onItemChanged(QListWidgetItem *item)
{
    Node node = m_scene.findNode(getNodeName(item));
    if (!node)
        return;
    const String text = cs(item->text());
    // An input change outside any group is its own undo step.
    if (text != node->displayName())
        node.setDisplayName(text);
}

void NodeList::onNodeAdded(Node node)
{
    if (!m_scene || m_scene->inEventGroup() || !node)
        return;
    if (!m_types.isEmpty() && !node.isTypeOf(m_types))
        return;
    if (findItem(node->name()))
        return;
    insertItem(count(), makeListItem(node));
}

void NodeList::onNodeRemoved(Node node)
{
    if (!m_scene || m_scene->inEventGroup() || m_busy || !node)
        return;
    delete findItem(node->name());
}

void NodeList::onInputChanged(vantu_sdk::Input input)
{
    if (!m_scene || m_scene->inEventGroup() || !input)
        return;
    const Node node = input.node();
    if (input.name() == String("name") || node.isTypeOf(String("path"))) {
        if (!node)
            return;
        if (QListWidgetItem *item = findItem(node->name()))
            assignNodeToListItem(item, node);
    } else if (m_hideUnreferenced) {
        // The change may make the state reach other nodes.
        setScene(m_scene);
    }
}

void NodeList::onEndEventGroup()
{
    setScene(m_scene);
}

bool NodeList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete)
        return deleteSelected();
    return QListWidget::eventFilter(watched, event);
}

bool NodeList::deleteSelected()
{
    const bool wasBusy = m_busy;
    m_busy = true;
    const StringVector names = m_selection.dup();
    for (int row = 0; row < count(); ++row)
        if (item(row)->isSelected())
            item(row)->setSelected(false);
    setUpdatesEnabled(false);
    const StringVector removed = m_scene.removeNodes(names);
    // The removal's event group has refilled the list already; this catches what a refill
    // did not replace.
    std::vector<QListWidgetItem *> gone;
    for (int row = 0; row < count(); ++row)
        if (removed.contains(getNodeName(item(row))))
            gone.push_back(item(row));
    for (QListWidgetItem *item : gone)
        delete item;
    setUpdatesEnabled(true);
    m_busy = wasBusy;
    return true;
}

void NodeList::contextMenuEvent(QContextMenuEvent *event)
{
    QListWidgetItem *item = itemAt(event->pos());
    Node node = item ? m_scene.findNode(getNodeName(item)) : Node();

    util::NodeCategories convertMap;
    util::NodeCategories createMap;
    StringVector sectionTypes;
    int convertCount = 0;
    int createCount = 0;
    if (node) {
        sectionTypes = typesOfKind(node);
        convertMap = util::getNodeCategoryList(m_scene, sectionTypes);
        convertCount = categoryCount(convertMap, node->type());
    } else {
        const bool everyType =
            m_types.isEmpty() || (m_types.count() == 1 && m_types[0] == String("node"));
        if (!item && everyType)
            return;
        sectionTypes = m_types.dup();
        createMap = util::getNodeCategoryList(m_scene, sectionTypes);
        createCount = categoryCount(createMap, String());
    }

    QMenu menu;
    menu.setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    if (node) {
        QAction *remove =
            menu.addAction(IconManager::findIcon(String("x-menu")), QStringLiteral("Delete"));
        remove->setShortcut(QKeySequence());
        const Scene scene = m_scene;
        connect(remove, &QAction::triggered, this,
                [scene, node](bool) { scene.removeNode(node->name()); });
    }

    const StringVector categories = m_scene ? m_scene->defCategories() : StringVector();
    auto addSection = [&](const QString &title, const util::NodeCategories &map,
                          const std::function<void(Node)> &callback) {
        util::addLabel(&menu, title, QIcon());
        const int before = menu.actions().count();
        util::buildInputContextMenu(&menu, categories, map, sectionTypes, callback);
        // Materials open with the "PBR Materials" title, which would repeat the menu's own;
        // only a title goes, since with one definition in that group the builder adds none and
        // the first action is an entry the user needs.
        const QList<QAction *> actions = menu.actions();
        if (actions.count() > before && sectionTypes.contains(String("material")) &&
            util::isMenuLabel(actions[before]))
            menu.removeAction(actions[before]);
    };
    if (convertCount >= 1) {
        addSection(QStringLiteral("Convert to"), convertMap,
                   [node](Node definition) mutable { node.convertTo(definition->type()); });
    } else if (createCount >= 1) {
        addSection(QStringLiteral("Create"), createMap,
                   [this](Node definition) { createNode(definition); });
    } else if (!node) {
        return;
    }
    menu.move(event->globalPos());
    menu.exec();
}

void NodeList::createNode(const Node &definition)
{
    const Node created = m_scene.createNode(definition->type(), String(), String());
    const String name = created ? created->name() : String();
    StringVector names;
    names.push_back(name);
    Q_EMIT nodesSelected(names, String("nodeeditor"));
    if (m_ctx)
        m_ctx->selectNode(name);
}

} // namespace qx::gui
