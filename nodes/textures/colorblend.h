#pragma once

#include "vantu_sdk/nodeprocs.h"

#include <cstdint>

// Procedures of the "colorBlend" node type: composites the layers of its "colors" array, each
// with its own opacity and blend mode, the first element on top.
extern "C" {
qx::vantu_sdk::NodeInitFunction colorBlendInit;
qx::vantu_sdk::NodePrepFunction colorBlendPrep;
qx::vantu_sdk::NodeEvalFunction colorBlendEval;
qx::vantu_sdk::NodeFreeFunction colorBlendFree;
}

namespace qx::nodes {

// The blend modes in the alphabetical order of their names; UnknownBlendMode stands for a name
// that matches none.
enum BlendMode : int32_t {
    AddBlend,
    AverageBlend,
    ColorBurnBlend,
    ColorDodgeBlend,
    DarkenBlend,
    DifferenceBlend,
    ExclusionBlend,
    GlowBlend,
    HardLightBlend,
    HardMixBlend,
    IgnoreBlend,
    LightenBlend,
    LinearBurnBlend,
    LinearDodgeBlend,
    LinearLightBlend,
    MultiplyBlend,
    NegationBlend,
    NormalBlend,
    OverlayBlend,
    PhoenixBlend,
    PinLightBlend,
    ReflectBlend,
    ScreenBlend,
    SoftLightBlend,
    SubtractBlend,
    VividLightBlend,
    UnknownBlendMode
};

// The mode of a blend-mode name, ignoring ASCII case; UnknownBlendMode when none matches.
BlendMode blendModeOf(const char *name);

// f(B, L) of the mode for one channel: B the colour below the layer, L the layer's colour.
// Multiply gives B L here; the blend itself mixes it differently.
double blendChannel(BlendMode mode, double below, double layer);

} // namespace qx::nodes
