#pragma once

// The denoiser's window fit: its constants, the per-pixel sums, each worker's scratch, the
// solvers of the windows' normal equations, and the filtering of one block. Private to the
// denoiser's units.

#include "renderer/image/denoiser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace qx::vantu::denoise {

// Guided local-linear regression (the guided filter of He et al. 2010 with a vector guide, as
// Bauszat et al. 2011 use it for global illumination): within a window around a pixel the
// colour is fitted by least squares as an affine function of the features (albedo, normal,
// position and a lightly blurred luminance, the "pilot"), and each pixel takes the mean of the
// fits of the windows that hold it, applied to its own features. Texture and geometry edges
// are followed by the albedo and normal terms, gradients of the lighting by the position
// terms, and edges of the lighting (shadows) by the pilot, whose term is damped by the
// window's noise so that noise alone is not followed. The guides may be scaled by how much of
// a pixel saw a surface: the fit is linear in them. Window sums come from prefix sums, so the
// cost does not grow with the window.
constexpr int s_radius = 9;      // window half side, in pixels of the filtered image
constexpr int s_pilotRadius = 1; // half side of the pilot's box
// Widths of the strips the image is filtered in, largest first: wide ones waste less on their
// margins, narrow ones keep every thread busy on a small image.
constexpr uint32_t s_blockSides[] = {256, 128, 64};
// Fitted windows reach this far beyond a block (the windows holding its pixels lie within
// s_radius of it, at even coordinates), and what they read this far.
constexpr int s_windowMargin = s_radius + 1;
constexpr int s_margin = s_windowMargin + s_radius + 1;
// Columns of prefix sums along a row kept: a window's columns and the one before them.
constexpr int s_ring = 2 * s_radius + 2;
// Rows of prefix sums down the columns kept: the rows just above the first rows of the fitted
// windows (every second row) for a window's height, and the last row of the other parity
// (the one the next row adds to); the last rows of the windows are read as they are made.
constexpr int s_columnRows = s_radius + 1;
// Fitted rows of averaged coefficients kept: a window's rows hold at most s_radius + 1 fitted
// ones, and the one above them is needed too.
constexpr int s_heldRing = s_radius + 2;
constexpr int s_positionFeatures = 2;
constexpr int s_maxFeatures = 6 + s_positionFeatures + 1;
// Damping of the albedo and normal terms: feature variances far below this within a window
// are taken for noise in the guides.
constexpr double s_guideEpsilon = 1e-3;
constexpr double s_positionEpsilon = 1e-4;
// The pilot's term is damped by this many times its noise variance in the first pass (the
// pilot a 3 x 3 mean of the noisy luminance). In the second (the pilot the first pass's output,
// whose own noise is a small part of the input's) each window chooses among these multiples by
// the estimated error of its fit: little damping where the pilot explains the colour beyond
// its noise (a shadow's edge), much on flat noisy ground, where the pilot's term would only
// pass noise on. A lesser damping is taken only where its estimate is lower by this many
// deviations of the estimates' difference: chosen on the noise alone, it rings beside a step
// of the lighting.
constexpr double s_pilotDamping = 6.0;
constexpr double s_pilotDampings[] = {0.05, 0.15, 0.5, 1.5};
constexpr double s_riskDeviations = 3.0;

// A pixel whose surroundings show a noise variance far below this (well under a step of an
// 8-bit output) has nothing to remove and keeps its value.
constexpr double s_noiseFloor = 1e-6;
// Half the side of the box whose residuals tell whether a pixel has noise to remove.
constexpr int s_noiseBox = 2;
static_assert(s_pilotRadius <= s_noiseBox, "the column boxes hold at most the noise box's rows");
// Rows of the planes kept: a block's row is written once the windows of the 2 s_radius rows
// below it are fitted, and reads its neighbours' noise s_noiseBox + 1 rows above and below;
// the planes are filled s_pilotRadius rows ahead of the window sums.
constexpr int64_t s_planeRows = 32;
static_assert(s_planeRows >= 2 * s_radius + 1 + (s_noiseBox + 1) + s_pilotRadius + 1);
// Half the side of the widest box over which the light above 1 of a pixel is spread: lone
// bright samples a few dozen pixels apart (a caustic scattered by a rough surface) still
// average into an even glow instead of a spot each.
constexpr int s_spreadRadius = 32;
// The half side of the box that tells how dense the light above 1 is around a pixel, and how
// many pixels above 1 a spread should cover: a pixel whose box is all above 1 spreads over
// 16 x 16, one alone in it over the widest box. Where the light is sparse the tent covers more
// of it, s_spreadCount + s_sparseCount (1 - d)^s_sparseFalloff pixels above 1 for a share d of
// the box above 1 (about 350 at a tenth): the bright samples there vary most, and fewer under a
// tent leave blotches.
constexpr uint32_t s_densityRadius = 3;
constexpr double s_spreadCount = 256.0;
constexpr double s_sparseCount = 512.0;
constexpr double s_sparseFalloff = 16.0;
// The tent's sides follow how the light above 1 lies along the pixel's row and along its
// column, this far either way: a caustic narrower one way than the other (a bar of focused
// light, a line along an outline) is spread along itself rather than across onto the darker
// surface beside it. With r the ratio of the denser of the two densities to the other (at most
// s_lineAspect), the side along the denser one is r times the tent's side and the other 1 / r
// times: the tent keeps its area.
constexpr int s_lineRadius = 32;
constexpr double s_lineAspect = 4.0;
// The light above 1 stays on ground lit alike: a receiver whose lighting (the first pass's
// luminance) lies within this factor of the sender's takes its full share, one lit less or
// more by the fourth power of how far beyond it. A shadow on a lit surface (no guide tells
// them apart) takes nearly none of the light of the lit side's bright samples, and a dense
// caustic's light stays inside its rim. Levels are compared above s_levelFloor, so that
// near-black ground is not told apart by its noise.
constexpr float s_levelRatio = 2.0f;
constexpr float s_levelFloor = 0.01f;
// Half the side of the box over which the fit's bias is measured, and how many times the
// variance of the box's mean noise a bias must exceed before it is taken off.
constexpr uint32_t s_biasRadius = 3;
constexpr float s_biasDamping = 4.0f;
constexpr float s_biasLevel = 1.0f;
// A window's fit counts, in the mean a pixel takes, by 1 / (1 + e / s_edgeShare)^2, with e the
// share of the window's pixels that lie beside another surface. Windows across a surface's edge
// give every surface in them the same slopes and pilot term, which a small patch between two
// larger surfaces (a strip of floor between a block and a wall, brighter towards the wall) then
// takes from its neighbours: its light runs from its brighter side to its darker one. Among the
// windows holding a pixel, those with fewer edges in them describe its own surface best. A share
// counts the edge's pixels on both of its sides, so that no surface's windows weigh more than
// its neighbour's.
constexpr double s_edgeShare = 0.01;
// The least weight a fitted window has (all its pixels beside another surface), halved: a
// pixel whose windows' weights sum to less has no fit.
constexpr double s_noWindows = 0.5 / ((1.0 + 1.0 / s_edgeShare) * (1.0 + 1.0 / s_edgeShare));

