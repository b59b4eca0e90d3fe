/*
 * Edits one numeric input with a slider. The constructor sets range, step and precision and then
 * calls update(), which reads the stored value into the slider and can be called again later. A
 * user's gesture arrives as sliderAboutToChange(), sliderChanging() and sliderChanged(), which
 * open an undo group, write the steps and close the group. While m_updating is set the last two do
 * nothing, so a value the code puts in the slider is not written back. On a temperature node's
 * value input the slider also takes on the node's output colour.
 */
#include "vantu_gui/autoui/scalarui.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/numericlineedit.h"
#include "vantu_gui/controls/numericslider.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <QGridLayout>

#include <cmath>
#include <limits>

namespace qx::gui {

using vantu_sdk::AttrType;

// Outlives the widgets, so a form built again for the same attribute shows the decimals the user
// last chose.
ds::HashMap<String, uint64_t> ScalarUI::s_dynamicPrecisionValues;

namespace {

// Truncation toward zero that stays defined for values outside the integer's range.
template <class T> T truncated(double value)
{
    // Comparisons with NaN are false, so without this test it would pass both limits and reach the
    // cast, which is undefined for it.
    if (std::isnan(value))
        return T(0);
    if (value <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // For a 64-bit type the maximum rounds up to a power of two as a double, so a value equal to
    // it no longer fits the type; hence >= and not >.
    if (value >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(value);
}

} // namespace

ScalarUI::ScalarUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
                   QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    // True only when m_node is set, which update() relies on when it asks the node for its output.
    m_temperature = m_input.name() == String("value") && m_node && m_node->isTypeOf(String("temperature"));
    m_updating = true;
    m_slider = new NumericSlider(this);
    const vantu_sdk::AttrInfo info = m_input.info();
    // An input without attribute info is written during the drag, like one marked as realtime.
    m_realtime = info ? info->realtime() : true;

    m_slider->setMinimumWidth(20);
    m_mainGrid->addWidget(m_slider, 0, m_mainGrid->count());
    connect(m_slider, SIGNAL(aboutToChange(double)), this, SLOT(sliderAboutToChange(double)));
    connect(m_slider, SIGNAL(changing(double)), this, SLOT(sliderChanging(double)));
    connect(m_slider, SIGNAL(changed(double)), this, SLOT(sliderChanged(double)));

    const String key = attrKey(m_input);
    // The first widget for a key stores the input's own precision, so the at() below finds an
    // entry.
    if (!s_dynamicPrecisionValues.contains(key))
        s_dynamicPrecisionValues.set(key, m_input->precision());
    connect(m_slider, &NumericSlider::precisionChanged, this, [this](int decimals) {
        // A negative count is dropped, since as an unsigned number it would become huge: -1 would
        // be stored as 18446744073709551615.
        if (decimals >= 0)
            s_dynamicPrecisionValues.set(attrKey(m_input), uint64_t(decimals));
    });

    double value = 0.0;
    const AttrType type = m_input.type();
    // Whole numbers show no decimals, whatever the map holds for the key.
    if (type == AttrType::Int || type == AttrType::UInt) {
        m_slider->precision = 0;
        m_slider->decimals = 0;
        m_slider->step = std::round(m_input->step());
    } else {
        m_slider->precision = int(m_input->precision());
        m_slider->decimals = int(s_dynamicPrecisionValues.at(key));
        m_slider->step = m_input->step();
    }
    if (type == AttrType::Int) {
        long long n = 0;
        value = m_input->get(n, false, nullptr) ? double(n) : 0.0;
    } else if (type == AttrType::UInt) {
        unsigned long long n = 0;
        value = m_input->get(n, false, nullptr) ? double(n) : 0.0;
    } else if (!m_input->get(value, false, nullptr)) {
        value = 0.0;
    }
    m_slider->value = value;

    using vantu_sdk::interfaces::IInput;
    // An input without limits of its own gets the range 0 to 1.
    m_slider->min = autoui::limitOr(m_input, &IInput::hardMin, 0.0);
    m_slider->max = autoui::limitOr(m_input, &IInput::hardMax, 1.0);
    m_slider->softMin = autoui::limitOr(m_input, &IInput::softMin, 0.0);
    m_slider->softMax = autoui::limitOr(m_input, &IInput::softMax, 1.0);

    const QString units = autoui::fromSdk(m_input->units());
    if (!units.isEmpty())
        m_slider->label = units;

    update();
    finishLayout();
    m_updating = false;
}

void ScalarUI::update()
{
    const bool shown = showInputUI();
    m_slider->setVisible(shown);
    if (shown) {
        double value = 0.0;
        switch (m_input.type()) {
        case AttrType::Int: {
            long long n = 0;
            value = m_input->get(n, false, nullptr) ? double(n) : 0.0;
            break;
        }
        case AttrType::UInt: {
            unsigned long long n = 0;
            value = m_input->get(n, false, nullptr) ? double(n) : 0.0;
            break;
        }
        case AttrType::Real:
            if (!m_input->get(value, false, nullptr))
                value = 0.0;
            break;
        default:
            break;
        }
        // The flag is put back rather than cleared: the constructor calls update() with it set and
        // needs it to stay set until the layout is finished.
        const bool was = m_updating;
        m_updating = true;
        m_slider->value = value;
        m_slider->update();
        m_updating = was;
    }
    if (m_temperature) {
        vantu_sdk::Rgbad colour = vantu_sdk::Rgbad::black;
        const vantu_sdk::interfaces::IOutput *out = m_node->output(String("outColor"));
        // A missing output or a failed evaluation paints the slider black.
        if (!out || !out->eval(colour, nullptr))
            colour = vantu_sdk::Rgbad::black;
        const QColor fill = autoui::eightBit(colour);
        m_slider->color = fill;
        const int luma = int(0.299 * fill.red() + 0.587 * fill.green() + 0.114 * fill.blue());
        // Dark text goes on bright fills: a luma of 151 leaves 104 and gives black text, 150
        // leaves 105 and gives white.
        const QColor text = 255 - luma < 105 ? QColor(Qt::black) : QColor(Qt::white);
        m_slider->lineEdit->setStyleSheet(
            QStringLiteral("color:rgb(%1,%2,%3)").arg(text.red()).arg(text.green()).arg(text.blue()));
        m_slider->repaint();
    }
}

// Converts the slider's value to the input's own type before comparing, so a move that does not
// change the stored number writes nothing: with 12 stored in an Int input, 12.9 truncates to 12
// and is skipped.
void ScalarUI::setAttrValueIfChanged(double value)
{
    switch (m_input.type()) {
    case AttrType::Int: {
        const long long n = truncated<long long>(value);
        long long stored = 0;
        if (!m_input->get(stored, false, nullptr))
            stored = 0;
        if (stored != n)
            m_input->setInt(n);
        break;
    }
    case AttrType::UInt: {
        const unsigned long long n = truncated<unsigned long long>(value);
        unsigned long long stored = 0;
        if (!m_input->get(stored, false, nullptr))
            stored = 0;
        if (stored != n)
            m_input->setUInt(n);
        break;
    }
    case AttrType::Real: {
        double stored = 0.0;
        if (!m_input->get(stored, false, nullptr))
            stored = 0.0;
        if (stored != value)
            m_input->setReal(value);
        break;
    }
    default:
        break;
    }
}

void ScalarUI::sliderAboutToChange(double value)
{
    pushUndoGroup();
    Q_EMIT aboutToChange(value);
}

void ScalarUI::sliderChanging(double value)
{
    // An input that is not realtime is left alone during the drag; sliderChanged() then writes
    // just the final value.
    if (m_updating || !m_realtime)
        return;
    setAttrValueIfChanged(value);
    Q_EMIT changing(value);
}

void ScalarUI::sliderChanged(double value)
{
    if (m_updating)
        return;
    setAttrValueIfChanged(value);
    // Closes the group opened in sliderAboutToChange(), after the last write so that this write
    // belongs to the same undo step.
    popUndoGroup(String(""), String(""));
    Q_EMIT changed(value);
}

} // namespace qx::gui
