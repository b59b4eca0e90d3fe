/*
 * Edits a two-component input with two sliders and, for certain input names, a button that locks
 * their ratio. Both sliders feed the same slots, and applyChange() asks sender() which one moved,
 * works out the other component and writes the pair. update() goes the other way and shows the
 * stored pair, held within the hard limits. m_updating keeps these two paths from triggering each
 * other. Decimals and lock states are kept per attribute key in static maps, so they outlast the
 * widget.
 */
#include "vantu_gui/autoui/vec2ui.h"

#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/numericslider.h"

#include <QGridLayout>
#include <QPushButton>

#include <cmath>

namespace qx::gui {

using vantu_sdk::Vec2d;
using vantu_sdk::interfaces::IInput;

ds::HashMap<String, uint64_t> Vec2UI::s_dynamicPrecisionValues;
ds::Vector<String> s_ratioLockAttrs = [] {
    ds::Vector<String> names;
    for (const char *name : {"resolution", "size", "repeat", "offset", "shift", "scale", "count", "thickness"})
        names.push_back(String(name));
    return names;
}();
// Lock state by attribute key; a missing entry counts as unlocked.
ds::HashMap<String, bool> s_ratiosLocked;

namespace {

// Components that cannot be read come back as 0. The array has four places because
// storedComponents() takes that size for every vector type.
Vec2d storedVec2(const vantu_sdk::Input &input)
{
    double components[4];
    autoui::storedComponents(input, 2, components);
    return Vec2d{components[0], components[1]};
}

} // namespace

Vec2UI::Vec2UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    // The static makes registration happen once, on first construction. Qt needs the type
    // registered to carry valueChanged()'s argument through queued connections.
    static const int registered = qRegisterMetaType<qx::gui::Vec2>("qx::gui::Vec2");
    (void)registered;
    m_updating = true;
    m_innerGrid = new QGridLayout();
    m_xSlider = new NumericSlider(this);
    m_ySlider = new NumericSlider(this);
    m_lockButton = new QPushButton(this);
    const String name = m_input.name();
    for (const String &lockName : s_ratioLockAttrs)
        if (name == lockName)
            m_lock = true;

    m_mainGrid->addLayout(m_innerGrid, 0, m_mainGrid->count());
    m_innerGrid->setContentsMargins(0, 0, 0, 0);
    m_innerGrid->setSpacing(2);
    if (m_lock) {
        // The lock sits between the stacked sliders and their labels, over both rows: left
        // out of the layout it lay over the labels at the row's corner.
        m_innerGrid->addWidget(m_lockButton, 0, 1, 2, 1, Qt::AlignCenter);
        m_innerGrid->addWidget(m_xSlider, 0, 2);
        m_innerGrid->addWidget(m_ySlider, 1, 2);
        m_innerGrid->setColumnStretch(2, 1);
    } else {
        m_innerGrid->addWidget(m_xSlider, 0, 0);
        m_innerGrid->addWidget(m_ySlider, 0, 1);
    }

    const QString units = autoui::fromSdk(m_input->units());
    for (NumericSlider *slider : {m_xSlider, m_ySlider}) {
        connect(slider, SIGNAL(aboutToChange(double)), this, SLOT(sliderAboutToChange(double)));
        connect(slider, SIGNAL(changed(double)), this, SLOT(sliderChanged(double)));
        connect(slider, SIGNAL(changing(double)), this, SLOT(sliderChanging(double)));
        slider->min = autoui::limitOr(m_input, &IInput::hardMin, 0.0);
        slider->max = autoui::limitOr(m_input, &IInput::hardMax, 1.0);
        slider->softMin = autoui::limitOr(m_input, &IInput::softMin, 0.0);
        slider->softMax = autoui::limitOr(m_input, &IInput::softMax, 1.0);
        slider->step = m_input->step();
        const uint64_t precision = m_input->precision();
        // A precision of 0 means whole numbers: the decimals stay fixed and are not remembered.
        if (precision == 0) {
            slider->precision = 0;
            slider->decimals = 0;
        } else {
            const String key = attrKey(m_input);
            // Both sliders use the same key, so the last precision change on either one sets the
            // decimals for both when the widget is next built.
            if (!s_dynamicPrecisionValues.contains(key))
                s_dynamicPrecisionValues.set(key, precision);
            connect(slider, &NumericSlider::precisionChanged, this, [this](int decimals) {
                if (decimals >= 0)
                    s_dynamicPrecisionValues.set(attrKey(m_input), uint64_t(decimals));
            });
            slider->precision = int(precision);
            slider->decimals = int(s_dynamicPrecisionValues.at(key));
        }
        if (!units.isEmpty())
            slider->label = units;
    }

    m_lockButton->setObjectName(QStringLiteral("LockRatioButton"));
    m_lockButton->setToolTip(QStringLiteral("Lock ratio"));
    m_lockButton->setCheckable(true);
    m_lockButton->setFocusPolicy(Qt::NoFocus);

    update();
    finishLayout();