inline float luminance(const float *c)
{
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// Four floats at once, each lane's arithmetic that of the scalar code it replaces.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = int32_t __attribute__((vector_size(16)));

inline Lanes loadLanes(const float *values)
{
    Lanes lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

// The first three floats of a record and a count of 1 in the last lane.
inline Lanes colourAndOne(const float *record)
{
    const LaneBits colour = {-1, -1, -1, 0};
    const Lanes one = {0.0f, 0.0f, 0.0f, 1.0f};
    return Lanes((LaneBits(loadLanes(record)) & colour) | LaneBits(one));
}

// The per-pixel quantities summed over windows: weight, features, their products with each
// other and with the colour, the colour, the squared noise residual with its count, and whether
// the pixel lies beside another surface.
struct Layout {
    int features = 1;
    int quantities = 0;
    constexpr int feature(int j) const { return 1 + j; }
    constexpr int product(int j, int l) const // j <= l
    {
        return 1 + features + j * features - j * (j - 1) / 2 + (l - j);
    }
    constexpr int cross(int j, int k) const
    {
        return 1 + features + features * (features + 1) / 2 + 3 * j + k;
    }
    constexpr int colour(int k) const
    {
        return 1 + features + features * (features + 1) / 2 + 3 * features + k;
    }
    constexpr int residual() const { return colour(3); }
    constexpr int residualCount() const { return colour(3) + 1; }
    constexpr int edges() const { return colour(3) + 2; }
    constexpr int lumaSquare() const { return colour(3) + 3; }
    constexpr int coefficients() const { return 3 * features + 3; }

    // Rounded up to a multiple of 4, so that the loops over them vectorise without a remainder.
    constexpr explicit Layout(int featureCount) : features(featureCount)
    {
        quantities = (lumaSquare() + 1 + 3) / 4 * 4;
    }
};

// Scratch of one worker, sized for the largest block by the worker itself before its first
// block and reused for the others. What is kept is bounded by rows: the planes hold the last
// rows of the block's surroundings, the fits of a row of windows are averaged into the pixels
// as soon as they are made, and each output row is written once its last window row is in, so
// that a worker's working set stays near its own cache's size.
struct Scratch {
    std::vector<float> colour, weight, luma, residual, counted, noise, edge;
    // Box sums along the rows, of the pilot and of the residuals.
    std::vector<float> pilotSum, pilotCount, noiseSum, noiseCount;
    // A pixel's features side by side (albedo and normal first: compared pixel to pixel).
    std::vector<float> feature;
    std::vector<double> rowQuantities, sums, prefix;
    // The fits of one row of windows.
    std::vector<float> coefficient, valid;
    // Whether each pixel of a row is on the surface of the one to its right, and of the one
    // below it, for the row and the row above (a pair's test serves both its pixels).
    std::vector<uint8_t> sameRight, sameBelow, sameAbove;
    // Running sums of the fits down the fitted rows, for the block's columns, in a ring.
    std::vector<double> averaged;

    void allocate(const Layout &layout, uint64_t block)
    {
        const uint64_t eSide = block + 2 * s_margin, e = eSide * s_planeRows;
        // Fitted windows along one side of G.
        const uint64_t gSide = (block + 2 * s_windowMargin) / 2 + 1;
        const uint64_t coefficients = uint64_t(layout.coefficients());
        colour.resize(3 * e);
        weight.resize(e);
        luma.resize(e);
        feature.resize(uint64_t(layout.features) * e);
        pilotSum.resize(e);
        pilotCount.resize(e);
        noiseSum.resize(e);
        noiseCount.resize(e);
        residual.resize(e);
        counted.resize(e);
        noise.resize(e);
        edge.resize(e);
        rowQuantities.resize(uint64_t(layout.quantities) * s_ring);
        prefix.resize((coefficients + 2) * gSide);
        sums.resize(uint64_t(layout.quantities) * gSide * (s_columnRows + 1));
        coefficient.resize(coefficients * gSide);
        valid.resize(gSide);
        sameRight.resize(eSide);
        sameBelow.resize(eSide);
        sameAbove.resize(eSide);
        averaged.resize((coefficients + 2) * block * s_heldRing);
    }
};

// The Cholesky factor L of the leading n x n block of the row-major matrix a (rows of stride
// entries) in its lower triangle, the diagonal left as it was and the reciprocals of L's
// diagonal in inverse (a division is many times a multiplication); false unless the block is
// positive definite.
template <int n, int stride>
[[gnu::always_inline]] inline bool factorCholesky(double *a, double *inverse)
{
    // The loops are unrolled whole: with constant indices the running values stay in registers
    // instead of going through memory at every step of the chains.
#pragma GCC unroll 16
    for (int j = 0; j < n; ++j) {
        double d = a[j * stride + j];
#pragma GCC unroll 16
        for (int k = 0; k < j; ++k)
            d -= a[j * stride + k] * a[j * stride + k];
        if (!(d > 0.0))
            return false;
        inverse[j] = 1.0 / std::sqrt(d);
#pragma GCC unroll 16
        for (int i = j + 1; i < n; ++i) {
            double v = a[i * stride + j];
#pragma GCC unroll 16
            for (int k = 0; k < j; ++k)
                v -= a[i * stride + k] * a[j * stride + k];
            a[i * stride + j] = v * inverse[j];
        }
    }
    return true;
}

// Solves (A) x = b for the symmetric positive definite n x n matrix A (row-major, overwritten
// by its Cholesky factor) and three right-hand sides (n x 3, overwritten by the solution).
template <int n> [[gnu::always_inline]] inline bool solveCholesky(double *a, double *b)
{
    double inverse[n];
    if (!factorCholesky<n, n>(a, inverse))
        return false;
#pragma GCC unroll 16
    for (int i = 0; i < n; ++i) {
        double v0 = b[i * 3], v1 = b[i * 3 + 1], v2 = b[i * 3 + 2];
#pragma GCC unroll 16
        for (int k = 0; k < i; ++k) {
            v0 -= a[i * n + k] * b[k * 3];
            v1 -= a[i * n + k] * b[k * 3 + 1];
            v2 -= a[i * n + k] * b[k * 3 + 2];
        }
        b[i * 3] = v0 * inverse[i];
        b[i * 3 + 1] = v1 * inverse[i];
        b[i * 3 + 2] = v2 * inverse[i];
    }
#pragma GCC unroll 16
    for (int i = n - 1; i >= 0; --i) {
        double v0 = b[i * 3], v1 = b[i * 3 + 1], v2 = b[i * 3 + 2];
#pragma GCC unroll 16
        for (int k = i + 1; k < n; ++k) {
            v0 -= a[k * n + i] * b[k * 3];
            v1 -= a[k * n + i] * b[k * 3 + 1];
            v2 -= a[k * n + i] * b[k * 3 + 2];
        }
        b[i * 3] = v0 * inverse[i];
        b[i * 3 + 1] = v1 * inverse[i];
        b[i * 3 + 2] = v2 * inverse[i];
    }
    return true;
}

// Solves the window's normal equations as solveCholesky does, for the damping of the last
// feature (the pilot) among s_pilotDampings times noise whose fit has the least estimated
// error over the window: Stein's unbiased risk estimate of the luminance, the residual sum of
// squares plus twice the noise variance times the fit's degrees of freedom (the hat matrix's
// trace). The fit is affine in one scalar of the damping, so that every candidate is weighed
// from one factorisation of the other features' block. a holds the damped covariances of the
// features (the pilot's diagonal entry undamped), raw their undamped diagonal, b the
// covariances with the colour (overwritten by the solution); lumaVariance is the luminance's
// variance over the window's n pixels.
template <int F>
[[gnu::always_inline]] inline bool solveChoosingDamping(double *a, const double *raw, double *b,
                                                        double lumaVariance, double noise, double n)
{
    constexpr int P = F - 1;
    constexpr double weights[3] = {0.2126, 0.7152, 0.0722};
    // The other features' block G = L L^T, in place.
    double inverse[P];
    if (!factorCholesky<P, F>(a, inverse))
        return false;
    // G^-1 of the pilot's covariances (u) and of the colour's (the fit without the pilot).
    double x[P][4];
    for (int i = 0; i < P; ++i) {
        double v[4] = {a[i * F + P], b[i * 3], b[i * 3 + 1], b[i * 3 + 2]};
        for (int k = 0; k < i; ++k)
            for (int c = 0; c < 4; ++c)
                v[c] -= a[i * F + k] * x[k][c];
        for (int c = 0; c < 4; ++c)
            x[i][c] = v[c] * inverse[i];
    }
    for (int i = P - 1; i >= 0; --i) {
        double v[4] = {x[i][0], x[i][1], x[i][2], x[i][3]};
        for (int k = i + 1; k < P; ++k)
            for (int c = 0; c < 4; ++c)
                v[c] -= a[k * F + i] * x[k][c];
        for (int c = 0; c < 4; ++c)
            x[i][c] = v[c] * inverse[i];
    }
    // The damping the other features' fit takes off the degrees of freedom: sum_j D_j (G^-1)_jj,
    // the column j of L^-1 by forward substitution.
    double dampedTrace = 0.0, dampedU = 0.0;
    for (int j = 0; j < P; ++j) {
        const double damping = a[j * F + j] - raw[j];
        if (!(damping > 0.0))
            continue;
        double column[P];
        double norm = 0.0;
        for (int i = j; i < P; ++i) {
            double v = i == j ? 1.0 : 0.0;
            for (int k = j; k < i; ++k)
                v -= a[i * F + k] * column[k];
            column[i] = v * inverse[i];
            norm += column[i] * column[i];
        }
        dampedTrace += damping * norm;
        dampedU += damping * x[j][0] * x[j][0];
    }
    // The pilot's Schur complement, and per colour the numerator of its coefficient.
    double schur = a[P * F + P];
    for (int j = 0; j < P; ++j)
        schur -= a[j * F + P] * x[j][0];
    schur = std::max(schur, 0.0);
    double q[3];
    for (int c = 0; c < 3; ++c) {
        q[c] = b[P * 3 + c];
        for (int j = 0; j < P; ++j)
            q[c] -= x[j][0] * b[j * 3 + c];
    }
    // The luminance's fit is e0 + t v, v = (-u, 1), t = qL / (schur + d): its residual sum of
    // squares over n is r0 - 2 t g + t^2 h.
    double e0[F], v[F], bL[F];
    for (int j = 0; j < F; ++j) {
        bL[j] = weights[0] * b[j * 3] + weights[1] * b[j * 3 + 1] + weights[2] * b[j * 3 + 2];
        e0[j] = j < P ? weights[0] * x[j][1] + weights[1] * x[j][2] + weights[2] * x[j][3] : 0.0;
        v[j] = j < P ? -x[j][0] : 1.0;
    }
    const double qL = weights[0] * q[0] + weights[1] * q[1] + weights[2] * q[2];
    // Their products with the undamped covariances: the factorisation left the upper triangle
    // as it was.
    double se[F], sv[F];
    for (int j = 0; j < F; ++j) {
        se[j] = raw[j] * e0[j];
        sv[j] = raw[j] * v[j];
    }
    for (int j = 0; j < F; ++j)
        for (int l = j + 1; l < F; ++l) {
            const double covariance = a[j * F + l];
            se[j] += covariance * e0[l];
            se[l] += covariance * e0[j];
            sv[j] += covariance * v[l];
            sv[l] += covariance * v[j];
        }
    double r0 = lumaVariance, g = 0.0, h = 0.0;
    for (int j = 0; j < F; ++j) {
        r0 += e0[j] * (se[j] - 2.0 * bL[j]);
        g += v[j] * (bL[j] - se[j]);
        h += v[j] * sv[j];
    }
    // The difference of two candidates' residual sums is uncertain by about twice the noise
    // deviation times the size of the change of the fit: a lesser damping must win by several
    // of those, or the window's noise alone would choose it.
    const double margin = s_riskDeviations * 2.0 * std::sqrt(std::max(noise * n * h, 0.0));
    // From the most damping down, each lesser one taken only where it is clearly better.
    double best = INFINITY, chosen = 0.0, chosenT = 0.0;
    for (int m = int(std::size(s_pilotDampings)) - 1; m >= 0; --m) {
        const double d = s_pilotDampings[m] * noise + 1e-12;
        const double reciprocal = 1.0 / (schur + d);
        const double t = qL * reciprocal;
        const double trace = 1.0 + F - dampedTrace - (dampedU + d) * reciprocal;
        const double risk = n * (r0 - 2.0 * t * g + t * t * h) + 2.0 * noise * trace;
        if (risk < best - margin * std::fabs(t - chosenT)) {
            best = risk;
            chosen = d;
            chosenT = t;
        }
    }
    if (!(schur + chosen > 0.0))
        return false;
    const double reciprocal = 1.0 / (schur + chosen);
    for (int c = 0; c < 3; ++c) {
        const double pilot = q[c] * reciprocal;
        for (int j = 0; j < P; ++j)
            b[j * 3 + c] = x[j][c + 1] - pilot * x[j][0];
        b[P * 3 + c] = pilot;
    }
    return true;
}

// out = upper - lower, and out += above, over n values that do not overlap.
template <int n>
void difference(double *__restrict out, const double *__restrict upper,
                const double *__restrict lower)
{
#pragma GCC unroll 8
    for (int k = 0; k < n; ++k)
        out[k] = upper[k] - lower[k];
}

template <int n> void accumulate(double *__restrict out, const double *__restrict above)
{
#pragma GCC unroll 8
    for (int k = 0; k < n; ++k)
        out[k] += above[k];
}

// Both at once: out = (upper - lower) + above, each difference rounded before the sum as in the
// two steps, without storing and reloading out between them.
template <int n>
void differenceAccumulate(double *__restrict out, const double *__restrict upper,
                          const double *__restrict lower, const double *__restrict above)
{
#pragma GCC unroll 8
    for (int k = 0; k < n; ++k)
        out[k] = (upper[k] - lower[k]) + above[k];
}

// A block of the image: [x0, x1) x [y0, y1).
struct Block {
    uint32_t x0, y0, x1, y1;
};

// The blocks in the order the workers take them: strips of side columns, each cut down its
// height into pieces (the planes are kept by rows, so a tall block costs no more memory than
// a square one, and fewer cuts mean fewer margins to read and fit twice). The pieces shrink as
// the rows left do, a round of one piece per strip at a time, so that the last blocks taken are
// small and the workers finish close together.
std::vector<Block> blockOrder(uint32_t W, uint32_t H, uint32_t side, unsigned workers);

struct Source {
    const float *colour = nullptr;  // packed, three floats per pixel
    const uint8_t *empty = nullptr; // 1 where a pixel has neither samples nor guides
    uint32_t width = 0, height = 0;
    // Reads the albedo and normal guides of the pixels [x0, x1) of row y into features (as many
    // as the layout has before the pilot), a pixel's stride floats after the one before it.
    std::function<void(uint32_t y, uint32_t x0, uint32_t x1, float *features, int stride)> guides;
    int guideFeatures = 0;
    // The pilot on a grid of half the resolution (the means of 2 x 2 pixels), read bilinearly;
    // without it the pilot is the mean luminance of a small box.
    const float *pilot = nullptr;
    uint32_t pilotWidth = 0, pilotHeight = 0;
    // The pilot's term is damped by this many times the window's noise variance, or by the
    // multiple each window's fit chooses.
    double pilotDamping = 0.0;
    bool chooseDamping = false;
};

// Filters the block [x0, x1) x [y0, y1) of the source and hands each filtered pixel to put. The
// feature count is a constant, so that the loops over the window sums have known lengths and
// are vectorised.
template <int F, typename Put>
void filterBlock(const Source &source, Scratch &s, uint32_t x0, uint32_t y0, uint32_t x1,
                 uint32_t y1, Put &&put)
{
    constexpr Layout layout(F);
    constexpr int Q = layout.quantities, C = layout.coefficients();
    constexpr int guideFeatures = F - s_positionFeatures - 1;
    const int64_t W = source.width, H = source.height;
    // The region read (E), the windows fitted (G) and the block itself.
    const int64_t ex0 = std::max<int64_t>(0, int64_t(x0) - s_margin);
    const int64_t ey0 = std::max<int64_t>(0, int64_t(y0) - s_margin);
    const int64_t ex1 = std::min<int64_t>(W, int64_t(x1) + s_margin);
    const int64_t ey1 = std::min<int64_t>(H, int64_t(y1) + s_margin);
    const int64_t gx0 = std::max<int64_t>(0, int64_t(x0) - s_windowMargin);
    const int64_t gy0 = std::max<int64_t>(0, int64_t(y0) - s_windowMargin);
    const int64_t gx1 = std::min<int64_t>(W, int64_t(x1) + s_windowMargin);
    const int64_t gy1 = std::min<int64_t>(H, int64_t(y1) + s_windowMargin);
    const int64_t ew = ex1 - ex0;
    const int64_t bw = int64_t(x1) - int64_t(x0);
    // The planes hold the last s_planeRows rows of E, each row where its row number modulo the
    // ring puts it: they are filled a row ahead of the window sums and read until the block's
    // rows that need them are written, so a worker's planes stay in its own cache.
    const auto e = [&](int64_t x, int64_t y) {
        return uint64_t(y % s_planeRows) * uint64_t(ew) + uint64_t(x - ex0);
    };
    // Sums of value and count over the box of the radius around each pixel of E (cut by E):
    // along a row into the two planes given, then down them.
    const auto boxRow = [&](int64_t y, int radius, auto value, auto count, float *sums,
                            float *counts) {
        const uint64_t rowStart = e(ex0, y);
        for (int64_t x = ex0; x < ex1; ++x) {
            float sum = 0.0f, weight = 0.0f;
            for (int64_t q = std::max(ex0, x - radius); q <= std::min(ex1 - 1, x + radius); ++q) {
                sum += value(rowStart + uint64_t(q - ex0));
                weight += count(rowStart + uint64_t(q - ex0));
            }
            sums[rowStart + uint64_t(x - ex0)] = sum;
            counts[rowStart + uint64_t(x - ex0)] = weight;
        }
    };
    const auto boxColumn = [&](int64_t y, int radius, const float *sums, const float *counts,
                               auto out) {
        // The starts of the box's rows, top to bottom (radius at most s_noiseBox).
        uint64_t rows[2 * s_noiseBox + 1];
        int height = 0;
        for (int64_t q = std::max(ey0, y - radius); q <= std::min(ey1 - 1, y + radius); ++q)
            rows[height++] = e(ex0, q);
        const uint64_t rowStart = e(ex0, y);
        for (int64_t x = ex0; x < ex1; ++x) {
            const uint64_t column = uint64_t(x - ex0);
            float sum = 0.0f, weight = 0.0f;
            for (int row = 0; row < height; ++row) {
                sum += sums[rows[row] + column];
                weight += counts[rows[row] + column];
            }
            out(rowStart + column, sum, weight);
        }
    };

    // A row of E read from the source, with the horizontal sums of its pilot.
    const auto readRow = [&](int64_t y) {
        const uint64_t rowStart = e(ex0, y);
        if (source.guideFeatures)
            source.guides(uint32_t(y), uint32_t(ex0), uint32_t(ex1), &s.feature[rowStart * F], F);
        for (int64_t x = ex0; x < ex1; ++x) {
            const uint64_t i = rowStart + uint64_t(x - ex0);
            const uint64_t from = uint64_t(y) * W + uint64_t(x);
            const float *c = &source.colour[3 * from];
            for (int k = 0; k < 3; ++k)
                s.colour[3 * i + k] = c[k];
            s.weight[i] = source.empty && source.empty[from] ? 0.0f : 1.0f;
            s.luma[i] = luminance(c);
            // Positions in window radii from the block's corner: the fit follows gradients of
            // the lighting, so that windows cut by the image's border or by another surface
            // do not carry the level of their centroid to the pixel.
            s.feature[i * F + uint64_t(guideFeatures)] = float(x - int64_t(x0)) / float(s_radius);
            s.feature[i * F + uint64_t(guideFeatures + 1)] =
                float(y - int64_t(y0)) / float(s_radius);
        }
        if (source.pilot)
            return;
        // The pilot: the mean luminance of the pixels with samples in a small box.
        boxRow(
            y, s_pilotRadius, [&](uint64_t j) { return s.weight[j] * s.luma[j]; },
            [&](uint64_t j) { return s.weight[j]; }, s.pilotSum.data(), s.pilotCount.data());
    };
    const auto pilotRow = [&](int64_t y) {
        if (source.pilot) {
            // A pixel's centre lies a quarter of a half pixel off the centres around it.
            const auto tap = [](int64_t p, uint32_t count, uint32_t &a, uint32_t &b, float &t) {
                const float u = std::clamp(0.5f * float(p) - 0.25f, 0.0f, float(count - 1));
                a = uint32_t(u);
                b = std::min(a + 1, count - 1);
                t = u - float(a);
            };
            const uint32_t hw = source.pilotWidth;
            uint32_t ya, yb;
            float ty;
            tap(y, source.pilotHeight, ya, yb, ty);
            const float *above = &source.pilot[uint64_t(ya) * hw];
            const float *below = &source.pilot[uint64_t(yb) * hw];
            const uint64_t rowStart = e(ex0, y);
            for (int64_t x = ex0; x < ex1; ++x) {
                uint32_t xa, xb;
                float tx;
                tap(x, hw, xa, xb, tx);
                s.feature[(rowStart + uint64_t(x - ex0)) * F + (F - 1)] =
                    (1.0f - ty) * ((1.0f - tx) * above[xa] + tx * above[xb]) +
                    ty * ((1.0f - tx) * below[xa] + tx * below[xb]);
            }
            return;
        }
        boxColumn(y, s_pilotRadius, s.pilotSum.data(), s.pilotCount.data(),
                  [&](uint64_t i, float sum, float count) {
                      s.feature[i * F + (F - 1)] = count > 0.0f ? sum / count : s.luma[i];
                  });
    };

    const auto sameSurface = [&](uint64_t i, uint64_t j) {
        float apart = 0.0f;
#pragma GCC unroll 8
        for (int k = 0; k < guideFeatures; ++k) {
            const float d = s.feature[i * F + uint64_t(k)] - s.feature[j * F + uint64_t(k)];
            apart += d * d;
        }
        return apart <= DenoiseSameSurface;
    };

    // Each pixel's squared residual against the mean of its neighbours with samples: a smooth
    // signal cancels, noise of variance v leaves v (1 + 1 / n). A neighbour on another surface
    // marks the pixel as lying beside an edge.
    const auto residualRow = [&](int64_t y) {
        const uint64_t rowStart = e(ex0, y);
        const bool hasAbove = y > ey0, hasBelow = y + 1 < ey1;
        const uint64_t aboveStart = hasAbove ? e(ex0, y - 1) : 0;
        const uint64_t belowStart = hasBelow ? e(ex0, y + 1) : 0;
        // The rows are taken in order: the pairs with the row below become the next row's
        // pairs with the row above.
        std::swap(s.sameAbove, s.sameBelow);
        for (int64_t x = ex0; x + 1 < ex1; ++x) {
            const uint64_t column = uint64_t(x - ex0);
            s.sameRight[column] = sameSurface(rowStart + column, rowStart + column + 1);
        }
        if (hasBelow)
            for (int64_t x = ex0; x < ex1; ++x) {
                const uint64_t column = uint64_t(x - ex0);
                s.sameBelow[column] = sameSurface(rowStart + column, belowStart + column);
            }
        for (int64_t x = ex0; x < ex1; ++x) {
            const uint64_t column = uint64_t(x - ex0);
            const uint64_t i = rowStart + column;
            s.residual[i] = s.counted[i] = s.edge[i] = 0.0f;
            if (s.weight[i] == 0.0f)
                continue;
            float sum = 0.0f, n = 0.0f;
            uint64_t around[4];
            bool same[4];
            int count = 0;
            if (x > ex0) {
                same[count] = s.sameRight[column - 1];
                around[count++] = i - 1;
            }
            if (x + 1 < ex1) {
                same[count] = s.sameRight[column];
                around[count++] = i + 1;
            }
            if (hasAbove) {
                same[count] = s.sameAbove[column];
                around[count++] = aboveStart + column;
            }
            if (hasBelow) {
                same[count] = s.sameBelow[column];
                around[count++] = belowStart + column;
            }
            for (int m = 0; m < count; ++m) {
                const uint64_t j = around[m];
                // Only neighbours on the same surface: an edge of the guides is no noise.
                if (!same[m]) {
                    s.edge[i] = 1.0f;
                    continue;
                }
                sum += s.weight[j] * s.luma[j];
                n += s.weight[j];
            }
            if (n < 2.0f)
                continue;
            const float r = s.luma[i] - sum / n;
            s.residual[i] = r * r / (1.0f + 1.0f / n);
            s.counted[i] = 1.0f;
        }
        boxRow(
            y, s_noiseBox, [&](uint64_t j) { return s.residual[j]; },
            [&](uint64_t j) { return s.counted[j]; }, s.noiseSum.data(), s.noiseCount.data());
    };
    // The mean residual in a small box around each pixel (negative where none counted).
    const auto noiseRow = [&](int64_t y) {
        boxColumn(y, s_noiseBox, s.noiseSum.data(), s.noiseCount.data(),
                  [&](uint64_t i, float sum, float count) {
                      s.noise[i] = count > 0.0f ? sum / count : -1.0f;
                  });
    };
    // Row y of every plane that the window sums of row y and the block's rows written with
    // them read: the planes run a row ahead (the pilot's and the residual's neighbours below)
    // and the noise two rows behind (its box's rows below).
    const auto prepareRow = [&](int64_t y) {
        if (y == ey0)
            readRow(y);
        if (y + 1 < ey1)
            readRow(y + 1);
        pilotRow(y);
        residualRow(y);
        const int64_t lastNoise = y + 1 < ey1 ? y - s_noiseBox : y;
        for (int64_t n = std::max(ey0, y - s_noiseBox); n <= lastNoise; ++n)
            noiseRow(n);
    };

    // Windows are fitted at the pixels of even coordinates of G: a pixel still takes the mean
    // of about a quarter of the (2r + 1)^2 windows that hold it, for a quarter of the work.
    const int64_t ux0 = gx0 + (gx0 & 1), vy0 = gy0 + (gy0 & 1);
    const int64_t nu = (gx1 - ux0 + 1) / 2, nv = (gy1 - vy0 + 1) / 2;

    // Window sums by prefix sums: along each row of E for the fitted columns, then down them,
    // the column sums kept for the last rows only.
    double *quantities = s.rowQuantities.data();
    double *columns = s.sums.data();
    int64_t nextFit = 0;
    // Where the column sums of row y are kept: the rows above the windows' first rows (all of
    // one parity) in a ring, the others in one row.
    const int64_t keptParity = (vy0 - s_radius - 1) & 1;
    const auto columnRow = [&](int64_t y) {
        const uint64_t slot =
            (y & 1) == keptParity ? uint64_t(y >> 1) % s_columnRows : s_columnRows;
        return &columns[slot * uint64_t(nu) * Q];
    };

    // The fit of the windows of one fitted row, once the column sums reach its last row.
    const auto fitRow = [&](int64_t v) {
        const int64_t y = vy0 + 2 * v;
        const int64_t lo = std::max(ey0, y - s_radius), hi = std::min(ey1 - 1, y + s_radius);
        for (int64_t u = 0; u < nu; ++u) {
            double r[96];
            const double *upper = columnRow(hi) + uint64_t(u) * Q;
            if (lo > ey0) {
                difference<Q>(r, upper, columnRow(lo - 1) + uint64_t(u) * Q);
            } else {
                std::copy(upper, upper + Q, r);
            }
            const uint64_t i = uint64_t(u);
            float *coefficient = &s.coefficient[i * C];
            const double w = r[0];
            if (!(w > 0.5)) {
                s.valid[i] = 0.0f;
                continue;
            }
            const double inv = 1.0 / w;
            const double noise = r[layout.residualCount()] > 0.5
                                     ? r[layout.residual()] / r[layout.residualCount()]
                                     : 0.0;
            double mf[s_maxFeatures], mc[3];
            for (int j = 0; j < F; ++j)
                mf[j] = r[layout.feature(j)] * inv;
            for (int k = 0; k < 3; ++k)
                mc[k] = r[layout.colour(k)] * inv;
            // Every entry is written below: no zeroing per window.
            double a[F * F], b[F * 3];
#pragma GCC unroll 16
            for (int j = 0; j < F; ++j) {
#pragma GCC unroll 16
                for (int l = j; l < F; ++l) {
                    const double c = r[layout.product(j, l)] * inv - mf[j] * mf[l];
                    a[j * F + l] = a[l * F + j] = c;
                }
                for (int k = 0; k < 3; ++k)
                    b[j * 3 + k] = r[layout.cross(j, k)] * inv - mf[j] * mc[k];
            }
            double raw[F];
            for (int j = 0; j < F; ++j)
                raw[j] = a[j * F + j];
            for (int j = 0; j + 1 < F; ++j)
                a[j * F + j] = std::max(a[j * F + j], 0.0) +
                               (j < source.guideFeatures ? s_guideEpsilon : s_positionEpsilon);
            a[(F - 1) * F + F - 1] = std::max(a[(F - 1) * F + F - 1], 0.0) +
                                     (source.chooseDamping ? 0.0 : source.pilotDamping * noise) +
                                     1e-12;
            bool solved;
            if (source.chooseDamping) {
                const double meanLuma = 0.2126 * mc[0] + 0.7152 * mc[1] + 0.0722 * mc[2];
                const double lumaVariance =
                    std::max(r[layout.lumaSquare()] * inv - meanLuma * meanLuma, 0.0);
                solved = solveChoosingDamping<F>(a, raw, b, lumaVariance, noise, w);
            } else {
                solved = solveCholesky<F>(a, b);
            }
            if (!solved)
                std::fill(b, b + 3 * F, 0.0);
            for (int k = 0; k < 3; ++k) {
                double offset = mc[k];
                for (int j = 0; j < F; ++j) {
                    offset -= b[j * 3 + k] * mf[j];
                    coefficient[j * 3 + k] = float(b[j * 3 + k]);
                }
                coefficient[3 * F + k] = float(offset);
            }
            const double across = 1.0 + r[layout.edges()] * inv / s_edgeShare;
            s.valid[i] = float(1.0 / (across * across));
        }
    };

    // Each pixel of the block: the weighted mean of the fits of the windows holding it, by
    // prefix sums along the fitted rows for the block's columns, then down them.
    // The coefficients and the sum of the windows' weights, rounded up to an even count for the
    // vector loops.
    constexpr int A = (C + 2) / 2 * 2;
    double *prefix = s.prefix.data();
    double *held = s.averaged.data();
    const auto span = [](int64_t p, int64_t origin, int64_t count, int64_t &lo, int64_t &hi) {
        lo = std::max<int64_t>(0, (p - s_radius - origin + 1) / 2);
        hi = std::min<int64_t>(count - 1, (p + s_radius - origin) / 2);
    };
    const auto averageRow = [&](int64_t v) {
        for (int64_t u = 0; u < nu; ++u) {
            double *out = &prefix[uint64_t(u) * A];
            const uint64_t i = uint64_t(u);
            const float *coefficient = &s.coefficient[i * C];
            const double valid = s.valid[i];
            for (int k = 0; k < C; ++k)
                out[k] = valid * double(coefficient[k]);
            out[C] = valid;
            for (int k = C + 1; k < A; ++k)
                out[k] = 0.0;
            if (u > 0)
                accumulate<A>(out, out - A);
        }
        for (int64_t x = x0; x < int64_t(x1); ++x) {
            int64_t lo, hi;
            span(x, ux0, nu, lo, hi);
            double *out = &held[(uint64_t(v % s_heldRing) * bw + uint64_t(x - x0)) * A];
            const double *upper = &prefix[uint64_t(hi) * A];
            const double *above =
                v > 0 ? &held[(uint64_t((v - 1) % s_heldRing) * bw + uint64_t(x - x0)) * A]
                      : nullptr;
            if (lo > 0 && above)
                differenceAccumulate<A>(out, upper, upper - (hi - lo + 1) * A, above);
            else if (lo > 0)
                difference<A>(out, upper, upper - (hi - lo + 1) * A);
            else
                std::copy(upper, upper + A, out);
            if (lo == 0 && above)
                accumulate<A>(out, above);
        }
    };

    // The block's rows whose windows are all fitted and averaged up to fitted row v.
    int64_t nextRow = y0;
    const auto emitRows = [&](int64_t v) {
        for (; nextRow < int64_t(y1); ++nextRow) {
            const int64_t y = nextRow;
            int64_t vlo, vhi;
            span(y, vy0, nv, vlo, vhi);
            if (vhi > v)
                break;
            // The rows of the boxes above and below whose noise a pixel reads, if inside E.
            constexpr int64_t shift = s_noiseBox + 1;
            const uint64_t rowStart = e(ex0, y);
            const bool hasAbove = y - shift >= ey0, hasBelow = y + shift < ey1;
            const uint64_t aboveStart = hasAbove ? e(ex0, y - shift) : 0;
            const uint64_t belowStart = hasBelow ? e(ex0, y + shift) : 0;
            for (int64_t x = x0; x < int64_t(x1); ++x) {
                double r[64];
                const double *upper =
                    &held[(uint64_t(vhi % s_heldRing) * bw + uint64_t(x - x0)) * A];
                if (vlo > 0)
                    difference<A>(
                        r, upper,
                        &held[(uint64_t((vlo - 1) % s_heldRing) * bw + uint64_t(x - x0)) * A]);
                else
                    std::copy(upper, upper + A, r);
                const uint64_t i = rowStart + uint64_t(x - ex0);
                const float *input = &s.colour[3 * i];
                float out[3] = {input[0], input[1], input[2]};
                // The pixel's noise variance, negative where no window fitted it.
                float pixelNoise = -1.0f;
                // A pixel without samples takes the fits of its neighbours (a sub-pixel that got
                // none of its pixel's samples belongs to the surface around it) but gives nothing.
                if (r[C] > s_noWindows) {
                    // The least noise of a small box around the pixel and of the four beside it on
                    // the same surface: at an edge of the lighting one of them lies wholly on the
                    // pixel's side, so the edge itself does not pass for noise; a box on another
                    // surface (the noiseless sky beside an object) says nothing of this one.
                    double least = -1.0;
                    const uint64_t column = uint64_t(x - ex0);
                    uint64_t around[5];
                    int count = 0;
                    around[count++] = i;
                    if (x - shift >= ex0)
                        around[count++] = i - shift;
                    if (x + shift < ex1)
                        around[count++] = i + shift;
                    if (hasAbove)
                        around[count++] = aboveStart + column;
                    if (hasBelow)
                        around[count++] = belowStart + column;
                    for (int n = 0; n < count; ++n) {
                        if (n > 0 && !sameSurface(i, around[n]))
                            continue;
                        const float noise = s.noise[around[n]];
                        if (noise >= 0.0f)
                            least = least < 0.0 ? noise : std::min(least, double(noise));
                    }
                    const double keep = std::max(least, 0.0);
                    pixelNoise = float(keep);
                    const double blend = keep / (keep + s_noiseFloor);
                    const double inv = 1.0 / r[C];
                    double f[F];
                    for (int j = 0; j < F; ++j)
                        f[j] = s.feature[i * F + uint64_t(j)];
                    for (int k = 0; k < 3; ++k) {
                        double value = r[3 * F + k] * inv;
#pragma GCC unroll 16
                        for (int j = 0; j < F; ++j)
                            value += r[j * 3 + k] * inv * f[j];
                        out[k] = float(double(input[k]) + blend * (value - double(input[k])));
                    }
                }
                put(uint32_t(x), uint32_t(y), out, pixelNoise);
            }
        }
    };

    for (int64_t y = ey0; y < ey1; ++y) {
        prepareRow(y);
        const uint64_t rowStart = e(ex0, y);
        // The prefix sums along the row are kept for a window's width: each fitted column's sums
        // are taken as soon as its window's last column is in.
        double *columnSums = columnRow(y);
        const double *columnsAbove = y > ey0 ? columnRow(y - 1) : nullptr;
        double *out = quantities;
        const double *previous = nullptr;
        int64_t u = 0, lastColumn = std::min(ex1 - 1, ux0 + s_radius);
        for (int64_t x = ex0; x < ex1; ++x) {
            const uint64_t i = rowStart + uint64_t(x - ex0);
            const double w = s.weight[i];
            double f[s_maxFeatures];
            for (int j = 0; j < F; ++j)
                f[j] = s.feature[i * F + uint64_t(j)];
            const float *cf = &s.colour[3 * i];
            const double c[3] = {cf[0], cf[1], cf[2]};
            out[0] = w;
            // The products lie in the order of the loops: a running pointer, not an index.
            double *product = &out[layout.product(0, 0)];
#pragma GCC unroll 16
            for (int j = 0; j < F; ++j) {
                const double weighted = w * f[j];
                out[layout.feature(j)] = weighted;
#pragma GCC unroll 16
                for (int l = j; l < F; ++l)
                    *product++ = weighted * f[l];
                for (int k = 0; k < 3; ++k)
                    out[layout.cross(j, k)] = weighted * c[k];
            }
            for (int k = 0; k < 3; ++k)
                out[layout.colour(k)] = w * double(c[k]);
            out[layout.residual()] = w * s.residual[i];
            out[layout.residualCount()] = w * s.counted[i];
            out[layout.edges()] = w * s.edge[i];
            out[layout.lumaSquare()] = w * double(s.luma[i]) * double(s.luma[i]);
            for (int k = layout.lumaSquare() + 1; k < Q; ++k)
                out[k] = 0.0;
            if (previous)
                accumulate<Q>(out, previous);
            for (; u < nu && lastColumn <= x;
                 ++u, lastColumn = std::min(ex1 - 1, ux0 + 2 * u + s_radius)) {
                const int64_t lo = std::max(ex0, ux0 + 2 * u - s_radius);
                // The window's last column is this one.
                const double *upper = out;
                const double *lower =
                    lo > ex0 ? &quantities[uint64_t((lo - 1 - ex0) % s_ring) * Q] : nullptr;
                double *sums = columnSums + uint64_t(u) * Q;
                const double *above = columnsAbove ? columnsAbove + uint64_t(u) * Q : nullptr;
                if (lo > ex0 && above)
                    differenceAccumulate<Q>(sums, upper, lower, above);
                else if (lo > ex0)
                    difference<Q>(sums, upper, lower);
                else
                    std::copy(upper, upper + Q, sums);
                if (lo == ex0 && above)
                    accumulate<Q>(sums, above);
            }
            previous = out;
            out = out == quantities + (s_ring - 1) * Q ? quantities : out + Q;
        }
        // The windows whose last row this is are fitted now, while the ring still holds the
        // sums just above their first.
        for (; nextFit < nv && std::min(ey1 - 1, vy0 + 2 * nextFit + s_radius) <= y; ++nextFit) {
            fitRow(nextFit);
            averageRow(nextFit);
            emitRows(nextFit);
        }
    }
}

// Runs body(y0, y1) over the rows [0, rows) in chunks of the given height, taken in turn by up
// to `threads` threads: a thread slowed by other work on its core holds the others up by one
// chunk at most, where fixed bands would wait for its whole band.
void runRowChunks(uint32_t rows, uint32_t chunk, unsigned threads,
                  const std::function<void(uint32_t y0, uint32_t y1)> &body);

// Rows of the image a thread takes at a time in the passes over the whole image.
constexpr uint32_t s_rowChunk = 8;
static_assert(s_rowChunk % 2 == 0, "the means of 2 x 2 pixels are made by row chunks");

} // namespace qx::vantu::denoise
