#include "renderer/materials/bsdfenergy.h"

#include "bsdftesting.h"
#include "renderer/materials/bsdfmsa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// The committed energy tables against estimates made here from the microfacet model's
// formulas alone: GGX normals drawn from the distribution itself (not from the visible-normal
// sampler), weighted to visible normals, with Fresnel and Smith masking written out again.

namespace qx::vantu {
namespace {

using WhiteFurnace = BsdfMSA::WhiteFurnace;

constexpr double s_pi = std::numbers::pi;

double dot(const double3 &a, const double3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Smith masking of the GGX distribution of width alpha.
double masking(const double3 &v, const double3 &m, double alpha)
{
    if (!(dot(v, m) * v.z > 1e-6))
        return 0.0;
    const double tan2 = (1.0 - v.z * v.z) / (v.z * v.z);
    return 2.0 / (1.0 + std::sqrt(1.0 + alpha * alpha * tan2));
}

// Unpolarised Fresnel reflectance from index etaI onto etaT at cosine c; 1 beyond the critical
// angle.
double fresnel(double etaI, double etaT, double c)
{
    const double sin2T = (etaI / etaT) * (etaI / etaT) * (1.0 - c * c);
    if (sin2T >= 1.0)
        return 1.0;
    const double cT = std::sqrt(1.0 - sin2T);
    const double rs = (etaI * c - etaT * cT) / (etaI * c + etaT * cT);
    const double rp = (etaI * cT - etaT * c) / (etaI * cT + etaT * c);
    return 0.5 * (rs * rs + rp * rp);
}

struct Estimates {
    double single = 0.0, singleError = 0.0;
    // 1 - the mean weight over accepted normals, divided by the share of them that give a
    // sample.
    double lost = 0.0;
    // Of the reflected directions.
    double meanCosine = 0.0;
    double lostError = 0.0;
};

// Draws GGX normals m (density D(m) m.z), weights them to the visible-normal density of b and
// averages over the normals whose mirror direction lies above the surface.
Estimates estimate(float roughness, double cosine, double etaI, double etaO, int count)
{
    const double alpha = double(roughness) * double(roughness);
    const double3 b{std::sqrt(1.0 - cosine * cosine), 0.0, cosine};
    StandardRandomManager random;
    double accepted = 0.0, acceptedSquares = 0.0, weights = 0.0, weightSquares = 0.0;
    double cosines = 0.0;
    double successes = 0.0;
    for (int n = 0; n < count; ++n) {
        const double2 u = random.uniformDouble2();
        const double theta = std::atan(alpha * std::sqrt(u.x / (1.0 - u.x)));
        const double phi = 2.0 * s_pi * u.y;
        const double3 m{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                        std::cos(theta)};
        const double c = dot(b, m);
        const double visible = masking(b, m, alpha) * std::max(0.0, c) / (cosine * m.z);
        const double3 r{2.0 * c * m.x - b.x, 2.0 * c * m.y - b.y, 2.0 * c * m.z - b.z};
        if (!(m.z >= 1e-6 && c >= 1e-6 && r.z >= 1e-6) || visible == 0.0)
            continue;
        // The weight of the sample and whether there is one, reflecting with probability P.
        double w = 0.0;
        double success = 1.0;
        if (etaI == etaO) {
            w = masking(r, m, alpha);
        } else {
            const double F = fresnel(etaI, etaO, c);
            SpecF lanes;
            for (float &lane : lanes.values)
                lane = float(F);
            const double P = double(Reflectance::reflectionProbability(lanes));
            w = F * masking(r, m, alpha);
            success = P;
            const double eta = etaI / etaO;
            const double k = eta * eta * (c * c - 1.0) + 1.0;
            if (k >= 0.0 && P < 1.0) {
                const double s = c * eta - std::sqrt(k);
                const double3 t{s * m.x - eta * b.x, s * m.y - eta * b.y, s * m.z - eta * b.z};
                const double tm = dot(t, m);
                // A refraction is kept when it crosses the surface and, seen from its own side,
                // its normal would reflect it below the surface (the sampler's acceptance from
                // that side).
                if (t.z <= -1e-6 && dot(t, b) <= 0.0 && tm < -1e-6 &&
                    t.z - 2.0 * m.z * tm >= 1e-6) {
                    w += (1.0 - F) * masking(t, m, alpha);
                    success += 1.0 - P;
                }
            }
        }
        successes += visible * success;
        accepted += visible;
        acceptedSquares += visible * visible;
        weights += visible * w;
        weightSquares += visible * w * visible * w;
        cosines += visible * r.z;
    }
    Estimates out;
    out.single = accepted / count;
    out.singleError =
        std::sqrt(std::max(0.0, acceptedSquares / count - out.single * out.single) / count);
    const double meanWeight = weights / accepted;
    const double share = successes / accepted;
    out.lost = (1.0 - meanWeight) / share;
    out.meanCosine = cosines / accepted;
    const double weightSpread = std::sqrt(
        std::max(0.0, weightSquares / count - (weights / count) * (weights / count)) / count);
    out.lostError = (weightSpread / out.single + meanWeight * out.singleError / out.single) / share;
    return out;
}

class BsdfEnergyTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(BsdfData::Prepare()); }
};

// The integration error of the generator's lattice, added to the estimate's own error.
constexpr double s_latticeError = 0.003;

TEST_F(BsdfEnergyTables, ConductorCellsMatchIndependentEstimates)
{
    struct Case {
        uint32_t roughnessBin, cosineBin;
    };
    const Case cases[] = {{128, 128}, {255, 40}, {255, 255}, {70, 220}, {200, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.roughnessBin << ", " << c.cosineBin);
        const uint32_t k = c.roughnessBin * 256 + c.cosineBin;
        const Estimates e = estimate(BsdfEnergy::binRoughness(c.roughnessBin),
                                     BsdfEnergy::binCosine(c.cosineBin), 1.0, 1.0, 400000);
        const WhiteFurnaceFactor cosine = WhiteFurnace::S_vDataConductorCosAngle[k];
        const WhiteFurnaceFactor uniform = WhiteFurnace::S_vDataConductorUniform[k];
        EXPECT_NEAR(cosine.single, e.single, 4.0 * e.singleError + s_latticeError);
        EXPECT_NEAR(uniform.multiple, e.lost, 4.0 * e.lostError + s_latticeError);
        EXPECT_NEAR(cosine.multiple * e.meanCosine, e.lost, 4.0 * e.lostError + s_latticeError);
    }
}

TEST_F(BsdfEnergyTables, DielectricCellsMatchIndependentEstimates)
{
    struct Case {
        uint32_t slice;
        bool exit;
        uint32_t roughnessBin, cosineBin;
    };
    const Case cases[] = {{4, false, 128, 128}, {4, true, 200, 200}, {15, true, 255, 128},
                          {0, false, 255, 128}, {9, false, 90, 30},  {2, true, 160, 90}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "slice " << c.slice << (c.exit ? " exit" : " enter")
                                        << ", cell " << c.roughnessBin << ", " << c.cosineBin);
        // The slice stands for the geometric middle of its bounds 1.0905237^s and ^(s + 1).
        const double ratio = std::pow(1.0905237, double(c.slice) + 0.5);
        const Estimates e =
            estimate(BsdfEnergy::binRoughness(c.roughnessBin), BsdfEnergy::binCosine(c.cosineBin),
                     c.exit ? ratio : 1.0, c.exit ? 1.0 : ratio, 400000);
        const Vector<WhiteFurnaceFactor> &table =
            c.exit ? WhiteFurnace::S_vDataDielectricExit : WhiteFurnace::S_vDataDielectricEnter;
        const WhiteFurnaceFactor cell =
            table[c.slice * 65536u + c.roughnessBin * 256u + c.cosineBin];
        EXPECT_NEAR(cell.multiple, std::max(0.0, e.lost), 4.0 * e.lostError + s_latticeError);
    }
}

