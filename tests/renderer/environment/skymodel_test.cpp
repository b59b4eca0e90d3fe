/*
 * Holds the sky and sun radiance model to references computed separately. Most tests build a state
 * from turbidity, ground albedo, sun elevation and scale, evaluate the model for one wavelength or
 * for eight lanes, and compare with the published formulas written out here or with a plain
 * evaluation by the standard library. The lane types are prepared once for a set of states and
 * wavelengths and then asked for many views. The published tables are read from text files on
 * first use and shared by the tests after that. The lane width is also shared state, so a test
 * that changes it has to put it back.
 */
#include "renderer/environment/skymodel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu::arhosek {
namespace {

constexpr double pi = 3.141592653589793;

// The published datasets read straight from the text files of data/sky/, not through the
// program's embedded copy.
struct Published {
    // Index c stands for the wavelength 320 + 40 c nm. A config table holds 2 albedos x 10
    // turbidities x 6 control points x 9 parameters = 1080 values, and a radiance table the same
    // with one parameter, 120. A solar table holds 10 turbidities x 45 elevation pieces x 4
    // coefficients = 1800, and a limb table 6 polynomial coefficients.
    std::vector<double> config[11], radiance[11], solar[11], limb[11];

    Published()
    {
        for (int c = 0; c < 11; ++c) {
            const std::string nm = std::to_string(320 + 40 * c);
            config[c] = read("config_" + nm);
            radiance[c] = read("radiance_" + nm);
            solar[c] = read("solar_" + nm);
            limb[c] = read("limb_" + nm);
        }
    }

    static std::vector<double> read(const std::string &name)
    {
        std::ifstream file(std::filesystem::path(VANTU_SKY_DATA_DIR) / (name + ".txt"));
        // A file that cannot be opened is recorded as a failure and yields an empty vector. The
        // fatal ASSERT form needs a function returning void, so it cannot be used here.
        EXPECT_TRUE(file.good()) << name;
        std::vector<double> values;
        std::string word;
        while (file >> word)
            values.push_back(std::stod(word));
        return values;
    }
};

const Published &published()
{
    // Built on the first call, so a failure to read the files is reported under whichever test
    // asks first.
    static const Published s_published;
    return s_published;
}

// The 2012 paper's fit, written out term by term: the Bernstein curve of one albedo and
// turbidity row, then the bilinear blend.
double bernstein(const double *p, int stride, double x)
{
    // The six control points of one parameter lie stride values apart, because the parameters of a
    // point are stored together. The weights add up to 1 for any x, also for the negative x of a
    // sun below the horizon, where the curve is extrapolated.
    return std::pow(1 - x, 5) * p[0] + 5 * x * std::pow(1 - x, 4) * p[stride] +
           10 * x * x * std::pow(1 - x, 3) * p[2 * stride] +
           10 * x * x * x * (1 - x) * (1 - x) * p[3 * stride] +
           5 * std::pow(x, 4) * (1 - x) * p[4 * stride] + std::pow(x, 5) * p[5 * stride];
}

double cooked(const std::vector<double> &data, int stride, int parameter, double turbidity,
              double albedo, double elevation)
{
    // The curves run over the cube root of the elevation's share of a right angle: 0.6 rad gives
    // 0.382 and x = 0.726. std::pow returns NaN for a negative base with a fractional exponent, so
    // the sign is taken out first: -0.08 rad gives x = -0.371.
    const double x = elevation >= 0 ? std::pow(elevation / (pi / 2), 1.0 / 3.0)
                                     : -std::pow(-elevation / (pi / 2), 1.0 / 3.0);
    const int albedoBlock = stride * 6 * 10;
    const auto curve = [&](int row, int albedoIndex) {
        // Turbidity rows count from 1, and block 0 is for albedo 0, block 1 for albedo 1. With
        // stride 9, parameter 2 of row 3 at albedo 1 starts at 540 + 108 + 2 = 650.
        return bernstein(&data[albedoIndex * albedoBlock + stride * 6 * (row - 1) + parameter],
                         stride, x);
    };
    // The whole part picks the row and the rest blends towards the next: 6.5 takes half of row 6
    // and half of row 7. Turbidity 10 has no following row, and reading one would run into the
    // other albedo's block or past the end of the table, hence the guard below.
    const int low = int(turbidity);
    const double f = turbidity - low;
    double value = (1 - f) * ((1 - albedo) * curve(low, 0) + albedo * curve(low, 1));
    if (low < 10)
        value += f * ((1 - albedo) * curve(low + 1, 0) + albedo * curve(low + 1, 1));
    return value;
}

// F(theta, gamma) of one channel in the paper's letters A ... I.
double channelRadiance(int c, double theta, double gamma, double turbidity, double albedo,
                       double elevation)
{
    double p[9];
    for (int i = 0; i < 9; ++i)
        p[i] = cooked(published().config[c], 9, i, turbidity, albedo, elevation);
    const double A = p[0], B = p[1], C = p[2], D = p[3], E = p[4], F = p[5], G = p[6], I = p[7],
                 H = p[8];
    const double chi = (1 + std::cos(gamma) * std::cos(gamma)) /
                       std::pow(1 + H * H - 2 * H * std::cos(gamma), 1.5);
    // The 0.01 keeps the quotient finite at the horizon, where cos(theta) is 0. The square root
    // needs theta to be at most a right angle.
    const double shape = (1 + A * std::exp(B / (std::cos(theta) + 0.01))) *
                         (C + D * std::exp(E * gamma) + F * std::cos(gamma) * std::cos(gamma) +
                          G * chi + I * std::sqrt(std::cos(theta)));
    return shape * cooked(published().radiance[c], 1, 0, turbidity, albedo, elevation);
}

// Keeps the inputs beside the state made from them, so that a reference can start from the same
// numbers without reading what the model derived.
struct Sky {
    double turbidity, albedo, elevation, scale;
    SkyModelState state;

