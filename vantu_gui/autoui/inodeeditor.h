#pragma once

#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

class QGridLayout;
class QLabel;
class QLineEdit;

namespace qx::gui {

class AppCtx;
class SelectionManager;

// What the attribute form and its widgets need of the panel that shows them: its header
// widgets, its attribute grid, the node it edits, its scene and services. The panel outlives
// its form; widgets hold the pointer without owning it.
class INodeEditor {
public:
    virtual void updateNameLabel() = 0;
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

protected:
    ~INodeEditor() = default;
};

} // namespace qx::gui
