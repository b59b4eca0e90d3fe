/*
 * Declares the two-slider row for vector inputs and the tables it shares between widgets. The list
 * of lockable names and the lock states are plain globals, so other code can read or change them;
 * the names are consulted only when a widget is built.
 */
#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "vantu_gui/autoui/attrui.h"

#include "foundation/mathtypes.h"
#include "foundation/vector.h"

class QGridLayout;
class QPushButton;

namespace qx::gui {

class NumericSlider;

using Vec2 = math::VecT<2, double>;

// Input names whose two components can be locked to their ratio, on any node type.
extern ds::Vector<String> s_ratioLockAttrs;
extern ds::HashMap<String, bool> s_ratiosLocked;

class Vec2UI : public AttrUI {
    Q_OBJECT
public:
    Vec2UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);

    void update() override;
    void applyChange();

    static ds::HashMap<String, uint64_t> s_dynamicPrecisionValues;

Q_SIGNALS:
    void valueChanged(qx::gui::Vec2 value);

public Q_SLOTS:
    void sliderAboutToChange(double value);
    void sliderChanging(double value);
    void sliderChanged(double value);

private:
    // Set while the code itself changes the sliders; applyChange() then returns at once.
    bool m_updating = true;
    QGridLayout *m_innerGrid = nullptr;
    NumericSlider *m_xSlider = nullptr;
    NumericSlider *m_ySlider = nullptr;
    QPushButton *m_lockButton = nullptr;
    // Whether this input may be locked; the button's checked state says whether it is.
    bool m_lock = false;
};

} // namespace qx::gui

// Has to stand outside the namespace, since the macro specializes a Qt template at global scope.
Q_DECLARE_METATYPE(qx::gui::Vec2)
