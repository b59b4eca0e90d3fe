#include "renderer/image/denoiser.h"

#include "renderer/image/vsicamera.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using Plane = std::vector<float>; // three floats per pixel

// A synthetic render with known guides: the reference colour (albedo times a smooth
// irradiance), a noisy render of it and the albedo and normal images a renderer would give.
// Until the solvers exist this stands in for a noisy render and a long reference of an
// example scene.
struct Scene {
    uint32_t width = 96, height = 96;
    Plane reference, noisy, albedo, normal;
    std::vector<bool> edge; // pixels next to a discontinuity of albedo or normal
};

Scene makeScene(int kind, float noise, uint32_t seed)
{
    Scene s;
    const uint64_t n = uint64_t(s.width) * s.height;
    s.reference.resize(3 * n);
    s.noisy.resize(3 * n);
    s.albedo.resize(3 * n);
    s.normal.resize(3 * n);
    s.edge.assign(n, false);
    const float colours[2][3] = {{0.8f, 0.35f, 0.2f}, {0.2f, 0.5f, 0.9f}};
    std::vector<int> region(n);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint64_t i = uint64_t(y) * s.width + x;
            int a, facet;
            float irradiance;
            if (kind == 0) {
                // Checker of albedo over two facets lit differently.
                a = ((x / 24) + (y / 24)) % 2;
                facet = y < s.height / 2 ? 0 : 1;
                irradiance = facet == 0 ? 0.6f + 0.3f * float(x) / float(s.width)
                                        : 0.25f + 0.1f * std::sin(float(x) * 0.1f);
            } else {
                // A lit disc on a dim background.
                const float dx = float(x) - 48.0f, dy = float(y) - 48.0f;
                facet = dx * dx + dy * dy < 30.0f * 30.0f ? 1 : 0;
                a = facet;
                irradiance = facet ? 0.9f - 0.3f * (dx * dx + dy * dy) / 900.0f : 0.2f;
            }
            region[i] = a * 2 + facet;
            const float nz[2][3] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.8f, 0.6f}};
            for (int c = 0; c < 3; ++c) {
                s.albedo[3 * i + c] = colours[a][c];
                s.normal[3 * i + c] = nz[facet][c];
                s.reference[3 * i + c] = colours[a][c] * irradiance;
            }
        }
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (uint64_t i = 0; i < n; ++i) {
        // Monte Carlo noise: mostly in the intensity, a little per channel.
        const float common = gauss(rng);
        for (int c = 0; c < 3; ++c)
            s.noisy[3 * i + c] =
                s.reference[3 * i + c] * (1.0f + noise * common) + 0.1f * noise * gauss(rng);
    }
    for (uint32_t y = 1; y + 1 < s.height; ++y)
        for (uint32_t x = 1; x + 1 < s.width; ++x) {
            const uint64_t i = uint64_t(y) * s.width + x;
            s.edge[i] = region[i] != region[i - 1] || region[i] != region[i + 1] ||
                        region[i] != region[i - s.width] || region[i] != region[i + s.width];
        }
    return s;
}

double rmse(const Plane &a, const Plane &b, const std::vector<bool> *only = nullptr)
{
    double sum = 0.0;
    uint64_t count = 0;
    for (uint64_t p = 0; p < a.size() / 3; ++p) {
        if (only && !(*only)[p])
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[3 * p + c]) - double(b[3 * p + c]);
            sum += d * d;
        }
        count += 3;
    }
    return std::sqrt(sum / double(count));
}

