/*
 * Checks how text name/value settings become solver parameters and how those parameters are
 * spelled into a render's tag. Both tests feed one object through a run of apply calls, so each
 * expectation also depends on the settings made before it.
 */
#include "renderer/solvers/divaparameters.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::vantu {
namespace {

TEST(DivaParameters, ParametersAreTakenAsTheSolverReadsThem)
{
    struct Case {
        const char *name;
        const char *value;
        bool taken;
    };
    // The flag is what apply returns, which tells whether the setting was accepted, not whether
    // its text was meaningful: "x" as a path depth is taken too.
    const Case cases[] = {
        {"divaMode", "ptmis", true},      {"divaMode", "PT", false},
        {"maxPathDepth", "0", true},      {"useImportonsBSDF", "x", true},
        {"useImportonsDL", "", true},     {"disableMis", "True", true},
        {"roulette.bias", "0.5", false},  {"treeModeMaxDepth", "2", false},
        {"bouncesDiffuse", "3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        DivaParameters parameters;
        EXPECT_EQ(parameters.apply({c.name, c.value}), c.taken);
    }

    DivaParameters p;
    EXPECT_EQ(p.mode, DivaMode::Bidirectional);
    EXPECT_TRUE(p.apply({"divaMode", "pt"}));
    EXPECT_EQ(p.mode, DivaMode::PathTracingMis);
    EXPECT_FALSE(p.apply({"divaMode", "photons"}));
    EXPECT_EQ(p.mode, DivaMode::PathTracingMis) << "an unknown mode keeps the previous one";

    struct Depth {
        const char *value;
        uint32_t depth;
    };
    // Depths below 3 are raised to 3, and text without a number counts as 0, so "x" gives 3 even
    // straight after "-1", which wraps to the largest 32-bit value.
    const Depth depths[] = {{"0", 3}, {"1", 3}, {"8", 8}, {"-1", 4294967295u}, {"x", 3}, {" 12a", 12}};
    for (const Depth &d : depths) {
        p.apply({"maxPathDepth", d.value});
        EXPECT_EQ(p.maxPathDepth, d.depth) << d.value;
    }

    // Only the lower-case spelling switches the flag on, though both are accepted.
    p.apply({"disableMis", "True"});
    EXPECT_FALSE(p.disableMis);
    p.apply({"disableMis", "true"});
    EXPECT_TRUE(p.disableMis);
    p.apply({"depthImportanceContribution", "-7"});
    EXPECT_EQ(p.depthImportanceContribution, -7);
}

TEST(DivaParameters, DeveloperTagNamesTheRender)
{
    DivaParameters p;
    p.apply({"divaMode", "ptmis"});
    p.apply({"maxPathDepth", "9"});
    // Seconds are cut, not rounded: 3.9 gives sec3.
    EXPECT_STREQ(p.devRenderInfo(12, 25.0, 3.9, false).buf(), "_VantuId12_ptmis_Level25_sec3");

    p.apply({"divaMode", "lt"});
    p.apply({"maxPathDepth", "8"});
    p.apply({"uniqueUnion", "true"});
    p.apply({"depthImportanceContribution", "2"});
    p.apply({"depthRadianceContribution", "1"});
    p.apply({"usePureRandoms", "true"});
    // Importance precedes radiance in the IR part, and the level is rounded to two decimals.
    EXPECT_STREQ(p.devRenderInfo(0, 12.3456, 0.0, true).buf(),
                 "_VantuId0_lt_depth8_IR( 2-1 )_purernd_Level12.35_sec0_Denoised");
}

} // namespace
} // namespace qx::vantu
