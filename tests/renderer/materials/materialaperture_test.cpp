/*
 * Checks a material where camera subpaths begin: an impact on it succeeds, yet sampling and
 * evaluating it add no entries. One test takes a single aperture through initialisation,
 * preparation, wavelength update, impact, sampling and evaluation in that order. The context is
 * filled with a byte pattern before the impact and then passed on, so the later calls work on
 * contents the impact did not set.
 */
#include "renderer/materials/materialaperture.h"

#include "materialscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/intersector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

TEST(MaterialApertureTest, OriginOfCameraSubpathsThatScattersNothing)
{
    MaterialAperture aperture;
    ASSERT_TRUE(aperture.initialize());
    EXPECT_TRUE(aperture.isSubpathOrigin);
    EXPECT_EQ(aperture.priority, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(aperture.opacity, 1.0f);
    EXPECT_FALSE(aperture.maybeTransparent);
    EXPECT_FALSE(aperture.prepared);
    EXPECT_FALSE(aperture.node);
    aperture.onPrepare();
    EXPECT_FALSE(aperture.prepared);
    aperture.onUpdateWavelengths(testConversion());
    EXPECT_EQ(aperture.conversion, &testConversion());

    // Above every other material, emitters (one below the largest value) included.
    MaterialScene scene;
    INode *node = scene.create("lambert", "lambert");
    MaterialScene::set(node, "priority", 1000000LL);
    const MaterialLambert lambert{qx::vantu_sdk::Node(node)};
    EXPECT_GT(aperture.priority, lambert.priority);
    // 2147483646 is the int32_t maximum less one, so nothing but the maximum itself passes.
    EXPECT_GT(aperture.priority, 2147483646);

    // The impact succeeds and writes nothing.
    MaterialContext context;
    // A non-zero pattern makes even a stray write of zero visible. The copy below is taken byte by
    // byte, so memcmp also finds equal padding.
    std::memset(static_cast<void *>(&context), 0x5A, sizeof(context));
    MaterialContext before;
    std::memcpy(static_cast<void *>(&before), &context, sizeof(context));
    StandardRandomManager random;
    const SpecF ior;
    HitUVs uvs;
    EXPECT_TRUE(aperture.onImpact(context, random, {0, 0, -1}, {0, 0, 1}, uvs.values, ior,
                                  nullptr, false));
    EXPECT_EQ(std::memcmp(&context, &before, sizeof(context)), 0);

    MaterialSamples samples;
    samples.pair = {0.5, 0.5};
    aperture.onSample(samples, context);
    EXPECT_EQ(samples.count, 0u);
    MaterialEvaluate evaluation;
    aperture.onEvaluate(evaluation, {0, 0, 1}, {0, 0, 1}, context);
    EXPECT_EQ(evaluation.count, 0u);

    // The base answers the remaining queries.
    PlacedInstance placed(aperture, 1);
    EXPECT_EQ(aperture.onImpactOpacity(placed.instance, uvs), 1.0f);
    SpecF transparency, fresnel;
    // A lane starts at a non-zero value so that the zeros expected after onComputeFresnel prove it
    // was overwritten.
    fresnel[3] = 5.0f;
    const SpecF *attenuation = nullptr;
    // The null result means that the shadow ray is blocked, in line with the opacity of 1.
    EXPECT_EQ(aperture.onImpactTransparency(transparency, attenuation, placed.instance, {0, 0, 1},
                                            Impact(), identityFrame(), uvs, ior, nullptr, nullptr,
                                            -1.0f),
              nullptr);
    EXPECT_FALSE(aperture.onAlbedo(fresnel, context));
    aperture.onComputeFresnel(fresnel, random, context, {0, 0, 1}, false);
    for (float lane : fresnel.values)
        EXPECT_EQ(lane, 0.0f);
    EXPECT_FALSE(aperture.onApplyCommand(qx::String("REF"), qx::String(), qx::String()));
}

} // namespace