// The call sequence of the final image: a device, the "RT" filter denoising in place.
bool denoise(Scene &s, Plane &colour, bool guides)
{
    DenoiseDevice device;
    device.commit();
    DenoiseFilter filter(device, "RT");
    const uint64_t row = uint64_t(s.width) * 12;
    filter.setSharedImage("color", colour.data(), s.width, s.height, 0, 12, row);
    if (guides) {
        filter.setSharedImage("albedo", s.albedo.data(), s.width, s.height, 0, 12, row);
        filter.setSharedImage("normal", s.normal.data(), s.width, s.height, 0, 12, row);
    }
    filter.setSharedImage("output", colour.data(), s.width, s.height, 0, 12, row);
    filter.set1b("hdr", false);
    filter.set1i("alignement", 1);
    filter.set1i("overlap", 32);
    filter.commit();
    filter.execute();
    return checkDevice(device);
}

TEST(Denoiser, HalvesTheErrorOfANoisyRenderAndKeepsEdges)
{
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        Scene s = makeScene(kind, 0.3f, 7 + kind);
        Plane colour = s.noisy;
        ASSERT_TRUE(denoise(s, colour, true));
        const double before = rmse(s.noisy, s.reference);
        const double after = rmse(colour, s.reference);
        EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
        // Edges of albedo and normal stay sharp: their pixels improve as much as the rest.
        const double edgeBefore = rmse(s.noisy, s.reference, &s.edge);
        const double edgeAfter = rmse(colour, s.reference, &s.edge);
        EXPECT_LT(edgeAfter, 0.5 * edgeBefore) << edgeBefore << " -> " << edgeAfter;

        // Without guides the same filter blurs across the edges more.
        Plane unguided = s.noisy;
        ASSERT_TRUE(denoise(s, unguided, false));
        EXPECT_LT(edgeAfter, rmse(unguided, s.reference, &s.edge));
    }
}

TEST(Denoiser, ANoiselessImageStaysAsItIs)
{
    Scene s = makeScene(0, 0.0f, 1);
    Plane colour = s.reference;
    ASSERT_TRUE(denoise(s, colour, true));
    EXPECT_LT(rmse(colour, s.reference), 1e-6);
}

TEST(Denoiser, ErrorsAreReportedWithTheDeviceTexts)
{
    struct Case {
        DenoiseError error;
        const char *text;
    };
    const Case cases[] = {
        {DenoiseError::Unknown, "An OIDN 'Unknown' error occurred: 'why'"},
        {DenoiseError::InvalidArgument, "An OIDN 'InvalidArgument' error occurred: 'why'"},
        {DenoiseError::InvalidOperation, "An OIDN 'InvalidOperation' error occurred: 'why'"},
        {DenoiseError::OutOfMemory, "An OIDN 'OutOfMemory' error occurred: 'why'"},
        {DenoiseError::UnsupportedHardware, "An OIDN 'UnsupportedHardware' error occurred: 'why'"},
        {DenoiseError::Cancelled, "An OIDN 'Cancelled' error occurred: 'why'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qx::test::LogCapture log;
        DenoiseDevice device;
        device.setError(c.error, "why");
        EXPECT_FALSE(checkDevice(device));
        ASSERT_EQ(log.texts(LogType::Error), std::vector<std::string>{c.text});
        // Fetching clears the error.
        EXPECT_TRUE(checkDevice(device));
    }

    qx::test::LogCapture log;
    DenoiseDevice device;
    EXPECT_TRUE(checkDevice(device));
    DenoiseFilter unknown(device, "RTLightmap");
    EXPECT_FALSE(checkDevice(device));
    // A filter used without a committed device or without images refuses to run and leaves
    // the colour as it was.
    Scene s = makeScene(0, 0.3f, 3);
    Plane colour = s.noisy;
    DenoiseFilter filter(device, "RT");
    filter.setSharedImage("color", colour.data(), s.width, s.height, 0, 12, 0);
    filter.commit();
    EXPECT_FALSE(checkDevice(device));
    device.commit();
    filter.execute();
    EXPECT_FALSE(checkDevice(device));
    EXPECT_EQ(colour, s.noisy);
    EXPECT_EQ(log.texts(LogType::Error).size(), 3u);
}

} // namespace
} // namespace qx::vantu
