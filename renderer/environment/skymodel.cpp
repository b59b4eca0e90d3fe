#include "renderer/environment/skymodel.h"

#include "foundation/compression.h"
#include "foundation/hwinfo.h"
#include "foundation/logging.h"
#include "renderer/environment/packedmath.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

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

// The widest of 2 (SSE2), 4 (AVX2) and 8 (AVX-512 foundation) values an instruction that the
// processor has and the operating system saves the registers of.
uint32_t widestLanes()
{
    const hw::impl::Info &info = hw::impl::Info::instance();
    if (info.avx512Usable && info.avx512f && info.avx2)
        return 8;
    return info.avxUsable && info.avx2 ? 4 : 2;
}

uint32_t s_laneWidth = widestLanes();

} // namespace

uint32_t laneWidth()
{
    return s_laneWidth;
}

uint32_t setLaneWidth(uint32_t width)
{
    const uint32_t before = s_laneWidth;
    const uint32_t widest = widestLanes();
    s_laneWidth = width >= 8 && widest >= 8 ? 8 : width >= 4 && widest >= 4 ? 4 : 2;
    return before;
}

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

double skymodel_radiance(const SkyModelState &state, double theta, double gamma, double wavelength)
{
    SkyLanes lane;
    lane.prepare(state, wavelength);
    double value = 0.0;
    lane.radiance(std::cos(theta), gamma, std::cos(gamma), &value);
    return value;
}

void SkyLanes::prepare(const SkyModelState *states, const float *wavelengths)
{
    reset();
    for (uint32_t i = 0; i < 8; ++i)
        addLane(states[i], double(wavelengths[i]));
}

void SkyLanes::prepare(const SkyModelState &state, double wavelength)
{
    reset();
    addLane(state, wavelength);
}

namespace {

bool sameBits(double x, double y)
{
    return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
}

} // namespace

void SkyLanes::reset()
{
    *this = SkyLanes();
    // The padding is the zero fit, whose 1 + c8^2 is 1: a base of 0 would divide by zero.
    std::fill_n(m_mieBase, maxFits, 1.0);
    std::fill_n(m_lows, 8, uint8_t(maxFits));
    std::fill_n(m_highs, 8, uint8_t(maxFits));
}

uint8_t SkyLanes::fitOf(const SkyModelState &state, uint32_t channel)
{
    const double *configuration = state.configs[channel];
    // A fit is shared only when it gives the same values for every view: the same bits.
    for (uint32_t j = 0; j < m_fitCount; ++j) {
        bool same = sameBits(m_radiances[j], state.radiances[channel]) &&
                    sameBits(m_corrections[j], state.emissionCorrectionSky[channel]);
        for (uint32_t p = 0; p < 9 && same; ++p)
            same = sameBits(m_parameters[p][j], configuration[p]);
        if (same)
            return uint8_t(j);
    }
    const uint32_t j = m_fitCount++;
    for (uint32_t p = 0; p < 9; ++p)
        m_parameters[p][j] = configuration[p];
    const double c8 = configuration[8];
    // The formula's 1 + c8^2 - 2 c8 cos(gamma), in its order: the first two terms are the fit's.
    m_mieBase[j] = 1.0 + c8 * c8;
    m_mieSlope[j] = 2.0 * c8;
    m_radiances[j] = state.radiances[channel];
    m_corrections[j] = state.emissionCorrectionSky[channel];
    return uint8_t(j);
}

void SkyLanes::addLane(const SkyModelState &state, double wavelength)
{
    const uint32_t lane = m_laneCount++;
    const double u = (wavelength - 320.0) / 40.0;
    // Truncation towards zero: wavelengths just below 320 nm still read the first channel.
    const double truncated = std::trunc(u);
    if (!(truncated >= 0.0 && truncated <= double(channelCount - 1)))
        return;
    const uint32_t channel = uint32_t(truncated);
    // fmod(u, 1) exactly: the difference only drops u's integer bits.
    const double fraction = u - truncated;
    m_lows[lane] = fitOf(state, channel);
    if (fraction < 1e-6) {
        m_lowWeights[lane] = 1.0;
        return;
    }
    m_lowWeights[lane] = 1.0 - fraction;
    // Above the last channel the value fades out.
    if (channel + 1 < channelCount) {
        m_highs[lane] = fitOf(state, channel + 1);
        m_highWeights[lane] = fraction;
    }
}

