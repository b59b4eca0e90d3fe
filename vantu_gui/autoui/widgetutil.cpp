#include "vantu_gui/autoui/widgetutil.h"

#include <cmath>

namespace qx::gui::autoui {

QColor eightBit(const math::RgbaT<double> &colour)
{
    return QColor(int(std::lround(colour.r * 255)), int(std::lround(colour.g * 255)),
                  int(std::lround(colour.b * 255)), int(std::lround(colour.a * 255)));
}

double limitOr(const vantu_sdk::Input &input, bool (vantu_sdk::interfaces::IInput::*getter)(double &) const,
               double fallback)
{
    double value = 0.0;
    return (input.operator->()->*getter)(value) ? value : fallback;
}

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