    Sky(double turbidity, double albedo, double elevation, double scale = 1.0)
        : turbidity(turbidity), albedo(albedo), elevation(elevation), scale(scale)
    {
        // The order differs from the constructor's: elevation comes first here, turbidity there.
        // All are doubles, so a mix-up would compile without complaint.
        skymodelstate_alloc_init(state, elevation, turbidity, albedo, scale);
    }
};

TEST(SkyModel, EmbeddedDatasetsAreThePublishedTables)
{
    const ChannelDatasets *channels = datasets();
    for (int c = 0; c < 11; ++c) {
        SCOPED_TRACE(320 + 40 * c);
        const Published &p = published();
        // The sizes are asserted before the loops, which index by fixed counts and would otherwise
        // read past the end of a short table.
        ASSERT_EQ(p.config[c].size(), 1080u);
        ASSERT_EQ(p.radiance[c].size(), 120u);
        ASSERT_EQ(p.solar[c].size(), 1800u);
        ASSERT_EQ(p.limb[c].size(), 6u);
        for (int i = 0; i < 1080; ++i)
            ASSERT_EQ(channels[c].config[i], p.config[c][i]) << i;
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(channels[c].radiance[i], p.radiance[c][i]) << i;
        for (int i = 0; i < 1800; ++i)
            ASSERT_EQ(channels[c].solar[i], p.solar[c][i]) << i;
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(channels[c].limbDarkening[i], p.limb[c][i]) << i;
    }
}

TEST(SkyModel, SkyRadianceFollowsThePublishedFormulas)
{
    struct Case {
        double turbidity, albedo, elevation, theta, gamma, wavelength;
    };
    // Each row aims at a branch of the blend: a wavelength with or without a second channel, a
    // turbidity with or without a second row, and an elevation on either side of the horizon.
    const Case cases[] = {
        {3.0, 0.2, 0.6, 0.3, 0.5, 440.0},    // a channel centre
        {3.0, 0.2, 0.6, 1.2, 1.9, 458.0},    // between two channels
        {1.0, 0.0, 1.4, 0.0, 0.17, 560.0},   // clear sky, sun high, zenith view
        {6.5, 0.7, 0.05, 1.55, 0.02, 611.3}, // hazy, low sun, near the horizon
        {10.0, 1.0, 0.3, 0.8, 2.8, 383.0},   // the last turbidity row alone
        {2.25, 0.4, -0.08, 1.0, 1.2, 700.0}, // sun below the horizon: extrapolated curves
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.turbidity << " " << c.elevation << " " << c.theta
                                        << " " << c.wavelength);
        const Sky sky(c.turbidity, c.albedo, c.elevation);
        // Splits the wavelength into a channel and the fraction towards the next: 458 nm gives
        // 3.45, so channel 3 with weight 0.55 and channel 4 with weight 0.45.
        const double u = (c.wavelength - 320.0) / 40.0;
        const int channel = int(u);
        const double r = u - channel;
        double expected = channelRadiance(channel, c.theta, c.gamma, c.turbidity, c.albedo,
                                          c.elevation);
        if (r > 1e-6)
            expected = (1 - r) * expected + r * channelRadiance(channel + 1, c.theta, c.gamma,
                                                                 c.turbidity, c.albedo,
                                                                 c.elevation);
        // The model returns no negative radiance, so the reference is cut off at 0 after the
        // blend.
        expected = std::max(expected, 0.0);
        const double value = skymodel_radiance(sky.state, c.theta, c.gamma, c.wavelength);
        EXPECT_TRUE(std::isfinite(value));
        // The relative part covers the different order of operations in the two evaluations. The
        // small absolute part keeps the tolerance above zero when the expected value is 0.
        EXPECT_NEAR(value, expected, 1e-9 * std::fabs(expected) + 1e-12);
        // With the sun below the horizon the curves are extrapolated and the result may be cut off
        // at 0, so a positive value is required only above it.
        if (c.elevation > 0) {
            EXPECT_GT(value, 0.0);
        }
    }
}

TEST(SkyModel, SkyRadianceAtTheEndsOfTheChannels)
{
    const Sky sky(3.0, 0.2, 0.7);
    const double theta = 0.9, gamma = 0.6;
    const double at720 = skymodel_radiance(sky.state, theta, gamma, 720.0);
    EXPECT_GT(at720, 0.0);
    // Past the last channel the value fades: r = 0.125 with no next channel.
    EXPECT_NEAR(skymodel_radiance(sky.state, theta, gamma, 725.0), 0.875 * at720, 1e-12 * at720);
    // 300 nm gives -0.5, which truncates to channel 0; its negative fraction counts as none, so
    // the value is that of 320 nm.
    EXPECT_DOUBLE_EQ(skymodel_radiance(sky.state, theta, gamma, 300.0),
                     skymodel_radiance(sky.state, theta, gamma, 320.0));
    // These truncate to a channel outside 0 to 10: 279 nm gives -1.025, hence -1, and 760 nm gives
    // 11. The result is exactly 0, not the value at the nearest end.
    for (double wavelength : {279.0, 760.0, 800.0, 100.0})
        EXPECT_EQ(skymodel_radiance(sky.state, theta, gamma, wavelength), 0.0) << wavelength;
}

