/*
 * Builds the menus from which a node is created, converted or assigned to an input. Definitions
 * are first sorted into categories and groups, then turned into menu entries that hand the clicked
 * definition to a callback. The input menu adds the policy on top: which types the input accepts,
 * which existing nodes may be assigned, and when entries move into submenus. Its actions run after
 * the building function has returned, so they hold their scene, input and nodes by value. Creating
 * a node runs inside a scope that groups the undo steps and raises a flag other panels can read.
 */
#include "vantu_gui/controls/nodemenus.h"

#include "foundation/vector.h"
#include "vantu_gui/controls/naturalorder.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QWidgetAction>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::gui::util {

// Raised and lowered by CreateScope, so it covers the "Create" entries; the "Assign" and "Convert
// to" entries leave it alone.
bool creatingOrAssigningNodes = false;

namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::NodeVector;
using vantu_sdk::Scene;

// Makes a menu taller than the screen scroll instead of spreading into columns.
const char *const ScrollableMenu = "QMenu { menu-scrollable: 1; }";
// Both the keys each category is given and the order in which its groups appear in a menu.
const char *const GroupNames[] = {"smart", "cat", "complex", "etc"};

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

StringVector names(std::initializer_list<const char *> texts)
{
    StringVector result;
    for (const char *text : texts)
        result.push_back(String(text));
    return result;
}

// The one form of label used for sorting and for display, so that the visible order matches the
// visible text.
String autoLabel(const Node &node)
{
    return node.label(String("auto"));
}

// Maps a category to the name of its icon, which differs for some: "math" gives "maths" and "path"
// gives "dir". A category that is not in the table gets "missing".
QString categoryIconName(const String &category)
{
    static const std::map<std::string, const char *> s_icons = {
        {"environment", "environment"},
        {"camera", "camera"},
        {"light", "light"},
        {"geometry", "geometry"},
        {"material", "lambert"},
        {"texture", "texture"},
        {"math", "maths"},
        {"path", "dir"},
        {"pass", "renderPass"},
        {"misc.", "misc"},
    };
    const auto found = s_icons.find(category.buf());
    return QString::fromLatin1(found == s_icons.end() ? "missing" : found->second);
}

// The flag is a member function pointer, so that one loop serves both isAbstract and isInternal.
// For A, B, C with B flagged, kept becomes C, A and the second loop turns it back into A, C.
NodeVector withoutFlagged(const NodeVector &defs,
                          bool (vantu_sdk::interfaces::INode::*flag)() const)
{
    // Walks from the back, as removing in place would; the kept order is the list's.
    std::vector<Node> kept;
    for (uint64_t i = defs.size(); i-- > 0;)
        if (!(defs[i].get()->*flag)())
            kept.push_back(defs[i]);
    NodeVector result;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        result.push_back(*it);
    return result;
}

// Stable, so definitions with equal labels keep the order they came in.
void sortByLabel(std::vector<Node> &defs)
{
    std::stable_sort(defs.begin(), defs.end(), [](const Node &a, const Node &b) {
        return naturalLess(autoLabel(a), autoLabel(b));
    });
}

// Takes defs by value because it sorts them; the caller's list keeps its order.
void addEntries(QMenu *target, std::vector<Node> defs, const std::function<void(Node)> &callback)
{
    sortByLabel(defs);
    for (const Node &def : defs) {
        // A single "&" would make the next letter a mnemonic instead of showing itself.
        QString text = qs(autoLabel(def));
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *action = target->addAction(IconManager::findIcon(def), text);
        action->setShortcut(QKeySequence());
        const QString help = qs(def.help(String("auto")));
        action->setStatusTip(help);
        action->setToolTip(help);
        // The menu is the context object, so the connection ends with it. def and callback are
        // copied into the lambda because the click comes after this function has returned.
        QObject::connect(action, &QAction::triggered, target,
                         [def, callback](bool) { callback(def); });
    }
}

std::vector<Node> toStd(const NodeVector &defs)
{
    return std::vector<Node>(defs.begin(), defs.end());
}

