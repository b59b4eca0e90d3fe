/*
 * Edits a vector input with one spin box per component. SpinVectorUI builds and connects the
 * boxes, and its two subclasses fix the count and finish the construction. update() fills the
 * boxes from the input; a user's change goes through applyChange(), which merges the changed box
 * into the stored vector and writes it whole. The first and last signals of a gesture open and
 * close an undo group.
 */
#include "vantu_gui/autoui/vecspinui.h"

#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/doublespin.h"

#include <QGridLayout>

#include <limits>

namespace qx::gui {

using vantu_sdk::interfaces::IInput;

namespace {

// lowest() is the most negative double; min() would be the smallest positive one and would shut
// out zero and negative numbers.
constexpr double kNoLowerLimit = std::numeric_limits<double>::lowest();
constexpr double kNoUpperLimit = std::numeric_limits<double>::max();

} // namespace

SpinVectorUI::SpinVectorUI(int components, INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx,
                           SelectionManager *selMgr, QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    // Stays set when this constructor ends. A subclass must clear it after its own update() and
    // finishLayout(), or edits are ignored.
    m_updating = true;
    const QString units = autoui::fromSdk(m_input->units());
    for (int i = 0; i < components; ++i) {
        auto *spin = new DoubleSpin(this);
        spin->setMinimumWidth(20);
        m_mainGrid->addWidget(spin, 0, m_mainGrid->count());
        // Without a hard limit a component is any number: offsets, directions and sizes
        // are stored outside 0..1, and the box must show what is stored.
        spin->setMinimum(autoui::limitOr(m_input, &IInput::hardMin, kNoLowerLimit));
        spin->setMaximum(autoui::limitOr(m_input, &IInput::hardMax, kNoUpperLimit));
        spin->setDecimals(int(m_input->precision()));
        spin->setSingleStep(m_input->step());
        if (!units.isEmpty())
            spin->setSuffix(QStringLiteral(" ") + units);
        m_spins.append(spin);
    }
    for (DoubleSpin *spin : m_spins)
        connect(spin, SIGNAL(aboutToChange(double)), this, SLOT(spinAboutToChange(double)));
    for (DoubleSpin *spin : m_spins)
        connect(spin, SIGNAL(changing(double)), this, SLOT(spinChanging(double)));
    for (DoubleSpin *spin : m_spins)
        connect(spin, SIGNAL(changed(double)), this, SLOT(spinChanged(double)));
}

void SpinVectorUI::update()
{
    const bool shown = showInputUI();
    for (DoubleSpin *spin : m_spins)
        spin->setVisible(shown);
    if (!shown)
        return;
    // Four places whatever the number of boxes, as storedComponents() requires; those beyond the
    // boxes are not shown.
    double components[4];
    autoui::storedComponents(m_input, int(m_spins.size()), components);
    // Keeps the flag set when a subclass constructor makes the call, and clear when it was clear
    // before.
    const bool was = m_updating;
    m_updating = true;
    for (int i = 0; i < m_spins.size(); ++i)
        m_spins[i]->setValue(components[i]);
    m_updating = was;
}

// Starts from the stored vector and replaces one component: with 1, 2, 3 stored and the second box
// changed to 7, it writes 1, 7, 3. Unlike Vec2UI it writes without first comparing with the stored
// value.
void SpinVectorUI::applyChange()
{
    if (m_updating)
        return;
    double components[4];
    autoui::storedComponents(m_input, int(m_spins.size()), components);
    // Only the component the user changed comes from its spin box: the others may show a
    // value held in the spin box's range, which must not be written back over the stored one.
    const int changed = int(m_spins.indexOf(qobject_cast<DoubleSpin *>(sender())));
    for (int i = 0; i < m_spins.size(); ++i)
        if (changed < 0 || i == changed)
            components[i] = m_spins[i]->value();
    autoui::setComponents(m_input, int(m_spins.size()), components);
}

void SpinVectorUI::spinAboutToChange(double)
{
    pushUndoGroup();
}

void SpinVectorUI::spinChanging(double)
{
    applyChange();
}

void SpinVectorUI::spinChanged(double)
{
    applyChange();
    // Comes after the last write, so that the whole gesture is undone as one step.
    popUndoGroup(String(""), String(""));
}

Vec3UI::Vec3UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : SpinVectorUI(3, editor, std::move(input), ctx, selMgr, parent)
{
    // Fills the boxes while m_updating is still set by the base constructor, so that showing the
    // stored values does not write them back; only then is editing enabled.
    update();
    finishLayout();
    m_updating = false;
}

Vec4UI::Vec4UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : SpinVectorUI(4, editor, std::move(input), ctx, selMgr, parent)
{
    update();
    finishLayout();
    m_updating = false;
}

} // namespace qx::gui
