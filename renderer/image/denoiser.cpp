#include "renderer/image/denoiser.h"

#include "renderer/core/threadimageregion.h"
#include "renderer/image/vsigenerate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace qx::vantu {

DenoiseError DenoiseDevice::getError(String *message)
{
    const DenoiseError error = m_error;
    if (message)
        *message = m_message;
    m_error = DenoiseError::None;
    m_message = String("");
    return error;
}

void DenoiseDevice::setError(DenoiseError error, const char *message)
{
    if (m_error != DenoiseError::None)
        return;
    m_error = error;
    m_message = String(message);
}

DenoiseFilter::DenoiseFilter(DenoiseDevice &device, const char *type) : m_device(device)
{
    m_valid = type && std::strcmp(type, "RT") == 0;
    if (!m_valid)
        m_device.setError(DenoiseError::InvalidArgument, "unknown filter type");
}

void DenoiseFilter::setSharedImage(const char *name, float *data, uint32_t width, uint32_t height,
                                   uint64_t byteOffset, uint64_t pixelStride, uint64_t rowStride)
{
    Image image;
    image.data =
        data ? reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(data) + byteOffset) : nullptr;
    image.width = width;
    image.height = height;
    image.pixelStride = pixelStride ? pixelStride : 3 * sizeof(float);
    image.rowStride = rowStride ? rowStride : image.pixelStride * width;
    if (image.pixelStride < 3 * sizeof(float) ||
        image.rowStride < image.pixelStride * uint64_t(width)) {
        m_device.setError(DenoiseError::InvalidArgument, "invalid image layout");
        return;
    }
    const String key(name ? name : "");
    if (key == String("color"))
        m_color = image;
    else if (key == String("albedo"))
        m_albedo = image;
    else if (key == String("normal"))
        m_normal = image;
    else if (key == String("output"))
        m_output = image;
    else
        m_device.setError(DenoiseError::InvalidArgument, "unknown image name");
    m_committed = false;
}

void DenoiseFilter::set1b(const char *name, bool value)
{
    if (name && std::strcmp(name, "hdr") == 0)
        m_hdr = value;
    else
        m_device.setError(DenoiseError::InvalidArgument, "unknown filter parameter");
    m_committed = false;
}

void DenoiseFilter::set1i(const char *name, int value)
{
    const bool known =
        name && (std::strcmp(name, "alignement") == 0 || std::strcmp(name, "overlap") == 0);
    if (!known || value < 0)
        m_device.setError(DenoiseError::InvalidArgument, "invalid filter parameter");
    m_committed = false;
}

void DenoiseFilter::commit()
{
    if (!m_device.committed()) {
        m_device.setError(DenoiseError::InvalidOperation, "device not committed");
        return;
    }
    const auto sameSize = [this](const Image &image) {
        return !image.data || (image.width == m_color.width && image.height == m_color.height);
    };
    if (!m_valid || !m_color.data || !m_output.data || !sameSize(m_albedo) || !sameSize(m_normal) ||
        !sameSize(m_output)) {
        m_device.setError(DenoiseError::InvalidOperation, "missing or mismatched images");
        return;
    }
    m_committed = true;
}

namespace {

// Edge-avoiding a-trous wavelet filter (Dammertz et al. 2010) with edge-stopping weights from
// normal, albedo and a per-pixel noise variance that is carried from level to level (Schied et
// al. 2017). The variance is estimated from each pixel's residual against its neighbours on the
// same surface. The colour is not divided by the albedo: behind glass the albedo guide is an
// estimate as noisy as the colour, and the quotient's mean times the albedo is not the colour's
// mean (the sphere behind it shifts in colour); the albedo weight keeps texture edges instead.
constexpr float s_taps[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};
constexpr int s_levels = 5;
// Colour differences up to about this many standard deviations of the noise count as noise.
constexpr float s_colourSigmas = 4.0f;
constexpr float s_normalPower = 64.0f;
constexpr float s_albedoSigma = 0.1f;
// Half the side of the window over which the residuals give a pixel's noise variance.
constexpr int s_varianceRadius = 3;
// Normals around a pixel whose mean is this long or shorter give no trust; this long or longer,
// full trust.
constexpr float s_trustLow = 0.5f, s_trustHigh = 0.95f;

struct Planes {
    uint32_t width = 0, height = 0;
    std::vector<float> colour, next, albedo, normal;
    std::vector<float> variance, nextVariance, luma, nextLuma;
    // 1 where the pixel has guides (a surface was hit), 0 where it has none.
    std::vector<uint8_t> guided;
    // How far the guides can be trusted, 0 to 1: 1 where the normals around agree.
    std::vector<float> trust;
    bool hasAlbedo = false, hasNormal = false;