// Hošek-Wilkie 2012: the radiance of every fit for one view, with the exponentials and roots
// of all fits taken together.
template <uint32_t Fits>
[[gnu::always_inline]] inline void SkyLanes::evaluate(double cosTheta, double gamma,
                                                      double cosGamma, double *values) const
{
    const double rayM = cosGamma * cosGamma;
    const double mieNumerator = 1.0 + rayM;
    const double zenith = std::sqrt(cosTheta);
    const double thetaDenominator = cosTheta + 0.01;
    double arguments[2 * Fits], exponentials[2 * Fits], bases[Fits], roots[Fits];
    for (uint32_t j = 0; j < Fits; ++j) {
        arguments[j] = m_parameters[1][j] / thetaDenominator;
        arguments[Fits + j] = m_parameters[4][j] * gamma;
        bases[j] = m_mieBase[j] - m_mieSlope[j] * cosGamma;
    }
    expOfBlock<2 * Fits>(arguments, exponentials);
    sqrtOfBlock<Fits>(bases, roots);
    for (uint32_t j = 0; j < Fits; ++j) {
        // x^1.5 as x sqrt(x): within two units in the last place of pow, at a fraction of
        // its cost.
        const double mieM = mieNumerator / (bases[j] * roots[j]);
        const double shape =
            (1.0 + m_parameters[0][j] * exponentials[j]) *
            (m_parameters[2][j] + m_parameters[3][j] * exponentials[Fits + j] +
             m_parameters[5][j] * rayM + m_parameters[6][j] * mieM + m_parameters[7][j] * zenith);
        values[j] = shape * m_radiances[j] * m_corrections[j];
    }
}

// The same arithmetic four lanes to an instruction: each value is still the one IEEE operation
// of the narrow path (contraction into fused multiply-adds is off), so the bits do not change.
template <uint32_t Fits>
__attribute__((target("avx2"))) void SkyLanes::evaluateWide(double cosTheta, double gamma,
                                                            double cosGamma, double *values) const
{
    evaluate<Fits>(cosTheta, gamma, cosGamma, values);
}

// Eight to an instruction; Fits is 8 or 16, and the padding fits compute zeros beside the
// others without changing their values.
template <uint32_t Fits>
__attribute__((target("avx512f"))) void
SkyLanes::evaluateWidest(double cosTheta, double gamma, double cosGamma, double *values) const
{
    evaluate<Fits>(cosTheta, gamma, cosGamma, values);
}

void SkyLanes::radiance(double cosTheta, double gamma, double cosGamma, double *out) const
{
    // The fits in pairs, an odd count's last one paired with a zero fit; the zero after them
    // stands for a lane's missing channel.
    alignas(16) double values[maxFits + 2];
    using Evaluate = void (SkyLanes::*)(double, double, double, double *) const;
    static constexpr auto evaluators = []<size_t... Pairs>(std::index_sequence<Pairs...>)
    {
        return std::array<Evaluate, sizeof...(Pairs)>{&SkyLanes::evaluate<2 * (Pairs + 1)>...};
    }
    (std::make_index_sequence<maxFits / 2>());
    static constexpr auto wideEvaluators = []<size_t... Pairs>(std::index_sequence<Pairs...>)
    {
        return std::array<Evaluate, sizeof...(Pairs)>{&SkyLanes::evaluateWide<2 * (Pairs + 1)>...};
    }
    (std::make_index_sequence<maxFits / 2>());
    static constexpr Evaluate widestEvaluators[] = {&SkyLanes::evaluateWidest<8>,
                                                    &SkyLanes::evaluateWidest<maxFits>};
    static_assert(maxFits == 16);
    if (m_fitCount > 0) {
        const uint32_t width = laneWidth();
        if (width == 8)
            (this->*widestEvaluators[(m_fitCount - 1) / 8])(cosTheta, gamma, cosGamma, values);
        else
            (this->*(width == 4 ? wideEvaluators : evaluators)[(m_fitCount - 1) / 2])(
                cosTheta, gamma, cosGamma, values);
    }
    values[maxFits] = 0.0;
    // A single channel has weight 1 (exact) and an added zero; a blend is the formula's
    // (1 - r) F(c) + r F(c + 1) in its order.
    uint32_t i = 0;
#if defined(__SSE2__)
    // Two lanes at a time; maxpd(0, v) is max(v, 0) for every v, NaN and -0 included.
    for (; i + 1 < m_laneCount; i += 2) {
        const __m128d low = _mm_set_pd(values[m_lows[i + 1]], values[m_lows[i]]);
        const __m128d high = _mm_set_pd(values[m_highs[i + 1]], values[m_highs[i]]);
        const __m128d value = _mm_add_pd(_mm_mul_pd(_mm_load_pd(m_lowWeights + i), low),
                                         _mm_mul_pd(_mm_load_pd(m_highWeights + i), high));
        _mm_storeu_pd(out + i, _mm_max_pd(_mm_setzero_pd(), value));
    }
#endif
    for (; i < m_laneCount; ++i) {
        const double value =
            m_lowWeights[i] * values[m_lows[i]] + m_highWeights[i] * values[m_highs[i]];
        out[i] = std::max(value, 0.0);
    }
}

