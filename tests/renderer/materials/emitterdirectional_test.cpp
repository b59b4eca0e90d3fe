/*
 * Checks directional lights and suns: their angular size, the energy derived from it, the radiance
 * they give, and the rays traced from them into the scene. Tests build an emitter straight from a
 * node, set the scene sphere and call onPrepare, and update the wavelengths where spectral
 * radiance is compared. A plain light takes its radiance from its own colour and energy, while a
 * sun asks the environment bound to it. Traced rays are aimed at a disk through the centre of the
 * scene sphere, and their spread and density are tested against that disk.
 */
#include "renderer/materials/emitterdirectional.h"

#include "emitterscene.h"
#include "renderer/environment/atmosphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qx::vantu {
namespace {

using test::EmitterScene;
using namespace vecmath;

constexpr double pi = std::numbers::pi;
// The angular diameter in degrees at which the size correction of the energy is 1. Other sizes are
// measured against it.
constexpr double sunDegrees = 0.5327458007923315;

// The emitters live on the stack of each test and come ready from their constructor, so no
// separate call to initialize is needed before prepare().
class EmitterDirectionalTest : public ::testing::Test {
protected:
    vantu_sdk::Node lightNode(double size, const char *output = "absolute")
    {
        const vantu_sdk::Node node = scene.create("directionalLight");
        EmitterScene::set(node, "size", size);
        EmitterScene::set(node, "output", String(output));
        return node;
    }

    // Scene sphere of radius 10 about (1, 2, 3), box diagonal 20.
    static void prepare(EmitterDirectional &emitter)
    {
        // The centre is off the origin on purpose of the checks below: code that aimed at the
        // origin instead of sceneCenter would miss the disk or shift the counts.
        emitter.sceneCenter = {1, 2, 3};
        emitter.sceneRadius = 10.0;
        emitter.sceneDiskPdf = 1.0 / (pi * 100.0);
        emitter.sceneDiagonal = 20.0;
        emitter.onPrepare();
    }

    EmitterScene scene;
};

// The diameter is held between 0.0001 and 120 degrees before conversion to radians, so a size of 0
// still gives a positive angle to divide by, 1.745e-6.
TEST_F(EmitterDirectionalTest, AngularSize)
{
    struct Case {
        double size, radians;
    };
    const Case cases[] = {{sunDegrees, sunDegrees * 0.017453292519943295},
                          {0.0, 1.7453292519943296e-06},
                          {0.0001, 1.7453292519943296e-06},
                          {200.0, 120.0 * 0.017453292519943295}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EmitterDirectional emitter(lightNode(c.size));
        EXPECT_DOUBLE_EQ(emitter.computeAngularSizeLight(), c.radians);
        EXPECT_FALSE(emitter.onIsSun());
    }
    // The sun of a sky has the sun's size whatever its inputs.
    EmitterDirectional sky(scene.create("skyDome"));
    EXPECT_TRUE(sky.onIsSun());
    EXPECT_NEAR(sky.computeAngularSizeLight(), 0.0092981683, 1e-10);
}

// The energy is intensity times multiplier times 1e6, here 6e6. For "absolute" it is also scaled
// by the squared ratio of the tangents of the half angles, so that a larger disk is dimmer;
// "scaleByArea" leaves that out.
TEST_F(EmitterDirectionalTest, EnergyFromIntensitySizeAndOutput)
{
    const double tanSun = std::tan(sunDegrees * 0.017453292519943295 / 2);
    // The whole angle is used without halving because the light it describes is twice as wide, so
    // this is the tangent of that light's half angle.
    const double tanTwice = std::tan(sunDegrees * 0.017453292519943295);
    struct Case {
        double size;
        const char *output;
        double energy;
    };
    const Case cases[] = {{sunDegrees, "absolute", 6e6},
                          {2 * sunDegrees, "absolute", 6e6 * (tanSun * tanSun) / (tanTwice * tanTwice)},
                          {2 * sunDegrees, "scaleByArea", 6e6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.output);
        const vantu_sdk::Node node = lightNode(c.size, c.output);
        EmitterScene::set(node, "intensity", 2.0);
        EmitterScene::set(node, "multiplier", 3.0);
        EmitterDirectional emitter(node);
        prepare(emitter);
        EXPECT_NEAR(emitter.energy, c.energy, 1e-6 * c.energy);
        EXPECT_EQ(emitter.multiplier, 3.0f);
    }
    EXPECT_NEAR((tanSun * tanSun) / (tanTwice * tanTwice), 0.24999, 0.00001);

    // With the multiplier input removed the energy is 0, rather than that of a default multiplier.
    vantu_sdk::Node dark = lightNode(1.0);
    dark.removeInput(String("multiplier"));
    EmitterDirectional unlit(dark);
    prepare(unlit);
    EXPECT_EQ(unlit.energy, 0.0f);
}

// A sun has no factor of 1e6: at its normal size the energy is just the multiplier. A sky's sun
// has energy 1, or 0.01 when its shadows are turned off.
TEST_F(EmitterDirectionalTest, SunEnergy)
{
    struct Case {
        const char *type;
        double size;
        bool shadows;
        double energy;
    };
    // The ratio of the tangents of the half angles, the normal size over the smallest allowed one
    // of 0.0001 degrees. It is about 5327, and squared and doubled it gives the 5.68e7 checked at
    // the end.
    const double tiny = 0.004649117645365521 / std::tan(8.726646259971648e-07);
    const Case cases[] = {{"sun", sunDegrees, true, 2.0},
                          {"sun", 0.0, true, 2.0 * tiny * tiny},
                          {"skyDome", 0.0, true, 1.0},
                          {"skyDome", 0.0, false, 0.01}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.size << " " << c.shadows);
        const vantu_sdk::Node node = scene.create(c.type);
        if (std::string(c.type) == "sun") {
            EmitterScene::set(node, "multiplier", 2.0);
            EmitterScene::set(node, "size", c.size);
        } else {
            EmitterScene::set(node, "sunShadows", c.shadows);
        }
        EmitterDirectional emitter(node);
        prepare(emitter);
        EXPECT_TRUE(emitter.isSun);
        EXPECT_NEAR(emitter.energy, c.energy, 1e-6 * c.energy);
    }
    EXPECT_NEAR(2.0 * tiny * tiny, 5.68e7, 0.01e7);
}