    if (m_lock) {
        const QString label = autoui::fromSdk(m_input.label(String("auto")));
        // Texture coordinates are named U and V on these node types, X and Y elsewhere.
        const bool uv = m_node && m_node->isTypeOf(autoui::stringList({"texform", "grid"}));
        setLabel(0, label + (uv ? QStringLiteral(" U") : QStringLiteral(" X")));
        setLabel(1, label + (uv ? QStringLiteral(" V") : QStringLiteral(" Y")));
        const bool *locked = s_ratiosLocked.tryGet(attrKey(m_input));
        // Restored before toggled is connected, so that setting the button does not write to the
        // map.
        m_lockButton->setChecked(locked && *locked);
        connect(m_lockButton, &QPushButton::toggled, this,
                [this](bool checked) { s_ratiosLocked.set(attrKey(m_input), checked); });
    }
    m_updating = false;
}

void Vec2UI::update()
{
    const bool shown = showInputUI();
    m_xSlider->setVisible(shown);
    m_ySlider->setVisible(shown);
    // The button exists for every input but is shown only for the lockable names; for the others
    // it is never checked from here.
    m_lockButton->setVisible(m_lock && shown);
    if (!shown)
        return;
    const Vec2d value = storedVec2(m_input);
    const bool was = m_updating;
    m_updating = true;
    const double lower = autoui::limitOr(m_input, &IInput::hardMin, 0.0);
    const double upper = autoui::limitOr(m_input, &IInput::hardMax, 1.0);
    // Limits what is shown, not what is stored: with limits 0 and 1 a stored 1.5 appears as 1 and
    // stays 1.5 until the user moves that component or the locked ratio changes it.
    auto shownValue = [&](double component) {
        return component > upper ? upper : component < lower ? lower : component;
    };
    m_xSlider->value = shownValue(value.x);
    m_ySlider->value = shownValue(value.y);
    m_xSlider->update();
    m_ySlider->update();
    m_updating = was;
}

// Must run inside a slot called by a slider's signal, because sender() is null otherwise; then
// both values are taken from the sliders and no ratio is applied.
void Vec2UI::applyChange()
{
    if (m_updating)
        return;
    m_updating = true;
    const Vec2d old = storedVec2(m_input);
    const QObject *from = sender();
    // Only the component the user moved comes from its slider: the other slider may show a
    // value clamped for display, which must not be written back over the stored one.
    double x = from == m_ySlider ? old.x : m_xSlider->value;
    double y = from == m_xSlider ? old.y : m_ySlider->value;

    const double lower = autoui::limitOr(m_input, &IInput::hardMin, 0.0);
    double upper = autoui::limitOr(m_input, &IInput::hardMax, 1.0);
    // Replaces the input's own upper limit when the ratio is applied to a camera's resolution.
    if (m_node && m_node->isTypeOf(String("camera")) && m_input.name() == String("resolution"))
        upper = 10000.0;

    // Taken from the stored pair, not from the sliders, one of which has already moved. Equal
    // components give exactly 1, which also avoids dividing 0 by 0; from 0 and 0 both then move
    // together.
    const double ratio = old.x == old.y ? 1.0 : old.x / old.y;
    // With a zero component there is no ratio to keep: the moved component goes alone.
    const bool keepRatio = m_lockButton->isChecked() && std::isfinite(ratio) && ratio != 0.0;
    if (keepRatio && (from == m_xSlider || from == m_ySlider)) {
        bool bounded = false;
        if (from == m_xSlider) {
            y = x / ratio;
            // If the following component passes a limit, it stops there and the moved one is
            // worked back from it. With 1 and 2 stored and an upper limit of 10, moving x to 8
            // asks for y = 16, so the pair becomes 5 and 10.
            if (y > upper) {
                x = upper * ratio;
                y = upper;
                bounded = true;
            } else if (y < lower) {
                x = ratio * lower;
                y = lower;
                bounded = true;
            }
        } else {
            // The same rule with the roles exchanged: with 4 and 2 stored and a limit of 10,
            // moving y to 8 asks for x = 16, so the pair becomes 10 and 5.
            x = ratio * y;
            if (x > upper) {
                y = upper / ratio;
                x = upper;
                bounded = true;
            } else if (x < lower) {
                y = lower / ratio;
                x = lower;
                bounded = true;
            }
        }
        // The moved slider still holds the value the user asked for, so the bounded pair is put
        // into both. m_updating is set here, so signals from this do not come back in.
        if (bounded) {
            if (m_xSlider->value != x) {
                m_xSlider->value = x;
                m_xSlider->update();
            }
            if (m_ySlider->value != y) {
                m_ySlider->value = y;
                m_ySlider->update();
            }
        }
    }

    const Vec2d stored = storedVec2(m_input);
    // The tolerance keeps rounding in the ratio arithmetic from counting as a change, which would
    // write the input and emit valueChanged() for nothing.
    if (std::abs(stored.x - x) >= 1e-12 || std::abs(stored.y - y) >= 1e-12) {
        autoui::setComponents(m_input, 2, {x, y, 0.0, 0.0});
        Q_EMIT valueChanged(Vec2{x, y});
    }
    m_updating = false;
}

void Vec2UI::sliderAboutToChange(double)
{
    pushUndoGroup();
}

void Vec2UI::sliderChanging(double)
{
    applyChange();
}

// The group is closed even when applyChange() writes nothing, so that each push has its pop.
void Vec2UI::sliderChanged(double)
{
    applyChange();
    popUndoGroup(String(""), String(""));
}

} // namespace qx::gui