// The "smart" and "cat" headings carry the category's own title, except for materials, which need
// two different names because both groups can be filled there. Any group other than the first
// three, so "etc", is headed "Related".
QString groupHeading(const char *group, const String &category)
{
    const bool material = category == String("material");
    const QString titled = qs(category.titleCased());
    if (std::string(group) == "smart")
        return material ? QStringLiteral("PBR Materials") : titled;
    if (std::string(group) == "cat")
        return material ? QStringLiteral("Core Materials") : titled;
    if (std::string(group) == "complex")
        return QStringLiteral("Complex");
    return QStringLiteral("Related");
}

} // namespace

void addLabel(QMenu *menu, const QString &text, const QIcon &icon)
{
    if (!menu)
        return;
    auto *action = new QWidgetAction(menu);
    auto *label = new QLabel(text);
    // isMenuLabel recognises a heading by this name, so the two must change together.
    label->setObjectName(QStringLiteral("MenuSection"));
    action->setIcon(icon);
    // The action takes ownership of the label, and the menu owns the action as its parent.
    action->setDefaultWidget(label);
    menu->addAction(action);
}

bool isMenuLabel(const QAction *action)
{
    // The cast gives null for a null action as well as for an ordinary one, and both count as no
    // heading.
    const auto *widgetAction = qobject_cast<const QWidgetAction *>(action);
    const QWidget *label = widgetAction ? widgetAction->defaultWidget() : nullptr;
    return label && label->objectName() == QStringLiteral("MenuSection");
}

// Filters by developer mode first and by types second, which matters for the result: a category
// emptied by the first filter is left out, while one emptied by the second stays with four empty
// groups.
NodeCategories getNodeCategoryList(const Scene &scene, const StringVector &types)
{
    NodeCategories result;
    if (!scene)
        return result;
    const bool showAbstract = devMode();
    const bool showInternal = devMode();
    // onlyLayer holds for exactly the list "layer", layerAsked for any list that contains it.
    // Materials use the strict test, the categories other than camera and material the loose one.
    const bool onlyLayer = types.count() == 1 && types[0] == String("layer");
    const bool layerAsked = types.contains(String("layer"));
    for (const String &category : scene->defCategories()) {
        NodeVector defs = scene.defs(category);
        if (!showAbstract)
            defs = withoutFlagged(defs, &vantu_sdk::interfaces::INode::isAbstract);
        if (!showInternal)
            defs = withoutFlagged(defs, &vantu_sdk::interfaces::INode::isInternal);
        if (defs.empty())
            continue;
        NodeGroups &groups = result.find(category);
        // Creates all four groups even if they stay empty, because at() is called with each group
        // name below and when the menu is built.
        for (const char *group : GroupNames)
            groups.set(String(group), NodeVector());
        for (const Node &def : defs) {
            if (!types.isEmpty() && !def.isTypeOf(types))
                continue;
            // Whatever passes the type filter but matches no test below stays in "etc".
            const char *group = "etc";
            if (category == String("camera")) {
                if (def.isTypeOf(names({"camera", "sensor", "lens"})))
                    group = "cat";
            } else if (category == String("material")) {
                // A layer wants what goes on top of a base, and a plain sheet is no such thing.
                if (onlyLayer && def->type() == String("sheet"))
                    continue;
                // The order of the tests decides: a definition that is both "smart" and "material"
                // lands in "smart", and "cat" takes only what the two tests before it left.
                if (def.isTypeOf(String("smart")))
                    group = "smart";
                else if (def.isTypeOf(names({"complexLayer", "complexSheet"})))
                    group = "complex";
                else if (def.isTypeOf(String("material")))
                    group = "cat";
            } else {
                // Also drops types derived from "sheet", whereas the material branch compares the
                // exact type and keeps derived ones.
                if (layerAsked && def.isTypeOf(String("sheet")))
                    continue;
                if (def.isTypeOf(category))
                    group = "cat";
            }
            groups.at(String(group)).push_back(def);
        }
    }
    return result;
}

