/*
 * Gives the attribute widgets their common helpers. storedComponents() and setComponents() move
 * vectors between an input and a plain array of four doubles, both through inOwnType(), so reading
 * and writing agree on the type. keepNumberVisible() makes a spin box drop its arrows when they
 * would cover its number. The rest converts colours, limits, tooltips and strings between the
 * SDK's and Qt's forms.
 */
#include "vantu_gui/autoui/widgetutil.h"

#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/valuetypes.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTextDocument>

#include <cmath>

namespace qx::gui::autoui {

// Rounds to the nearest step instead of cutting off: 0.5 gives 127.5 and so 128. Channels must lie
// in 0 to 1, because QColor is invalid with values outside 0 to 255.
QColor eightBit(const math::RgbaT<double> &colour)
{
    return QColor(int(std::lround(colour.r * 255)), int(std::lround(colour.g * 255)),
                  int(std::lround(colour.b * 255)), int(std::lround(colour.a * 255)));
}

// Takes the limit to ask for as a member pointer, such as &IInput::hardMin, and uses the fallback
// when that getter returns false. The input must not be empty, as its interface pointer is used
// without a test.
double limitOr(const vantu_sdk::Input &input, bool (vantu_sdk::interfaces::IInput::*getter)(double &) const,
               double fallback)
{
    double value = 0.0;
    return (input.operator->()->*getter)(value) ? value : fallback;
}

namespace {

// Calls visit with a zero value of the type in which the input is read and written without
// conversion: its own for positions and quaternions, else the widget's vector of count.
template <class Visit> bool inOwnType(const vantu_sdk::Input &input, int count, Visit visit)
{
    // For these three types the count passed in plays no part.
    switch (input->type()) {
    case vantu_sdk::AttrType::Pos2: return visit(vantu_sdk::Pos2d{});
    case vantu_sdk::AttrType::Pos3: return visit(vantu_sdk::Pos3d{});
    case vantu_sdk::AttrType::Quat: return visit(vantu_sdk::Quatd{});
    default: break;
    }
    if (count == 2)
        return visit(vantu_sdk::Vec2d{});
    if (count == 3)
        return visit(vantu_sdk::Vec3d{});
    return visit(vantu_sdk::Vec4d{});
}

} // namespace

// Returns false for an empty input or a failed read, with all four values at 0. Components the
// type does not have stay 0 on success as well, so callers may read the whole array.
bool storedComponents(const vantu_sdk::Input &input, int count, double (&out)[4])
{
    for (double &component : out)
        component = 0.0;
    return input && inOwnType(input, count, [&](auto value) {
               if (!input->get(value, false, nullptr))
                   return false;
               out[0] = value.x;
               out[1] = value.y;
               // Checked at compile time for each type visit is called with: a type without z
               // skips this line instead of failing to compile.
               if constexpr (requires { value.z; })
                   out[2] = value.z;
               if constexpr (requires { value.w; })
                   out[3] = value.w;
               return true;
           });
}

// The reverse of storedComponents(): values beyond the type's own components are ignored, so a
// two-component input uses just the first two. Returns false for an empty input, else what set()
// reports.
bool setComponents(const vantu_sdk::Input &input, int count, const double (&components)[4])
{
    return input && inOwnType(input, count, [&](auto value) {
               value.x = components[0];
               value.y = components[1];
               if constexpr (requires { value.z; })
                   value.z = components[2];
               if constexpr (requires { value.w; })
                   value.w = components[3];
               return input->set(value);
           });
}

namespace {

// Decides from the box's width and text alone, never from its current buttons, so that the
// change of symbols, which changes the size hint, cannot make it flip back and forth.
void fitNumber(QDoubleSpinBox *spin)
{
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.rect = spin->rect();
    option.frame = spin->hasFrame();
    // Measures the edit field as if the arrows were shown, even while they are hidden.
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField |
                         QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    const QRect field = spin->style()->subControlRect(QStyle::CC_SpinBox, &option,
                                                      QStyle::SC_SpinBoxEditField, spin);
    // The line edit's own margins and its cursor.
    const int needed = spin->fontMetrics().horizontalAdvance(spin->text()) + 6;
    // With a field 50 wide, a text of 44 needs 50 and keeps the arrows; a text of 46 needs 52 and
    // loses them.
    const auto symbols =
        field.width() >= needed ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons;
    if (spin->buttonSymbols() != symbols)
        spin->setButtonSymbols(symbols);
}

// Refits the number when the box is resized or shown. It is a child of the spin box, so it is
// deleted with it, and it must be installed only on a QDoubleSpinBox because of the cast below.
class NumberFit : public QObject {
public:
    explicit NumberFit(QDoubleSpinBox *spin) : QObject(spin) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fitNumber(static_cast<QDoubleSpinBox *>(watched));
        // The event goes on to the spin box, which still has to handle it.
        return false;
    }
};

} // namespace

// Two triggers are needed, since the fit depends on both width and text: the filter catches the
// first, textChanged the second. To be called once per box, as each call adds another filter and
// connection.
void keepNumberVisible(QDoubleSpinBox *spin)
{
    spin->installEventFilter(new NumberFit(spin));
    QObject::connect(spin, &QDoubleSpinBox::textChanged, spin, [spin] { fitNumber(spin); });
}

// Escapes the text so that Qt does not read characters such as < as markup. Empty text stays
// empty, so that no blank tooltip appears.
QString plainToolTip(const QString &text)
{
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

// Reads the SDK's text as UTF-8, the encoding toSdk() writes, so characters outside ASCII survive
// both ways.
QString fromSdk(const String &text)
{
    return QString::fromUtf8(text.buf());
}

String toSdk(const QString &text)
{
    return String(text.toUtf8().constData());
}

StringVector stringList(std::initializer_list<const char *> texts)
{
    StringVector list;
    for (const char *text : texts)
        list.push_back(String(text));
    return list;
}

} // namespace qx::gui::autoui