// Cells of a published table of these quantities, given there for orientation only (their
// integration differs in detail): the definitions agree.
TEST_F(BsdfEnergyTables, CellsAgreeWithThePublishedOrientationValues)
{
    struct Case {
        const char *table;
        const Vector<WhiteFurnaceFactor> *cells;
        bool single;
        uint32_t slice, roughnessBin, cosineBin;
        float value;
    };
    const Vector<WhiteFurnaceFactor> *cosine = &WhiteFurnace::S_vDataConductorCosAngle;
    const Vector<WhiteFurnaceFactor> *uniform = &WhiteFurnace::S_vDataConductorUniform;
    const Vector<WhiteFurnaceFactor> *enter = &WhiteFurnace::S_vDataDielectricEnter;
    const Vector<WhiteFurnaceFactor> *exit = &WhiteFurnace::S_vDataDielectricExit;
    const Case cases[] = {
        {"conductor single", cosine, true, 0, 0, 255, 1.0f},
        {"conductor single", cosine, true, 0, 255, 0, 0.9981f},
        {"conductor single", cosine, true, 0, 255, 128, 0.6672f},
        {"conductor single", cosine, true, 0, 255, 255, 0.5045f},
        {"cosine multiple", cosine, false, 0, 0, 255, 0.0f},
        {"cosine multiple", cosine, false, 0, 255, 0, 0.7660f},
        {"cosine multiple", cosine, false, 0, 255, 128, 0.7659f},
        {"cosine multiple", cosine, false, 0, 255, 255, 0.7734f},
        {"uniform multiple", uniform, false, 0, 255, 0, 0.3835f},
        {"uniform multiple", uniform, false, 0, 255, 128, 0.3835f},
        {"uniform multiple", uniform, false, 0, 255, 255, 0.3871f},
        {"enter multiple", enter, false, 0, 0, 255, 0.0f},
        {"enter multiple", enter, false, 0, 255, 0, 0.9296f},
        {"enter multiple", enter, false, 0, 255, 128, 0.3138f},
        {"enter multiple", enter, false, 0, 255, 255, 0.0050f},
        {"exit multiple", exit, false, 15, 0, 255, 0.0f},
        {"exit multiple", exit, false, 15, 255, 0, 0.3947f},
        {"exit multiple", exit, false, 15, 255, 128, 0.4219f},
        {"exit multiple", exit, false, 15, 255, 255, 0.4018f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << ", slice " << c.slice << ", cell "
                                        << c.roughnessBin << ", " << c.cosineBin);
        const WhiteFurnaceFactor cell =
            (*c.cells)[c.slice * 65536u + c.roughnessBin * 256u + c.cosineBin];
        EXPECT_NEAR(c.single ? cell.single : cell.multiple, c.value, 0.03f);
    }
}