    uint64_t index(uint32_t x, uint32_t y) const { return uint64_t(y) * width + x; }
};

// e^x for x <= 0 to about 2e-5 relative: 2^fraction by its Taylor polynomial, the integer part
// in the exponent bits. The weights need no more, and the filter takes one per tap.
inline float expNegative(float x)
{
    if (!(x > -87.0f))
        return 0.0f;
    const float t = x * 1.44269504f;
    const float whole = std::floor(t);
    const float f = (t - whole) * 0.69314718f;
    const float p =
        1.0f +
        f * (1.0f +
             f * (0.5f + f * (1.0f / 6.0f +
                              f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f))))));
    const int32_t bits = (int32_t(whole) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

float luminance(const float *c)
{
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// How alike the guides of pixels i and j are, as a factor (normals) and an exponent (albedo)
// of the weight; false between a pixel with guides and one without, so that neither hands its
// values to the other.
inline bool guideWeight(const Planes &p, uint64_t i, uint64_t j, float &factor, float &exponent)
{
    factor = 1.0f;
    exponent = 0.0f;
    if (p.guided[i] != p.guided[j])
        return false;
    if (!p.guided[i])
        return true;
    const float trust = std::min(p.trust[i], p.trust[j]);
    if (p.hasNormal) {
        const float *na = &p.normal[3 * i];
        const float *nb = &p.normal[3 * j];
        const float dot = na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2];
        if (trust >= 1.0f) {
            if (!(dot > 0.0f))
                return false;
            // dot^64 by squaring.
            factor = dot;
            for (int k = 0; k < 6; ++k)
                factor *= factor;
        } else if (trust > 0.0f) {
            if (!(dot > 0.0f))
                return false;
            factor = std::pow(dot, s_normalPower * trust);
        }
    }
    if (p.hasAlbedo) {
        const float *aa = &p.albedo[3 * i];
        const float *ab = &p.albedo[3 * j];
        float a2 = 0.0f;
        for (int k = 0; k < 3; ++k)
            a2 += (aa[k] - ab[k]) * (aa[k] - ab[k]);
        exponent = trust * a2 * (0.5f / (s_albedoSigma * s_albedoSigma));
    }
    return true;
}

// Each pixel's squared residual against the mean of its four neighbours on the same surface
// (a smooth signal cancels; noise of variance v leaves 1.25 v), and whether it has one.
void residualRows(const Planes &p, std::vector<float> &squares, std::vector<float> &counted,
                  uint32_t rowBegin, uint32_t rowEnd)
{
    const int w = int(p.width), h = int(p.height);
    for (uint32_t yy = rowBegin; yy < rowEnd; ++yy) {
        const int y = int(yy);
        for (int x = 0; x < w; ++x) {
            const uint64_t i = p.index(uint32_t(x), uint32_t(y));
            const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            float sum = 0.0f;
            int neighbours = 0;
            for (const auto &o : offsets) {
                const int qx = x + o[0], qy = y + o[1];
                if (qx < 0 || qx >= w || qy < 0 || qy >= h)
                    continue;
                const uint64_t j = p.index(uint32_t(qx), uint32_t(qy));
                float factor, exponent;
                if (!guideWeight(p, i, j, factor, exponent) ||
                    factor * expNegative(-exponent) < 0.5f)
                    continue;
                sum += p.luma[j];
                ++neighbours;
            }
            if (neighbours < 2) {
                squares[i] = counted[i] = 0.0f;
                continue;
            }
            const float r = p.luma[i] - sum / float(neighbours);
            // The mean of n neighbours adds v / n to the residual's variance.
            squares[i] = r * r / (1.0f + 1.0f / float(neighbours));
            counted[i] = 1.0f;
        }
    }
}

// The trust of each pixel's guides from the length of the mean of its 3 x 3 normals: near 1
// on a surface, lower where the normals scatter (behind glass, where the recorded surface
// changes from sample to sample). Without normals every guide is trusted.
void trustRows(Planes &p, uint32_t rowBegin, uint32_t rowEnd)
{
    for (uint32_t y = rowBegin; y < rowEnd; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint64_t i = p.index(x, y);
            if (!p.hasNormal || !p.guided[i]) {
                p.trust[i] = 1.0f;
                continue;
            }
            float n[3] = {0.0f, 0.0f, 0.0f};
            float count = 0.0f;
            for (uint32_t qy = y > 0 ? y - 1 : 0; qy <= std::min(y + 1, p.height - 1); ++qy)
                for (uint32_t qx = x > 0 ? x - 1 : 0; qx <= std::min(x + 1, p.width - 1); ++qx) {
                    const uint64_t j = p.index(qx, qy);
                    if (!p.guided[j])
                        continue;
                    for (int k = 0; k < 3; ++k)
                        n[k] += p.normal[3 * j + k];
                    count += 1.0f;
                }
            const float agreement = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / count;
            p.trust[i] =
                std::clamp((agreement - s_trustLow) / (s_trustHigh - s_trustLow), 0.0f, 1.0f);
        }
}

// Sum of a plane over a (2r + 1) square window along one axis, into out.
void boxRows(const std::vector<float> &in, std::vector<float> &out, uint32_t width, uint32_t height,
             bool vertical, uint32_t rowBegin, uint32_t rowEnd)
{
    const int r = s_varianceRadius;
    for (uint32_t y = rowBegin; y < rowEnd; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int d = -r; d <= r; ++d) {
                const int64_t qx = vertical ? int64_t(x) : int64_t(x) + d;
                const int64_t qy = vertical ? int64_t(y) + d : int64_t(y);
                if (qx >= 0 && qx < int64_t(width) && qy >= 0 && qy < int64_t(height))
                    sum += in[uint64_t(qy) * width + uint64_t(qx)];
            }
            out[uint64_t(y) * width + x] = sum;
        }
}

