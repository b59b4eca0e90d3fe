#include "renderer/materials/bsdfmsa.h"

#include "bsdftesting.h"
#include "renderer/core/randommanager.h"
#include "spherebins.h"
#include "support/chisquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Evaluation and sampling of the interface BSDF: samples follow the density that evaluation
// reports, the energy compensation keeps rough interfaces white, reflection is reciprocal.

namespace qx::vantu {
namespace {

double3 unit(double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

double3 rotated(const double3 &v, float angle)
{
    const double s = std::sin(double(angle));
    const double c = std::cos(double(angle));
    return {v.x * c - v.y * s, v.y * c + v.x * s, v.z};
}

// An interface with its per-hit context filled by hand: a clear dielectric from index etaI
// onto etaO, or a conductor n + ik seen from index 1.
struct Interface {
    Interface(float etaI, float etaO, float2 roughness, float rotation = 0.0f)
        : incident(test::filledSpec(etaI)), other(test::filledSpec(etaO))
    {
        bsdf.microfacet.dielectric = true;
        context.ior = other;
        context.iorIncident = &incident;
        context.iorOther = &other;
        setSurface(roughness, rotation);
    }
    Interface(float2 roughness, float n, float k, float rotation = 0.0f)
        : incident(test::filledSpec(1.0f)), other(test::filledSpec(n))
    {
        bsdf.microfacet.dielectric = false;
        context.ior = test::filledSpec(n);
        context.extinction = test::filledSpec(k);
        context.iorIncident = &incident;
        context.iorOther = &context.ior;
        context.extinctionOther = &context.extinction;
        setSurface(roughness, rotation);
    }
    void setSurface(float2 roughness, float rotation)
    {
        context.roughness = roughness;
        context.rotation = rotation;
        bsdf.microfacet.roughness = roughness;
        bsdf.microfacet.wavelengths = test::filledSpec(550.0f);
    }

    // One sample for the unrotated fixed direction b, as a material draws it: a normal from
    // eight pairs, then the lobe. False when either step fails.
    bool sample(BsdfSample &out, const double3 &b, RandomManager &random, bool radiancePath,
                bool nearSpecularPath) const
    {
        double2 u[8];
        for (double2 &pair : u)
            pair = random.uniformDouble2();
        const double3 frameB = rotated(b, context.rotation);
        double3 m;
        unsigned tries = 0;
        if (bsdf.generateM(m, tries, frameB, context, u) == 0.0)
            return false;
        SpecF F;
        return bsdf.sampleWithM(out, F, frameB, m, random.uniformDouble(), context, radiancePath,
                                nearSpecularPath);
    }

    BsdfContribution evaluate(const double3 &a, const double3 &b, bool radiancePath,
                              bool nearSpecularPath = false) const
    {
        BsdfContribution out;
        bsdf.evaluate(out, a, b, context, radiancePath, nearSpecularPath);
        return out;
    }

    SpecF incident;
    SpecF other;
    BsdfMSA bsdf;
    BsdfMSA::Context context;
};

class BsdfMSASampling : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(BsdfData::Prepare()); }
};

struct SamplingCase {
    const char *name;
    bool dielectric;
    float etaI, etaO; // dielectric; conductor: n, k
    float2 roughness;
    float rotation;
    double3 b;
    bool nearSpecular;
    // The fixed direction sits at a table cell's centre and the roughness is isotropic, so the
    // densities also integrate to the share of successful samples.
    bool checkMass;
};

// Chi-square of the sampled directions against the evaluated density (with 1 % significance
// spread over the cases), and the sample's own density and weight against the evaluation of
// its direction.
TEST_F(BsdfMSASampling, SamplesFollowTheEvaluatedDensity)
{
    const double3 atCell = unit(std::sqrt(1.0 - 0.6 * 0.6), 0.0, (153.0 + 0.5) / 256.0);
    const SamplingCase cases[] = {
        {"rough conductor", false, 0.2f, 3.0f, {0.5f, 0.5f}, 0.0f, atCell, false, true},
        {"rough conductor, cosine table",
         false,
         0.2f,
         3.0f,
         {0.5f, 0.5f},
         0.0f,
         atCell,
         true,
         true},
        {"anisotropic rotated conductor",
         false,
         0.2f,
         3.0f,
         {0.25f, 0.6f},
         0.7f,
         unit(0.3, 0.5, 0.8),
         false,
         false},
        {"refraction into glass", true, 1.0f, 1.5f, {0.5f, 0.5f}, 0.0f, atCell, false, true},
        {"refraction out of glass", true, 1.5f, 1.0f, {0.4f, 0.4f}, 0.0f, atCell, false, true},
        {"anisotropic rotated refraction",
         true,
         1.0f,
         1.33f,
         {0.3f, 0.5f},
         1.2f,
         unit(-0.4, 0.2, 0.7),
         false,
         false},
    };
    const int count = 200000;
    const double significance = 0.01 / (sizeof cases / sizeof cases[0]);
    const test::SphereBins bins{16, 32, -1.0};
    for (const SamplingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Interface s = c.dielectric ? Interface(c.etaI, c.etaO, c.roughness, c.rotation)
                                         : Interface(c.roughness, c.etaI, c.etaO, c.rotation);
        std::vector<double> expected = bins.integrate(
            [&](const double3 &a) { return s.evaluate(a, c.b, false, c.nearSpecular).pdf; }, 16);
        StandardRandomManager random;
        std::vector<double> observed(size_t(bins.count()), 0.0);
        int succeeded = 0;
        int mismatches = 0;
        for (int n = 0; n < count; ++n) {
            BsdfSample sample;
            if (!s.sample(sample, c.b, random, false, c.nearSpecular))
                continue;
            ++succeeded;
            const int bin = bins.of(sample.direction);
            ASSERT_GE(bin, 0);
            observed[size_t(bin)] += 1.0;
            const BsdfContribution e = s.evaluate(sample.direction, c.b, false, c.nearSpecular);
            if (!(std::fabs(e.pdf - sample.pdf) <= 1e-4 * sample.pdf &&
                  std::fabs(e.pdfReverse - sample.pdfReverse) <= 1e-4 * sample.pdfReverse &&
                  std::fabs(e.weight[3] - sample.weight[3]) <= 1e-4f * sample.weight[3]))
                ++mismatches;
        }
        // Rounding of the recomputed normal may move a lane's Fresnel term by an ulp.
        EXPECT_LE(mismatches, count / 10000);
        double total = 0.0;
        for (double e : expected)
            total += e;
        if (c.checkMass) {
            EXPECT_NEAR(total, double(succeeded) / count, 0.01);
        }
        for (double &e : expected)
            e *= succeeded / total;
        int dof = 0;
        const double statistic = test::chiSquare(observed, expected, dof);
        ASSERT_GT(dof, 0);
        EXPECT_LT(statistic, test::chiSquareThreshold(dof, significance)) << "dof " << dof;
    }
}

// A white furnace: the mean weight of camera-path samples of a non-absorbing rough dielectric
// and of a conductor whose Fresnel term is 1 is the incoming radiance, 1: the tables return
// what single scattering loses.
TEST_F(BsdfMSASampling, RoughInterfacesLoseNoEnergy)
{
    struct Material {
        const char *name;
        bool dielectric;
        float a, b;
    };
    const Material materials[] = {
        {"conductor with F = 1", false, 0.001f, 1000.0f},
        {"glass, from outside", true, 1.0f, 1.5f},
        {"glass, from inside", true, 1.5f, 1.0f},
    };
    const int count = 20000;
    for (const Material &material : materials) {
        for (int step = 1; step <= 10; ++step) {
            const float r = 0.1f * float(step);
            for (const double cosine : {0.3, 0.7, 0.95}) {
                SCOPED_TRACE(testing::Message()
                             << material.name << ", roughness " << r << ", cosine " << cosine);
                const Interface s = material.dielectric ? Interface(material.a, material.b, {r, r})
                                                        : Interface({r, r}, material.a, material.b);
                const double3 b{std::sqrt(1.0 - cosine * cosine), 0.0, cosine};
                StandardRandomManager random;
                double sum = 0.0;
                for (int n = 0; n < count; ++n) {
                    BsdfSample sample;
                    if (s.sample(sample, b, random, false, false))
                        sum += double(sample.weight[0]);
                }
                const double mean = sum / count;
                EXPECT_GE(mean, 0.98);
                EXPECT_LE(mean, 1.02);
            }
        }
    }
}

// Without the added multiple-scattering energy the reflection lobe is reciprocal: the value
// that a camera path evaluates for the pair (a from b) equals the value a light path evaluates
// for (b from a), and each record's forward and reverse halves describe the same value.
TEST_F(BsdfMSASampling, ReflectionIsReciprocal)
{
    struct Case {
        const char *name;
        bool dielectric;
        float2 roughness;
        float rotation;
    };
    // The conductor's narrow axis lies below the tables' first row, so nothing is added; its
    // pairs mirror each other across that axis, where its lobe lies.
    const Case cases[] = {
        {"conductor", false, {0.003f, 0.3f}, 0.0f},
        {"dielectric", true, {0.3f, 0.3f}, 0.0f},
        {"anisotropic dielectric", true, {0.2f, 0.5f}, 1.1f},
    };
    const auto up = [](double x, double y) {
        return double3{x, y, std::sqrt(1.0 - x * x - y * y)};
    };
    const double3 pairs[][2] = {{up(0.3, 0.1), up(-0.3, 0.2)},
                                {up(0.5, -0.3), up(-0.5, 0.4)},
                                {up(-0.2, -0.6), up(0.2, 0.7)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Interface s = c.dielectric ? Interface(1.0f, 1.5f, c.roughness, c.rotation)
                                   : Interface(c.roughness, 0.2f, 3.0f, c.rotation);
        s.bsdf.multiScattering = false;
        for (const auto &pair : pairs) {
            const double3 &a = pair[0];
            const double3 &b = pair[1];
            const BsdfContribution camera = s.evaluate(a, b, false);
            const BsdfContribution light = s.evaluate(b, a, true);
            ASSERT_GT(camera.pdf, 1e-6);
            ASSERT_GT(light.pdf, 1e-6);
            const double value = camera.weight[2] * camera.pdf / a.z;
            EXPECT_NEAR(light.weight[2] * light.pdf / b.z, value, 1e-5 * value);
            EXPECT_NEAR(camera.weightReverse[2] * camera.pdfReverse / b.z, value, 1e-5 * value);
            EXPECT_NEAR(light.weightReverse[2] * light.pdfReverse / a.z, value, 1e-5 * value);
        }
    }
}

// With the multiple-scattering energy a rough interface's camera and light paths still see
// one value for each pair: the camera path's record defines it, and the light path's forward
// half and each side's reverse half (whose weights the walks of a bidirectional render read)
// describe the same value. Read at its own directions and densities, the light path's value
// was up to 0.3 % below the camera's in the lobe's core, and every light vertex on a rough
// conductor darkened bpt (0.3 % in a closed box of them under a point light). A dielectric's
// camera path took the energy into its reverse half by the ratio of its reverse weight to its
// mean over the lanes, that is without the ratio of the two directions' masking: its reverse
// half missed the pair's value by up to 0.5 % at roughness 0.4 and by up to half at 1.
// Across a dielectric the light path's record describes the adjoint value, so each side's
// forward half is compared with the other side's reverse half.
TEST_F(BsdfMSASampling, RoughInterfacePathsSeeOneValueWithMultipleScattering)
{
    const auto up = [](double x, double y) {
        return double3{x, y, std::sqrt(1.0 - x * x - y * y)};
    };
    const auto below = [](const double3 &v) { return double3{v.x, v.y, -v.z}; };
    const auto flip = [](const double3 &v) { return double3{-v.x, -v.y, -v.z}; };
    // Pairs about the mirror direction, off it, one far from the normal and one towards
    // grazing, and two whose new direction lies about 1 degree above the surface: their
    // densities and cosines differ by a factor far beyond 16, past which the light path's
    // share of the added energy was cut (a light path arriving there saw half the value).
    const double3 pairs[][2] = {{up(0.3, 0.1), up(-0.3, 0.2)},
                                {up(0.5, -0.3), up(-0.5, 0.4)},
                                {up(-0.2, -0.6), up(0.2, 0.7)},
                                {up(0.8, 0.1), up(-0.1, 0.1)},
                                {up(0.3, 0.2), up(-0.9, 0.3)},
                                {up(0.9998, 0.0), up(0.0, 0.0)},
                                {up(0.9998, 0.0), up(-0.5, 0.0)}};
    struct Case {
        const char *name;
        bool dielectric;
        float etaI, etaO; // dielectric, from the side of the fixed direction
        bool transmission;
    };
    const Case cases[] = {
        {"conductor", false, 1.0f, 1.0f, false},
        {"dielectric reflection", true, 1.0f, 1.5f, false},
        {"dielectric reflection inside", true, 1.5f, 1.0f, false},
        {"dielectric transmission", true, 1.0f, 1.5f, true},
        {"dielectric transmission inside", true, 1.5f, 1.0f, true},
    };
    for (const Case &k : cases) {
        for (const float r : {0.25f, 0.4f, 1.0f}) {
            const float2 roughness{r, r};
            // The light path's record of a pair is evaluated from the side of its own fixed
            // direction: across a dielectric that is the other side, seen upside down.
            const Interface camera = k.dielectric ? Interface(k.etaI, k.etaO, roughness)
                                                  : Interface(roughness, 0.2f, 3.0f);
            const Interface light = !k.dielectric    ? Interface(roughness, 0.2f, 3.0f)
                                    : k.transmission ? Interface(k.etaO, k.etaI, roughness)
                                                     : Interface(k.etaI, k.etaO, roughness);
            for (const bool nearSpecular : {false, true}) {
                for (const auto &pair : pairs) {
                    SCOPED_TRACE(testing::Message()
                                 << k.name << ", roughness " << r << ", nearSpecular "
                                 << nearSpecular << ", a " << pair[0].x << " " << pair[0].y);
                    // a new, b fixed (the camera's side); the light path's pair is (b, a).
                    const double3 a = k.transmission ? below(pair[0]) : pair[0];
                    const double3 &b = pair[1];
                    const double3 lightA = k.transmission ? flip(a) : a;
                    const double3 lightB = k.transmission ? flip(b) : b;
                    const BsdfContribution c = camera.evaluate(a, b, false, nearSpecular);
                    const BsdfContribution l = light.evaluate(lightB, lightA, true, nearSpecular);
                    if (k.transmission && !(c.pdf > 1e-6))
                        continue; // no half vector refracts the one into the other
                    ASSERT_GT(c.pdf, 1e-6);
                    ASSERT_GT(l.pdf, 1e-6);
                    EXPECT_NEAR(c.pdfReverse, l.pdf, 1e-6 * l.pdf);
                    EXPECT_NEAR(l.pdfReverse, c.pdf, 1e-6 * c.pdf);
                    const double za = std::fabs(a.z), zb = std::fabs(b.z);
                    for (const uint32_t lane : {0u, 5u}) {
                        // The camera's value, and the light's (the adjoint across a
                        // dielectric), each from its own forward half.
                        const double value = c.weight[lane] * c.pdf / za;
                        const double adjoint = l.weight[lane] * l.pdf / zb;
                        if (!k.transmission) {
                            EXPECT_NEAR(adjoint, value, 1e-6 * value);
                        }
                        EXPECT_NEAR(c.weightReverse[lane] * c.pdfReverse / zb, adjoint,
                                    1e-6 * adjoint);
                        EXPECT_NEAR(l.weightReverse[lane] * l.pdfReverse / za, value,
                                    1e-6 * value);
                    }
                }
            }
        }
    }
}

TEST_F(BsdfMSASampling, DegenerateInterfaces)
{
    const double3 b = unit(0.3, 0.0, 0.9);
    // A smooth interface has no lobe to evaluate.
    EXPECT_EQ(Interface(1.0f, 1.5f, {0.004f, 0.005f}).evaluate(unit(-0.3, 0.0, 0.9), b, false).pdf,
              0.0);

    // Index-matched: straight through with the transmitted share of the Fresnel term.
    Interface matched(1.33f, 1.33f, {0.5f, 0.5f});
    const SpecF F = test::filledSpec(0.2f);
    BsdfSample sample;
    ASSERT_TRUE(matched.bsdf.sampleMicrofacetWithFM(sample, F, b, {0.0, 0.0, 1.0}, matched.context,
                                                    0.9, false, false));
    EXPECT_EQ(sample.direction.x, -b.x);
    EXPECT_EQ(sample.direction.z, -b.z);
    EXPECT_EQ(sample.smoothness, -1.0f);
    EXPECT_EQ(sample.transmittedIor, &matched.other);
    EXPECT_NEAR(sample.pdf, 0.8, 1e-7);
    EXPECT_NEAR(sample.weight[0], 1.0, 1e-6);
    BsdfContribution pass;
    ASSERT_TRUE(matched.bsdf.evaluateMicrofacetBtdfWithFM(pass, F, matched.other, matched.other,
                                                          {-0.3, 0.0, -0.9}, b, {0, 0, 1},
                                                          {0.5f, 0.5f}, false));
    EXPECT_EQ(pass.pdf, 1.0);
    EXPECT_EQ(pass.weight[4], 1.0f);

    // Eight rejected normals: 0, and the count of tries untouched. Seen from above, a normal
    // tilted this far mirrors the direction below the surface.
    Interface rough(1.0f, 1.5f, {1.0f, 1.0f});
    double2 u[8];
    for (double2 &pair : u)
        pair = {0.999, 0.3};
    double3 m;
    unsigned tries = 77;
    EXPECT_EQ(rough.bsdf.generateM(m, tries, {0.0, 0.0, 1.0}, rough.context, u), 0.0);
    EXPECT_EQ(tries, 77u);

    BsdfSample reflection;
    BsdfSample transmission;
    EXPECT_EQ(rough.bsdf.dualSampleWithFM(reflection, transmission, F, b, {-b.z, 0.0, b.x},
                                          rough.context, false),
              5u);
    EXPECT_EQ(reflection.pdf, 0.0);
    EXPECT_EQ(transmission.pdf, 0.0);
}

TEST_F(BsdfMSASampling, NearIndexMatchTheMaskingFadesOut)
{
    const double3 b = unit(0.4, 0.0, 0.9);
    const double3 m = unit(0.2, 0.1, 1.0);
    const SpecF F = test::filledSpec(0.0f);
    struct Case {
        float etaO;
        double blend;
    };
    const Case cases[] = {{1.0f / 1.005f, 0.990099 * 1.005 - 0.990099}, {1.0f / 1.02f, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.etaO);
        Interface s(1.0f, c.etaO, {0.6f, 0.6f});
        double3 t;
        const double eta = 1.0 / double(c.etaO);
        const double bm = b.x * m.x + b.y * m.y + b.z * m.z;
        const double root = std::sqrt(eta * eta * (bm * bm - 1.0) + 1.0);
        t = {(bm * eta - root) * m.x - eta * b.x, (bm * eta - root) * m.y - eta * b.y,
             (bm * eta - root) * m.z - eta * b.z};
        BsdfContribution out;
        ASSERT_TRUE(s.bsdf.evaluateMicrofacetBtdfWithFM(out, F, s.incident, s.other, t, b, m,
                                                        {0.6f, 0.6f}, true));
        const double maskA = MicrofacetGGX::G1(t, m, {0.6f, 0.6f});
        const float eta2 = float(eta * eta);
        EXPECT_NEAR(out.weight[1], float(maskA * c.blend + 1.0 - c.blend) * eta2, 1e-6);
    }
}

TEST_F(BsdfMSASampling, DispersionMarksRefractedSamplesWithTheHeroLane)
{
    Interface s(1.0f, 1.5f, {0.3f, 0.3f});
    s.bsdf.microfacet.dispersion = true;
    const int32_t saved = MaterialContext::_staticIndexWavelength;
    MaterialContext::_staticIndexWavelength = 5;
    const double3 b = unit(0.2, 0.0, 0.9);
    const SpecF F = test::filledSpec(0.04f);
    BsdfSample refracted;
    ASSERT_TRUE(
        s.bsdf.sampleMicrofacetWithFM(refracted, F, b, {0, 0, 1}, s.context, 0.99, false, false));
    EXPECT_LT(refracted.direction.z, 0.0);
    EXPECT_EQ(refracted.indexWavelength, 5);
    BsdfSample reflected;
    ASSERT_TRUE(
        s.bsdf.sampleMicrofacetWithFM(reflected, F, b, {0, 0, 1}, s.context, 0.0, false, false));
    EXPECT_GT(reflected.direction.z, 0.0);
    EXPECT_EQ(reflected.indexWavelength, 255);
    EXPECT_EQ(reflected.transmittedIor, nullptr);
    MaterialContext::_staticIndexWavelength = saved;
}

TEST_F(BsdfMSASampling, TotalInternalReflectionIsMarked)
{
    Interface s(1.5f, 1.0f, {0.3f, 0.3f});
    const double3 b = unit(0.9, 0.0, 0.3);
    BsdfSample sample;
    EXPECT_FALSE(
        s.bsdf.sampleBtdfWithFM(sample, test::filledSpec(1.0f), b, {0, 0, 1}, s.context, false));
    EXPECT_EQ(sample.pdf, -1.0);
    EXPECT_NEAR(sample.direction.x, -b.x, 1e-12);
    EXPECT_NEAR(sample.direction.z, b.z, 1e-12);
}

} // namespace
} // namespace qx::vantu
