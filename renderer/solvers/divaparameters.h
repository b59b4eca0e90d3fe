#pragma once

#include "foundation/string.h"
#include "renderer/solvers/solverparameter.h"

#include <cstdint>

namespace qx::vantu {

// The strategies of the production solver ("divaMode").
enum class DivaMode : uint32_t {
    PurePathTracing = 0,        // "ppt"
    PathTracingDirect = 1,      // "ptdl"
    PathTracingMis = 2,         // "pt", "ptmis"
    LightTracing = 3,           // "lt"
    Bidirectional = 4,          // "bpt"
};

// The production solver's own settings, from the parameters the renderer hands it.
struct DivaParameters {
    // True when the parameter is one of the solver's own (for "divaMode" only with a known
    // value); false leaves it to the solver base.
    bool apply(const SolverParameter &parameter);

    // Whether the mode traces a light subpath per sample.
    bool tracesLightPaths() const
    {
        return mode == DivaMode::LightTracing || mode == DivaMode::Bidirectional;
    }

    // The developer tag of a render: "_VantuId<id>", the mode, the depth, the unique-union
    // depths, "_purernd", "_Level<level>" (two decimals of the level as a float),
    // "_sec<whole seconds>", "_Denoised".
    String devRenderInfo(uint32_t renderId, double level, double seconds, bool denoised) const;

    uint32_t maxPathDepth = 16;
    // Supplied by the renderer with every beauty pass.
    int32_t depthImportanceContribution = 2;
    int32_t depthRadianceContribution = 1;
    bool usePureRandoms = false;
    bool disableMis = false;
    bool uniqueUnion = false;
    DivaMode mode = DivaMode::Bidirectional;
};

} // namespace qx::vantu