void filterRows(Planes &p, int step, uint32_t rowBegin, uint32_t rowEnd)
{
    const int w = int(p.width), h = int(p.height);
    for (uint32_t yy = rowBegin; yy < rowEnd; ++yy) {
        const int y = int(yy);
        for (int x = 0; x < w; ++x) {
            const uint64_t i = p.index(uint32_t(x), uint32_t(y));
            const float lc = p.luma[i];
            const float vp = p.variance[i];
            float sum[3] = {0.0f, 0.0f, 0.0f};
            float weightSum = 0.0f, varianceSum = 0.0f;
            for (int dy = -2; dy <= 2; ++dy) {
                const int qy = y + dy * step;
                if (qy < 0 || qy >= h)
                    continue;
                for (int dx = -2; dx <= 2; ++dx) {
                    const int qx = x + dx * step;
                    if (qx < 0 || qx >= w)
                        continue;
                    const uint64_t j = p.index(uint32_t(qx), uint32_t(qy));
                    float factor, exponent;
                    if (!guideWeight(p, i, j, factor, exponent))
                        continue;
                    const float vq = p.variance[j];
                    const float d = lc - p.luma[j];
                    const float scale = s_colourSigmas * s_colourSigmas * (vp + vq) + 1e-12f;
                    const float weight = s_taps[dx + 2] * s_taps[dy + 2] * factor *
                                         expNegative(-exponent - d * d / scale);
                    const float *q = &p.colour[3 * j];
                    for (int k = 0; k < 3; ++k)
                        sum[k] += weight * q[k];
                    weightSum += weight;
                    varianceSum += weight * weight * vq;
                }
            }
            // The centre tap always has weight: weightSum is never 0.
            for (int k = 0; k < 3; ++k)
                p.next[3 * i + k] = sum[k] / weightSum;
            p.nextLuma[i] = luminance(&p.next[3 * i]);
            p.nextVariance[i] = varianceSum / (weightSum * weightSum);
        }
    }
}

} // namespace