TEST(SkyModel, AllLanesAtOnceGiveEachLanesOwnValue)
{
    // Lanes share a channel's fit only when their states agree on it: ground albedo per lane,
    // as a case's pattern gives it.
    struct Case {
        const char *name;
        float wavelengths[8];
        double albedos[8];
    };
    // The patterns vary how many fits the lanes can share. The ascending strata under one sky
    // touch ten channels, 1 to 10, in sixteen reads. In the case of neighbours, lanes 1 and 2 both
    // read channel 3 with albedos 0.3 and 0.8, so matching by channel number alone would give one
    // of them the other's ground. In the last case no two reads agree.
    const Case cases[] = {
        {"own albedo per lane, two lanes outside the channels",
         {300.0f, 383.0f, 440.0f, 458.5f, 560.0f, 611.3f, 725.0f, 760.0f},
         {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
        {"one sky, ascending strata",
         {381.0f, 424.1f, 467.3f, 510.4f, 553.5f, 596.6f, 639.8f, 682.9f},
         {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}},
        {"one sky, lanes on channel edges and repeated",
         {360.0f, 400.0f, 400.0f, 440.0f, 479.9f, 480.0f, 720.0f, 700.0f},
         {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}},
        {"neighbours in one channel with different albedos",
         {381.0f, 424.1f, 467.3f, 510.4f, 553.5f, 596.6f, 639.8f, 682.9f},
         {0.3, 0.3, 0.8, 0.8, 0.3, 0.1, 0.1, 0.3}},
        {"sixteen distinct fits",
         {340.0f, 390.0f, 430.0f, 470.0f, 510.0f, 550.0f, 590.0f, 630.0f},
         {0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65, 0.75}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SkyModelState states[8];
        for (uint32_t i = 0; i < 8; ++i)
            states[i] = Sky(3.0, c.albedos[i], 0.6).state;
        SkyLanes lanes;
        // Preparation depends on states and wavelengths but not on the view, so one call serves
        // the nine views below.
        lanes.prepare(states, c.wavelengths);
        for (const double theta : {0.0, 0.8, 1.55}) {
            for (const double gamma : {0.02, 1.2, 2.9}) {
                double out[8];
                lanes.radiance(std::cos(theta), gamma, std::cos(gamma), out);
                // Compared for equality, without a tolerance: sharing fits and working on several
                // lanes at once must not change a lane's value from what the single evaluation
                // gives.
                for (uint32_t i = 0; i < 8; ++i)
                    EXPECT_EQ(out[i],
                              skymodel_radiance(states[i], theta, gamma, c.wavelengths[i]))
                        << theta << " " << gamma << " lane " << i;
            }
        }
    }
}

TEST(SkyModel, SkyLanesRaiseNoFloatingPointExceptions)
{
    // Renders count division by zero, overflow and invalid operations as faults of the scene:
    // the padding of an odd count of fits must not raise them either. Lanes at channel centres
    // read one fit each, so the counts run from one to eight.
    const float centres[8] = {360.0f, 400.0f, 440.0f, 480.0f, 520.0f, 560.0f, 600.0f, 640.0f};
    for (uint32_t distinct = 1; distinct <= 8; ++distinct) {
        SCOPED_TRACE(distinct);
        SkyModelState states[8];
        float wavelengths[8];
        for (uint32_t i = 0; i < 8; ++i) {
            states[i] = Sky(3.0, 0.2, 0.6).state;
            // Repeats the first few centres over the lanes: with distinct = 3 they read 360, 400,
            // 440, 360, 400, 440, 360 and 400 nm, which makes three fits.
            wavelengths[i] = centres[i % distinct];
        }
        SkyLanes lanes;
        lanes.prepare(states, wavelengths);
        // At every width: each pads the fits to its own count.
        const uint32_t widest = laneWidth();
        for (uint32_t width = 2; width <= widest; width *= 2) {
            setLaneWidth(width);
            // The flags are sticky, so they are cleared after the setup and directly before the
            // calls under test. Otherwise an exception raised by earlier arithmetic would be
            // blamed on the lanes.
            std::feclearexcept(FE_ALL_EXCEPT);
            double out[8];
            for (const double cosTheta : {0.0, 0.5, 1.0})
                for (const double cosGamma : {1e-9, 0.5, 1.0})
                    lanes.radiance(cosTheta, std::acos(cosGamma), cosGamma, out);
            // Inexact results and underflow are left out, since ordinary rounding and tiny
            // exponentials raise them.
            EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW), 0)
                << "width " << width;
        }
        // Later tests take the current width as the widest one, so it has to be restored.
        setLaneWidth(widest);
    }
}

// The sky's lanes as they were evaluated one channel at a time with the library's exp, from
// the same cosines, and with every term of the formula taken by its magnitude: the size against
// which rounding is measured where the terms cancel.
struct LibraryValue {
    double value, magnitude;
};

LibraryValue libraryChannel(const SkyModelState &state, uint32_t k, double cosTheta, double gamma,
                            double cosGamma)
{
    const double *c = state.configs[k];
    const double expM = std::exp(c[4] * gamma);
    const double rayM = cosGamma * cosGamma;
    const double base = 1.0 + c[8] * c[8] - 2.0 * c[8] * cosGamma;
    // base * sqrt(base) is the power 1.5 of the formula's denominator.
    const double mieM = (1.0 + rayM) / (base * std::sqrt(base));
    const double expZ = std::exp(c[1] / (cosTheta + 0.01));
    const double scale = state.radiances[k] * state.emissionCorrectionSky[k];
    const double value =
        (1.0 + c[0] * expZ) *
        (c[2] + c[3] * expM + c[5] * rayM + c[6] * mieM + c[7] * std::sqrt(cosTheta)) * scale;
    // The same expression with each term made positive. Where terms of 5 and -4.9 leave 0.1, their
    // rounding errors still have the size of terms near 5, and measuring them against 0.1 would
    // overstate them about a hundredfold.
    const double magnitude = (1.0 + std::fabs(c[0] * expZ)) *
                             (std::fabs(c[2]) + std::fabs(c[3] * expM) + std::fabs(c[5] * rayM) +
                              std::fabs(c[6] * mieM) + std::fabs(c[7] * std::sqrt(cosTheta))) *
                             std::fabs(scale);
    return {value, magnitude};
}

LibraryValue librarySky(const SkyModelState &state, double wavelength, double cosTheta,
                        double gamma, double cosGamma)
{
    const double u = (wavelength - 320.0) / 40.0;
    const double truncated = std::trunc(u);
    // Written as a negated range so that NaN, which fails both comparisons, also ends here.
    // Wavelengths from just above 280 to 320 nm truncate to zero and pass.
    if (!(truncated >= 0.0 && truncated <= 10.0))
        return {0.0, 0.0};
    const uint32_t channel = uint32_t(truncated);
    const double fraction = u - truncated;
    LibraryValue low = libraryChannel(state, channel, cosTheta, gamma, cosGamma);
    // Also taken for the negative fractions below 320 nm, which therefore use channel 0 at full
    // weight instead of extrapolating.
    if (fraction < 1e-6)
        return {std::max(low.value, 0.0), low.magnitude};
    LibraryValue result{(1.0 - fraction) * low.value, (1.0 - fraction) * low.magnitude};
    // Channel 10 has no neighbour, and its share (1 - fraction) stands alone: at 725 nm the value
    // is 0.875 of that at 720 nm.
    if (channel < 10) {
        const LibraryValue high = libraryChannel(state, channel + 1, cosTheta, gamma, cosGamma);
        result.value += fraction * high.value;
        result.magnitude += fraction * high.magnitude;
    }
    // Cut off after the blend, not per channel, so that a negative channel still lowers the sum.
    // The magnitude keeps its full size.
    result.value = std::max(result.value, 0.0);
    return result;
}

TEST(SkyModel, SkyLanesStayWithinRoundingOfTheLibraryExponentials)
{
    const float strata[8] = {381.0f, 424.1f, 467.3f, 510.4f, 553.5f, 596.6f, 639.8f, 682.9f};
    // Chosen around the places where the channel choice changes: below the first channel, on a
    // centre, just under one, and past the last.
    const float edges[8] = {300.0f, 320.0f, 359.99f, 400.0f, 600.5f, 719.9f, 720.0f, 725.0f};
    const double albedoPatterns[2][8] = {{0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2},
                                         {0.0, 0.1, 0.9, 0.9, 0.3, 1.0, 0.5, 0.05}};
    double worst = 0.0;
    for (const double elevation : {-0.1, 0.02, 0.6, 1.5}) {
        for (const double turbidity : {1.0, 2.5, 7.3, 10.0}) {
            for (const auto &albedos : albedoPatterns) {
                for (const float *wavelengths : {strata, edges}) {
                    SkyModelState states[8];
                    for (uint32_t i = 0; i < 8; ++i)
                        states[i] = Sky(turbidity, albedos[i], elevation).state;
                    SkyLanes lanes;
                    lanes.prepare(states, wavelengths);
                    for (const double cosTheta : {0.0, 0.025, 0.3, 0.8, 0.999, 1.0}) {
                        for (const double cosGamma : {1e-9, 0.1, 0.7, 0.9999, 1.0}) {
                            // The reference gets the same angle and the same cosines as the lanes,
                            // so that a difference comes from the evaluation and not from the
                            // arguments.
                            const double gamma = std::acos(cosGamma);
                            double out[8];
                            lanes.radiance(cosTheta, gamma, cosGamma, out);
                            for (uint32_t i = 0; i < 8; ++i) {
                                const LibraryValue expected = librarySky(states[i], wavelengths[i],
                                                                         cosTheta, gamma, cosGamma);
                                // Units in the last place of the terms' magnitude.
                                const double spacing =
                                    std::nextafter(expected.magnitude, INFINITY) -
                                    expected.magnitude;
                                const double apart =
                                    out[i] == expected.value
                                        ? 0.0
                                        : std::fabs(out[i] - expected.value) / spacing;
                                worst = std::max(worst, apart);
                                // For a magnitude between 1 and 2 the spacing is 2.2e-16, so four
                                // units allow a difference of about 8.9e-16.
                                EXPECT_LE(apart, 4.0)
                                    << elevation << " " << turbidity << " " << cosTheta << " "
                                    << cosGamma << " " << wavelengths[i] << " lane " << i;
                            }
                        }
                    }
                }
            }
        }
    }
    RecordProperty("worstUlps", testing::PrintToString(worst));
}

// The 2013 fit for one lane, written out from the published description.
double solarRadiance(const Sky &sky, double wavelength, double theta, double gamma)
{
    // Theta is measured from the zenith. It must not exceed a right angle here, since the cube
    // root below is taken with std::pow, which gives NaN for a negative elevation.
    const double elevation = pi / 2 - theta;
    // The 45 pieces are equal steps in the cube root of the elevation, so they are finest near the
    // horizon. Theta 0.5 gives elevation 1.0708 and 45 x 0.880 = 39.6, hence piece 39, which
    // starts at (39/45)^3 x pi/2 = 1.0225; dx is then 0.048. The zenith itself would give 45 and
    // is held to piece 44.
    int piece = int(std::pow(elevation / (pi / 2), 1.0 / 3.0) * 45);
    piece = std::min(piece, 44);
    const double breakPoint = std::pow(piece / 45.0, 3.0) * (pi / 2);
    const auto fit = [&](int row, int channel) {
        const std::vector<double> &data = published().solar[channel];
        // Points to the last of the piece's four coefficients, the constant term; the higher
        // powers stand before it. Row 3 and piece 39 give 360 + 160 - 1 = 519.
        const int last = 180 * (row - 1) + 4 * (piece + 1) - 1;
        const double dx = elevation - breakPoint;
        return data[last] + data[last - 1] * dx + data[last - 2] * dx * dx +
               data[last - 3] * dx * dx * dx;
    };
    const double lambda = std::min(wavelength, 720.0);
    int w = int((lambda - 320) / 40);
    // Since 320 is a multiple of 40, the remainder of the wavelength is also its distance from the
    // channel's start: 421 nm gives 21 / 40 = 0.525 in channel 2.
    double a = std::fmod(lambda, 40.0) / 40;
    // 720 nm would start at channel 10 and need an eleventh beside it. Channel 9 with the whole
    // weight on its neighbour gives the same value without that read. Turbidity 10 is treated
    // alike further down.
    if (w == 10) {
        w = 9;
        a = 1;
    }
    int row = int(sky.turbidity);
    double f = sky.turbidity - row;
    if (row == 10) {
        row = 9;
        f = 1;
    }
    const double direct = (1 - f) * ((1 - a) * fit(row, w) + a * fit(row, w + 1)) +
                          f * ((1 - a) * fit(row + 1, w) + a * fit(row + 1, w + 1));
    const double radius = 0.00445058959258554 * sky.scale;
    // The cosine is 1 at the centre of the disc and 0 at its limb. With scale 1 and gamma 0.003
    // the ratio of sines is 0.674 and the cosine 0.739. Beyond the limb the difference turns
    // negative and is held at 0.
    const double cosine =
        std::sqrt(std::max(0.0, 1 - std::pow(std::sin(gamma) / std::sin(radius), 2)));
    double darkening = 0;
    // std::pow(0, 0) is 1, so for a cosine of 0 the sum reduces to the first coefficient and does
    // not vanish outside the disc.
    for (int j = 0; j < 6; ++j)
        darkening += ((1 - a) * published().limb[w][j] + a * published().limb[w + 1][j]) *
                     std::pow(cosine, j);
    return direct * darkening;
}

TEST(SkyModel, SolarRadianceReadsTheChannelFractionBesideEveryChannelCentre)
{
    // Wavelengths one float step below and at channel centres, where a rounded quotient would
    // put the fraction at the wrong end of its channel.
    const Sky sky(4.0, 0.3, 0.5);
    SkyModelState states[8];
    for (SkyModelState &state : states)
        state = sky.state;
    // Steps of 40 are exact in float, so the loop meets each centre precisely and includes 720.
    for (float centre = 360.0f; centre <= 720.0f; centre += 40.0f) {
        const float below = std::nextafter(centre, 0.0f);
        // Two lanes sit one step below the centre, one sits two steps below, two on it and one a
        // step above; the remaining two lie about half a channel away. At 720 nm the lanes above
        // it are held to 720.
        const float wavelengths[8] = {below, centre, std::nextafter(below, 0.0f),
                                      std::nextafter(centre, 1000.0f), below + 20.0f,
                                      centre - 20.0f, below, centre};
        float out[8];
        skymodel_solar_radiance_full(states, out, wavelengths, 0.7, 0.001);
        for (uint32_t i = 0; i < 8; ++i) {
            const double expected = solarRadiance(sky, wavelengths[i], 0.7, 0.001);
            EXPECT_NEAR(out[i], expected, 2e-6 * expected) << wavelengths[i];
        }
    }
}

TEST(SkyModel, SolarRadianceFollowsThePublishedFormulas)
{
    struct Case {
        double turbidity, scale, theta, gamma;
    };
    const Case cases[] = {
        {3.0, 1.0, 0.5, 0.0},        // disc centre
        {3.0, 1.0, 1.2, 0.003},      // towards the limb
        {7.4, 2.0, 0.05, 0.006},     // a larger sun: still inside its disc
        {10.0, 1.0, 1.5, 0.001},     // the last turbidity row with weight 1
        {1.0, 1.0, 0.9, 0.01},       // outside the disc: darkening is its first coefficient
    };
    const float wavelengths[8] = {380.5f, 421.0f, 470.0f, 520.0f, 565.25f, 640.0f, 700.0f, 724.9f};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.turbidity << " " << c.theta << " " << c.gamma);
        const Sky sky(c.turbidity, 0.2, 0.8, c.scale);
        SkyModelState states[8];
        for (SkyModelState &state : states)
            state = sky.state;
        float out[8];
        skymodel_solar_radiance_full(states, out, wavelengths, c.theta, c.gamma);
        for (int i = 0; i < 8; ++i) {
            const double expected = solarRadiance(sky, wavelengths[i], c.theta, c.gamma);
            // The tolerance below is a share of the expected value, so it makes sense only if that
            // value is positive.
            EXPECT_GT(expected, 0.0);
            EXPECT_NEAR(out[i], expected, 2e-6 * expected) << wavelengths[i];
        }
        // Above 720 nm the value of 720 nm.
        const float at720[8] = {720, 720, 720, 720, 720, 720, 720, 720};
        float reference[8];
        skymodel_solar_radiance_full(states, reference, at720, c.theta, c.gamma);
        // Lane 7 carries 724.9 nm, which is held to 720 before use, so the two results must be
        // equal and not merely close.
        EXPECT_EQ(out[7], reference[7]);
    }
}

