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

// The leading number of a parameter's text as the C library's atoi and atof read it (white
// space, a sign, then digits; 0 when the text does not begin with a number), always in the C
// locale. An integer beyond int's range gives its nearest end.
int leadingInt(const String &text);
double leadingReal(const String &text);

} // namespace qx::vantu
