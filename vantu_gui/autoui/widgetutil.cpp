#include "vantu_gui/autoui/widgetutil.h"

namespace qx::gui::autoui {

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