// The eight lanes' solar radiance as it was formed lane by lane, four cubics each with their
// own blend, before the rounding to float: the reference of the blended cubics.
void libraryLanes(const SkyModelState *states, const float *wavelengths, double theta, double gamma,
                  double *out)
{
    const ChannelDatasets *channels = datasets();
    const double elevation = pi / 2 - theta;
    // The piece is chosen in float while the cubic is evaluated in double. At a piece's border the
    // float rounding decides which cubic applies, so a reference choosing in double could land on
    // the neighbouring one.
    const float x = std::cbrt(float(elevation * (2.0 / pi)));
    // Below the horizon the cube root is negative: theta = pi/2 + 0.02 gives about -10.5, which
    // floors to -11 and is held to piece 0. The first cubic is then extrapolated with dx = -0.02.
    const int piece = std::clamp(int(std::floor(45.0f * x)), 0, 44);
    const double breakElevation = (piece / 45.0) * (piece / 45.0) * (piece / 45.0) * (pi / 2);
    const double dx = elevation - breakElevation;
    const double sinGamma = std::sin(gamma);
    const double q =
        std::sqrt(std::max(0.0, 1.0 - sinGamma * sinGamma * states[0].invSinSolarRadius2));
    for (int lane = 0; lane < 8; ++lane) {
        const SkyModelState &state = states[lane];
        const double lambda = std::clamp(double(wavelengths[lane]), 320.0, 720.0);
        int w = int((lambda - 320.0) / 40.0);
        double a = std::fmod(lambda, 40.0) / 40.0;
        if (w >= 10) {
            w = 9;
            a = 1.0;
        }
        const double t = std::clamp(state.turbidity, 1.0, 10.0);
        int row = int(t);
        double f = t - row;
        if (row == 10) {
            row = 9;
            f = 1.0;
        }
        const auto cubic = [&](int r, int k) {
            // Points to the constant term, with the higher powers at negative offsets. The lane's
            // correction for this channel is applied before the channels are blended.
            const double *c = channels[k].solar + 180 * (r - 1) + 4 * (piece + 1) - 1;
            return (c[0] + c[-1] * dx + c[-2] * dx * dx + c[-3] * dx * dx * dx) *
                   state.emissionCorrectionSun[k];
        };
        const double direct = (1 - f) * ((1 - a) * cubic(row, w) + a * cubic(row, w + 1)) +
                              f * ((1 - a) * cubic(row + 1, w) + a * cubic(row + 1, w + 1));
        double darkening = 0.0;
        for (int j = 0; j < 6; ++j)
            darkening +=
                ((1 - a) * channels[w].limbDarkening[j] + a * channels[w + 1].limbDarkening[j]) *
                std::pow(q, j);
        out[lane] = direct * darkening;
    }
}

