/*
 * Checks a point light emitter against results that can be worked out by hand: its radiance per
 * wavelength lane, its refusal of impacts, the spread of its traced directions and the light it
 * gives a Lambert plane. The fixture sets the node's inputs, builds the emitter and takes it
 * through initialize, onPrepare and onUpdateWavelengths, after which its radiance can be read.
 * Direction sampling is split in two: PointSurface draws a random normal, and onTrace follows the
 * frame built from it. The tests therefore pass each surface sample on to the emitter.
 */
#include "renderer/materials/emitterpoint.h"

#include "../scene/sampling.h"
#include "emitterscene.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/pointsurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qx::vantu {
namespace {

using test::EmitterScene;
using namespace vecmath;

constexpr double pi = std::numbers::pi;

class EmitterPointTest : public ::testing::Test {
protected:
    std::unique_ptr<EmitterPoint> prepared(double intensity, double multiplier = 1.0)
    {
        const vantu_sdk::Node node = scene.create("pointLight");
        EmitterScene::set(node, "intensity", intensity);
        EmitterScene::set(node, "multiplier", multiplier);
        auto emitter = std::make_unique<EmitterPoint>(node);
        emitter->initialize(node);
        emitter->onPrepare();
        emitter->onUpdateWavelengths(conversion);
        return emitter;
    }

    EmitterScene scene;
    // Emitter and plane must both be updated from this one conversion, or lane i of one would
    // stand for another wavelength than lane i of the other.
    ColorConversion conversion = test::conversionAt(0.7f);
};

TEST_F(EmitterPointTest, EnergyAndRadiance)
{
    const auto emitter = prepared(1000.0);
    EXPECT_FLOAT_EQ(emitter->energy, 6.0f);
    const SpecF white = emitter->colorSpectrum(1, 1, 1);
    SpecF radiance;
    // A default sample and a null last argument are enough here, because the result has to equal
    // the stored radiance whatever point is given.
    emitter->onTraceRadiance(radiance, EmitterSample(), {0, 1, 0}, nullptr);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        // The comparison is exact, so the scale has to be divided in double and rounded to float
        // once, before it multiplies the lane.
        EXPECT_EQ(emitter->radiance[i], white[i] * float(6.0 / emitter->radiantIntegral));
        EXPECT_EQ(radiance[i], emitter->radiance[i]);
    }
}

TEST_F(EmitterPointTest, CannotBeHit)
{
    const auto emitter = prepared(1000.0);
    StandardRandomManager random;
    MaterialContext context;
    context.frame = test::frameOf({0, 0, 1});
    const SpecF ior;
    for (const double3 &outgoing : {double3{0, 0, 1}, double3{0, 0, -1}, double3{1, 0, 0}})
        EXPECT_FALSE(
            emitter->onImpact(context, random, outgoing, {0, 0, 1}, nullptr, ior, nullptr, false));
    // Lane 2 carries a marker that an overwrite would lose, and lane 0 its initial zero, which any
    // added light would change.
    SpecF untouched;
    untouched[2] = 7.0f;
    emitter->onImpactRadiance(untouched, context, {0, 0, 1}, Impact(), 0.0f, {},
                              EnumTypeIllumination::Background);
    EXPECT_EQ(untouched[2], 7.0f);
    EXPECT_EQ(untouched[0], 0.0f);
}

// The geometry draws the normal uniformly over the sphere; the emitter sends the ray along
// it with weight 4 pi and density 1 / (4 pi).
TEST_F(EmitterPointTest, DirectionsCoverTheSphereUniformly)
{
    const auto emitter = prepared(1000.0);
    PointSurface point;
    // The translation keeps the light away from the world origin, so an origin left in local
    // coordinates would fail the position check.
    const auto instance = test::placed(point, Matrix4d::translation(1, 2, 3));
    const int rings = 10, sectors = 10, samples = 100000;
    std::vector<double> observed(size_t(rings * sectors), 0.0);
    StandardRandomManager random;
    // Mismatches are counted and reported once after the loop instead of up to 100000 times.
    int wrong = 0;
    for (int k = 0; k < samples; ++k) {
        SurfaceSample sample;
        ASSERT_TRUE(point.onGenerateAreaSample(sample, *instance, 0.0, random.uniformDouble2()));
        TangentFrame frame;
        frame.normal = sample.normal;
        frame.tangent = sample.tangent;
        frame.bitangent = sample.bitangent;
        SpecF weight;
        double3 origin, direction;
        const double pdf = emitter->onTrace(weight, origin, sample.position, direction, frame,
                                            random.uniformDouble2());
        if (pdf != 0.07957747154594767 || weight[5] != float(4.0 * pi) ||
            origin.x != sample.position.x ||
            emitter->onTracePdf(test::toLocal(frame, direction), origin, frame) != pdf)
            ++wrong;
        // Equal steps in z cut the sphere into rings of equal area, so uniform directions fill
        // them evenly. For z = 0.35 the index is int(0.675 * 10) = 6; z = 1 would give 10 and is
        // held at 9.
        const int i = std::min(rings - 1, int((direction.z + 1.0) * 0.5 * rings));
        double phi = std::atan2(direction.y, direction.x);
        // atan2 returns angles from -pi to pi, and negative ones are moved up a full turn: -pi / 2
        // becomes 3 pi / 2, which falls in sector 7.
        if (phi < 0.0)
            phi += 2.0 * pi;
        const int j = std::min(sectors - 1, int(phi / (2.0 * pi) * sectors));
        observed[size_t(i * sectors + j)] += 1.0;
    }
    EXPECT_EQ(wrong, 0);
    // Each bin holds 1 / 100 of the sphere's solid angle.
    const std::vector<double> expected(observed.size(),
                                       samples * 0.07957747154594767 * 4.0 * pi / observed.size());
    int dof = 0;
    const double statistic = test::chiSquare(observed, expected, dof);
    EXPECT_LT(statistic, test::chiSquareThreshold(dof, 0.001));
}