// The irradiance of an "absolute" light does not depend on its size; with "scaleByArea" it
// grows with the disk's solid angle.
TEST_F(EmitterDirectionalTest, IrradianceOfAbsoluteLightsKeepsWithSize)
{
    const ColorConversion conversion = test::conversionAt(0.5f);
    // Irradiance as radiance times the solid angle of the disk, 2 pi (1 - cos(half angle)); pi /
    // 360 halves the diameter and converts it to radians. One lane is enough, as the wavelengths
    // are the same in each comparison.
    const auto irradiance = [&](double degrees, const char *output) {
        EmitterDirectional emitter(lightNode(degrees, output));
        prepare(emitter);
        emitter.onUpdateWavelengths(conversion);
        SpecF radiance;
        emitter.onTraceRadiance(radiance, EmitterSample(), {0, 0, -1}, nullptr);
        const double solidAngle = 2.0 * pi * (1.0 - std::cos(degrees * pi / 360.0));
        return radiance[4] * solidAngle;
    };
    const double sun = irradiance(sunDegrees, "absolute");
    EXPECT_GT(sun, 0.0);
    // The energy is scaled by squared tangents, but the solid angle grows with 1 - cosine, and the
    // two match just for small angles. At 5 degrees they differ by about 0.0014, which the
    // tolerance of 0.003 allows.
    EXPECT_NEAR(irradiance(5.0, "absolute"), sun, 3e-3 * sun);
    EXPECT_NEAR(irradiance(0.001, "absolute"), sun, 1e-4 * sun);
    EXPECT_NEAR(irradiance(2 * sunDegrees, "scaleByArea") / irradiance(sunDegrees, "scaleByArea"),
                4.0, 1e-3);
}

// The red of 2.0 is cut to 1.0 before the spectrum is made. The radiance is that spectrum times
// energy over the radiant integral, and a direct view returns the stored value unchanged.
TEST_F(EmitterDirectionalTest, RadianceOfPlainLight)
{
    const vantu_sdk::Node node = lightNode(1.0);
    EmitterScene::setColour(node, 2.0, 0.5, 0.25);
    EmitterDirectional emitter(node);
    prepare(emitter);
    const ColorConversion conversion = test::conversionAt(0.2f);
    emitter.onUpdateWavelengths(conversion);
    const SpecF colour = emitter.colorSpectrum(1.0f, 0.5f, 0.25f);
    SpecF seen;
    emitter.onImpactRadiance(seen, MaterialContext(), {0, 0, 1}, Impact(), 1.0f, {},
                             EnumTypeIllumination::Illumination);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        EXPECT_EQ(emitter.radiance[i],
                  colour[i] * float(emitter.energy / emitter.radiantIntegral));
        EXPECT_EQ(seen[i], emitter.radiance[i]);
    }
}

// An environment that reports the direction and scale it was asked for.
class EchoAtmosphere : public Atmosphere {
public:
    void onComputeSunRadiance(SpecF &radiance, const double3 &direction, float scale) const override
    {
        radiance = SpecF();
        radiance[0] = float(direction.x);
        radiance[1] = float(direction.y);
        radiance[2] = float(direction.z);
        radiance[3] = scale;
    }
};