TEST(SkyModel, SunLanesBlendTheCubicsWithinRoundingOfTheirSeparateSum)
{
    const float wavelengths[2][8] = {
        {381.0f, 424.1f, 467.3f, 510.4f, 553.5f, 596.6f, 639.8f, 682.9f},
        {300.0f, 320.0f, 359.99f, 400.0f, 600.5f, 719.9f, 720.0f, 760.0f}};
    double worst = 0.0;
    for (const double turbidity : {1.0, 3.0, 6.75, 10.0}) {
        for (const double scale : {1.0, 2.5}) {
            SkyModelState states[8];
            for (uint32_t i = 0; i < 8; ++i)
                states[i] =
                    Sky(i % 2 ? turbidity : std::max(1.0, turbidity - 0.4), 0.3, 0.5, scale).state;
            for (const auto &lanesWavelengths : wavelengths) {
                SunLanes sun;
                sun.prepare(states, lanesWavelengths);
                // Views from the zenith to just below the horizon, across the fit's pieces
                // and onto a piece's break point; from the disc's centre to beyond its limb.
                const double breakPoint = pi / 2 - std::pow(20.0 / 45.0, 3.0) * (pi / 2);
                for (const double theta :
                     {0.0, 0.3, breakPoint, 1.2, 1.55, pi / 2, pi / 2 + 0.02}) {
                    for (const double gamma : {0.0, 0.002, 0.0044, 0.006, 0.3}) {
                        SCOPED_TRACE(testing::Message()
                                     << turbidity << " " << scale << " " << theta << " " << gamma);
                        // One result comes from the prepared lanes and the cosines, the other from
                        // the single call and the angles. Both are held to the same reference.
                        float out[8], unprepared[8];
                        double expected[8];
                        // The lanes read the view through its cosines.
                        sun.radiance(std::cos(theta), std::cos(gamma), out);
                        skymodel_solar_radiance_full(states, unprepared, lanesWavelengths, theta,
                                                     gamma);
                        libraryLanes(states, lanesWavelengths, theta, gamma, expected);
                        for (uint32_t i = 0; i < 8; ++i) {
                            // Within rounding of the float result, however the blend and the
                            // view's angles rounded.
                            for (const float value : {out[i], unprepared[i]}) {
                                // The floor of 1e-30 keeps the division defined if the expected
                                // value is 0.
                                const double apart = std::fabs(value - expected[i]) /
                                                     std::max(std::fabs(expected[i]), 1e-30);
                                worst = std::max(worst, apart);
                                // Rounding a normal double to float costs at most about 6e-8 of
                                // its value, which leaves little room for any other difference.
                                EXPECT_LE(apart, 1e-7) << "lane " << i;
                            }
                        }
                    }
                }
            }
        }
    }
    RecordProperty("worstRelative", testing::PrintToString(worst));
}