TEST_F(EmitterPointTest, TracedPowerIsFourPiIntensity)
{
    const auto emitter = prepared(250.0, 2.0);
    PointSurface point;
    const auto instance = test::placed(point, Matrix4d());
    // With a constant weight of 4 pi and an area density of 1, each sample adds the same amount,
    // so the average has no Monte Carlo noise and a float comparison is possible.
    const SpecF power = test::tracedPower(*emitter, *instance, 1000, [&](SurfaceSample &s, double2 u) {
        return point.onGenerateAreaSample(s, *instance, 0.0, u);
    });
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        EXPECT_FLOAT_EQ(power[i], float(4.0 * pi) * emitter->radiance[i]);
}

// Direct light of a point light on a Lambert plane: reflected radiance rho / pi times the
// irradiance I cos / d^2.
TEST_F(EmitterPointTest, LambertPlaneUnderAPointLight)
{
    const auto emitter = prepared(1000.0);
    PointSurface point;
    const auto instance = test::placed(point, Matrix4d::translation(0, 0, 2));
    MaterialLambert plane;
    plane.initialize({0.5f, 0.5f, 0.5f});
    plane.onPrepare();
    plane.onUpdateWavelengths(conversion);

    const double3 receivers[] = {{0, 0, 0}, {1, 0, 0}, {3, -2, 0}, {-0.5, 4, 0}};
    StandardRandomManager random;
    for (const double3 &receiver : receivers) {
        SCOPED_TRACE(receiver.x);
        EmitterSample sample;
        sample.instance = instance.get();
        sample.emitter = emitter.get();
        // The surface goes into the light sampling holding the receiver and comes out holding the
        // point on the light, which is why toLight is computed only afterwards.
        sample.surface.position = receiver;
        sample.surface.normal = {0, 0, 1};
        ASSERT_TRUE(point.onGenerateAreaSampleDL(sample.surface, *instance, nullptr, 0.0,
                                                 random.uniformDouble2(), 0.0, false, false));
        const double3 toLight = sub(sample.surface.position, receiver);
        const double distance = length(toLight);
        const double3 wi = mul(toLight, 1.0 / distance);
        SpecF radiance;
        emitter->onTraceRadiance(radiance, sample, mul(wi, -1.0), nullptr);

        MaterialLambert::Context context;
        context.frame = test::frameOf({0, 0, 1});
        context.instance = instance.get();
        const SpecF ior;
        const double3 viewer = normalize(double3{0.3, 0.1, 1.0});
        // The impact has to come before onEvaluate, since it fills the context that the evaluation
        // reads.
        ASSERT_TRUE(
            plane.onImpact(context, random, viewer, {0, 0, 1}, nullptr, ior, nullptr, false));
        MaterialEvaluate evaluation;
        plane.onEvaluate(evaluation, wi, {0, 0, 1}, context);
        ASSERT_EQ(evaluation.count, 1u);
        const BsdfContribution &lobe = evaluation.contributions[0];

        const double cosine = wi.z;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            // The contribution's weight is value x cos / pdf.
            const double reflected =
                double(lobe.weight[i]) * lobe.pdf * radiance[i] / (distance * distance);
            // For the receiver at (1, 0, 0) the squared distance is 5 and the cosine 2 / sqrt(5) =
            // 0.894, so the radiance is scaled by 0.179 times reflectance / pi.
            const double analytic = plane.reflectance[i] / pi * emitter->radiance[i] * cosine /
                                    (distance * distance);
            EXPECT_NEAR(reflected, analytic, 1e-5 * analytic);
        }
    }
}

} // namespace
} // namespace qx::vantu
