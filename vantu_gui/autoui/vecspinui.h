/*
 * Declares the spin-box rows for vectors of three and four components. The shared base does the
 * work and has a protected constructor, so only its subclasses can be created.
 */
#pragma once

#include "vantu_gui/autoui/attrui.h"

#include <QList>

namespace qx::gui {

class DoubleSpin;

// Three or four spin boxes, one per component; every step of a gesture writes the vector.
class SpinVectorUI : public AttrUI {
    Q_OBJECT
public:
    void update() override;
    void applyChange();

public Q_SLOTS:
    void spinAboutToChange(double value);
    void spinChanging(double value);
    void spinChanged(double value);

protected:
    SpinVectorUI(int components, INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx,
                 SelectionManager *selMgr, QWidget *parent);

    // While true, applyChange() ignores the boxes; each subclass constructor clears it as its last
    // step.
    bool m_updating = true;
    // In component order: a box's index here is the index of its component in the vector.
    QList<DoubleSpin *> m_spins;
};

class Vec3UI : public SpinVectorUI {
    Q_OBJECT
public:
    Vec3UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);
};

class Vec4UI : public SpinVectorUI {
    Q_OBJECT
public:
    Vec4UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);
};

} // namespace qx::gui
