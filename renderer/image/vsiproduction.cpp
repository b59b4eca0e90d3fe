#include "renderer/image/vsi.h"

#include "renderer/cameras/tonemapping.h"
#include "renderer/core/threadimageregion.h"
#include "renderer/image/colorconfig.h"
#include "renderer/image/convolution.h"
#include "renderer/image/denoiser.h"
#include "renderer/image/vsieffects.h"
#include "renderer/core/colorconversion.h"
#include "renderer/solvers/solver.h"

#include "foundation/logging.h"
#include "foundation/time.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx::vantu {

namespace {

float3 operator+(const float3 &a, const float3 &b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
float3 operator-(const float3 &a, const float3 &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float3 operator*(const float3 &a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
float dot(const float3 &a, const float3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// One Newton step on the reciprocal square root.
float3 normalised(const float3 &v)
{
    const float l2 = dot(v, v);
    float r = 1.0f / std::sqrt(l2);
    r = r * (1.5f - 0.5f * l2 * r * r);
    return v * r;
}

// The tone-mapped colour as linear sRGB shifted so that no component is negative.
float3 displayable(const float3 &xyz, const vsi::Tonemapping &tonemapping)
{
    float3 rgb = xyzToLinearSrgb(tonemapping.onCompute(xyz));
    const float m = std::min(rgb.x, std::min(rgb.y, rgb.z));
    if (m < 0.0f)
        rgb = {rgb.x - m, rgb.y - m, rgb.z - m};
    return rgb;
}

// Whether the surface seen changes around sub-pixel (x, y): the mean albedo and normal of its
// samples differ from a neighbour's, or one of them has no samples that saw a surface.
bool surfaceChangesAround(const VsiBuffers::Production &production, uint32_t x, uint32_t y)
{
    const auto guides = [&](uint32_t px, uint32_t py, float *g) {
        const float4 n = production.normalSums.at(px, py).toFloat();
        const float3 a = production.albedoSums.at(px, py).toFloat();
        if (!(n.w > 0.0f))
            return false;
        const float k = 1.0f / n.w;
        const float values[6] = {a.x * k, a.y * k, a.z * k, n.x * k, n.y * k, n.z * k};
        std::copy(values, values + 6, g);
        return true;
    };
    float own[6], other[6];
    if (!guides(x, y, own))
        return true;
    const uint32_t w = production.normalSums.width, h = production.normalSums.height;
    for (uint32_t qy = y > 0 ? y - 1 : 0; qy <= std::min(h - 1, y + 1); ++qy)
        for (uint32_t qx = x > 0 ? x - 1 : 0; qx <= std::min(w - 1, x + 1); ++qx) {
            if (!guides(qx, qy, other))
                return true;
            float apart = 0.0f;
            for (int k = 0; k < 6; ++k)
                apart += (own[k] - other[k]) * (own[k] - other[k]);
            // The filter's own test of one surface.
            if (apart > DenoiseSameSurface)
                return true;
        }
    return false;
}

float3 clampedToOne(const float3 &c)
{
    return {std::min(c.x, 1.0f), std::min(c.y, 1.0f), std::min(c.z, 1.0f)};
}

// Edge strength of a 3 x 3 neighbourhood: squared Sobel-like differences summed over colour.
// The share of a pixel's light that falls in one of its four sub-pixels, as a sum like the
// pixel's own S. The split is measured by where the pixel's samples landed; with fewer samples
// than sub-pixels it only says where those few happened to land (one sample puts all the light
// in one sub-pixel, four times too bright there, and clipping it in tone mapping darkens the
// pixel to a quarter), so such a pixel spreads its light evenly.
float subpixelShare(const Vector2d<float> &subpixelSums, uint32_t sx, uint32_t sy,
                    uint32_t samples, float S)
{
    return samples < 4 ? 0.25f * S : subpixelSums.at(sx, sy);
}

// Whether sub-pixel (sx, sy) of a pixel with the given samples got none of them: no light and
// no guides. Pixels of fewer samples spread their light evenly (above) and have no such
// sub-pixel.
bool unsampledSubpixel(const Vector2d<float> &subpixelSums,
                       const VsiBuffers::Production &production, uint32_t sx, uint32_t sy,
                       uint32_t samples)
{
    return samples >= 4 && subpixelSums.at(sx, sy) == 0.0f &&
           !(production.normalSums.at(sx, sy).toFloat().w > 0.0f);
}

float edgeStrength(const float3 (&I)[9])
{
    float e = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const auto v = [&I, k](int i) { return k == 0 ? I[i].x : k == 1 ? I[i].y : I[i].z; };
        const float cL = v(0) + 2 * v(3) + v(6), cC = v(1) + 2 * v(4) + v(7),
                    cR = v(2) + 2 * v(5) + v(8);
        const float rT = v(0) + 2 * v(1) + v(2), rC = v(3) + 2 * v(4) + v(5),
                    rB = v(6) + 2 * v(7) + v(8);
        const float gx = 0.25f * (std::fabs(cL - cC) + std::fabs(cC - cR));
        const float gy = 0.25f * (std::fabs(rT - rC) + std::fabs(rC - rB));
        e += gx * gx + gy * gy;
    }
    return e;
}

// Whether the edge resolve of a sub-pixel with the neighbourhood h and the clamped centre l4
// gives l4 itself, bit for bit, when its blend weight is (1 - 1) x alpha. That weight is zero
// where alpha is finite, which it is while the neighbourhood's values are bounded (the line's
// projection then stays finite); the centre times one plus a zero is the centre, but for a
// negative zero or a denormal that the floating-point mode reads as zero.
bool blendKeepsCentre(const float3 (&h)[9], const float3 &l4)
{
    for (const float3 &v : h)
        if (!(std::fabs(v.x) <= 1e15f && std::fabs(v.y) <= 1e15f && std::fabs(v.z) <= 1e15f))
            return false;
    const auto kept = [](float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return value >= std::numeric_limits<float>::min() || bits == 0;
    };
    return kept(l4.x) && kept(l4.y) && kept(l4.z);
}

bool aborted(const Solver *solver)
{
    return solver && solver->abortRequested.load();
}

} // namespace

std::vector<TileSpan> tileSpans(uint32_t size, uint32_t maxRegion)
{
    std::vector<TileSpan> spans;
    if (size == 0 || maxRegion == 0)
        return spans;
    const uint32_t m = size > maxRegion ? (size + maxRegion - 1) / maxRegion : 1;
    const uint32_t r = (size + m - 1) / m;
    for (uint32_t j = 0; j < m; ++j) {
        const uint32_t p = j * r;
        if (p >= size)
            break;
        TileSpan span;
        span.regionStart = p;
        span.regionLength = std::min(r, size - p);
        if (m == 1) {
            span.tileStart = 0;
            span.tileLength = size;
        } else if (j == 0) {
            span.tileStart = 0;
            span.tileLength = r + TileOverlap;
        } else if (p + r < size) {
            span.tileStart = p - TileOverlap;
            span.tileLength = r + 2 * TileOverlap;
        } else {
            span.tileStart = p - TileOverlap;
            span.tileLength = size + TileOverlap - p;
        }
        span.tileLength = std::min(span.tileLength, size - span.tileStart);
        spans.push_back(span);
    }
    return spans;
}

void Vsi::generateProductionRegionTM(const ThreadImageRegion &band,
                                     const vsi::Tonemapping &tonemapping, float exposure,
                                     uint2 tileOrigin, EnumTonemappingMode mode, bool forDenoiser)
{
    VsiBuffers::NewProduction &sums = buffers.newProduction;
    const Vector2d<float3> &xyzSums = m_from ? m_from->xyzSums : sums.xyzSums;
    const Vector2d<float> &subpixelSums = m_from ? m_from->subpixelSums : sums.subpixelSums;
    const Vector2d<uint32_t> &sampleCounts =
        m_from ? m_from->sampleCounts : buffers.production.sampleCounts;
    const VsiBuffers::CameraEffects &effects = buffers.cameraEffects;
    const bool useEffects = mode == HdrAndLdr && effects.allocated();
    const bool effectSamples = useEffects && camera.diffractionOn;
    const bool effectOffset = useEffects && !camera.diffractionOn;
    Vector2d<float3> &hdr = mode == HdrAndLdr ? sums.tileHdr : sums.tileOut;
    Vector2d<float3> &ldr = mode == HdrAndLdr ? sums.tileLdr : sums.tileOut;
    const auto store = [&](uint32_t c, uint32_t r, const float3 &rgb) {
        switch (mode) {
        case Hdr: hdr.at(c, r) = rgb; break;
        case Ldr: ldr.at(c, r) = clampedToOne(rgb); break;
        case HdrAndLdr:
            hdr.at(c, r) = rgb;
            ldr.at(c, r) = clampedToOne(rgb);
            break;
        }
    };
    for (uint32_t y = band.begin.y; y < band.end.y; ++y) {
        if (aborted(solver))
            return;
        for (uint32_t x = band.begin.x; x < band.end.x; ++x) {
            const uint32_t tc = 2 * (x - tileOrigin.x), tr = 2 * (y - tileOrigin.y);
            const float3 xyz = xyzSums.at(x, y);
            const float S = xyz.x + xyz.y + xyz.z;
            const uint32_t n = sampleCounts.at(x, y);
            if (n == 0 || !(S >= 1e-16f)) {
                for (uint32_t j = 0; j < 2; ++j)
                    for (uint32_t i = 0; i < 2; ++i)
                        store(tc + i, tr + j, float3{});
                continue;
            }
            const float f = 4.0f * exposure / (S * float(n));
            float3 D{};
            if (effectOffset) {
                const float quarter =
                    f * 0.25f *
                    (subpixelSums.at(2 * x, 2 * y) + subpixelSums.at(2 * x + 1, 2 * y) +
                     subpixelSums.at(2 * x, 2 * y + 1) + subpixelSums.at(2 * x + 1, 2 * y + 1));
                D = float3{effects.effectX.at(x, y), effects.effectY.at(x, y),
                           effects.effectZ.at(x, y)} -
                    xyz * quarter;
            }
            // A sub-pixel's share gives it the light of the pixel's samples that fell into it,
            // so the sub-pixels with samples also carry the light of those without. For the
            // denoiser, which would fill an empty sub-pixel from the surface around it and so
            // count that light twice (a 4-sample render's sky came out a fifth too bright), a
            // sub-pixel without samples takes the pixel's mean instead and the others keep only
            // their own part: the pixel's light is the same.
            uint32_t unsampled = 0;
            if (forDenoiser && !effectSamples)
                for (uint32_t k = 0; k < 4; ++k)
                    unsampled |= unsampledSubpixel(subpixelSums, buffers.production, 2 * x + k % 2,
                                                   2 * y + k / 2, n)
                                     ? 1u << k
                                     : 0u;
            const float sampledShare = float(4 - std::popcount(unsampled)) * 0.25f;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i) {
                    const uint32_t sx = 2 * x + i, sy = 2 * y + j;
                    float3 V;
                    if (effectSamples)
                        V = {effects.effectX.at(sx, sy), effects.effectY.at(sx, sy),
                             effects.effectZ.at(sx, sy)};
                    else if (unsampled & (1u << (2 * j + i)))
                        V = xyz * (f * 0.25f * S);
                    else
                        V = xyz * (f * sampledShare * subpixelShare(subpixelSums, sx, sy, n, S));
                    if (effectOffset)
                        V = V + D;
                    store(tc + i, tr + j, displayable(V, tonemapping));
                }
        }
    }
}

void Vsi::resolveEdgesRow(uint32_t y, uint32_t columnBegin, uint32_t columnEnd, uint2 size2,
                          uint32_t rowOffset)
{
    const Vector2d<float3> &tileHdr = buffers.newProduction.tileHdr;
    const Vector2d<float3> &tileLdr = buffers.newProduction.tileLdr;
    Vector2d<float3> &tileOut = buffers.newProduction.tileOut;
    const uint32_t tileRow = y + rowOffset;
    for (uint32_t x = columnBegin; x < columnEnd; ++x) {
        if (x == 0 || tileRow == 0 || x + 1 >= size2.x || tileRow + 1 >= size2.y) {
            tileOut.at(x, y) = tileLdr.at(x, y);
            continue;
        }
        float3 h[9], l[9];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int k = 3 * (dy + 1) + (dx + 1);
                h[k] = tileHdr.at(x + dx, y + dy);
                l[k] = tileLdr.at(x + dx, y + dy);
            }
        const float EH = edgeStrength(h), EL = edgeStrength(l);
        const float epsilon = std::exp(-0.39215687f * (EL * EH) * (EL * EH));
        // Most of an image has no edge in either tile: epsilon rounds to 1 and the blend below
        // weighs the line's end points by zero, so they need not be found.
        if (epsilon == 1.0f && blendKeepsCentre(h, l[4])) {
            tileOut.at(x, y) = l[4];
            continue;
        }
        const float3 c = h[4];
        // Principal colour direction of the neighbourhood by three power iterations.
        float3 mu{};
        for (const float3 &v : h)
            mu = mu + v;
        mu = mu * 0.11111111f;
        float3 v =
            dot(mu, mu) > 1e-32f ? normalised(mu) : float3{0.33333334f, 0.33333334f, 0.33333334f};
        v = v + float3{1e-4f, 1e-4f, 1e-4f};
        for (int iteration = 0; iteration < 3; ++iteration) {
            float3 w{};
            for (const float3 &hk : h) {
                const float3 d = hk - mu;
                w = w + d * dot(d, v);
            }
            w = w + float3{1e-4f, 1e-4f, 1e-4f};
            v = normalised(w);
        }
        // End points of the colour line through the centre.
        float t[9], e[9];
        for (int k = 0; k < 9; ++k) {
            const float3 d = h[k] - c;
            t[k] = dot(d, v);
            const float3 off = d - v * t[k];
            e[k] = dot(off, off);
        }
        int a, b;
        float tmax, tmin;
        if (e[0] >= 7.65f) {
            a = b = 4;
            tmax = -1.0f;
            tmin = 1.0f;
        } else {
            tmin = std::min(t[0], 1.0f);
            b = t[0] < 1.0f ? 0 : 4;
            if (t[0] > -1.0f) {
                tmax = t[0];
                a = 0;
            } else {
                tmax = -1.0f;
                a = 4;
            }
        }
        for (int k : {1, 2, 3, 5, 6, 7, 8}) {
            if (!(e[k] < 7.65f))
                continue;
            if (t[k] < tmin)
                b = k;
            tmin = std::min(tmin, t[k]);
            if (t[k] > tmax) {
                a = k;
                tmax = t[k];
            }
        }
        float alpha = 0.0f, g = 0.0f;
        if (tmax >= 0.0f && tmin <= 0.0f && std::fabs(tmin - tmax) > 1e-4f) {
            const float3 delta = h[a] - h[b];
            const float dd = dot(delta, delta);
            if (dd > 0.0f) {
                g = dot(c - h[b], delta) / dd;
                const float3 q = c - h[b] - delta * g;
                alpha = std::exp(-0.39215687f * dot(q, q));
            }
        }
        const float beta = (1.0f - epsilon) * alpha;
        tileOut.at(x, y) = l[4] * (1.0f - beta) + (l[a] * g + l[b] * (1.0f - g)) * beta;
    }
}

void Vsi::reduceAfterTM(const VsiGenerate::FilterReducing &filter, uint2 tileOrigin, uint2 begin,
                        uint2 end)
{
    if (begin.y >= end.y || begin.x >= end.x)
        return;
    const uint32_t n = end.x - begin.x;
    const uint32_t WL = buffers.linearImage.width, HL = buffers.linearImage.height;
    VsiGenerate::ReduceData data;
    if (!data.create(n))
        return;
    const bool rightEdge = end.x == WL;
    const Vector2d<float3> &tile = buffers.newProduction.tileOut;
    const unsigned tileColumn = 2 * tileOrigin.x, tileRow = 2 * tileOrigin.y,
                   bandColumn = 2 * begin.x;
    const auto prepare = [&](unsigned row, unsigned subRow) {
        data.prepareRowLDR(tile, row, tileColumn, bandColumn, tileRow, subRow, rightEdge);
    };
    const auto lastRow = [HL](uint32_t y) { return y + 1 >= HL ? 2 * y + 1 : 2 * y + 2; };
    uint32_t y = begin.y;
    // The top image row has no sub-pixel row above it: its first row is used twice.
    prepare(0, y == 0 ? 0 : 2 * y - 1);
    prepare(1, 2 * y);
    prepare(2, 2 * y + 1);
    prepare(3, lastRow(y));
    data.filter(&buffers.linearImage.at(begin.x, y), filter);
    for (++y; y < end.y; ++y) {
        std::swap(data.rows[0], data.rows[2]);
        std::swap(data.rows[1], data.rows[3]);
        prepare(1, 2 * y);
        prepare(2, 2 * y + 1);
        prepare(3, lastRow(y));
        data.filter(&buffers.linearImage.at(begin.x, y), filter);
    }
}

void Vsi::fillEffectRow(uint32_t y, uint32_t columnBegin, uint32_t columnEnd)
{
    VsiBuffers::NewProduction &sums = buffers.newProduction;
    VsiBuffers::CameraEffects &effects = buffers.cameraEffects;
    const bool twice = camera.diffractionOn;
    for (uint32_t x = columnBegin; x < columnEnd; ++x) {
        const float3 xyz = sums.xyzSums.at(x, y);
        const float S = xyz.x + xyz.y + xyz.z;
        const uint32_t n = buffers.production.sampleCounts.at(x, y);
        const bool lit = n != 0 && S >= 1e-16f;
        const float f = lit ? 4.0f * exposureScale / (S * float(n)) : 0.0f;
        const auto put = [&effects](uint32_t ex, uint32_t ey, const float3 &v) {
            effects.effectX.at(ex, ey) = v.x;
            effects.effectY.at(ex, ey) = v.y;
            effects.effectZ.at(ex, ey) = v.z;
        };
        if (twice) {
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i)
                    put(2 * x + i, 2 * y + j,
                        lit ? xyz * (f * subpixelShare(sums.subpixelSums, 2 * x + i, 2 * y + j, n, S))
                            : float3{});
        } else {
            const float total =
                sums.subpixelSums.at(2 * x, 2 * y) + sums.subpixelSums.at(2 * x + 1, 2 * y) +
                sums.subpixelSums.at(2 * x, 2 * y + 1) + sums.subpixelSums.at(2 * x + 1, 2 * y + 1);
            put(x, y, lit ? xyz * (f * 0.25f * total) : float3{});
        }
    }
}

