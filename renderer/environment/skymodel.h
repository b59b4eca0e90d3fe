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
double skymodel_radiance(const SkyModelState &state, double theta, double gamma,
                         double wavelength);
// skymodel_radiance for eight lanes, lane i from states[i] at wavelengths[i], into out[i]: the
// same values, with the angles' cosines taken once for all lanes.
void skymodel_radiance_lanes(const SkyModelState *states, const float *wavelengths, double theta,
                             double gamma, double *out);

// Direct radiance of the sun's disc for eight lanes: lane i from states[i] at wavelengths[i].
// theta up to pi/2.
void skymodel_solar_radiance_full(const SkyModelState *states, float *out,
                                  const float *wavelengths, double theta, double gamma);

} // namespace qx::vantu::arhosek

namespace qx::vantu {

// Cooks the nine distribution parameters of one channel.
void ArHosekSkyModel_CookConfiguration(const double *dataset, double *config, double turbidity,
                                       double albedo, double solarElevation);
// Cooks the zenith radiance of one channel.
double ArHosekSkyModel_CookRadianceConfiguration(const double *dataset, double turbidity,
                                                 double albedo, double solarElevation);

} // namespace qx::vantu
