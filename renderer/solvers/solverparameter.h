#pragma once

#include "foundation/string.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// One setting handed from the engine to a solver: numbers as decimal text, booleans as
// "true" or "false". The node travels with the setting; the engine leaves it empty.
struct SolverParameter {
    SolverParameter() = default;
    SolverParameter(const char *name, const String &value) : name(name), value(value) {}
    // A null value is the empty text.
    SolverParameter(const char *name, const char *value) : name(name), value(value ? value : "")
    {
    }

    vantu_sdk::Node node;
    String name;
    String value;
};

} // namespace qx::vantu