bool Vsi::denoiseTile(uint2 tileOrigin, uint2 tileSize, Vector2d<float3> &tile)
{
    const uint32_t w2 = 2 * tileSize.x, h2 = 2 * tileSize.y;
    // The guides share the colour tile's layout.
    Vector2d<float3> albedo, normal;
    if (!albedo.create(tile.width, tile.height) || !normal.create(tile.width, tile.height)) {
        logError("Denoiser failed.");
        return false;
    }
    // Each sub-pixel's guides are the mean over its samples that recorded them (the fourth
    // normal component counts them), scaled by the share of its samples that did: where part of
    // a sub-pixel sees the sky beside an object, its colour mixes the two and its guides mix
    // with zero alike; the filter's fit is linear in the guides and needs no particular scale.
    // A pixel all of whose samples recorded has that share 1 in each sub-pixel: it is not
    // estimated from the sub-pixel's count, which varies by one when the pixel's count is not a
    // multiple of 4. With fewer than 4 samples the colour takes the pixel's mean, and so do the
    // guides. A pixel without samples gets zero guides.
    const VsiBuffers::Production &production = buffers.production;
    runImageBands(0, 0, tileSize.x, tileSize.y, hardwareThreads(), [&](ThreadImageRegion &band) {
        for (uint32_t r = 2 * band.begin.y; r < 2 * band.end.y; r += 2)
            for (uint32_t c = 0; c < w2; c += 2) {
                const uint32_t n =
                    production.sampleCounts.at(tileOrigin.x + c / 2, tileOrigin.y + r / 2);
                if (n == 0)
                    continue;
                const uint32_t px = 2 * tileOrigin.x + c, py = 2 * tileOrigin.y + r;
                float4 normalSums[4];
                float3 albedoSums[4];
                float recorded = 0.0f;
                for (uint32_t k = 0; k < 4; ++k) {
                    normalSums[k] = production.normalSums.at(px + k % 2, py + k / 2).toFloat();
                    albedoSums[k] = production.albedoSums.at(px + k % 2, py + k / 2).toFloat();
                    recorded += std::max(normalSums[k].w, 0.0f);
                }
                const bool whole = recorded >= float(n) - 0.5f;
                for (uint32_t k = 0; k < 4; ++k) {
                    float4 normalSum = normalSums[k];
                    float3 albedoSum = albedoSums[k];
                    float count = normalSum.w;
                    // A sub-pixel without samples was given the pixel's mean colour, and takes
                    // its guides too.
                    const bool pooled =
                        n < 4 || unsampledSubpixel(buffers.newProduction.subpixelSums, production,
                                                   px + k % 2, py + k / 2, n);
                    if (pooled) {
                        normalSum = {};
                        albedoSum = {};
                        for (uint32_t q = 0; q < 4; ++q) {
                            normalSum = {normalSum.x + normalSums[q].x,
                                         normalSum.y + normalSums[q].y,
                                         normalSum.z + normalSums[q].z, 0.0f};
                            albedoSum = {albedoSum.x + albedoSums[q].x,
                                         albedoSum.y + albedoSums[q].y,
                                         albedoSum.z + albedoSums[q].z};
                        }
                        count = recorded;
                    }
                    if (!(count > 0.0f))
                        continue;
                    const float share = pooled  ? recorded / float(n)
                                        : whole ? 1.0f
                                                : std::min(1.0f, count * 4.0f / float(n));
                    const float k1 = share / count;
                    albedo.at(c + k % 2, r + k / 2) = {std::clamp(albedoSum.x * k1, 0.0f, 1.0f),
                                                       std::clamp(albedoSum.y * k1, 0.0f, 1.0f),
                                                       std::clamp(albedoSum.z * k1, 0.0f, 1.0f)};
                    normal.at(c + k % 2, r + k / 2) = {normalSum.x * k1, normalSum.y * k1,
                                                       normalSum.z * k1};
                }
            }
    });

    const uint64_t rowStride = uint64_t(tile.width) * sizeof(float3);
    DenoiseDevice device;
    bool ok = checkDevice(device);
    if (ok) {
        device.commit();
        ok = checkDevice(device);
    }
    if (ok) {
        DenoiseFilter filter(device, "RT");
        const auto call = [&ok, &device](auto &&step) {
            if (ok) {
                step();
                ok = checkDevice(device);
            }
        };
        const auto share = [&](const char *name, Vector2d<float3> &image) {
            call([&] {
                filter.setSharedImage(name, &image.data[0].x, w2, h2, 0, sizeof(float3), rowStride);
            });
        };
        share("color", tile);
        share("albedo", albedo);
        share("normal", normal);
        share("output", tile);
        call([&] { filter.set1b("hdr", false); });
        call([&] { filter.set1i("alignement", 1); });
        call([&] { filter.set1i("overlap", 32); });
        call([&] { filter.commit(); });
        call([&] { filter.execute(); });
    }
    if (!ok) {
        logError("Denoiser failed.");
        return false;
    }
    // The filter fills sub-pixels without samples from their surroundings; a pixel without
    // samples stays black.
    for (uint32_t r = 0; r < h2; ++r)
        for (uint32_t c = 0; c < w2; ++c)
            if (production.sampleCounts.at(tileOrigin.x + c / 2, tileOrigin.y + r / 2) == 0)
                tile.at(c, r) = float3{};
    return true;
}

