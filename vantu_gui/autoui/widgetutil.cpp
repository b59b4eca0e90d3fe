#include "vantu_gui/autoui/widgetutil.h"

#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/valuetypes.h"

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

namespace {

template <class T> bool readAs(const vantu_sdk::Input &input, double (&out)[4])
{
    T value{};
    if (!input->get(value, false, nullptr))
        return false;
    out[0] = value.x;
    out[1] = value.y;
    if constexpr (requires { value.z; })
        out[2] = value.z;
    if constexpr (requires { value.w; })
        out[3] = value.w;
    return true;
}

template <class T> bool writeAs(const vantu_sdk::Input &input, const double (&components)[4])
{
    T value{};
    value.x = components[0];
    value.y = components[1];
    if constexpr (requires { value.z; })
        value.z = components[2];
    if constexpr (requires { value.w; })
        value.w = components[3];
    return input->set(value);
}

} // namespace

bool storedComponents(const vantu_sdk::Input &input, int count, double (&out)[4])
{
    using vantu_sdk::AttrType;
    for (double &component : out)
        component = 0.0;
    if (!input)
        return false;
    switch (input->type()) {
    case AttrType::Pos2: return readAs<vantu_sdk::Pos2d>(input, out);
    case AttrType::Pos3: return readAs<vantu_sdk::Pos3d>(input, out);
    case AttrType::Quat: return readAs<vantu_sdk::Quatd>(input, out);
    default: break;
    }
    if (count == 2)
        return readAs<vantu_sdk::Vec2d>(input, out);
    if (count == 3)
        return readAs<vantu_sdk::Vec3d>(input, out);
    return readAs<vantu_sdk::Vec4d>(input, out);
}

bool setComponents(const vantu_sdk::Input &input, int count, const double (&components)[4])
{
    using vantu_sdk::AttrType;
    if (!input)
        return false;
    switch (input->type()) {
    case AttrType::Pos2: return writeAs<vantu_sdk::Pos2d>(input, components);
    case AttrType::Pos3: return writeAs<vantu_sdk::Pos3d>(input, components);
    case AttrType::Quat: return writeAs<vantu_sdk::Quatd>(input, components);
    default: break;
    }
    if (count == 2)
        return writeAs<vantu_sdk::Vec2d>(input, components);
    if (count == 3)
        return writeAs<vantu_sdk::Vec3d>(input, components);
    return writeAs<vantu_sdk::Vec4d>(input, components);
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