namespace {

// fmod(x, 40) for x in [320, 720] without the library's long division: the multiple of 40
// is exact, and x minus a multiple within a factor of two of it is exact (Sterbenz). Equal to
// fmod for every float wavelength of that range; the correction covers a quotient that a
// double input rounds onto the next integer.
double remainderOf40(double x)
{
    const double r = x - 40.0 * std::trunc(x / 40.0);
    return r < 0.0 ? r + 40.0 : r;
}

// The smallest float of each piece after the first: where floorf(45 cbrtf(v)) first reaches
// the piece's index, found by bisection through the library's own cube root (which does not
// decrease), so that the index is the same for every v. Set up as the program loads, not in
// the first render's lookups.
const std::array<float, solarPieces - 1> s_pieceStarts = [] {
    std::array<float, solarPieces - 1> starts{};
    const auto pieceAt = [](uint32_t bits) {
        // Through memory: the compiler would otherwise fold the search into a table of
        // correctly rounded roots, which differ from the library's in the last bit.
        const volatile float v = std::bit_cast<float>(bits);
        return std::floor(float(solarPieces) * std::cbrt(float(v)));
    };
    for (uint32_t n = 1; n < solarPieces; ++n) {
        // pieceAt(0) = 0 < n and pieceAt(2) = 56 >= n.
        uint32_t low = 0, high = std::bit_cast<uint32_t>(2.0f);
        while (high - low > 1) {
            const uint32_t middle = low + (high - low) / 2;
            (pieceAt(middle) >= float(n) ? high : low) = middle;
        }
        starts[n - 1] = std::bit_cast<float>(high);
    }
    return starts;
}();

} // namespace

uint32_t solarPiece(float elevationFraction)
{
    // A search among the starts in place of the cube root, which is a library call of about a
    // hundred instructions whose only use here is this index. NaN and negative fractions
    // compare below every start: the first piece, which extrapolates below the horizon.
    uint32_t piece = 0;
    for (uint32_t step = 32; step > 0; step /= 2)
        if (piece + step < solarPieces && s_pieceStarts[piece + step - 1] <= elevationFraction)
            piece += step;
    return piece;
}

namespace {

// Hošek-Wilkie 2013 for one lane: where its wavelength and turbidity fall among the channels
// and turbidity rows of the solar fit.
struct SolarLane {
    // The solar datasets of channels w, w + 1 at turbidity rows R, R + 1; the sun corrections
    // of w and w + 1.
    const double *fits[2][2];
    double corrections[2];
    // Channel fraction a and turbidity fraction f.
    double a, f;
    const double *limb[2];

    SolarLane(const ChannelDatasets *channels, const SkyModelState &state, float wavelength)
    {
        // The fit covers 320 ... 720 nm; outside it the nearest end is held.
        const double lambda = std::clamp(double(wavelength), 320.0, 720.0);
        uint32_t w = uint32_t((lambda - 320.0) / 40.0);
        a = remainderOf40(lambda) / 40.0;
        if (w >= channelCount - 1) {
            w = channelCount - 2;
            a = 1.0;
        }
        const double t = std::clamp(state.turbidity, 1.0, 10.0);
        uint32_t row = uint32_t(t);
        f = t - double(row);
        if (row == 10) {
            row = 9;
            f = 1.0;
        }
        for (uint32_t r = 0; r < 2; ++r)
            for (uint32_t k = 0; k < 2; ++k)
                fits[r][k] = channels[w + k].solar + solarOrder * solarPieces * (row - 1 + r);
        for (uint32_t k = 0; k < 2; ++k) {
            corrections[k] = state.emissionCorrectionSun[w + k];
            limb[k] = channels[w + k].limbDarkening;
        }
    }

    // The coefficient of dx^i of the piece's cubic, blended over channels and turbidity rows
    // (the fit is linear in its coefficients). A piece stores them from dx^3 down to dx^0.
    double cubic(uint32_t piece, uint32_t i) const
    {
        const uint32_t at = solarOrder * piece + (solarOrder - 1) - i;
        const auto term = [&](uint32_t r, uint32_t k) { return fits[r][k][at] * corrections[k]; };
        return (1.0 - f) * ((1.0 - a) * term(0, 0) + a * term(0, 1)) +
               f * ((1.0 - a) * term(1, 0) + a * term(1, 1));
    }

    double limbDarkening(uint32_t j) const { return (1.0 - a) * limb[0][j] + a * limb[1][j]; }
};

// The terms of a view of the sun shared by the lanes, for the view's elevation and the square
// of the sine of its angle from the sun.
struct SolarView {
    uint32_t piece;
    double powers[solarOrder];
    double qPowers[6];

