/*
 * Translates the renderer's text parameters into the solver's settings and builds the developer
 * tag that describes a render. apply returns true when it has consumed a parameter, even if the
 * value had to be adjusted, and false when the caller should look elsewhere. Later parameters
 * overwrite earlier ones, and a value that is not given keeps its default.
 */
#include "renderer/solvers/divaparameters.h"

#include "foundation/number.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

namespace qx::vantu {

namespace {

// The C library's atoi in the C locale: white space, a sign, digits; 0 without a number. The
// value wraps like the library's 32-bit result.
int32_t atoiValue(const String &text)
{
    const char *p = text.buf();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1,
    // and "-1" becomes 4294967295 before the cast returns it to -1.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + uint32_t(*p - '0');
    return int32_t(negative ? 0u - value : value);
}

struct ModeName {
    const char *name;
    DivaMode mode;
};
const ModeName modeNames[] = {
    {"ppt", DivaMode::PurePathTracing}, {"ptdl", DivaMode::PathTracingDirect},
    {"pt", DivaMode::PathTracingMis},   {"ptmis", DivaMode::PathTracingMis},
    {"lt", DivaMode::LightTracing},     {"bpt", DivaMode::Bidirectional},
};
// Indexed by the numeric value of DivaMode, so the order must follow the enum.
const char *const modeTags[] = {"_ppt", "_ptdl", "_ptmis", "_lt", "_bpt"};

} // namespace

bool DivaParameters::apply(const SolverParameter &parameter)
{
    const String &name = parameter.name;
    const String &value = parameter.value;
    if (name == "divaMode") {
        for (const ModeName &m : modeNames) {
            if (value == m.name) {
                mode = m.mode;
                return true;
            }
        }
        // An unknown mode name leaves the current mode in place.
        return false;
    }
    if (name == "maxPathDepth") {
        // Compared unsigned: "-1" stays 4294967295.
        maxPathDepth = uint32_t(atoiValue(value));
        // Text without a number reads as 0 and therefore also ends at 3.
        if (maxPathDepth < 3)
            maxPathDepth = 3;
        return true;
    }
    if (name == "useImportonsBSDF" || name == "useImportonsDL")
        return true;
    if (name == "disableMis") {
        // Only the text "true" switches a flag on; "1" switches it off.
        disableMis = value == "true";
        return true;
    }
    if (name == "usePureRandoms") {
        usePureRandoms = value == "true";
        return true;
    }
    if (name == "uniqueUnion") {
        uniqueUnion = value == "true";
        return true;
    }
    if (name == "depthImportanceContribution") {
        depthImportanceContribution = atoiValue(value);
        return true;
    }
    if (name == "depthRadianceContribution") {
        depthRadianceContribution = atoiValue(value);
        return true;
    }
    return false;
}

String DivaParameters::devRenderInfo(uint32_t renderId, double level, double seconds,
                                     bool denoised) const
{
    String info("_VantuId");
    info << renderId << modeTags[uint32_t(mode)];
    // Deeper limits, the default 16 among them, are left out of the tag.
    if (maxPathDepth <= 8)
        info << "_depth" << maxPathDepth;
    if (uniqueUnion)
        info << "_IR( " << uint32_t(depthImportanceContribution) << "-"
             << uint32_t(depthRadianceContribution) << " )";
    if (usePureRandoms)
        info << "_purernd";
    info << "_Level" << formatDouble(double(float(level)), 2);
    // Negative times become 0 and huge ones stop at UINT32_MAX, because converting an out-of-range
    // double to an integer is undefined; 59.9 seconds print as 59.
    const double whole = std::trunc(std::max(seconds, 1e-9));
    info << "_sec" << uint32_t(std::min(whole, double(UINT32_MAX)));
    if (denoised)
        info << "_Denoised";
    return info;
}

} // namespace qx::vantu
