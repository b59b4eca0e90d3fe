#pragma once

#include "foundation/logging.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/valuetypes.h"

#include <cmath>
#include <initializer_list>

namespace qx::vantu::nodevalues {

// Looks up without creating: the non-const lookups of the handles add missing inputs.
inline vantu_sdk::Input input(const vantu_sdk::Node &node, const char *name)
{
    return node[String(name)];
}
inline vantu_sdk::Input member(const vantu_sdk::Input &object, const char *name)
{
    return object[String(name)];
}

// Whether another node feeds the input, so that its value may change from hit to hit.
inline bool connected(const vantu_sdk::Input &input) { return input && input->connected(); }

// The input's value, evaluated through its connection, or fallback when the input is missing
// or the read fails.
template <class T> T read(const vantu_sdk::Input &input, T fallback)
{
    T value{};
    if (!input || !input->get(value, true, nullptr))
        return fallback;
    return value;
}

inline double readReal(const vantu_sdk::Input &input, double fallback = 0.0)
{
    return read<double>(input, fallback);
}

inline bool readBool(const vantu_sdk::Input &input) { return read<bool>(input, false); }

inline String readString(const vantu_sdk::Input &input) { return read<String>(input, String()); }

inline vantu_sdk::Vec2d readVec2(const vantu_sdk::Input &input)
{
    return read<vantu_sdk::Vec2d>(input, vantu_sdk::Vec2d{});
}

// A real or two-component input whose value is not finite is read as its default, with a
// warning: the input's limits hold values set through the SDK, not those a file wrote, and
// a NaN or infinity would reach conversions to integers. Missing inputs give fallback.
inline double readFiniteReal(const vantu_sdk::Input &input, double fallback = 0.0)
{
    const double value = read<double>(input, fallback);
    if (std::isfinite(value))
        return value;
    double preset = fallback;
    if (!input->defaultVal(preset) || !std::isfinite(preset))
        preset = fallback;
    logWarning("Input '%s' is not a finite number; its default %g is used.", input->path().buf(),
               preset);
    return preset;
}
inline vantu_sdk::Vec2d readFiniteVec2(const vantu_sdk::Input &input)
{
    const vantu_sdk::Vec2d value = readVec2(input);
    if (std::isfinite(value.x) && std::isfinite(value.y))
        return value;
    vantu_sdk::Vec2d preset{};
    if (!input->defaultVal(preset) || !std::isfinite(preset.x) || !std::isfinite(preset.y))
        preset = vantu_sdk::Vec2d{};
    logWarning("Input '%s' is not a finite number; its default (%g, %g) is used.",
               input->path().buf(), preset.x, preset.y);
    return preset;
}

// The node linked to a node input (never evaluated); empty when there is none.
inline vantu_sdk::Node readNode(const vantu_sdk::Input &input)
{
    vantu_sdk::INodePtr node = nullptr;
    if (!input || !input->get(node, false, nullptr) || !node)
        return {};
    return vantu_sdk::Node(node);
}

// The element at index of an object-array input; empty when there is none.
inline vantu_sdk::Input element(const vantu_sdk::Input &array, uint64_t index)
{
    if (!array || index >= array->inputCount())
        return {};
    return vantu_sdk::Input(array->input(index));
}

// The node's name and type name; empty for an empty handle (messages name missing nodes so).
inline String nameOf(const vantu_sdk::Node &node)
{
    return node.get() ? node.get()->name() : String("");
}
inline String typeOf(const vantu_sdk::Node &node)
{
    return node.get() ? node.get()->type() : String("");
}

// A list of type or input names.
inline StringVector namesOf(std::initializer_list<const char *> names)
{
    StringVector out;
    for (const char *name : names)
        out.push_back(String(name));
    return out;
}

} // namespace qx::vantu::nodevalues
