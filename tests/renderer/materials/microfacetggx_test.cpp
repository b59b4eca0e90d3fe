/*
 * Checks the microfacet reflection code against numerical integrals and hand-computed parameters.
 * The first tests show that D and then G1 times D are normalised over the hemisphere; the sampling
 * test takes that second product as its density, and the kernel test uses the sampler to estimate
 * an albedo that a plain integral must reproduce. The later tests set values on a scene node, call
 * a create method to turn them into roughness, rotation, film or index parameters, and where
 * indices are needed call onUpdateWavelengths to fill the eight lanes. The create call has to come
 * first, since the wavelength update works on the same object.
 */
#include "renderer/materials/microfacetggx.h"

#include "materialscene.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/scene/vectormath.h"
#include "spherebins.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

namespace qx::vantu {
namespace {

using test::MaterialScene;

using vecmath::dot;

constexpr auto &unit = test::unitVector;

// Mirrors v about m as 2 (v.m) m - v. Both vectors point away from the surface, so v = m gives v
// back. m must have unit length, otherwise the result is neither the mirror direction nor as long
// as v.
double3 reflect(const double3 &v, const double3 &m)
{
    const double c = 2.0 * dot(v, m);
    return {c * m.x - v.x, c * m.y - v.y, c * m.z - v.z};
}

// The integral of f over the upper hemisphere, by the midpoint rule in u and phi where
// tan(theta) = a tan(pi u / 2): fine both near the normal, where narrow lobes of width a live,
// and near the horizon.
double hemisphereIntegral(const std::function<double(const double3 &)> &f, double a)
{
    // One integral costs 1500 x 256 = 384000 evaluations of f, so raising either count slows every
    // test that calls this in a loop.
    const int uSteps = 1500;
    const int phiSteps = 256;
    double sum = 0.0;
    for (int i = 0; i < uSteps; ++i) {
        const double u = (i + 0.5) / uSteps;
        // Midpoints keep u off 1, where the tangent has its pole: the last one, 1 - 1/3000, gives
        // s of about 1910. At u = 0.5, s is 1 and tan(theta) equals a, so half of the steps fall
        // inside the width of the lobe.
        const double s = std::tan(0.5 * M_PI * u);
        const double theta = std::atan(a * s);
        // d(theta)/du of theta = atan(a tan(pi u / 2)): the tangent contributes pi/2 (1 + s^2) and
        // the arctangent divides by 1 + (a s)^2. Without it the crowding of steps near the normal
        // would count as extra weight.
        const double jacobian = 0.5 * M_PI * a * (1.0 + s * s) / (1.0 + a * a * s * s);
        const double sinTheta = std::sin(theta);
        const double cosTheta = std::cos(theta);
        for (int j = 0; j < phiSteps; ++j) {
            const double phi = (j + 0.5) * 2.0 * M_PI / phiSteps;
            const double3 m{sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
            // sin(theta) turns the step in theta and phi into solid angle, so f must be given per
            // unit solid angle and must not contain the sine itself.
            sum += f(m) * sinTheta * jacobian;
        }
    }
    return sum / uSteps * 2.0 * M_PI / phiSteps;
}

// Roughness along x and y: four isotropic pairs from narrow to fully rough, then two anisotropic
// ones stretched along opposite axes.
const float2 s_roughness[] = {{0.1f, 0.1f}, {0.4f, 0.4f}, {0.8f, 0.8f},
                              {1.0f, 1.0f}, {0.2f, 0.7f}, {0.9f, 0.3f}};

TEST(MicrofacetGGX, ProjectedNormalsIntegrateToOne)
{
    const MicrofacetGGX ggx;
    for (const float2 &r : s_roughness) {
        SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
        // The geometric mean of the squared roughnesses, which is r.x r.y: 0.2 and 0.7 give
        // sqrt(0.04 x 0.49) = 0.14. It only decides where the integration steps crowd, so the
        // expected integral does not depend on it.
        const double a = std::sqrt(double(r.x * r.x) * double(r.y * r.y));
        EXPECT_NEAR(hemisphereIntegral([&](const double3 &m) { return ggx.onD(m, r) * m.z; }, a),
                    1.0, 2e-3);
    }
    // Below the surface there are no normals.
    EXPECT_EQ(ggx.onD({0.0, 0.6, -0.8}, {0.5f, 0.5f}), 0.0);
    // A normal exactly on the horizon, z = 0, counts as below the surface too.
    EXPECT_EQ(ggx.onD({1.0, 0.0, 0.0}, {0.5f, 0.5f}), 0.0);
}

// Smith's masking is consistent with the distribution: the visible normals of any direction
// project onto its cross-section, integral of G1(v, m) max(0, v.m) D(m) = v.z.
TEST(MicrofacetGGX, VisibleNormalsIntegrateToOne)
{
    const MicrofacetGGX ggx;
    // From straight above to nearly grazing, where masking is strongest and v.z is small.
    const double3 directions[] = {unit(0.0, 0.0, 1.0), unit(0.5, 0.2, 0.8), unit(-0.3, 0.9, 0.3),
                                  unit(0.95, -0.1, 0.1)};
    for (const float2 &r : s_roughness) {
        const double a = std::sqrt(double(r.x * r.x) * double(r.y * r.y));
        for (const double3 &v : directions) {
            SCOPED_TRACE(testing::Message() << r.x << ", " << r.y << " v " << v.x << ", " << v.y
                                            << ", " << v.z);
            // Dividing the result by v.z below makes the tolerance relative, so grazing directions
            // are held to the same 0.3 % as the normal one.
            const double integral = hemisphereIntegral(
                [&](const double3 &m) {
                    // Normals turned away from v have a negative dot product and must add nothing;
                    // without the clamp they would cancel part of the visible ones.
                    return MicrofacetGGX::G1(v, m, r) * std::max(0.0, dot(v, m)) * ggx.onD(m, r);
                },
                a);
            EXPECT_NEAR(integral / v.z, 1.0, 3e-3);
        }
    }
}

// Draws normals with onGenerateM and compares their distribution with the visible normal density,
// which the test above shows to integrate to one.
TEST(MicrofacetGGX, VisibleNormalSamplesFollowTheirDensity)
{
    struct Case {
        float2 r;
        double3 v;
    };
    // The last direction is almost but not exactly the surface normal, so its tangential part is
    // tiny without being zero; the first is the exact normal.
    const Case cases[] = {
        {{0.7f, 0.7f}, unit(0.0, 0.0, 1.0)},  {{0.7f, 0.7f}, unit(0.6, 0.3, 0.5)},
        {{1.0f, 1.0f}, unit(-0.8, 0.1, 0.2)}, {{0.5f, 0.9f}, unit(0.4, -0.6, 0.7)},
        {{0.9f, 0.6f}, unit(0.1, 0.9, 0.1)},  {{0.6f, 0.6f}, unit(1e-5, 0.0, 1.0)},
    };
    const MicrofacetGGX ggx;
    test::SphereBins bins;
    // Visible normals lie on the upper hemisphere only, so the bins start at z = 0.
    bins.zLow = 0.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x << ", " << c.r.y << " v " << c.v.x << ", "
                                        << c.v.y << ", " << c.v.z);
        test::expectSamplesFit(
            bins, 200000, int(std::size(cases)),
            [&](double3 &m, RandomManager &random) {
                return ggx.onGenerateM(m, c.v, c.r, random.uniformDouble2());
            },
            [&](const double3 &m) {
                // G1 max(0, v.m) D integrates to v.z, so dividing by v.z makes it a probability
                // density over solid angle.
                return MicrofacetGGX::G1(c.v, m, c.r) * std::max(0.0, dot(c.v, m)) *
                       ggx.onD(m, c.r) / c.v.z;
            });
    }
}

TEST(MicrofacetGGX, ReflectionKernel)
{
    const MicrofacetGGX ggx;
    // Each lane gets its own Fresnel value, from 0.3 in lane 0 to 0.65 in lane 7, so a weight that
    // took its factor from another lane would show.
    SpecF fresnel;
    for (uint32_t i = 0; i < 8; ++i)
        fresnel[i] = 0.3f + 0.05f * float(i);
    struct Case {
        float2 r;
        double3 b;
    };
    const Case cases[] = {{{0.5f, 0.5f}, unit(0.3, 0.1, 0.9)},
                          {{0.8f, 0.4f}, unit(-0.6, 0.5, 0.4)},
                          {{1.0f, 1.0f}, unit(0.9, 0.0, 0.15)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x << ", " << c.r.y);
        // Estimate the directional albedo (Fresnel 1) by sampling visible normals and by
        // integrating the BRDF D G / (4 a.z b.z) times a.z over a uniform hemisphere.
        StandardRandomManager random;
        double sampled = 0.0;
        const int count = 100000;
        for (int i = 0; i < count; ++i) {
            double3 m;
            ggx.onGenerateM(m, c.b, c.r, random.uniformDouble2());
            // The sampled normal acts as the half vector: b mirrored about it gives the other
            // direction of the pair.
            const double3 a = reflect(c.b, m);
            SpecF weight, weightReverse;
            const double2 pdf = ggx.evaluateBRDF(weight, weightReverse, fresnel, a, c.b, m, c.r);
            // A zero density marks a pair that carries no light. It is skipped before anything is
            // compared, yet it stays in count, so its energy is missing from the estimate as it
            // should be.
            if (pdf.x == 0.0)
                continue;
            // Dividing by the lane's own Fresnel value leaves the weight of a perfect mirror
            // facet, which is what the integral below computes.
            sampled += weight[0] / fresnel[0];
            // value x cosine = weight x pdf, both ways.
            const double value = ggx.onD(m, c.r) * ggx.onG(a, c.b, m, c.r) * fresnel[3] /
                                 (4.0 * a.z * c.b.z);
            // pdf.x is the density of a given b and goes with the cosine a.z; pdf.y is the density
            // of b given a and goes with b.z. The BRDF value is the same for both.
            EXPECT_NEAR(weight[3] * pdf.x, value * a.z, 1e-4 * value * a.z);
            EXPECT_NEAR(weightReverse[3] * pdf.y, value * c.b.z, 1e-4 * value * c.b.z);
        }
        sampled /= count;
        double integrated = 0.0;
        const int steps = 400;
        for (int i = 0; i < steps; ++i) {
            // Equal steps in z and phi cover equal solid angles on the sphere, so no sine factor
            // is needed here.
            const double z = (i + 0.5) / steps;
            for (int j = 0; j < steps; ++j) {
                const double phi = (j + 0.5) * 2.0 * M_PI / steps;
                const double s = std::sqrt(1.0 - z * z);
                const double3 a{s * std::cos(phi), s * std::sin(phi), z};
                const double3 m = unit(a.x + c.b.x, a.y + c.b.y, a.z + c.b.z);
                // The cosine a.z has cancelled against the a.z in the denominator of the BRDF,
                // which also avoids dividing by a tiny number near the horizon.
                integrated += ggx.onD(m, c.r) * ggx.onG(a, c.b, m, c.r) / (4.0 * c.b.z);
            }
        }
        // Each of the 400 x 400 cells covers a solid angle of 2 pi / 160000.
        integrated *= 2.0 * M_PI / (double(steps) * steps);
        EXPECT_NEAR(sampled, integrated, 0.01);
        // With Fresnel divided out, one bounce may lose light to masking but must not return more
        // than it received.
        EXPECT_LE(sampled, 1.0);
    }

    // A pair with one direction below the surface is shadowed about its half vector: no
    // densities, weights untouched.
    SpecF weight, weightReverse;
    // -7 is a value no evaluation would produce, so a write to the weights cannot go unnoticed.
    weight[0] = weightReverse[0] = -7.0f;
    const double3 b = unit(0.3, 0.0, 0.9);
    const double3 below = unit(0.3, 0.2, -0.1);
    // This half vector still points above the surface, z being positive, so the pair has to be
    // refused for its direction below and not for its normal.
    const double3 m = unit(b.x + below.x, b.y + below.y, b.z + below.z);
    // Both calls run while the list is built, before the loop body, so the check of the weights
    // after the loop covers both orders of the pair.
    for (const double2 pdf :
         {ggx.evaluateBRDF(weight, weightReverse, fresnel, below, b, m, {0.5f, 0.5f}),
          ggx.evaluateBRDF(weight, weightReverse, fresnel, b, below, m, {0.5f, 0.5f})}) {
        EXPECT_EQ(pdf.x, 0.0);
        EXPECT_EQ(pdf.y, 0.0);
    }
    EXPECT_EQ(weight[0], -7.0f);
    EXPECT_EQ(weightReverse[0], -7.0f);

}

// A conductor node's surface inputs, handed over as the interface BSDF hands them.
struct Surface {
    explicit Surface(const char *type)
    {
        node = scene.create(type, type);
        const vantu_sdk::Node handle(node);
        ggx.roughnessInput = nodevalues::input(handle, "roughness");
        ggx.anisotropyInput = nodevalues::input(handle, "anisotropy");
        ggx.rotationInput = nodevalues::input(handle, "rotation");
        // A conductor takes its index from a reflectance colour, any other type from an index
        // input; the input not chosen stays empty.
        if (std::string(type) == "conductor")
            ggx.reflectanceInput = nodevalues::input(handle, "reflectance");
        else
            ggx.iorInput = nodevalues::input(handle, "ior");
    }