TEST(SkyModel, SolarRadianceOfEachLaneUsesItsOwnState)
{
    SkyModelState states[8];
    const float wavelengths[8] = {500, 500, 500, 500, 500, 500, 500, 500};
    // The lanes differ in turbidity alone, 1 to 8, at one wavelength and one view, so a lane
    // reading another's state shows up as that lane's value.
    for (int i = 0; i < 8; ++i)
        skymodelstate_alloc_init(states[i], 0.5, 1.0 + i, 0.2, 1.0);
    float out[8];
    skymodel_solar_radiance_full(states, out, wavelengths, 0.6, 0.0);
    for (int i = 0; i < 8; ++i) {
        const Sky sky(1.0 + i, 0.2, 0.5);
        EXPECT_NEAR(out[i], solarRadiance(sky, 500.0, 0.6, 0.0), 2e-6 * out[i]) << i;
    }
    // Hazier skies dim the sun.
    EXPECT_GT(out[0], out[7]);
}

TEST(SkyModel, SolarRadianceBelowTheHorizonExtrapolatesTheFirstPiece)
{
    const Sky sky(3.0, 0.2, 0.3);
    SkyModelState states[8];
    for (SkyModelState &state : states)
        state = sky.state;
    const float wavelengths[8] = {400, 440, 480, 520, 560, 600, 640, 680};
    // The view direction 0.02 rad below the horizon: the piece index would be negative.
    const double theta = pi / 2 + 0.02;
    float out[8];
    skymodel_solar_radiance_full(states, out, wavelengths, theta, 0.0);
    for (int i = 0; i < 8; ++i) {
        // The wavelengths are channel centres, so a single channel carries the whole weight: 400
        // nm is channel 2.
        const int channel = (int(wavelengths[i]) - 320) / 40;
        const std::vector<double> &data = published().solar[channel];
        // Rows 3 and 4 are both at weight 0 and 1: turbidity 3 exactly uses row 3 alone.
        const int last = 180 * 2 + 4 - 1;
        // The first piece starts at elevation 0, so the distance from its start is the elevation
        // itself, here negative.
        const double dx = -0.02;
        const double direct = data[last] + data[last - 1] * dx + data[last - 2] * dx * dx +
                              data[last - 3] * dx * dx * dx;
        // At gamma 0 the cosine is 1 and so are its powers, which leaves the plain sum of the
        // coefficients.
        double darkening = 0;
        for (int j = 0; j < 6; ++j)
            darkening += published().limb[channel][j];
        EXPECT_NEAR(out[i], direct * darkening, 1e-6 * std::fabs(direct * darkening) + 1e-9)
            << wavelengths[i];
    }
}

