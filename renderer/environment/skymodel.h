#pragma once

#include <cstdint>

// The spectral analytic sky model of Hošek and Wilkie ("An Analytic Model for Full Spectral
// Sky-Dome Radiance", 2012) with its solar-radiance and limb-darkening extension ("Adding a
// Solar-Radiance Function to the Hošek-Wilkie Skylight Model", 2013), adapted to the renderer:
// states live in the caller's storage, the solar radius is scaled by the sun's size, negative
// solar elevations extrapolate the fitted curves, negative sky radiance is cut to zero and the
// sun's radiance is evaluated for eight lanes from eight states at once.
namespace qx::vantu::arhosek {

// The model's eleven channels, 320, 360, ... 720 nm.
constexpr uint32_t channelCount = 11;

// The published coefficient datasets of one channel.
struct ChannelDatasets {
    // 2 albedos x 10 turbidities x 6 control points x 9 parameters.
    double config[1080];
    // 2 albedos x 10 turbidities x 6 control points.
    double radiance[120];
    // 10 turbidities x 45 pieces x 4 polynomial coefficients.
    double solar[1800];
    double limbDarkening[6];
};

// The datasets of all channels, inflated from the program on first use (any thread may ask).
// All zero, with an error logged, when the stored data cannot be read.
const ChannelDatasets *datasets();

// How many values the eight-lane routines evaluate to an instruction: 8 where the processor has
// AVX-512, 4 where it has AVX2, else 2; the values are the same bit for bit at every width.
uint32_t laneWidth();
// Limits the width to at most width (2, 4 or 8) and to what the processor has, for
// comparisons; returns the width before. Set while no lookup runs.
uint32_t setLaneWidth(uint32_t width);

// The model state of one wavelength lane, held by value.
struct SkyModelState {
    double configs[channelCount][9];
    double radiances[channelCount];
    double turbidity;
    double solarRadius;
    double invSinSolarRadius2;
    double emissionCorrectionSky[channelCount];
    double emissionCorrectionSun[channelCount];
    double albedo;
    double elevation;
};
static_assert(sizeof(SkyModelState) == 137 * sizeof(double));

// Sets up a state in place for a solar elevation (radians, may be negative), a turbidity
// (1 ... 10), a ground albedo and a scale of the sun's radius (1: 0.51 degrees across).
void skymodelstate_alloc_init(SkyModelState &state, double solarElevation, double turbidity,
                              double albedo, double solarRadiusScale);

// Sky radiance for the zenith angle theta of the view direction, the angle gamma between it and
// the sun, and a wavelength in nm; 0 outside the channels' reach, never negative.
double skymodel_radiance(const SkyModelState &state, double theta, double gamma, double wavelength);
// The piece of the solar fit at an elevation given as a fraction of pi/2: floorf(45 cbrtf(v)),
// held to 0 ... 44 (the first piece also below the horizon, the last above the zenith).
uint32_t solarPiece(float elevationFraction);
// Direct radiance of the sun's disc for eight lanes: lane i from states[i] at wavelengths[i].
// theta up to pi/2.
void skymodel_solar_radiance_full(const SkyModelState *states, float *out,
                                  const float *wavelengths, double theta, double gamma);

// The sky radiance of up to eight lanes, each from its own state at its own wavelength, set up
// once for a set of states and wavelengths (an iteration's): every distinct channel fit the
// lanes read is evaluated once per view, and all of them together.
class SkyLanes {
public:
    // Lane i from states[i] at wavelengths[i], i < 8; keeps no pointer to either.
    void prepare(const SkyModelState *states, const float *wavelengths);
    // One lane, as skymodel_radiance takes it.
    void prepare(const SkyModelState &state, double wavelength);
    // skymodel_radiance of each lane into out, for the view of zenith cosine cosTheta (0 ... 1)
    // at the angle gamma from the sun, of cosine cosGamma: equal to skymodel_radiance when that
    // is given the angles of these cosines.
    void radiance(double cosTheta, double gamma, double cosGamma, double *out) const;

    static constexpr uint32_t maxFits = 16;

private:
    template <uint32_t Fits>
    void evaluate(double cosTheta, double gamma, double cosGamma, double *values) const;
    template <uint32_t Fits>
    void evaluateWide(double cosTheta, double gamma, double cosGamma, double *values) const;
    template <uint32_t Fits>
    void evaluateWidest(double cosTheta, double gamma, double cosGamma, double *values) const;
    void reset();
    void addLane(const SkyModelState &state, double wavelength);
    // The index of the fit of state's channel, added when no fit so far is the same.
    uint8_t fitOf(const SkyModelState &state, uint32_t channel);

    // The fits' parameters one row per parameter, padded with zeros to an even count of fits,
    // and the terms of the formula that depend on the fit alone.
    alignas(16) double m_parameters[9][maxFits] = {};
    alignas(16) double m_mieBase[maxFits] = {};
    alignas(16) double m_mieSlope[maxFits] = {};
    alignas(16) double m_radiances[maxFits] = {};
    alignas(16) double m_corrections[maxFits] = {};
    // Lane i's value is m_lowWeights[i] times the fit m_lows[i] plus m_highWeights[i] times
    // the fit m_highs[i], with the weights and the additions of the formula; a missing term
    // reads the zero after the fits with weight 0. Weights in rows, so that lanes go in pairs.
    alignas(16) double m_lowWeights[8] = {};
    alignas(16) double m_highWeights[8] = {};
    uint8_t m_lows[8] = {};
    uint8_t m_highs[8] = {};
    uint32_t m_fitCount = 0;
    uint32_t m_laneCount = 0;
};

// skymodel_solar_radiance_full for eight lanes, set up once for a set of states and
// wavelengths: each lane's four cubics of every piece of the fit are blended into one cubic,
// and its limb darkening into one polynomial.
class SunLanes {
public:
    // Lane i from states[i] at wavelengths[i]; keeps no pointer to either.
    void prepare(const SkyModelState *states, const float *wavelengths);
    // The direct radiance of the sun's disc of each lane into out, for the view of zenith
    // cosine cosTheta (0 ... 1) and cosine cosGamma of the angle from the sun.
    void radiance(double cosTheta, double cosGamma, float *out) const;

    static constexpr uint32_t pieceCount = 45;

private:
    // Piece by piece, the cubic's coefficients of dx^0 ... dx^3, lane by lane.
    alignas(16) double m_cubics[pieceCount][4][8] = {};
    alignas(16) double m_limbDarkening[6][8] = {};
    double m_invSinSolarRadius2 = 0.0;
};

} // namespace qx::vantu::arhosek

namespace qx::vantu {

// Cooks the nine distribution parameters of one channel.
void ArHosekSkyModel_CookConfiguration(const double *dataset, double *config, double turbidity,
                                       double albedo, double solarElevation);
// Cooks the zenith radiance of one channel.
double ArHosekSkyModel_CookRadianceConfiguration(const double *dataset, double turbidity,
                                                 double albedo, double solarElevation);

} // namespace qx::vantu