    // Declared first and therefore destroyed last, so the node outlives the inputs in ggx that
    // were made from it.
    MaterialScene scene;
    test::INode *node = nullptr;
    MicrofacetGGX ggx;
    ColorConversion conversion;
};

TEST(MicrofacetGGX, RoughnessAndAnisotropy)
{
    struct Case {
        double roughness, anisotropy, rotation;
        float rx, ry, rotationRadians;
    };
    // The roughness is multiplied by this along x and divided by it along y at full anisotropy:
    // 0.1^(1/4) is about 0.562. At 50 % the base is 0.55 instead of 0.1.
    const float stretch = std::pow(0.1f, 0.25f);
    // Roughness and anisotropy are percentages and rotation is in degrees. Without anisotropy the
    // rotation becomes 0. In the third row 0.5 splits into 0.281 and 0.889; in the fourth 0.9 /
    // 0.562 = 1.6 is cut to 1. In the last row roughness 0 is raised to 0.001 before the stretch,
    // giving 0.00116 along y, and x is held at 0.001 again afterwards.
    const Case cases[] = {
        {0.0, 0.0, 30.0, 0.001f, 0.001f, 0.0f},
        {40.0, 0.0, 30.0, 0.4f, 0.4f, 0.0f},
        {50.0, 100.0, 90.0, 0.5f * stretch, 0.5f / stretch, float(M_PI / 2.0)},
        {90.0, 100.0, 0.0, 0.9f * stretch, 1.0f, 0.0f},
        {0.0, 50.0, 10.0, 0.001f, 0.001f / std::pow(0.55f, 0.25f), float(M_PI / 18.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.roughness << " " << c.anisotropy);
        Surface s("conductor");
        MaterialScene::set(s.node, "roughness", c.roughness);
        MaterialScene::set(s.node, "anisotropy", c.anisotropy);
        MaterialScene::set(s.node, "rotation", c.rotation);
        s.ggx.createConductor(vantu_sdk::Node());
        EXPECT_FLOAT_EQ(s.ggx.roughness.x, c.rx);
        EXPECT_FLOAT_EQ(s.ggx.roughness.y, c.ry);
        EXPECT_FLOAT_EQ(s.ggx.rotation, c.rotationRadians);
        EXPECT_FALSE(s.ggx.dispersion);
    }
}

TEST(MicrofacetGGX, ThinFilmInputs)
{
    Surface s("conductor");
    // A value set beforehand shows that createConductor leaves the film index alone when it gets
    // an empty film node.
    s.ggx.filmIor = 1.7f;
    s.ggx.createConductor(vantu_sdk::Node());
    EXPECT_EQ(s.ggx.filmThickness, 0.0f);
    EXPECT_EQ(s.ggx.filmThicknessMin, 0.0f);
    EXPECT_EQ(s.ggx.filmThicknessMax, 1000000.0f);
    EXPECT_EQ(s.ggx.filmIor, 1.7f);

    test::INode *film = s.scene.create("thinFilm", "film");
    MaterialScene::set(film, "thickness", 420.0);
    MaterialScene::set(film, "ior", 1.3);
    s.ggx.createConductor(vantu_sdk::Node(film));
    EXPECT_FLOAT_EQ(s.ggx.filmThickness, 420.0f);
    EXPECT_FLOAT_EQ(s.ggx.filmIor, 1.3f);
    EXPECT_EQ(s.ggx.filmThicknessMin, 0.0f);
    // With no map connected the range is 0 to 1, which differs from the 0 to 1000000 left when
    // there is no film at all.
    EXPECT_EQ(s.ggx.filmThicknessMax, 1.0f);
    EXPECT_TRUE(bool(s.ggx.thicknessInput));

    // A thickness map gives the range; a minimum above the maximum closes it.
    test::INode *map = s.scene.create("thicknessMap", "map");
    MaterialScene::connect(map, "outThickness", film, "thickness");
    MaterialScene::set(map, "min", 120.0);
    MaterialScene::set(map, "max", 650.0);
    s.ggx.createConductor(vantu_sdk::Node(film));
    EXPECT_EQ(s.ggx.filmThicknessMin, 120.0f);
    EXPECT_EQ(s.ggx.filmThicknessMax, 650.0f);
    // The maximum, 80, is now under the minimum of 120, and it is the maximum that gives way.
    MaterialScene::set(map, "max", 80.0);
    s.ggx.createConductor(vantu_sdk::Node(film));
    EXPECT_EQ(s.ggx.filmThicknessMin, 120.0f);
    EXPECT_EQ(s.ggx.filmThicknessMax, 120.0f);

    // The film index is clamped to [0.1, 8].
    MaterialScene::set(film, "ior", 20.0);
    s.ggx.createConductor(vantu_sdk::Node(film));
    EXPECT_EQ(s.ggx.filmIor, 8.0f);
}

// The colour becomes a complex index whose normal-incidence reflectance is the colour.
TEST(MicrofacetGGX, ConductorColourToComplexIndex)
{
    struct Case {
        double r, g, b;
    };
    // White and black are the extremes: a finite index with n above 0 cannot reflect everything,
    // and black needs an index equal to that of vacuum.
    const Case cases[] = {{0.9, 0.6, 0.2}, {1.0, 1.0, 1.0}, {0.05, 0.5, 0.95}, {0.0, 0.0, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << ", " << c.g << ", " << c.b);
        Surface s("conductor");
        MaterialScene::setRgba(s.node, "reflectance", c.r, c.g, c.b);
        s.ggx.createConductor(vantu_sdk::Node());
        s.ggx.onUpdateWavelengths(s.conversion);
        EXPECT_EQ(s.ggx.conversion, &s.conversion);
        SpecF expected;
        s.conversion.reflectanceToSpec(expected, Rgb{float(c.r), float(c.g), float(c.b)});
        SpecF f0;
        SpecF one;
        for (float &lane : one.values)
            lane = 1.0f;
        // Cosine 1, incident index 1 and film thickness 0: the plain normal-incidence reflectance
        // of the index just derived.
        Reflectance::ComputeFresnel(f0, 1.0, one, s.ggx.ior, &s.ggx.extinction,
                                    s.conversion.wavelengths, 0.0f, 1.0f, true);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(s.ggx.wavelengths[i], s.conversion.wavelengths[i]);
            // Reflectance is capped at 0.999, so the white case is expected to fall short of 1 by
            // that much.
            EXPECT_NEAR(f0[i], std::min(expected[i], 0.999f), 2e-4) << i;
        }
    }
}

TEST(MicrofacetGGX, DielectricIndex)
{
    {
        SCOPED_TRACE("no index input");
        Surface s("dielectric");
        s.ggx.dielectric = true;
        // With an empty index input every lane is expected to hold -FLT_MAX, a marker that no
        // clamped index can equal.
        s.ggx.iorInput = vantu_sdk::Input();
        s.ggx.createDielectric(vantu_sdk::Node(), vantu_sdk::Input(), false, false);
        s.ggx.onUpdateWavelengths(s.conversion);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(s.ggx.ior[i], -FLT_MAX);
            EXPECT_EQ(s.ggx.extinction[i], 0.0f);
        }
        EXPECT_EQ(s.ggx.abbe, 100.0f);
    }
    struct Case {
        double ior, abbe;
        bool dispersion;
        float clampedIor, clampedAbbe;
        bool varies;
    };
    // The index is clamped to [0.1, 8] and the Abbe number to at least 5. It varies with
    // wavelength only when dispersion is on and the Abbe number is below 100, as the second row
    // shows.
    const Case cases[] = {{1.5, 40.0, false, 1.5f, 40.0f, false},
                          {1.5, 100.0, true, 1.5f, 100.0f, false},
                          {1.5, 30.0, true, 1.5f, 30.0f, true},
                          {12.0, 2.0, true, 8.0f, 5.0f, true},
                          {0.01, 60.0, false, 0.1f, 60.0f, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ior << " abbe " << c.abbe << " " << c.dispersion);
        Surface s("dielectric");
        s.ggx.dielectric = true;
        MaterialScene::set(s.node, "ior", c.ior);
        MaterialScene::set(s.node, "abbe", c.abbe);
        // Filled on purpose, so that the check after createDielectric proves the call empties it.
        s.ggx.reflectanceInput = nodevalues::input(vantu_sdk::Node(s.node), "ior");
        s.ggx.createDielectric(vantu_sdk::Node(), nodevalues::input(vantu_sdk::Node(s.node), "abbe"),
                               c.dispersion, false);
        EXPECT_FALSE(bool(s.ggx.reflectanceInput));
        EXPECT_EQ(s.ggx.abbe, c.clampedAbbe);
        s.ggx.onUpdateWavelengths(s.conversion);
        for (uint32_t i = 0; i < 8; ++i) {
            const double lambda = s.conversion.wavelengths[i];
            const double n = c.clampedIor;
            // The bracket is zero near 589.3 nm, where the index is n itself. For n = 1.5 and Abbe
            // number 30, at 450 nm it is 2.585 - 1.507 = 1.078, and the index becomes 1.5 + 0.5 /
            // 30 x 1.078 = 1.518.
            const double expected =
                c.varies ? n + (n - 1.0) / c.clampedAbbe * (523453.78 / (lambda * lambda) - 1.50732)
                         : n;
            EXPECT_NEAR(s.ggx.ior[i], expected, 2e-4) << i;
            EXPECT_EQ(s.ggx.extinction[i], 0.0f);
            // Normal dispersion: the index falls toward the red.
            if (c.varies && i > 0) {
                EXPECT_LT(s.ggx.ior[i], s.ggx.ior[i - 1]);
            }
        }
    }
}