TEST_F(EmitterDirectionalTest, SunRadianceComesFromItsEnvironment)
{
    const vantu_sdk::Node node = scene.create("sun");
    EmitterScene::set(node, "multiplier", 3.0);
    EmitterDirectional emitter(node);
    const EchoAtmosphere environment;
    // The emitter keeps a plain pointer and does not own the environment. It is bound after
    // construction, since initialising clears it, and before onPrepare.
    emitter.environment = &environment;
    prepare(emitter);
    SpecF radiance;
    emitter.onTraceRadiance(radiance, EmitterSample(), {0.6, 0, -0.8}, nullptr);
    // The ray travels along (0.6, 0, -0.8), and the environment is asked about the opposite
    // direction, towards the sun. The multiplier of 3 arrives as the scale, as the sun has its
    // normal size.
    EXPECT_FLOAT_EQ(radiance[0], -0.6f);
    EXPECT_FLOAT_EQ(radiance[2], 0.8f);
    EXPECT_FLOAT_EQ(radiance[3], 3.0f);

    // Initialising again unbinds it.
    emitter.initialize(node);
    EXPECT_EQ(emitter.environment, nullptr);
}

// Emitter subpaths leave the far disk towards a uniform point of the disk through the scene
// sphere's centre, starting just outside the sphere.
TEST_F(EmitterDirectionalTest, TracedRaysCoverTheSceneDiskUniformly)
{
    EmitterDirectional emitter(lightNode(1.0));
    prepare(emitter);
    const double3 centre = emitter.sceneCenter;
    // Far enough that the disk subtends a narrow cone, near enough that the single-precision
    // frame does not move directions across the disk's rim.
    const double distance = 1e3;
    const double3 point = add(centre, {0, 0, distance});
    // The normal is tilted away from the line to the centre, so a sampler that mistook the surface
    // normal for the aim would send its rays off the disk.
    const TangentFrame frame = test::frameOf({0.1f, 0, -1});
    const int rings = 8, sectors = 8, samples = 100000;
    std::vector<double> observed(size_t(rings * sectors), 0.0);
    StandardRandomManager random;
    int failed = 0, mismatched = 0;
    for (int k = 0; k < samples; ++k) {
        SpecF weight;
        double3 origin, direction;
        const double pdf =
            emitter.onTrace(weight, origin, point, direction, frame, random.uniformDouble2());
        // A density this small counts as a failed sample. From a distance of 1000 the real value
        // is near d^2 / (pi r^2) = 1e6 / (100 pi), about 3183, so the limit is not met by
        // accident.
        if (pdf < 1e-6) {
            ++failed;
            continue;
        }
        // The density is asked for again from the direction alone, in the local frame, and must
        // match the one returned with the sample to a millionth.
        const double check = emitter.onTracePdf(test::toLocal(frame, direction), point, frame);
        if (std::abs(check - pdf) > 1e-6 * pdf)
            ++mismatched;
        EXPECT_GE(length(sub(origin, centre)), emitter.sceneRadius);
        // Where the ray crosses the plane z = centre.z.
        const double t = -distance / direction.z;
        const double3 hit = add(point, mul(direction, t));
        const double dx = hit.x - centre.x, dy = hit.y - centre.y;
        // The squared radius relative to the disk's, 0 at the centre and 1 at the rim. Equal steps
        // of it enclose equal areas, so a uniform spread fills the 8 rings equally.
        const double rho2 = (dx * dx + dy * dy) / 100.0;
        double phi = std::atan2(hit.y - centre.y, hit.x - centre.x);
        if (phi < 0.0)
            phi += 2.0 * pi;
        // A hit on the rim, or rounded slightly past it, would give index 8, so it is counted in
        // the last ring; the sectors treat a full turn the same way.
        const int i = std::min(rings - 1, int(rho2 * rings));
        const int j = std::min(sectors - 1, int(phi / (2.0 * pi) * sectors));
        observed[size_t(i * sectors + j)] += 1.0;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mismatched, 0);
    // 100000 samples over 64 cells make 1562.5 expected in each, plenty for the chi-square test.
    // The limit at 0.001 lets a correct sampler exceed it about once in a thousand independent
    // runs.
    const std::vector<double> expected(observed.size(), double(samples) / observed.size());
    int dof = 0;
    const double statistic = test::chiSquare(observed, expected, dof);
    EXPECT_LT(statistic, test::chiSquareThreshold(dof, 0.001));
}

// The density towards the disk never divides by a vanishing cosine.
TEST_F(EmitterDirectionalTest, TracePdfOfGrazingDirectionsIsZero)
{
    EmitterDirectional emitter(lightNode(1.0));
    prepare(emitter);
    const double3 point = add(emitter.sceneCenter, {0, 0, 1e6});
    const TangentFrame frame = test::frameOf({0, 0, -1});
    // A direction in the surface, two that barely leave it, and one pointing away from the scene.
    // At a cosine of 1e-7 the ray meets the disk's plane about 1e13 from the axis, far beyond the
    // radius of 10.
    const double3 cases[] = {{1, 0, 0}, {0, 1, 1e-9}, {0, 1, 1e-7}, {0, 0, -1}};
    for (const double3 &local : cases) {
        SCOPED_TRACE(local.z);
        EXPECT_EQ(emitter.onTracePdf(vecmath::normalize(local), point, frame), 0.0);
    }
    // Straight along the axis the ray hits the middle of the disk, which shows that the zeros
    // above come from the directions and not from the distance of 1e6.
    EXPECT_GT(emitter.onTracePdf({0, 0, 1}, point, frame), 0.0);
}

} // namespace
} // namespace qx::vantu
