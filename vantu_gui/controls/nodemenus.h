#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

#include <functional>

class QAction;
class QIcon;
class QMenu;
class QString;

namespace qx::gui::util {

// A heading inside a menu that cannot be clicked; the style sheet styles it by object name.
// Nothing for a null menu.
void addLabel(QMenu *menu, const QString &text, const QIcon &icon);
// Whether the action is such a heading.
bool isMenuLabel(const QAction *action);

// Node definitions by category, then by group: "smart" (smart materials), "cat" (the
// category's core types), "complex" (complex layers and sheets) and "etc" (related types).
// Every category present holds all four groups.
using NodeGroups = ds::HashMap<String, vantu_sdk::NodeVector>;
using NodeCategories = ds::HashMap<String, NodeGroups>;

// The scene's definitions sorted into categories and groups; abstract and internal ones only
// in developer mode. A non-empty types list keeps only definitions of (or derived from) those
// types in the groups. Empty for a null scene.
NodeCategories getNodeCategoryList(const vantu_sdk::Scene &scene, const StringVector &types);

// Adds one entry per definition of map to menu, categories in the order of categories: one
// submenu per category when types is empty, all in menu itself otherwise. Triggering an entry
// calls callback with its definition.
void buildInputContextMenu(QMenu *menu, const StringVector &categories, const NodeCategories &map,
                           const StringVector &types,
                           const std::function<void(vantu_sdk::Node)> &callback);
// The same for the scene's own categories and definitions.
void buildInputContextMenu(QMenu *menu, const vantu_sdk::Scene &scene, const StringVector &types,
                           const std::function<void(vantu_sdk::Node)> &callback);

// True only while a node chosen under "Create" of an input menu is made and put into the
// input; panels that batch scene events refresh at once for those changes.
extern bool creatingOrAssigningNodes;

// Fills the menu of a node input: "Create" entries for the accepted types, "Convert to" the
// current node's type (only with convert), and "Assign" entries for existing nodes. callback
// learns the created (true) or assigned (false) node; a conversion does not call it.
void inputContextMenu(QMenu &menu, vantu_sdk::Scene scene, vantu_sdk::Input input, bool convert,
                      std::function<void(vantu_sdk::Node, bool)> callback);

} // namespace qx::gui::util
