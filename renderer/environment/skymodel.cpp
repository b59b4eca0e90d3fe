#include "renderer/environment/skymodel.h"

#include "foundation/compression.h"
#include "foundation/logging.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

namespace qx::vantu::impl {

// Generated at build time from the files of data/sky/.
extern const uint8_t skyModelDataStream[];
extern const uint64_t skyModelDataStreamSize;
extern const uint64_t skyModelDataStreamInflatedSize;

} // namespace qx::vantu::impl

namespace qx::vantu::arhosek {

namespace {

constexpr double halfPi = 1.5707963267948966;
// Half of the sun's mean angular diameter of 0.51 degrees, in radians.
constexpr double solarRadiusDefault = 0.00445058959258554;
constexpr uint32_t solarPieces = 45;
constexpr uint32_t solarOrder = 4;

// The table of a file "<kind>_<nm>.txt" of data/sky/, with its expected count and its
// position among all tables; null for any other name.
double *tableOfFile(std::string_view name, ChannelDatasets *channels, uint32_t &expected,
                    uint32_t &position)
{
    struct Kind {
        const char *prefix;
        uint32_t count;
    };
    static constexpr Kind kinds[] = {
        {"config_", 1080}, {"radiance_", 120}, {"solar_", 1800}, {"limb_", 6}};
    for (uint32_t k = 0; k < 4; ++k) {
        const std::string_view prefix(kinds[k].prefix);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = name.substr(prefix.size());
        const char *end = rest.data() + rest.size();
        uint32_t nm = 0;
        const std::from_chars_result result = std::from_chars(rest.data(), end, nm);
        if (result.ec != std::errc() || std::string_view(result.ptr, end - result.ptr) != ".txt")
            return nullptr;
        if (nm < 320 || nm > 720 || (nm - 320) % 40 != 0)
            return nullptr;
        const uint32_t channel = (nm - 320) / 40;
        ChannelDatasets &tables = channels[channel];
        double *starts[] = {tables.config, tables.radiance, tables.solar, tables.limbDarkening};
        expected = kinds[k].count;
        position = channel * 4 + k;
        return starts[k];
    }
    return nullptr;
}

// The embedded text holds the files of data/sky/ one after the other, each after a line
// "@@ <file name>", with one number a line. All tables or none.
bool parseSkyText(std::string_view text, ChannelDatasets *channels)
{
    double *table = nullptr;
    uint32_t expected = 0, filled = 0, files = 0;
    bool seen[channelCount * 4] = {};
    while (!text.empty()) {
        const size_t lineEnd = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(std::min(lineEnd + 1, text.size()));
        if (line.empty())
            continue;
        if (line.substr(0, 3) == "@@ ") {
            if (table && filled != expected)
                return false;
            uint32_t position = 0;
            table = tableOfFile(line.substr(3), channels, expected, position);
            if (!table || seen[position])
                return false;
            seen[position] = true;
            filled = 0;
            ++files;
            continue;
        }
        if (!table || filled == expected)
            return false;
        const std::from_chars_result result =
            std::from_chars(line.data(), line.data() + line.size(), table[filled]);
        if (result.ec != std::errc() || result.ptr != line.data() + line.size())
            return false;
        ++filled;
    }
    return table && filled == expected && files == channelCount * 4;
}

} // namespace

const ChannelDatasets *datasets()
{
    static const std::unique_ptr<ChannelDatasets[]> s_channels = [] {
        std::unique_ptr<ChannelDatasets[]> channels(new ChannelDatasets[channelCount]());
        const ds::Vector<uint8_t> bytes =
            decompress(impl::skyModelDataStream, impl::skyModelDataStreamSize, false,
                       impl::skyModelDataStreamInflatedSize);
        const std::string_view text(reinterpret_cast<const char *>(bytes.data), bytes.count);
        if (bytes.count != impl::skyModelDataStreamInflatedSize ||
            !parseSkyText(text, channels.get())) {
            logError("The sky-model data stored in the program could not be read.");
            std::fill_n(reinterpret_cast<char *>(channels.get()),
                        sizeof(ChannelDatasets) * channelCount, 0);
        }
        return channels;
    }();
    return s_channels.get();
}

namespace {

// The view-dependent terms of the sky formula, shared by every lane and channel.
struct ViewTerms {
    ViewTerms(double cosThetaValue, double gammaValue, double cosGammaValue)
        : cosTheta(cosThetaValue), gamma(gammaValue), cosGamma(cosGammaValue),
          rayM(cosGammaValue * cosGammaValue), mieNumerator(1.0 + rayM),
          zenith(std::sqrt(cosThetaValue))
    {
    }
    double cosTheta, gamma, cosGamma, rayM, mieNumerator, zenith;
};

// Hošek-Wilkie 2012: the nine distribution parameters of one channel.
double skyRadianceOfChannel(const double *c, const ViewTerms &view)
{
    const double expM = std::exp(c[4] * view.gamma);
    // x^1.5 as x sqrt(x): within two units in the last place of pow, at a fraction of its cost
    // (the sky is evaluated per lane at every escaped path).
    const double base = 1.0 + c[8] * c[8] - 2.0 * c[8] * view.cosGamma;
    const double mieM = view.mieNumerator / (base * std::sqrt(base));
    return (1.0 + c[0] * std::exp(c[1] / (view.cosTheta + 0.01))) *
           (c[2] + c[3] * expM + c[5] * view.rayM + c[6] * mieM + c[7] * view.zenith);
}

// Hošek-Wilkie 2013: the cubic of one piece of the solar radiance fit for turbidity row
// (1-based) and channel, from the powers 1, dx, dx^2, dx^3 of the offset into the piece.
double solarPiece(const ChannelDatasets *channels, const SkyModelState &state, uint32_t row,
                  uint32_t channel, uint32_t piece, const double *powers)
{
    const double *coefficients = channels[channel].solar + solarOrder * solarPieces * (row - 1) +
                                 solarOrder * (piece + 1) - 1;
    double result = 0.0;
    for (uint32_t i = 0; i < solarOrder; ++i)
        result += powers[i] * coefficients[-int32_t(i)];
    return result * state.emissionCorrectionSun[channel];
}

} // namespace

void skymodelstate_alloc_init(SkyModelState &state, double solarElevation, double turbidity,
                              double albedo, double solarRadiusScale)
{
    state.solarRadius = solarRadiusScale * solarRadiusDefault;
    const double sinRadius = std::sin(state.solarRadius);
    state.invSinSolarRadius2 = 1.0 / (sinRadius * sinRadius);
    state.turbidity = turbidity;
    state.albedo = albedo;
    state.elevation = solarElevation;
    const ChannelDatasets *channels = datasets();
    for (uint32_t c = 0; c < channelCount; ++c) {
        ArHosekSkyModel_CookConfiguration(channels[c].config, state.configs[c], turbidity, albedo,
                                          solarElevation);
        state.radiances[c] = ArHosekSkyModel_CookRadianceConfiguration(
            channels[c].radiance, turbidity, albedo, solarElevation);
        state.emissionCorrectionSky[c] = 1.0;
        state.emissionCorrectionSun[c] = 1.0;
    }
}

namespace {

// The radiance of channel k of state for the view: the part of a lane's value that depends
// on its wavelength only through the channel.
double channelRadiance(const SkyModelState &state, const ViewTerms &view, uint32_t k)
{
    return skyRadianceOfChannel(state.configs[k], view) * state.radiances[k] *
           state.emissionCorrectionSky[k];
}

// radiance(k) gives the channel radiance of state for channel k.
template <class ChannelRadiance>
double radianceAt(const SkyModelState &state, double wavelength, ChannelRadiance &&radiance)
{
    const double u = (wavelength - 320.0) / 40.0;
    // Truncation towards zero: wavelengths just below 320 nm still read the first channel.
    const double truncated = std::trunc(u);
    if (!(truncated >= 0.0 && truncated <= double(channelCount - 1)))
        return 0.0;
    const uint32_t channel = uint32_t(truncated);
    // fmod(u, 1) exactly: the difference only drops u's integer bits.
    const double fraction = u - truncated;
    double value;
    if (fraction < 1e-6) {
        value = radiance(channel);
    } else {
        value = (1.0 - fraction) * radiance(channel);
        // Above the last channel the value fades out.
        if (channel + 1 < channelCount)
            value += fraction * radiance(channel + 1);
    }
    return std::max(value, 0.0);
}

double radianceAt(const SkyModelState &state, const ViewTerms &view, double wavelength)
{
    return radianceAt(state, wavelength,
                      [&](uint32_t k) { return channelRadiance(state, view, k); });
}

// Whether two states give channel k the same radiance for every view: the same fit and scale,
// bit for bit.
bool sameChannel(const SkyModelState &a, const SkyModelState &b, uint32_t k)
{
    if (&a == &b)
        return true;
    const auto same = [](double x, double y) {
        return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
    };
    for (uint32_t i = 0; i < 9; ++i)
        if (!same(a.configs[k][i], b.configs[k][i]))
            return false;
    return same(a.radiances[k], b.radiances[k]) &&
           same(a.emissionCorrectionSky[k], b.emissionCorrectionSky[k]);
}

// fmod(x, 40) for x in [320, 720] without the library's long division: the multiple of 40
// is exact, and x minus a multiple within a factor of two of it is exact (Sterbenz). Equal to
// fmod for every float wavelength of that range; the correction covers a quotient that a
// double input rounds onto the next integer.
double remainderOf40(double x)
{
    const double r = x - 40.0 * std::trunc(x / 40.0);
    return r < 0.0 ? r + 40.0 : r;
}

} // namespace

double skymodel_radiance(const SkyModelState &state, double theta, double gamma,
                         double wavelength)
{
    return radianceAt(state, ViewTerms(std::cos(theta), gamma, std::cos(gamma)), wavelength);
}

void skymodel_radiance_lanes(const SkyModelState *states, const float *wavelengths, double theta,
                             double gamma, double *out)
{
    const ViewTerms view(std::cos(theta), gamma, std::cos(gamma));
    // The lanes lie in ascending strata about one channel apart, so a lane's lower channel is
    // mostly the upper channel of the lane before; where both lanes' states hold the same fit
    // for it, the channel's value (two exponentials) is taken over instead of formed again.
    uint32_t lastChannel = channelCount;
    const SkyModelState *lastState = nullptr;
    double lastValue = 0.0;
    for (uint32_t i = 0; i < 8; ++i) {
        const SkyModelState &state = states[i];
        out[i] = radianceAt(state, double(wavelengths[i]), [&](uint32_t k) {
            if (k != lastChannel || !sameChannel(*lastState, state, k)) {
                lastValue = channelRadiance(state, view, k);
                lastChannel = k;
                lastState = &state;
            }
            return lastValue;
        });
    }
}

void skymodel_solar_radiance_full(const SkyModelState *states, float *out,
                                  const float *wavelengths, double theta, double gamma)
{
    const double elevation = halfPi - theta;
    const float x = std::cbrt(float(elevation * (2.0 / 3.141592653589793)));
    // Below the horizon the cube root is negative: the first piece extrapolates there instead
    // of reading before the table.
    const int32_t piece = std::clamp(int32_t(std::floor(float(solarPieces) * x)), 0,
                                     int32_t(solarPieces) - 1);
    const double pieceFraction = double(piece) / double(solarPieces);
    const double breakElevation = pieceFraction * pieceFraction * pieceFraction * halfPi;
    const double dx = elevation - breakElevation;
    // Every lane's cubics and limb darkening take the same powers: formed once, as the
    // running products each term would form.
    double powers[solarOrder];
    double power = 1.0;
    for (double &term : powers) {
        term = power;
        power *= dx;
    }

    const double sinGamma = std::sin(gamma);
    const double cosine2 =
        std::max(0.0, 1.0 - sinGamma * sinGamma * states[0].invSinSolarRadius2);
    const double q = std::sqrt(cosine2);
    double qPowers[6];
    power = 1.0;
    for (double &term : qPowers) {
        term = power;
        power *= q;
    }

    const ChannelDatasets *channels = datasets();
    for (uint32_t lane = 0; lane < 8; ++lane) {
        const SkyModelState &state = states[lane];
        // The fit covers 320 ... 720 nm; outside it the nearest end is held.
        const double lambda = std::clamp(double(wavelengths[lane]), 320.0, 720.0);
        uint32_t w = uint32_t((lambda - 320.0) / 40.0);
        double a = remainderOf40(lambda) / 40.0;
        if (w >= channelCount - 1) {
            w = channelCount - 2;
            a = 1.0;
        }
        const double t = std::clamp(state.turbidity, 1.0, 10.0);
        uint32_t row = uint32_t(t);
        double f = t - double(row);
        if (row == 10) {
            row = 9;
            f = 1.0;
        }
        const uint32_t p = uint32_t(piece);
        const double direct =
            (1.0 - f) * ((1.0 - a) * solarPiece(channels, state, row, w, p, powers) +
                         a * solarPiece(channels, state, row, w + 1, p, powers)) +
            f * ((1.0 - a) * solarPiece(channels, state, row + 1, w, p, powers) +
                 a * solarPiece(channels, state, row + 1, w + 1, p, powers));
        double darkening = 0.0;
        for (uint32_t j = 0; j < 6; ++j) {
            const double coefficient = (1.0 - a) * channels[w].limbDarkening[j] +
                                       a * channels[w + 1].limbDarkening[j];
            darkening += coefficient * qPowers[j];
        }
        out[lane] = float(direct * darkening);
    }
}

} // namespace qx::vantu::arhosek