// The committed files are what the generator makes (after its rounding to 13 mantissa bits):
// a change of the sampling code that the tables integrate shows here until they are remade.
TEST_F(BsdfEnergyTables, CommittedCellsAreTheGeneratorsOutput)
{
    const uint32_t lattice = BsdfEnergy::latticeSize(1597);
    EXPECT_EQ(lattice, 1597u);
    const uint32_t conductorLattice = BsdfEnergy::latticeSize(8 * lattice);
    const auto close = [](float committed, float made) {
        return std::fabs(committed - made) <= std::fabs(made) * 2.5e-4f;
    };
    const uint32_t conductorCells[][2] = {{100, 100}, {255, 3}};
    for (const auto &cell : conductorCells) {
        const BsdfEnergy::ConductorCell made = BsdfEnergy::conductorCell(
            BsdfEnergy::binRoughness(cell[0]), BsdfEnergy::binCosine(cell[1]), conductorLattice);
        const uint32_t k = cell[0] * 256 + cell[1];
        EXPECT_TRUE(close(WhiteFurnace::S_vDataConductorCosAngle[k].single, made.single));
        EXPECT_TRUE(close(WhiteFurnace::S_vDataConductorCosAngle[k].multiple, made.multipleCosine));
        EXPECT_TRUE(close(WhiteFurnace::S_vDataConductorUniform[k].multiple, made.multipleUniform));
    }
    const float ratio = BsdfEnergy::sliceRatio(6);
    const uint32_t k = 6 * 65536 + 180 * 256 + 77;
    EXPECT_TRUE(
        close(WhiteFurnace::S_vDataDielectricEnter[k].multiple,
              BsdfEnergy::dielectricMultiple(BsdfEnergy::binRoughness(180),
                                             BsdfEnergy::binCosine(77), 1.0f, ratio, lattice)));
    EXPECT_TRUE(
        close(WhiteFurnace::S_vDataDielectricExit[k].multiple,
              BsdfEnergy::dielectricMultiple(BsdfEnergy::binRoughness(180),
                                             BsdfEnergy::binCosine(77), ratio, 1.0f, lattice)));
}

} // namespace
} // namespace qx::vantu