// floorf(45 cbrtf(v)) held to the table, as the solar routine always took the piece.
uint32_t pieceByCubeRoot(float v)
{
    const float piece = std::floor(45.0f * std::cbrt(v));
    // NaN fails both comparisons and gives 0, and infinity gives 44. Neither reaches the
    // conversion to an integer, which is undefined for values that do not fit.
    return piece >= 44.0f ? 44u : piece > 0.0f ? uint32_t(piece) : 0u;
}

TEST(SkyModel, SolarPieceIsTheCubeRootsPiece)
{
    // Every float around each piece's start (where the library's rounding decides the piece),
    // a sweep of the whole range between, and the ends: below the horizon, NaN, past the zenith.
    for (uint32_t n = 1; n < 45; ++n) {
        const float exact = std::pow(float(n) / 45.0f, 3.0f);
        // Adjacent bit patterns of positive floats are adjacent values, so adding to the bits
        // visits the 4096 floats on either side of the start and skips none.
        const int32_t bits = std::bit_cast<int32_t>(exact);
        for (int32_t offset = -4096; offset <= 4096; ++offset) {
            const float v = std::bit_cast<float>(bits + offset);
            ASSERT_EQ(solarPiece(v), pieceByCubeRoot(v)) << v;
        }
    }
    // The step is 2^-16, which float sums exactly over this range, so the sweep does not drift.
    for (float v = 0.0f; v < 1.01f; v += 1.0f / 65536.0f)
        ASSERT_EQ(solarPiece(v), pieceByCubeRoot(v)) << v;
    for (const float v : {-1.0f, -1e-30f, -0.0f, 0.0f, 1e-30f, 1.0f, 1.0000001f, 8.0f})
        EXPECT_EQ(solarPiece(v), pieceByCubeRoot(v)) << v;
    EXPECT_EQ(solarPiece(std::nanf("")), 0u);
    EXPECT_EQ(solarPiece(std::numeric_limits<float>::infinity()), 44u);
}