namespace qx::vantu {

namespace {

// The fitted curves of one dataset blended over albedo and turbidity (Hošek-Wilkie 2012):
// `stride` values per control point, `albedoOffset` values between the two albedos.
void cook(const double *dataset, double *out, uint32_t stride, uint32_t albedoOffset,
          double turbidity, double albedo, double solarElevation)
{
    // A real cube root: negative elevations extrapolate the curves.
    const double x = std::cbrt(solarElevation / (3.141592653589793 / 2.0));
    const double y = 1.0 - x;
    const double weights[6] = {std::pow(y, 5.0),
                               5.0 * std::pow(y, 4.0) * x,
                               10.0 * std::pow(y, 3.0) * std::pow(x, 2.0),
                               10.0 * std::pow(y, 2.0) * std::pow(x, 3.0),
                               5.0 * y * std::pow(x, 4.0),
                               std::pow(x, 5.0)};
    // Turbidities outside 1 ... 10 would read outside the dataset.
    const double t = std::clamp(turbidity, 1.0, 10.0);
    const uint32_t row = uint32_t(t);
    const double fraction = t - double(row);
    for (uint32_t i = 0; i < stride; ++i)
        out[i] = 0.0;
    const auto add = [&](uint32_t turbidityRow, uint32_t albedoIndex, double weight) {
        const double *curve = dataset + albedoIndex * albedoOffset + 6 * stride * (turbidityRow - 1);
        for (uint32_t i = 0; i < stride; ++i) {
            double value = 0.0;
            for (uint32_t k = 0; k < 6; ++k)
                value += weights[k] * curve[stride * k + i];
            out[i] += weight * value;
        }
    };
    add(row, 0, (1.0 - albedo) * (1.0 - fraction));
    add(row, 1, albedo * (1.0 - fraction));
    if (row == 10)
        return;
    add(row + 1, 0, (1.0 - albedo) * fraction);
    add(row + 1, 1, albedo * fraction);
}

} // namespace

void ArHosekSkyModel_CookConfiguration(const double *dataset, double *config, double turbidity,
                                       double albedo, double solarElevation)
{
    cook(dataset, config, 9, 540, turbidity, albedo, solarElevation);
}

double ArHosekSkyModel_CookRadianceConfiguration(const double *dataset, double turbidity,
                                                 double albedo, double solarElevation)
{
    double radiance = 0.0;
    cook(dataset, &radiance, 1, 60, turbidity, albedo, solarElevation);
    return radiance;
}

} // namespace qx::vantu