    SolarView(double elevation, double sinGamma2, double invSinSolarRadius2)
    {
        piece = solarPiece(float(elevation * (2.0 / 3.141592653589793)));
        const double pieceFraction = double(piece) / double(solarPieces);
        const double breakElevation = pieceFraction * pieceFraction * pieceFraction * halfPi;
        const double dx = elevation - breakElevation;
        double power = 1.0;
        for (double &term : powers) {
            term = power;
            power *= dx;
        }
        const double cosine2 = std::max(0.0, 1.0 - sinGamma2 * invSinSolarRadius2);
        const double q = std::sqrt(cosine2);
        power = 1.0;
        for (double &term : qPowers) {
            term = power;
            power *= q;
        }
    }
};

// The eight lanes' direct radiance from their blended cubics and limb darkening, lane by lane
// in the rows.
[[gnu::always_inline]] inline void solarOfLanes(const SolarView &view,
                                                const double (&cubics)[solarOrder][8],
                                                const double (&limbDarkening)[6][8], float *out)
{
    for (uint32_t lane = 0; lane < 8; ++lane) {
        double direct = 0.0;
        for (uint32_t i = 0; i < solarOrder; ++i)
            direct += view.powers[i] * cubics[i][lane];
        double darkening = 0.0;
        for (uint32_t j = 0; j < 6; ++j)
            darkening += limbDarkening[j][lane] * view.qPowers[j];
        out[lane] = float(direct * darkening);
    }
}

// solarOfLanes four lanes to an instruction, with the same operations in the same order.
__attribute__((target("avx2"))) void solarOfLanesWide(const SolarView &view,
                                                      const double (&cubics)[solarOrder][8],
                                                      const double (&limbDarkening)[6][8],
                                                      float *out)
{
    solarOfLanes(view, cubics, limbDarkening, out);
}

// All eight lanes in one instruction.
__attribute__((target("avx512f"))) void solarOfLanesWidest(const SolarView &view,
                                                           const double (&cubics)[solarOrder][8],
                                                           const double (&limbDarkening)[6][8],
                                                           float *out)
{
    solarOfLanes(view, cubics, limbDarkening, out);
}

} // namespace

void skymodel_solar_radiance_full(const SkyModelState *states, float *out, const float *wavelengths,
                                  double theta, double gamma)
{
    const double sinGamma = std::sin(gamma);
    const SolarView view(halfPi - theta, sinGamma * sinGamma, states[0].invSinSolarRadius2);
    const ChannelDatasets *channels = datasets();
    double cubics[solarOrder][8], limbDarkening[6][8];
    for (uint32_t lane = 0; lane < 8; ++lane) {
        const SolarLane solar(channels, states[lane], wavelengths[lane]);
        for (uint32_t i = 0; i < solarOrder; ++i)
            cubics[i][lane] = solar.cubic(view.piece, i);
        for (uint32_t j = 0; j < 6; ++j)
            limbDarkening[j][lane] = solar.limbDarkening(j);
    }
    solarOfLanes(view, cubics, limbDarkening, out);
}

void SunLanes::prepare(const SkyModelState *states, const float *wavelengths)
{
    static_assert(pieceCount == solarPieces);
    m_invSinSolarRadius2 = states[0].invSinSolarRadius2;
    const ChannelDatasets *channels = datasets();
    for (uint32_t lane = 0; lane < 8; ++lane) {
        const SolarLane solar(channels, states[lane], wavelengths[lane]);
        for (uint32_t piece = 0; piece < solarPieces; ++piece)
            for (uint32_t i = 0; i < solarOrder; ++i)
                m_cubics[piece][i][lane] = solar.cubic(piece, i);
        for (uint32_t j = 0; j < 6; ++j)
            m_limbDarkening[j][lane] = solar.limbDarkening(j);
    }
}

void SunLanes::radiance(double cosTheta, double cosGamma, float *out) const
{
    // The angles only through what the fit reads of them: the elevation, and the sine of the
    // angle from the sun as 1 - cos^2, whose product form keeps the digits of a small angle
    // (1 - cos is exact from a cosine of 1/2 up).
    const double elevation = halfPi - acosWithinAnUlp(cosTheta);
    const SolarView view(elevation, (1.0 - cosGamma) * (1.0 + cosGamma), m_invSinSolarRadius2);
    const uint32_t width = laneWidth();
    if (width == 8)
        solarOfLanesWidest(view, m_cubics[view.piece], m_limbDarkening, out);
    else if (width == 4)
        solarOfLanesWide(view, m_cubics[view.piece], m_limbDarkening, out);
    else
        solarOfLanes(view, m_cubics[view.piece], m_limbDarkening, out);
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