void Vsi::generateProduction(const String &colourSpace, const vsi::Tonemapping &tonemapping,
                             bool postProcess, bool denoise,
                             const VsiBuffers::Snapshot *from)
{
    const unsigned T = hardwareThreads();
    const uint32_t W = buffers.rgba8Image.width, H = buffers.rgba8Image.height;
    if (W == 0 || H == 0 || buffers.linearImage.width != W || buffers.linearImage.height != H ||
        buffers.newProduction.xyzSums.width != W + 1 ||
        buffers.newProduction.xyzSums.height != H + 1 ||
        buffers.newProduction.tileOut.width != tileSize({W, H}).x ||
        buffers.newProduction.tileOut.height != tileSize({W, H}).y ||
        buffers.production.sampleCounts.width != W) {
        logError("Cannot generate the image: the production buffers are missing.");
        return;
    }
    if (from &&
        (postProcess || denoise || from->xyzSums.width != W + 1 || from->xyzSums.height != H + 1 ||
         from->subpixelSums.width != buffers.newProduction.subpixelSums.width ||
         from->subpixelSums.height != buffers.newProduction.subpixelSums.height ||
         from->sampleCounts.width != W || from->sampleCounts.height != H)) {
        logError("Cannot generate the image from a copy of the sums.");
        return;
    }
    m_from = from;
    struct Reset {
        const VsiBuffers::Snapshot *&from;
        ~Reset() { from = nullptr; }
    } reset{m_from};
    // The last image may be lent out: this one is made in buffers of its own. The reduction
    // writes every pixel of it, so the last image's pixels are not copied in first: that copy
    // made all of the new image's memory resident at once, beside the sums' copy. It is
    // written a strip of rows at a time: in small pages only the rows written are resident.
    if (!buffers.ownLinearImage(false))
        return;
    buffers.linearImage.preferSmallPages();
    const std::vector<TileSpan> columns = tileSpans(W, 960);
    const std::vector<TileSpan> rows = tileSpans(H, 540);
    const PostProcessSteps steps = postProcessSteps(camera.diffractionOn, camera.bloomOn, denoise);
    const bool report = postProcess && solver;

    if (postProcess) {
        VsiBuffers::CameraEffects &effects = buffers.cameraEffects;
        if (effects.allocated()) {
            for (const TileSpan &row : rows)
                for (const TileSpan &column : columns)
                    runImageBands(column.tileStart, row.tileStart, column.tileLength,
                                  row.tileLength, T, [this](ThreadImageRegion &band) {
                                      for (uint32_t y = band.begin.y; y < band.end.y; ++y) {
                                          if (aborted(solver))
                                              return;
                                          fillEffectRow(y, band.begin.x, band.end.x);
                                      }
                                  });
        }
        if (camera.diffractionOn && effects.allocated()) {
            if (solver)
                solver->notifyProgressVsi(0.0f, steps.total, steps.diffraction);
            if (camera.initDiffraction(solver, T, steps.diffraction, steps.total)) {
                if (solver)
                    solver->notifyProgressVsi(0.9f, steps.total, steps.diffraction);
                const sys::Time timer;
                logInfo("Compute diffraction...");
                Vector2d<float> *planes[3] = {&effects.effectX, &effects.effectY, &effects.effectZ};
                const uint2 size = camera.diffractionKernels.kernelSizes[0];
                const float marks[3] = {0.93f, 0.96f, 0.99f};
                for (int k = 0; k < 3; ++k) {
                    convolvePlane(*planes[k], camera.diffractionKernels.kernels[k].fft,
                                  uint2{size.x / 2, size.y / 2}, T);
                    if (solver)
                        solver->notifyProgressVsi(marks[k], steps.total, steps.diffraction);
                }
                logInfo("  %s", timer.elapsedToString().buf());
            }
        }
        if (camera.bloomOn && effects.allocated())
            applyBloom(*this, tonemapping, T, steps.bloom, steps.total);
    }

    const uint32_t regionCount = uint32_t(rows.size() * columns.size());
    uint32_t regionIndex = 0;
    for (const TileSpan &row : rows)
        for (const TileSpan &column : columns) {
            if (report)
                solver->notifyProgressVsi(float(regionIndex) / float(regionCount), steps.total, 0);
            ++regionIndex;
            const uint2 origin{column.tileStart, row.tileStart};
            const uint2 size{column.tileLength, row.tileLength};
            const uint2 size2{2 * size.x, 2 * size.y};
            if (denoise) {
                // The denoiser sees the whole tile at once. It is given the tone-mapped light
                // unclamped and the tile is clamped after it: clamped first, a rare bright
                // sample (a caustic's) would lose its light above 1, which no filter that keeps
                // the mean could give back.
                const EnumTonemappingMode mode = postProcess ? HdrAndLdr : Hdr;
                runImageBands(origin.x, origin.y, size.x, size.y, T, [&](ThreadImageRegion &band) {
                    generateProductionRegionTM(band, tonemapping, exposureScale, origin, mode,
                                               true);
                });
                const auto eachSubPixel = [&](auto &&body) {
                    runImageBands(0, 0, size2.x, size2.y, T, [&](ThreadImageRegion &band) {
                        for (uint32_t y = band.begin.y; y < band.end.y; ++y)
                            for (uint32_t x = 0; x < size2.x; ++x)
                                body(x, y);
                    });
                };
                Vector2d<float3> &out = buffers.newProduction.tileOut;
                Vector2d<float3> &ldr = buffers.newProduction.tileLdr;
                if (postProcess) {
                    runImageBandsWithStealing(0, 0, size2.x, size2.y, T,
                                              [&](uint32_t y, uint32_t x0, uint32_t x1) {
                                                  resolveEdgesRow(y, x0, x1, size2);
                                              });
                    // A sub-pixel the edge resolve blended keeps its blend: its light above 1
                    // belongs to the edge the resolve draws (a light's outline), which the long
                    // reference draws alike; a lone bright sample is the brightest of its
                    // neighbours and is never blended. The resolved tile stays in tileLdr,
                    // which nothing reads any more, for a denoiser that fails.
                    eachSubPixel([&](uint32_t x, uint32_t y) {
                        const float3 clamped = ldr.at(x, y), resolved = out.at(x, y);
                        ldr.at(x, y) = resolved;
                        if ((resolved.x == clamped.x && resolved.y == clamped.y &&
                             resolved.z == clamped.z) ||
                            !surfaceChangesAround(buffers.production, 2 * origin.x + x,
                                                  2 * origin.y + y))
                            out.at(x, y) = buffers.newProduction.tileHdr.at(x, y);
                    });
                }
                const bool denoised = denoiseTile(origin, size, out);
                eachSubPixel([&](uint32_t x, uint32_t y) {
                    out.at(x, y) =
                        !denoised && postProcess ? ldr.at(x, y) : clampedToOne(out.at(x, y));
                });
                runImageBands(column.regionStart, row.regionStart, column.regionLength,
                              row.regionLength, T, [&](ThreadImageRegion &band) {
                                  reduceAfterTM(filterReducing, origin,
                                                uint2{band.begin.x, band.begin.y},
                                                uint2{band.end.x, band.end.y});
                              });
                continue;
            }
            const EnumTonemappingMode mode = postProcess ? HdrAndLdr : Ldr;
            // Without the denoiser every step reaches at most one sub-pixel beyond its own, so
            // the region is made a strip of rows at a time, each strip with the pixel row on
            // either side that the edge resolve and the reduction read: the same image from
            // the first rows of the working tiles only.
            const uint32_t tileEnd = row.tileStart + row.tileLength;
            const uint32_t regionEnd = row.regionStart + row.regionLength;
            const uint32_t strip = std::max(1u, stripRows);
            for (uint32_t a = row.regionStart, b = 0; a < regionEnd; a = b) {
                b = std::min(a + strip, regionEnd);
                const uint32_t s0 = a > row.tileStart ? a - 1 : row.tileStart;
                const uint32_t s1 = std::min(b + 1, tileEnd);
                const uint2 stripOrigin{origin.x, s0};
                runImageBands(origin.x, s0, size.x, s1 - s0, T, [&](ThreadImageRegion &band) {
                    generateProductionRegionTM(band, tonemapping, exposureScale, stripOrigin,
                                               mode);
                });
                if (postProcess) {
                    // A strip's first and last sub-pixel rows lack a neighbour unless they are
                    // the tile's own; the rows read by the reduction lie inside them.
                    const uint32_t first = s0 == row.tileStart ? 0 : 1;
                    const uint32_t last = 2 * (s1 - s0) - (s1 == tileEnd ? 0 : 1);
                    const uint32_t offset = 2 * (s0 - row.tileStart);
                    runImageBandsWithStealing(0, first, size2.x, last - first, T,
                                              [&](uint32_t y, uint32_t x0, uint32_t x1) {
                                                  resolveEdgesRow(y, x0, x1, size2, offset);
                                              });
                }
                runImageBands(column.regionStart, a, column.regionLength, b - a, T,
                              [&](ThreadImageRegion &band) {
                                  reduceAfterTM(filterReducing, stripOrigin,
                                                uint2{band.begin.x, band.begin.y},
                                                uint2{band.end.x, band.end.y});
                              });
            }
        }
    // Every image writes the working tiles before it reads them: after the images of the
    // render's end (and the saves after them) they need hold no memory. Images made from the
    // copy, during the render, keep them and the copy resident for the next: each take and
    // each strip faulted the pages in again (the copy's zeroed whole, 8 MiB an image at
    // 512 x 512) on the image threads beside the workers, and letting them go made the
    // render's peak no lower.
    if (!from) {
        buffers.newProduction.tileHdr.discard();
        buffers.newProduction.tileLdr.discard();
        buffers.newProduction.tileOut.discard();
    }

    generateOutputImageRgba8(colourSpace, nullptr, true);
    if (report)
        solver->showProgress();
}