void buildInputContextMenu(QMenu *menu, const StringVector &categories, const NodeCategories &map,
                           const StringVector &types, const std::function<void(Node)> &callback)
{
    // Counts the filled groups over all categories before anything is added, since a heading is
    // worth showing only when there is something to tell apart.
    int groupCount = 0;
    for (const String &category : categories)
        if (const NodeGroups *groups = map.tryGet(category))
            for (const char *group : GroupNames)
                groupCount += groups->at(String(group)).empty() ? 0 : 1;

    for (const String &category : categories) {
        const NodeGroups *groups = map.tryGet(category);
        // A category the filter left out has no entry in map and gets no submenu either.
        if (!groups)
            continue;
        const QIcon icon =
            IconManager::findIcon(String(categoryIconName(category).toUtf8().constData()));
        QMenu *target = menu;
        if (types.isEmpty())
            target = menu->addMenu(icon, qs(category.titleCased()));
        target->setStyleSheet(QString::fromLatin1(ScrollableMenu));
        for (const char *group : GroupNames) {
            const NodeVector &defs = groups->at(String(group));
            if (defs.empty())
                continue;
            // With two filled groups of 4 and 1 definitions, the first gets a heading and the
            // second does not; a single filled group never gets one.
            if (groupCount > 1 && defs.size() > 1)
                addLabel(target, groupHeading(group, category), QIcon());
            if (std::string(group) != "smart") {
                addEntries(target, toStd(defs), callback);
                continue;
            }
            // Smart definitions are split so that the favoured types come first, with the rest
            // below a separator. Each part is sorted on its own by addEntries.
            std::vector<Node> first, others;
            const StringVector favoured = names({"pbr", "uber", "principled"});
            for (const Node &def : defs)
                (def.isTypeOf(favoured) ? first : others).push_back(def);
            addEntries(target, first, callback);
            if (!others.empty()) {
                target->addSeparator();
                addEntries(target, others, callback);
            }
        }
    }
}

void buildInputContextMenu(QMenu *menu, const Scene &scene, const StringVector &types,
                           const std::function<void(Node)> &callback)
{
    // A null scene gives no categories, so the menu is left as it was.
    const StringVector categories = scene ? scene->defCategories() : StringVector();
    buildInputContextMenu(menu, categories, getNodeCategoryList(scene, types), types, callback);
}

namespace {

// The node held by an input, or an empty Node when the input is null or its get fails.
Node nodeIn(const vantu_sdk::interfaces::IInput *input)
{
    vantu_sdk::interfaces::INode *held = nullptr;
    if (!input || !input->get(held, false, nullptr))
        return Node();
    return Node(held);
}

// Puts node into the input, or into a new element when the input is an array: the element
// and its node are one undo step, so undoing it leaves no empty element behind.
void putInto(const Input &input, const Node &node)
{
    // Without an input nothing is connected, yet the menu actions still go on to their callback.
    if (!input)
        return;
    if (input.isArray(vantu_sdk::AttrType::Null)) {
        vantu_sdk::interfaces::INode *owner = input->node();
        const Scene scene(owner ? owner->scene() : nullptr);
        // Optional because an owner without a scene has nowhere to record a step. It lives to the
        // end of this block, so it covers both the new element and its node.
        std::optional<Scene::UndoScope> step;
        if (scene)
            step.emplace(scene, String(), String());
        if (vantu_sdk::interfaces::IInput *element = input->appendElement())
            element->setNode(node.get());
    } else {
        input->setNode(node.get());
    }
}

// The types to offer for an input, never an empty list. "node" is dropped when something more
// specific is there: "node", "texture" gives "texture", while "node" alone is erased and then put
// back. As the result is not empty, buildInputContextMenu puts the entries straight into the menu
// it is given instead of making category submenus.
StringVector acceptedTypes(const Input &input)
{
    StringVector accepted = input ? input->accepted() : StringVector();
    // Entries are added and erased below, so this works on a duplicate of the input's list.
    accepted = accepted.dup();
    // An element that names no types of its own takes those of the array it belongs to.
    if (accepted.isEmpty() && input) {
        const Input parent(input->parent());
        if (parent && parent.isArray(vantu_sdk::AttrType::Null))
            for (const String &type : parent->accepted())
                if (type != String("node") && !accepted.contains(type))
                    accepted.push_back(type);
    }
    accepted.erase(String("node"));
    if (accepted.isEmpty())
        accepted.push_back(String("node"));
    return accepted;
}

// An existing node offered under "Assign"; displayName is both its sort key and its entry text.
struct Item {
    Node node;
    String name;
    String displayName;
};

// Closes what the create action opened even when the callback throws.
class CreateScope {
public:
    explicit CreateScope(Scene scene) : m_scene(std::move(scene)), m_events(m_scene)
    {
        m_scene->pushUndoGroup();
        creatingOrAssigningNodes = true;
    }
    // The body runs before the members are destroyed, so the undo group is closed while m_events
    // still exists.
    ~CreateScope()
    {
        creatingOrAssigningNodes = false;
        m_scene.popUndoGroup(m_redo, m_undo);
    }
    // Sets the texts the destructor hands to popUndoGroup. If an exception comes first, the group
    // is closed with the default texts.
    void describe(String redo, String undo)
    {
        m_redo = std::move(redo);
        m_undo = std::move(undo);
    }

private:
    // Declared before m_events, which is constructed from it; members are initialised in this
    // order.
    Scene m_scene;
    Scene::EventScope m_events;
    String m_redo, m_undo;
};

} // namespace

