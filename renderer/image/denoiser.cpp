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

// B3-spline taps of the a-trous wavelet transform (Dammertz et al. 2010, edge-avoiding
// a-trous filtering; the variance guidance follows Schied et al. 2017).
constexpr float s_taps[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};
constexpr int s_levels = 5;
// Differences up to about this many standard deviations of the noise count as noise.
constexpr float s_colourSigmas = 2.0f;
constexpr float s_normalPower = 64.0f;
constexpr float s_albedoSigma = 0.1f;

struct Planes {
    uint32_t width = 0, height = 0;
    std::vector<float> colour, next, variance, nextVariance, albedo, normal, divisor;
    bool hasAlbedo = false, hasNormal = false;

    uint64_t at(uint32_t x, uint32_t y) const { return (uint64_t(y) * width + x) * 3; }
};

// The noise deviation of one channel plane, from the median absolute residual against the mean
// of the four neighbours (a smooth signal cancels; noise of deviation s leaves s sqrt(1.25)).
float noiseDeviation(const Planes &p)
{
    if (p.width < 3 || p.height < 3)
        return 0.0f;
    std::vector<float> residuals;
    residuals.reserve(uint64_t(p.width - 2) * (p.height - 2) * 3);
    for (uint32_t y = 1; y + 1 < p.height; ++y)
        for (uint32_t x = 1; x + 1 < p.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float centre = p.colour[p.at(x, y) + c];
                const float around =
                    0.25f * (p.colour[p.at(x - 1, y) + c] + p.colour[p.at(x + 1, y) + c] +
                             p.colour[p.at(x, y - 1) + c] + p.colour[p.at(x, y + 1) + c]);
                residuals.push_back(std::fabs(centre - around));
            }
    auto middle = residuals.begin() + residuals.size() / 2;
    std::nth_element(residuals.begin(), middle, residuals.end());
    return 1.4826f * *middle / std::sqrt(1.25f);
}

void filterRows(Planes &p, int step, uint32_t rowBegin, uint32_t rowEnd)
{
    const int w = int(p.width), h = int(p.height);
    for (uint32_t yy = rowBegin; yy < rowEnd; ++yy) {
        const int y = int(yy);
        for (int x = 0; x < w; ++x) {
            const uint64_t i = p.at(uint32_t(x), uint32_t(y));
            const float *c = &p.colour[i];
            const float vp = p.variance[i / 3];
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
                    const uint64_t j = p.at(uint32_t(qx), uint32_t(qy));
                    const float *q = &p.colour[j];
                    const float vq = p.variance[j / 3];
                    float d2 = 0.0f;
                    for (int k = 0; k < 3; ++k)
                        d2 += (c[k] - q[k]) * (c[k] - q[k]);
                    d2 *= 1.0f / 3.0f;
                    const float scale = s_colourSigmas * s_colourSigmas * (vp + vq) + 1e-12f;
                    float weight = s_taps[dx + 2] * s_taps[dy + 2] * std::exp(-d2 / scale);
                    if (p.hasNormal) {
                        const float *na = &p.normal[i];
                        const float *nb = &p.normal[j];
                        const float dot = na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2];
                        const bool emptyA = na[0] == 0.0f && na[1] == 0.0f && na[2] == 0.0f;
                        const bool emptyB = nb[0] == 0.0f && nb[1] == 0.0f && nb[2] == 0.0f;
                        weight *=
                            emptyA && emptyB ? 1.0f : std::pow(std::max(0.0f, dot), s_normalPower);
                    }
                    if (p.hasAlbedo) {
                        const float *aa = &p.albedo[i];
                        const float *ab = &p.albedo[j];
                        float a2 = 0.0f;
                        for (int k = 0; k < 3; ++k)
                            a2 += (aa[k] - ab[k]) * (aa[k] - ab[k]);
                        weight *= std::exp(-a2 / (2.0f * s_albedoSigma * s_albedoSigma));
                    }
                    for (int k = 0; k < 3; ++k)
                        sum[k] += weight * q[k];
                    weightSum += weight;
                    varianceSum += weight * weight * vq;
                }
            }
            // The centre tap always has weight: weightSum is never 0.
            for (int k = 0; k < 3; ++k)
                p.next[i + k] = sum[k] / weightSum;
            p.nextVariance[i / 3] = varianceSum / (weightSum * weightSum);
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
    try {
        p.colour.resize(pixels * 3);
        p.next.resize(pixels * 3);
        p.divisor.assign(pixels * 3, 1.0f);
        p.variance.resize(pixels);
        p.nextVariance.resize(pixels);
        if (p.hasAlbedo)
            p.albedo.resize(pixels * 3);
        if (p.hasNormal)
            p.normal.resize(pixels * 3);
    } catch (const std::bad_alloc &) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }

    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint64_t i = p.at(x, y);
            const float *colour = m_color.pixel(x, y);
            for (int k = 0; k < 3; ++k) {
                float v = colour[k];
                if (!std::isfinite(v))
                    v = 0.0f;
                // Values above 1 are compressed so that a few fireflies do not dominate.
                p.colour[i + k] = m_hdr ? std::max(v, 0.0f) / (1.0f + std::max(v, 0.0f)) : v;
            }
            if (p.hasAlbedo) {
                const float *albedo = m_albedo.pixel(x, y);
                for (int k = 0; k < 3; ++k) {
                    const float a =
                        std::isfinite(albedo[k]) ? std::clamp(albedo[k], 0.0f, 1.0f) : 0.0f;
                    p.albedo[i + k] = a;
                    // Filtering the colour divided by the albedo keeps texture detail; a dark
                    // albedo would only amplify noise.
                    if (a > 0.01f) {
                        p.divisor[i + k] = a;
                        p.colour[i + k] /= a;
                    }
                }
            }
            if (p.hasNormal) {
                const float *n = m_normal.pixel(x, y);
                float v[3] = {n[0], n[1], n[2]};
                float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                if (!(length > 1e-6f) || !std::isfinite(length))
                    v[0] = v[1] = v[2] = length = 0.0f;
                for (int k = 0; k < 3; ++k)
                    p.normal[i + k] = length > 0.0f ? v[k] / length : 0.0f;
            }
        }

    const float sigma = noiseDeviation(p);
    std::fill(p.variance.begin(), p.variance.end(), sigma * sigma);
    if (sigma > 0.0f) {
        for (int level = 0; level < s_levels; ++level) {
            const int step = 1 << level;
            runImageBands(0, 0, p.width, p.height, hardwareThreads(),
                          [&p, step](ThreadImageRegion &band) {
                              filterRows(p, step, band.begin.y, band.end.y);
                          });
            p.colour.swap(p.next);
            p.variance.swap(p.nextVariance);
        }
    }

    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint64_t i = p.at(x, y);
            float *out = m_output.pixel(x, y);
            for (int k = 0; k < 3; ++k) {
                float v = p.colour[i + k] * p.divisor[i + k];
                if (m_hdr)
                    v = v < 1.0f ? v / (1.0f - v) : 65504.0f;
                out[k] = v;
            }
        }
}

} // namespace qx::vantu