TEST(SkyModel, WideLanesGiveTheNarrowLanesBits)
{
    // With a width of 2 as the widest there is nothing to compare the narrow lanes with.
    if (laneWidth() < 4)
        GTEST_SKIP() << "the processor has no AVX2";
    // Lanes of their own albedo and turbidity (as many distinct fits as lanes read), and lanes
    // that share fits; views on the disc, at its limb, beyond it, at the zenith and the horizon.
    const float wavelengths[2][8] = {
        {381.0f, 424.1f, 467.3f, 510.4f, 553.5f, 596.6f, 639.8f, 682.9f},
        {300.0f, 320.0f, 359.99f, 400.0f, 400.0f, 719.9f, 725.0f, 760.0f}};
    const double sunElevations[] = {0.05, 0.7, 1.5};
    for (const double elevation : sunElevations) {
        for (const bool ownStates : {true, false}) {
            SkyModelState states[8];
            // Own states run from turbidity 1.5 to 7.8 and albedo 0 to 0.7; otherwise the eight
            // lanes are given the same sky.
            for (uint32_t i = 0; i < 8; ++i)
                states[i] =
                    Sky(ownStates ? 1.5 + 0.9 * i : 3.0, ownStates ? 0.1 * i : 0.2, elevation, 1.5)
                        .state;
            for (const auto &lanesWavelengths : wavelengths) {
                SkyLanes sky;
                SunLanes sun;
                sky.prepare(states, lanesWavelengths);
                sun.prepare(states, lanesWavelengths);
                for (const double theta : {0.0, pi / 2 - elevation, 1.2, pi / 2}) {
                    // The scale of 1.5 makes the sun's radius 0.006676, so 0.0066 falls just
                    // inside the limb and 0.0067 just outside.
                    for (const double gamma : {0.0, 0.003, 0.0066, 0.0067, 0.4, 2.5}) {
                        SCOPED_TRACE(testing::Message() << elevation << " " << ownStates << " "
                                                        << theta << " " << gamma);
                        double skyNarrow[8] = {};
                        float sunNarrow[8];
                        // Returns the width in force until now, which bounds the loop below and is
                        // restored after it. Without the restoration the next view would take a
                        // narrower width for the widest.
                        const uint32_t widest = setLaneWidth(2);
                        sky.radiance(std::cos(theta), gamma, std::cos(gamma), skyNarrow);
                        sun.radiance(std::cos(theta), std::cos(gamma), sunNarrow);
                        // Every width the processor has: AVX2 and, where present, AVX-512.
                        for (uint32_t width = 4; width <= widest; width *= 2) {
                            setLaneWidth(width);
                            double skyWide[8] = {};
                            float sunWide[8];
                            sky.radiance(std::cos(theta), gamma, std::cos(gamma), skyWide);
                            sun.radiance(std::cos(theta), std::cos(gamma), sunWide);
                            for (uint32_t i = 0; i < 8; ++i) {
                                // Comparing bits is stricter than comparing values: it tells -0
                                // from +0, and it accepts a NaN only if the other is the same NaN.
                                EXPECT_EQ(std::bit_cast<uint64_t>(skyWide[i]),
                                          std::bit_cast<uint64_t>(skyNarrow[i]))
                                    << "width " << width << " lane " << i;
                                EXPECT_EQ(std::bit_cast<uint32_t>(sunWide[i]),
                                          std::bit_cast<uint32_t>(sunNarrow[i]))
                                    << "width " << width << " lane " << i;
                            }
                        }
                        setLaneWidth(widest);
                    }
                }
            }
        }
    }
}

TEST(SkyModel, StateSetUp)
{
    const Sky unit(3.0, 0.2, 0.5, 1.0);
    EXPECT_EQ(unit.state.solarRadius, 0.00445058959258554);
    EXPECT_DOUBLE_EQ(unit.state.invSinSolarRadius2,
                     1.0 / std::pow(std::sin(0.00445058959258554), 2));
    EXPECT_EQ(unit.state.turbidity, 3.0);
    EXPECT_EQ(unit.state.albedo, 0.2);
    EXPECT_EQ(unit.state.elevation, 0.5);
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(unit.state.emissionCorrectionSky[c], 1.0);
        EXPECT_EQ(unit.state.emissionCorrectionSun[c], 1.0);
    }
    const Sky doubled(3.0, 0.2, 0.5, 2.0);
    // Doubling is exact in binary floating point, so equality can be required.
    EXPECT_EQ(doubled.state.solarRadius, 2 * 0.00445058959258554);

    // A negative elevation extrapolates instead of failing.
    const Sky below(3.0, 0.2, -0.1);
    for (int c = 0; c < 11; ++c) {
        EXPECT_TRUE(std::isfinite(below.state.radiances[c]));
        for (double parameter : below.state.configs[c])
            EXPECT_TRUE(std::isfinite(parameter));
        // The state holds the radiance already interpolated over elevation, turbidity and albedo,
        // so it can be compared directly with the written-out fit. The tolerance takes the
        // absolute value because an extrapolated curve may be negative.
        EXPECT_NEAR(below.state.radiances[c],
                    cooked(published().radiance[c], 1, 0, 3.0, 0.2, -0.1),
                    1e-9 * std::fabs(below.state.radiances[c]));
    }
}

} // namespace
} // namespace qx::vantu::arhosek