void DenoiseFilter::execute()
{
    if (!m_committed) {
        m_device.setError(DenoiseError::InvalidOperation, "filter not committed");
        return;
    }
    Planes p;
    p.width = m_color.width;
    p.height = m_color.height;
    const uint64_t pixels = uint64_t(p.width) * p.height;
    if (pixels == 0)
        return;
    p.hasAlbedo = m_albedo.data != nullptr;
    p.hasNormal = m_normal.data != nullptr;
    std::vector<float> squares, counted, boxed;
    try {
        p.colour.resize(pixels * 3);
        p.next.resize(pixels * 3);
        p.variance.resize(pixels);
        p.nextVariance.resize(pixels);
        p.luma.resize(pixels);
        p.nextLuma.resize(pixels);
        p.guided.assign(pixels, 1);
        p.trust.assign(pixels, 1.0f);
        if (p.hasAlbedo)
            p.albedo.resize(pixels * 3);
        if (p.hasNormal)
            p.normal.resize(pixels * 3);
        squares.resize(pixels);
        counted.resize(pixels);
        boxed.resize(pixels);
    } catch (const std::bad_alloc &) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }

    const unsigned threads = hardwareThreads();
    const auto bands = [&](auto &&body) {
        runImageBands(0, 0, p.width, p.height, threads,
                      [&body](ThreadImageRegion &band) { body(band.begin.y, band.end.y); });
    };

    bands([&](uint32_t rowBegin, uint32_t rowEnd) {
        for (uint32_t y = rowBegin; y < rowEnd; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                const uint64_t i = p.index(x, y);
                // A pixel without guides (no surface recorded: zero albedo and normal) is
                // filtered only with others like it, on its colour alone.
                if (p.hasNormal) {
                    const float *n = m_normal.pixel(x, y);
                    float v[3] = {n[0], n[1], n[2]};
                    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    const bool usable = length > 1e-6f && std::isfinite(length);
                    for (int k = 0; k < 3; ++k)
                        p.normal[3 * i + k] = usable ? v[k] / length : 0.0f;
                    p.guided[i] = usable ? 1 : 0;
                }
                if (p.hasAlbedo) {
                    const float *albedo = m_albedo.pixel(x, y);
                    bool any = false;
                    for (int k = 0; k < 3; ++k) {
                        const float a =
                            std::isfinite(albedo[k]) ? std::clamp(albedo[k], 0.0f, 1.0f) : 0.0f;
                        p.albedo[3 * i + k] = a;
                        any = any || a > 0.0f;
                    }
                    if (!p.hasNormal)
                        p.guided[i] = any ? 1 : 0;
                }
                const float *colour = m_color.pixel(x, y);
                for (int k = 0; k < 3; ++k) {
                    float v = colour[k];
                    if (!std::isfinite(v))
                        v = 0.0f;
                    // Values above 1 are compressed so that a few fireflies do not dominate.
                    v = m_hdr ? std::max(v, 0.0f) / (1.0f + std::max(v, 0.0f)) : v;
                    p.colour[3 * i + k] = v;
                }
                p.luma[i] = luminance(&p.colour[3 * i]);
            }
    });

    // Guides are Monte Carlo estimates too (behind glass they mix what the refracted and
    // reflected paths found): where the normals around a pixel disagree, its guides weigh less
    // and its colour's noise decides.
    bands([&](uint32_t rowBegin, uint32_t rowEnd) { trustRows(p, rowBegin, rowEnd); });

    // The noise variance of each pixel: the mean squared residual over its window.
    bands([&](uint32_t rowBegin, uint32_t rowEnd) {
        residualRows(p, squares, counted, rowBegin, rowEnd);
    });
    bands([&](uint32_t rowBegin, uint32_t rowEnd) {
        boxRows(squares, boxed, p.width, p.height, false, rowBegin, rowEnd);
        boxRows(counted, p.nextVariance, p.width, p.height, false, rowBegin, rowEnd);
    });
    bands([&](uint32_t rowBegin, uint32_t rowEnd) {
        boxRows(boxed, squares, p.width, p.height, true, rowBegin, rowEnd);
        boxRows(p.nextVariance, counted, p.width, p.height, true, rowBegin, rowEnd);
    });
    // The least of the window around the pixel and the four windows beside it: at an edge of
    // the lighting (a shadow's) one of them lies wholly on the pixel's side, so the edge's own
    // residuals do not pass for noise there.
    bands([&](uint32_t rowBegin, uint32_t rowEnd) {
        const int64_t shift = s_varianceRadius + 1;
        const int64_t offsets[5][2] = {{0, 0}, {-shift, 0}, {shift, 0}, {0, -shift}, {0, shift}};
        for (uint32_t y = rowBegin; y < rowEnd; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                float least = -1.0f;
                for (const auto &o : offsets) {
                    const int64_t qx = int64_t(x) + o[0], qy = int64_t(y) + o[1];
                    if (qx < 0 || qx >= int64_t(p.width) || qy < 0 || qy >= int64_t(p.height))
                        continue;
                    const uint64_t j = p.index(uint32_t(qx), uint32_t(qy));
                    if (counted[j] > 0.0f) {
                        const float v = squares[j] / counted[j];
                        least = least < 0.0f ? v : std::min(least, v);
                    }
                }
                p.variance[p.index(x, y)] = std::max(least, 0.0f);
            }
    });

    for (int level = 0; level < s_levels; ++level) {
        const int step = 1 << level;
        bands([&](uint32_t rowBegin, uint32_t rowEnd) { filterRows(p, step, rowBegin, rowEnd); });
        p.colour.swap(p.next);
        p.luma.swap(p.nextLuma);
        p.variance.swap(p.nextVariance);
    }

    bands([&](uint32_t rowBegin, uint32_t rowEnd) {
        for (uint32_t y = rowBegin; y < rowEnd; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                const uint64_t i = p.index(x, y);
                float *out = m_output.pixel(x, y);
                for (int k = 0; k < 3; ++k) {
                    float v = p.colour[3 * i + k];
                    if (m_hdr)
                        v = v < 1.0f ? v / (1.0f - v) : 65504.0f;
                    out[k] = v;
                }
            }
    });
}

} // namespace qx::vantu