TEST(MicrofacetGGX, TabulatedIndexWins)
{
    Surface s("conductor");
    MaterialScene::setRgba(s.node, "reflectance", 0.2, 0.2, 0.2);
    s.ggx.createConductor(vantu_sdk::Node());
    // Two samples sit at the ends of the range, so lookups between them are linear: at 552.5 nm,
    // halfway, n is 1.5 and k is 2.
    s.ggx.complexIor.n.create(2, 380.0, 725.0);
    s.ggx.complexIor.k.create(2, 380.0, 725.0);
    s.ggx.complexIor.n.values[0] = 1.0;
    s.ggx.complexIor.n.values[1] = 2.0;
    s.ggx.complexIor.k.values[0] = 3.0;
    s.ggx.complexIor.k.values[1] = 1.0;
    // The table must win over the reflectance colour for a conductor and over the index input for
    // a dielectric, so both settings expect the same values.
    for (bool dielectric : {false, true}) {
        s.ggx.dielectric = dielectric;
        s.ggx.onUpdateWavelengths(s.conversion);
        for (uint32_t i = 0; i < 8; ++i) {
            const double t = (s.conversion.wavelengths[i] - 380.0) / 345.0;
            EXPECT_NEAR(s.ggx.ior[i], 1.0 + t, 1e-5);
            EXPECT_NEAR(s.ggx.extinction[i], 3.0 - 2.0 * t, 1e-5);
        }
    }
}

} // namespace
} // namespace qx::vantu