void Vsi::ThreadPoolGenerateImage1x1::onStartThread(ThreadImage &worker)
{
    if (!vsi || !tonemapping || vsi->buffers.accum1x1.empty())
        return;
    const Vector2d<float3> &accum = vsi->buffers.accum1x1;
    Vector2d<float3> &linear = vsi->buffers.linearImage;
    while (worker.numPasses > 0) {
        onSplitJobIfRequested(worker);
        const int32_t x = worker.cursor.x, y = worker.cursor.y;
        // Pixels outside the image (a job seeded past it) are skipped, never written.
        if (x >= 0 && y >= 0 && uint32_t(x) < linear.width && uint32_t(y) < linear.height &&
            uint32_t(x) + 2 <= accum.width && uint32_t(y) + 2 <= accum.height) {
            float s = scale;
            if (pixelSamples) {
                const uint64_t n =
                    uint64_t(baseSamples) +
                    pixelSamples[uint64_t(uint32_t(y)) * linear.width + uint32_t(x)];
                s = n == 0 ? 0.0f : exposure / float(n);
            }
            linear.at(uint32_t(x), uint32_t(y)) = clampedToOne(
                displayable(accum.at(uint32_t(x) + 1, uint32_t(y) + 1) * s, *tonemapping));
        }
        worker.advance();
    }
}

PostProcessSteps postProcessSteps(bool diffraction, bool bloom, bool denoise)
{
    PostProcessSteps steps;
    const unsigned d = diffraction ? 1 : 0, b = bloom ? 1 : 0;
    steps.total = b + d + 1;
    if (steps.total > 1)
        steps.total += denoise ? 1 : 0;
    else
        steps.total = 1;
    steps.diffraction = steps.total + (1 - b) - 2;
    steps.bloom = steps.total - 1;
    return steps;
}

bool convolvePlane(Vector2d<float> &plane, const Vector2d<ComplexF> &spectrum, uint2 offset,
                   unsigned threads)
{
    ImageFloat source;
    if (!source.create(plane.width, plane.height))
        return false;
    std::memcpy(source.data, plane.data, uint64_t(plane.count) * sizeof(float));
    ImageFloat out;
    if (!out.create(plane.width, plane.height))
        return false;
    if (!Convolution::ComputeWithPadding(out, spectrum, source, offset, threads))
        return false;
    std::memcpy(plane.data, out.data, uint64_t(plane.count) * sizeof(float));
    return true;
}

} // namespace qx::vantu