// Works in three stages: collect the nodes that may be assigned, collect the definitions that may
// be created, then lay out the menu. Both counts must be known before the first entry is added,
// because they decide between headings and submenus.
void inputContextMenu(QMenu &menu, Scene scene, Input input, bool convert,
                      std::function<void(Node, bool)> callback)
{
    const StringVector accepted = acceptedTypes(input);

    // The array the new node would join: the input itself, or its parent when the input is one
    // element. Nodes already in that array are not offered again.
    Input arrayInput;
    if (input && input.isArray(vantu_sdk::AttrType::Node))
        arrayInput = input;
    else if (input && input->parent() && Input(input->parent()).isArray(vantu_sdk::AttrType::Node))
        arrayInput = Input(input->parent());
    std::vector<Node> used;
    if (arrayInput)
        for (uint64_t i = 0; i < arrayInput->inputCount(); ++i)
            used.push_back(nodeIn(arrayInput->input(i)));

    // Stays empty for an input that holds no node, and without a current node there is no "Convert
    // to" menu even when convert is set.
    Node current;
    if (input && input.isNode())
        current = nodeIn(input.get());

    const Node owner = input ? input.node() : Node();
    ds::HashMap<String, std::vector<Item>> assignable;
    uint64_t assignableCount = 0;
    for (const Node &candidate : scene.nodes(accepted, false)) {
        if (candidate == owner || (current && candidate == current))
            continue;
        if (std::find(used.begin(), used.end(), candidate) != used.end())
            continue;
        if (owner) {
            // Assigning a node that already reads the owner would close a cycle.
            bool readsOwner = false;
            for (const Node &dependency :
                 vantu_sdk::toVector(candidate->dependencies(false, false)))
                readsOwner = readsOwner || dependency == owner;
            if (readsOwner)
                continue;
        }
        assignable.find(candidate->type())
            .push_back(Item{candidate, candidate->name(), candidate->displayName()});
        ++assignableCount;
    }

    NodeCategories creatable = getNodeCategoryList(scene, accepted);
    uint64_t creatableCount = 0;
    int nonEmptyGroups = 0;
    creatable.forEach([&](const String &, const NodeGroups &groups) {
        groups.forEach([&](const String &, const NodeVector &defs) {
            creatableCount += defs.size();
            nonEmptyGroups += defs.empty() ? 0 : 1;
        });
    });
    const StringVector categories = scene ? scene->defCategories() : StringVector();

    // The callback runs inside the scope, before the undo texts are made, so a name it gives the
    // node is the one they show.
    const auto create = [scene, input, callback](Node def) {
        CreateScope scope(scene);
        Scene target = scene;
        const Node created = target.createNode(def->type(), String(""), String(""));
        putInto(input, created);
        callback(created, true);
        const String label = autoLabel(created);
        const String name = created ? created->name() : String("");
        scope.describe(String::format("Restore %s '%s'", label.buf(), name.buf()),
                       String::format("Remove %s '%s'", label.buf(), name.buf()));
    };

    QMenu *createTarget = &menu;
    if (current && convert) {
        createTarget = menu.addMenu(QStringLiteral("Create"));
        createTarget->setStyleSheet(QString::fromLatin1(ScrollableMenu));
    } else {
        // The "Create" entries move into a submenu when they would bury the "Assign" entries or be
        // buried by them. One assignable node and 6 definitions are crowded; no assignable node
        // and 40 definitions are not, and go straight into the menu.
        const bool crowded = assignableCount > 5 || (assignableCount >= 1 && creatableCount > 5);
        if (creatableCount < 6 || nonEmptyGroups == 0 || crowded)
            addLabel(&menu, QStringLiteral("Create"), QIcon());
        if (crowded) {
            createTarget = menu.addMenu(QStringLiteral("Create"));
            createTarget->setStyleSheet(QString::fromLatin1(ScrollableMenu));
        }
    }
    buildInputContextMenu(createTarget, categories, creatable, accepted, create);

    if (current && convert) {
        const String currentType = current->type();
        creatable.forEach([&](const String &, const NodeGroups &groups) {
            groups.forEach([&](const String &, const NodeVector &defs) {
                std::vector<Node> same;
                for (const Node &def : defs)
                    if (def->type() == currentType)
                        same.push_back(def);
                NodeVector list = defs;
                for (const Node &def : same)
                    list.erase(def);
            });
        });
        QMenu *convertMenu = menu.addMenu(QStringLiteral("Convert to"));
        convertMenu->setStyleSheet(QString::fromLatin1(ScrollableMenu));
        // The captured handle is const inside this lambda, so the conversion goes through a local
        // copy.
        buildInputContextMenu(convertMenu, categories, creatable, accepted, [current](Node def) {
            Node node = current;
            node.convertTo(def->type());
        });
    }

    // Leaves before the heading, so that no "Assign" stands over an empty list.
    if (assignableCount == 0)
        return;
    addLabel(&menu, QStringLiteral("Assign"), QIcon());
    // The map gives its keys in no useful order, so they are copied out and sorted by name.
    std::vector<String> typeNames;
    for (const String &type : assignable.keys())
        typeNames.push_back(type);
    std::stable_sort(typeNames.begin(), typeNames.end(),
                     [](const String &a, const String &b) { return naturalLess(a, b); });
    for (const String &type : typeNames) {
        std::vector<Item> items = assignable.at(type);
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            return naturalLess(a.displayName, b.displayName);
        });
        QMenu *target = &menu;
        // The total over all types decides, not the size of this one: with 25 assignable nodes, a
        // type with 2 of them gets a submenu, while a type with a single node stays in the main
        // menu.
        if (assignableCount > 20 && items.size() >= 2) {
            target = menu.addMenu(IconManager::findIcon(type), qs(type.titleCased()));
            target->setStyleSheet(QString::fromLatin1(ScrollableMenu));
        }
        for (const Item &item : items) {
            QAction *action =
                target->addAction(IconManager::findIcon(item.node), qs(item.displayName));
            action->setShortcut(QKeySequence());
            const Node chosen = item.node;
            // No CreateScope here, as no node is made. For an array input, putInto appends the
            // chosen node as a new element.
            QObject::connect(action, &QAction::triggered, target, [input, chosen, callback](bool) {
                putInto(input, chosen);
                if (chosen)
                    callback(chosen, false);
            });
        }
    }
}

} // namespace qx::gui::util
