#include "vantu_gui/panels/nodelist.h"

#include "foundation/path.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/controls/naturalorder.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QIcon>
#include <QMenu>
#include <QSignalBlocker>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

QString toolTipOf(const String &name, const String &displayName, const QString &nameText)
{
    return name != displayName ? QStringLiteral("Node name: ") + nameText : QString();
}

// The item's text is left as it is when displayText is null.
void assignToListItem(QListWidgetItem *item, const QString &nameText, const QString *displayText,
                      const QString &toolTip, const QIcon *icon)
{
    if (displayText)
        item->setData(Qt::DisplayRole, *displayText);
    // Most nodes have none: an empty one is not stored in each of tens of thousands of items.
    if (!toolTip.isEmpty() || item->data(Qt::ToolTipRole).isValid())
        item->setData(Qt::ToolTipRole, toolTip);
    item->setData(Qt::UserRole, nameText);
    if (icon)
        item->setData(Qt::DecorationRole, *icon);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

void assignNodeToListItem(QListWidgetItem *item, const Node &node)
{
    const String name = node ? node->name() : String();
    const String displayName = node ? node->displayName() : String();
    const QString nameText = qs(name);
    const QString displayText = qs(displayName);
    const QIcon icon = node ? IconManager::findIcon(node) : QIcon();
    assignToListItem(item, nameText, &displayText, toolTipOf(name, displayName, nameText),
                     node ? &icon : nullptr);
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

// Each type's position in the scene's definitions, category by category: a type that two
// categories list keeps its first. By the names' 64-bit hashes, as the scene's own tables
// match them.
using DefRanks = std::unordered_map<uint64_t, int>;

DefRanks defRanks(const Scene &scene)
{
    DefRanks ranks;
    int rank = 0;
    for (const String &category : scene->defCategories())
        for (const Node &def : scene.defs(category))
            ranks.emplace(def->type().hash(), rank++);
    return ranks;
}

// What a refill needs to know of a node's type, worked out once per type: a large scene has
// tens of thousands of nodes of a few dozen types.
struct TypeFacts {
    // Position in the table, for per-refill answers kept beside it.
    size_t index = 0;
    bool listed = false;
    // Where the type's nodes go: the position of the first definition, category by category,
    // that the type is or derives from; INT_MAX when none takes it.
    int rank = INT_MAX;
    String type;
    StringVector bases;
    QIcon icon;

    // The type or a base type contains the filter text.
    bool matches(const String &filter) const
    {
        if (type.contains(filter, Comparison::NoCase))
            return true;
        for (const String &base : bases)
            if (base.contains(filter, Comparison::NoCase))
                return true;
        return false;
    }
};

class TypeTable {
public:
    TypeTable(const StringVector &types, DefRanks ranks)
        : m_types(types.dup()), m_defRanks(std::move(ranks))
    {
    }

    // The returned facts stay where they are while the table lives.
    const TypeFacts &of(const Node &node)
    {
        const String type = node->type();
        const auto cached = m_facts.find(type.hash());
        if (cached != m_facts.end())
            return cached->second;
        TypeFacts facts;
        facts.index = m_facts.size();
        const bool plumbing = node.isTypeOf(String("state")) || node.isTypeOf(String("global"));
        facts.listed =
            (showStateAndGlobal() || !plumbing) && (m_types.isEmpty() || node.isTypeOf(m_types));
        facts.type = type;
        facts.bases = node->bases();
        facts.rank = defRank(type);
        for (const String &base : facts.bases)
            facts.rank = std::min(facts.rank, defRank(base));
        facts.icon = IconManager::findIcon(node);
        return m_facts.emplace(type.hash(), std::move(facts)).first->second;
    }

    size_t size() const { return m_facts.size(); }
    const DefRanks &ranks() const { return m_defRanks; }

private:
    int defRank(const String &type) const
    {
        const auto found = m_defRanks.find(type.hash());
        return found == m_defRanks.end() ? INT_MAX : found->second;
    }

    StringVector m_types;
    DefRanks m_defRanks;
    std::unordered_map<uint64_t, TypeFacts> m_facts;
};

// The row's texts are made from the names when the view asks for them: it asks for the rows it
// shows, a few dozen of tens of thousands.
struct Candidate {
    String name;
    String displayName;
    const TypeFacts *facts = nullptr;
    // Where the folded name and display name start in the list's FoldedNames; the same
    // position when the two are the same.
    uint32_t nameKey = 0;
    uint32_t displayKey = 0;
};

// The texts are converted later, for the candidates that are kept.
Candidate candidateOf(const String &name, const String &displayName, const TypeFacts &facts)
{
    Candidate candidate;
    candidate.name = name;
    candidate.displayName = displayName;
    candidate.facts = &facts;
    return candidate;
}

char foldedByte(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The text up to its first NUL with ASCII letters in lower case: what a case-insensitive
// String::contains compares.
std::string foldedText(const String &text)
{
    std::string folded(text.buf());
    for (char &c : folded)
        c = foldedByte(c);
    return folded;
}

// The folded names a filter keystroke searches, one after another with a NUL after each: a
// keystroke meets tens of thousands of names, and reaching each through its own String costs
// two cache misses a name, and a folded copy of each in its own string would cost far more
// memory than the names themselves. Removed names stay until they are half of the text.
class FoldedNames {
public:
    uint32_t add(const String &text)
    {
        const auto at = uint32_t(m_text.size());
        for (const char *c = text.buf(); c && *c; ++c)
            m_text.push_back(foldedByte(*c));
        m_text.push_back('\0');
        return at;
    }
    const char *at(uint32_t key) const { return m_text.data() + key; }
    void drop(uint32_t key) { m_dropped += std::strlen(at(key)) + 1; }

    // Copies what the candidates still use into a fresh text once removed names are half of
    // it, and moves their keys along.
    void compact(std::vector<Candidate> &candidates)
    {
        if (m_dropped * 2 <= m_text.size())
            return;
        FoldedNames fresh;
        fresh.m_text.reserve(m_text.size() - m_dropped);
        for (Candidate &candidate : candidates) {
            const bool same = candidate.displayKey == candidate.nameKey;
            candidate.nameKey = fresh.copy(at(candidate.nameKey));
            candidate.displayKey = same ? candidate.nameKey : fresh.copy(at(candidate.displayKey));
        }
        *this = std::move(fresh);
    }

private:
    uint32_t copy(const char *folded)
    {
        const auto at = uint32_t(m_text.size());
        m_text.append(folded, std::strlen(folded) + 1);
        return at;
    }

    std::string m_text;
    size_t m_dropped = 0;
};

// Whether the folded text, up to its first NUL, contains the folded filter.
// By hand: the names are short, and a library search's set-up per name costs more than the
// scan.
bool holdsFolded(const char *text, const std::string &filter)
{
    if (filter.empty())
        return false;
    const char first = filter[0];
    const char *rest = filter.c_str() + 1;
    const size_t restLength = filter.size() - 1;
    for (; *text; ++text)
        if (*text == first && std::strncmp(text + 1, rest, restLength) == 0)
            return true;
    return false;
}

// Category order, then the definition's order, then display names in natural order (digit
// runs by value, letters ignoring case), ascending in every group: the names no definition
// takes as well, which a reader scans the same way.
bool listedBefore(const Candidate &a, const Candidate &b)
{
    if (a.facts->rank != b.facts->rank)
        return a.facts->rank < b.facts->rank;
    return naturalCompare(a.displayName, b.displayName) < 0;
}

// A candidate's place in the list order, held in one small record so that sorting tens of
// thousands of them moves keys, not candidates.
struct SortKey {
    int rank = 0;
    const char *name = nullptr;
    uint32_t index = 0;
};

// The candidates' positions in list order (listedBefore's).
std::vector<uint32_t> listOrder(const std::vector<Candidate> &candidates)
{
    std::vector<SortKey> keys(candidates.size());
    for (uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = SortKey{candidates[i].facts->rank, candidates[i].displayName.buf(), i};
    std::sort(keys.begin(), keys.end(), [](const SortKey &a, const SortKey &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return naturalCompare(a.name, b.name) < 0;
    });
    std::vector<uint32_t> order(keys.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = keys[i].index;
    return order;
}

// Moves the candidates into that order (position k takes the candidate at order[k]) where they
// are, cycle by cycle: a sorted copy would hold every node twice while the list opens.
void inListOrder(std::vector<Candidate> &candidates, std::vector<uint32_t> order)
{
    constexpr uint32_t Placed = UINT32_MAX;
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == Placed)
            continue;
        Candidate first = std::move(candidates[start]);
        size_t to = start;
        for (;;) {
            const uint32_t from = order[to];
            order[to] = Placed;
            if (from == start) {
                candidates[to] = std::move(first);
                break;
            }
            candidates[to] = std::move(candidates[from]);
            to = from;
        }
    }
}

// Folds the names the filter searches, once per node.
void addFoldedNames(Candidate &candidate, FoldedNames &folded)
{
    const bool same = candidate.name == candidate.displayName;
    candidate.nameKey = folded.add(candidate.name);
    candidate.displayKey = same ? candidate.nameKey : folded.add(candidate.displayName);
}

// A row that makes its texts and icon from the list's kept nodes instead of holding copies: a
// list of tens of thousands of nodes would otherwise keep three or four values (texts, icon,
// tool tip) in a vector of every item's own. What is set on the row afterwards (an edit, a
// refresh after a rename) is held by the row and wins. The kept node must outlive the row.
class NodeItem : public QListWidgetItem {
public:
    explicit NodeItem(const Candidate &candidate)
        : QListWidgetItem(nullptr, QListWidgetItem::Type), m_candidate(&candidate)
    {
        setFlags(flags() | Qt::ItemIsEditable);
    }

    QVariant data(int role) const override
    {
        QVariant own = QListWidgetItem::data(role);
        if (own.isValid())
            return own;
        const Candidate &kept = *m_candidate;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return qs(kept.displayName);
        case Qt::UserRole: return qs(kept.name);
        case Qt::ToolTipRole:
            if (kept.name == kept.displayName)
                return own;
            return toolTipOf(kept.name, kept.displayName, qs(kept.name));
        case Qt::DecorationRole: return kept.facts->icon;
        default: return own;
        }
    }

    // The node name without a text conversion, unless one was set on the row.
    String nodeName() const
    {
        const QVariant own = QListWidgetItem::data(Qt::UserRole);
        return own.isValid() ? cs(own.toString()) : m_candidate->name;
    }

    // A copy stands alone: it may outlive the kept nodes.
    QListWidgetItem *clone() const override
    {
        auto *copy = new QListWidgetItem(*this);
        for (const int role : {int(Qt::DisplayRole), int(Qt::UserRole), int(Qt::DecorationRole),
                               int(Qt::ToolTipRole)})
            if (!QListWidgetItem::data(role).isValid() && data(role).isValid())
                copy->setData(role, data(role));
        return copy;
    }

private:
    const Candidate *m_candidate;
};

// Lists walk every row by name (a removal, a lookup): a row of the kept nodes answers without
// converting texts.
String getNodeName(const QListWidgetItem *item)
{
    if (const auto *row = dynamic_cast<const NodeItem *>(item))
        return row->nodeName();
    return cs(item->data(Qt::UserRole).toString());
}

struct NameHash {
    size_t operator()(const String &name) const { return size_t(name.hash()); }
};
using NameSet = std::unordered_set<String, NameHash>;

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
    // Every row is an icon and one line: the view need not measure fifty thousand of them.
    setUniformItemSizes(true);
    connect(this, SIGNAL(itemSelectionChanged()), this, SLOT(onItemSelectionChanged()));
    connect(this, SIGNAL(itemPressed(QListWidgetItem *)), this,
            SLOT(onItemPressed(QListWidgetItem *)));
    connect(this, &QListWidget::itemChanged, this, &NodeList::onItemChanged);
    connectSceneObserver();
    installEventFilter(this);
}

NodeList::~NodeList()
{
    // The rows read the kept nodes: they go first, without reporting a selection.
    {
        const QSignalBlocker quiet(this);
        clear();
    }
    if (m_scene)
        m_scene->unsubscribe(&m_observer);
}

void NodeList::connectSceneObserver()
{
    connect(&m_observer, &SceneObserver::nodeAdded, this, &NodeList::onNodeAdded);
    connect(&m_observer, &SceneObserver::nodeRemoved, this, &NodeList::onNodeRemoved);
    connect(&m_observer, &SceneObserver::inputChanged, this, &NodeList::onInputChanged);
    connect(&m_observer, &SceneObserver::endEventGroup, this, &NodeList::onEndEventGroup);
    // Changes that only the kept nodes need to hear of.
    connect(&m_observer, &SceneObserver::nodeRenamed, this, &NodeList::forgetNodes);
    connect(&m_observer, &SceneObserver::nodeConverted, this, &NodeList::forgetNodes);
    connect(&m_observer, &SceneObserver::inputConnected, this, &NodeList::forgetNodes);
}

// Every listed node of the scene in list order, unfiltered, with the type facts the order and
// the filter need.
struct NodeList::NodeCache {
    NodeCache(const StringVector &types, DefRanks ranks) : typeTable(types, std::move(ranks)) {}

    TypeTable typeTable;
    bool hideUnreferenced = false;
    std::vector<Candidate> nodes;
    FoldedNames folded;
    // Nodes added and removed since the nodes above were read, merged in at the next refill:
    // after a command on thousands of nodes the list reads those, not the whole scene again.
    NameSet removed;
    std::vector<Node> added;
};

void NodeList::noteNodeAdded(const Node &node)
{
    // What the state reaches can change with any node.
    if (m_cache && (m_cache->hideUnreferenced || !node))
        forgetNodes();
    if (m_cache)
        m_cache->added.push_back(node);
}

void NodeList::noteNodeRemoved(const Node &node)
{
    if (m_cache && (m_cache->hideUnreferenced || !node))
        forgetNodes();
    if (m_cache)
        m_cache->removed.insert(node->name());
}

void NodeList::mergePendingNodes()
{
    NodeCache &cache = *m_cache;
    if (cache.removed.empty() && cache.added.empty())
        return;
    // A node added and removed again is not live; one removed and restored is added anew.
    NameSet dropped = std::move(cache.removed);
    cache.removed.clear();
    for (const Node &node : cache.added)
        dropped.insert(node->name());
    // In place: a second copy of tens of thousands of nodes would be the list's largest
    // allocation, made just when an undo or a deletion holds the most memory.
    cache.nodes.erase(std::remove_if(cache.nodes.begin(), cache.nodes.end(),
                                     [&](const Candidate &candidate) {
                                         if (!dropped.count(candidate.name))
                                             return false;
                                         cache.folded.drop(candidate.nameKey);
                                         if (candidate.displayKey != candidate.nameKey)
                                             cache.folded.drop(candidate.displayKey);
                                         return true;
                                     }),
                      cache.nodes.end());
    cache.folded.compact(cache.nodes);
    std::vector<Candidate> fresh;
    NameSet seen;
    for (const Node &node : cache.added) {
        const String name = node->name();
        if (!seen.insert(name).second || !(m_scene.findNode(name) == node))
            continue;
        const TypeFacts &facts = cache.typeTable.of(node);
        if (!facts.listed)
            continue;
        fresh.push_back(candidateOf(name, node->displayName(), facts));
        addFoldedNames(fresh.back(), cache.folded);
    }
    cache.added.clear();
    std::sort(fresh.begin(), fresh.end(), listedBefore);
    const auto kept = std::ptrdiff_t(cache.nodes.size());
    cache.nodes.insert(cache.nodes.end(), std::make_move_iterator(fresh.begin()),
                       std::make_move_iterator(fresh.end()));
    std::inplace_merge(cache.nodes.begin(), cache.nodes.begin() + kept, cache.nodes.end(),
                       listedBefore);
}

void NodeList::forgetNodes()
{
    m_cache.reset();
}

void NodeList::setScene(Scene scene)
{
    clear();
    m_rows.reset();
    if (m_scene)
        m_scene->unsubscribe(&m_observer);
    if (!(scene == m_scene))
        forgetNodes();
    m_scene = std::move(scene);
    if (m_scene)
        m_scene->subscribe(&m_observer);
    m_selection = StringVector();
    if (!m_scene)
        return;

    // Definitions can change without an event the list hears of; they are few, so compare.
    DefRanks ranks = defRanks(m_scene);
    if (m_cache &&
        (m_cache->hideUnreferenced != m_hideUnreferenced || m_cache->typeTable.ranks() != ranks))
        forgetNodes();
    // A refill that this one interrupts still walks the kept nodes: they are read afresh
    // rather than changed under it.
    if (m_cache && m_cache.use_count() > 1 &&
        (!m_cache->added.empty() || !m_cache->removed.empty()))
        forgetNodes();
    if (!m_cache) {
        auto cache = std::make_shared<NodeCache>(m_types, std::move(ranks));
        cache->hideUnreferenced = m_hideUnreferenced;
        // The scene picks the list's types: the lists of a few types take a few hundred of
        // tens of thousands of nodes. What the state reaches comes with the core nodes, which
        // the type table decides on.
        const NodeVector nodes = m_hideUnreferenced
                                     ? m_scene.stateDependencies(StringVector(), false)
                                     : m_scene.nodes(m_types, false);
        std::vector<Candidate> candidates;
        candidates.reserve(nodes.size());
        for (const Node &node : nodes) {
            if (!node)
                continue;
            const TypeFacts &facts = cache->typeTable.of(node);
            if (facts.listed)
                candidates.push_back(candidateOf(node->name(), node->displayName(), facts));
        }
        inListOrder(candidates, listOrder(candidates));
        for (Candidate &candidate : candidates)
            addFoldedNames(candidate, cache->folded);
        cache->nodes = std::move(candidates);
        m_cache = std::move(cache);
    } else {
        mergePendingNodes();
    }

    // Held here: a slot that the fill wakes could make the list forget its nodes.
    const std::shared_ptr<const NodeCache> cache = m_cache;
    std::vector<const Candidate *> shown;
    shown.reserve(cache->nodes.size());
    if (m_filter.isEmpty()) {
        for (const Candidate &candidate : cache->nodes)
            shown.push_back(&candidate);
    } else {
        // Per type: unknown, no, yes.
        std::vector<signed char> typeMatches(cache->typeTable.size(), -1);
        const std::string filter = foldedText(m_filter);

        for (const Candidate &candidate : cache->nodes) {
            signed char &typeMatch = typeMatches[candidate.facts->index];
            if (typeMatch < 0)
                typeMatch = candidate.facts->matches(m_filter) ? 1 : 0;
            if (typeMatch || holdsFolded(cache->folded.at(candidate.nameKey), filter) ||
                (candidate.displayKey != candidate.nameKey &&
                 holdsFolded(cache->folded.at(candidate.displayKey), filter)))
                shown.push_back(&candidate);
        }
    }

    // The rows go in while the model is quiet and the view then starts afresh, as after a
    // model reset: a row insertion reported per item costs a view update per row.
    const bool keptOff = testAttribute(Qt::WA_ForceUpdatesDisabled);
    setUpdatesEnabled(false);
    {
        const QSignalBlocker quiet(model());
        for (const Candidate *candidate : shown)
            insertItem(count(), new NodeItem(*candidate));
    }
    m_rows = cache;
    reset();
    // Only a switch of our own is put back: a parent that holds updates off (the main window
    // while it hands out a scene) must not leave the list switched off for good.
    if (!keptOff)
        setUpdatesEnabled(true);
}

QListWidgetItem *NodeList::findItem(const String &name) const
{
    for (int row = 0; row < count(); ++row)
        if (getNodeName(item(row)) == name)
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
    noteNodeAdded(node);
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
    noteNodeRemoved(node);
    if (!m_scene || m_scene->inEventGroup() || m_busy || !node)
        return;
    delete findItem(node->name());
}

void NodeList::onInputChanged(vantu_sdk::Input input)
{
    const Node node = input ? input.node() : Node();
    const bool namesNode = input.name() == String("name") || node.isTypeOf(String("path"));
    // Display names and what the state reaches follow inputs; nothing else the list keeps
    // does, so clearing a thousand inputs of removed nodes keeps what the list has read.
    if (namesNode || m_hideUnreferenced || !node)
        forgetNodes();
    if (!m_scene || m_scene->inEventGroup() || !input)
        return;
    if (namesNode) {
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
    NameSet removedNames;
    for (const String &name : removed)
        removedNames.insert(name);
    std::vector<QListWidgetItem *> gone;
    if (!removedNames.empty())
        for (int row = 0; row < count(); ++row)
            if (removedNames.count(getNodeName(item(row))))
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
