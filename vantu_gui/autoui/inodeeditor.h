#pragma once

#include "vantu_sdk/input.h"
#include "vantu_sdk/layout.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

class QGridLayout;
class QLabel;
class QLineEdit;

namespace qx::gui {

class AppCtx;
class Expando;
class SelectionManager;

// What the attribute form and its widgets need of the panel that shows them: its header
// widgets, its attribute grid, the node it edits, its scene and services. The panel outlives
// its form; widgets hold the pointer without owning it. The form builder itself lives here,
// shared by every panel that edits attributes.
class INodeEditor {
public:
    // Icon, type label and name edit from the selected node.
    virtual void updateNameLabel();
    // Rebuilds the whole form for the current node, after a change of structure.
    virtual void refresh() = 0;
    virtual QLabel *iconLabel() const = 0;
    virtual QLabel *typeLabel() const = 0;
    virtual QLineEdit *nameEdit() const = 0;
    virtual QGridLayout *attrsLayout() const = 0;
    virtual vantu_sdk::Node selNode() const = 0;
    virtual vantu_sdk::Scene workingScene() const = 0;
    virtual AppCtx *appCtx() = 0;
    virtual SelectionManager *selMgr() = 0;
    virtual void disableDrawing() = 0;
    virtual void enableDrawing() = 0;

    // The header and the whole form of selNode() into an empty attrsLayout(), laid out by the
    // node type's layout; skipCommon leaves out a top-level item named "Common".
    void buildUI(bool skipCommon);
    // One layout item for input (the item's input, or the object whose members the item's
    // children name) into section, which may be null.
    void addLayout(vantu_sdk::Input input, vantu_sdk::Layout item, Expando *section);
    // One input with its members or elements; objects and arrays of nodes get sections.
    void addInput(vantu_sdk::Input input, Expando *section);
    // The widget of one leaf input (or an array's add-element row) as the next row of section.
    void addControl(vantu_sdk::Input input, Expando *section);

protected:
    ~INodeEditor() = default;
};

} // namespace qx::gui
