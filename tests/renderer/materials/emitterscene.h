#pragma once

// Shared by the emitter tests: light and emitter nodes, a colour conversion, and the chi-square
// and Monte Carlo checks of an emitter's direction sampling.

#include "renderer/core/colorconversion.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/vectormath.h"
#include "materialscene.h"
#include "support/chisquare.h"
#include "vantu_sdk/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace qx::vantu::test {

// The material scene with handles of light and emitter nodes, named on their own, and inputs
// given by path ("color", "in.start").
class EmitterScene : public MaterialScene {
public:
    vantu_sdk::Node create(const char *type, const char *name = nullptr)
    {
        const String label = name ? String(name) : String::format("n%u", ++m_count);
        return vantu_sdk::Node(MaterialScene::create(type, label.buf()));
    }

    template <class T> static void set(const vantu_sdk::Node &node, const char *path, const T &value)
    {
        MaterialScene::set(node.get(), path, value);
    }
    static void setColour(const vantu_sdk::Node &node, double r, double g, double b)
    {
        setRgba(node.get(), "color", r, g, b);
    }
    // Links the node input at path to target.
    static void link(const vantu_sdk::Node &node, const char *path, const vantu_sdk::Node &target)
    {
        IInput *in = input(node.get(), path);
        ASSERT_NE(in, nullptr) << path;
        EXPECT_TRUE(in->setNode(target.get())) << path;
    }
    // Connects the input at path to an output of source.
    static void connect(const vantu_sdk::Node &node, const char *path,
                        const vantu_sdk::Node &source, const char *output)
    {
        MaterialScene::connect(source.get(), output, node.get(), path);
    }

private:
    uint32_t m_count = 0;
};

// A conversion with its traced wavelengths at offset u.
inline ColorConversion conversionAt(float u)
{
    ColorConversion conversion;
    conversion.updateWavelengths(u);
    return conversion;
}

// A frame whose normal is n; tangent and bitangent complete it.
inline TangentFrame frameOf(float3 normal)
{
    return TangentFrame::fromNormal(vecmath::normalizeFloat(normal));
}

// A sample at the local origin of the instance's shape, facing +z (the sample's area density
// that of a uniform point on the instance).
inline EmitterSample sampleFacingUp(const Instance &instance)
{
    EmitterSample sample;
    sample.instance = &instance;
    sample.surface.normal = {0, 0, 1};
    sample.surface.tangent = {1, 0, 0};
    sample.surface.bitangent = {0, 1, 0};
    sample.surface.pdf = instance.totalArea > 0.0f ? 1.0 / instance.totalArea : 1.0;
    return sample;
}

// The local coordinates of a world direction in frame.
inline double3 toLocal(const TangentFrame &frame, const double3 &direction)
{
    using namespace vecmath;
    return {dot(toDouble(frame.tangent), direction), dot(toDouble(frame.bitangent), direction),
            dot(toDouble(frame.normal), direction)};
}

// Checks onTrace against onTracePdf at point with frame: directions binned in rings about the
// normal of binFrame (cos theta in thetaBins rings between cosMin and 1, phiBins sectors; a
// cone whose edge is a ring boundary keeps the midpoint rule exact); each bin expects
// onTracePdf integrated over it by a midpoint rule on sub-cells. Directions that fail or fall
// outside the rings go to one more bin expecting the remainder. The returned density and
// weight must match onTracePdf and cos / pdf.
inline void expectTraceFollowsPdf(const Emitter &emitter, const double3 &point,
                                  const TangentFrame &frame, double cosMin,
                                  const TangentFrame *binFrame = nullptr, int samples = 200000,
                                  int thetaBins = 12, int phiBins = 12)
{
    using namespace vecmath;
    const TangentFrame &binning = binFrame ? *binFrame : frame;
    constexpr double pi = std::numbers::pi;
    const int bins = thetaBins * phiBins;
    std::vector<double> observed(size_t(bins + 1), 0.0), expected(size_t(bins + 1), 0.0);
    const double ringHeight = (1.0 - cosMin) / thetaBins, sector = 2.0 * pi / phiBins;
    const int sub = 8;
    double total = 0.0;
    for (int i = 0; i < thetaBins; ++i)
        for (int j = 0; j < phiBins; ++j)
            for (int a = 0; a < sub; ++a)
                for (int b = 0; b < sub; ++b) {
                    const double z = cosMin + (i + (a + 0.5) / sub) * ringHeight;
                    const double phi = (j + (b + 0.5) / sub) * sector;
                    const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
                    const double3 world =
                        emittersampling::toWorld(binning, {s * std::cos(phi), s * std::sin(phi), z});
                    const double pdf = emitter.onTracePdf(toLocal(frame, world), point, frame);
                    const double mass = samples * pdf * ringHeight * sector / (sub * sub);
                    expected[size_t(i * phiBins + j)] += mass;
                    total += mass;
                }
    expected[size_t(bins)] = std::max(samples - total, 0.0);

    StandardRandomManager random;
    int mismatched = 0;
    for (int k = 0; k < samples; ++k) {
        SpecF weight;
        double3 origin, direction;
        const double pdf =
            emitter.onTrace(weight, origin, point, direction, frame, random.uniformDouble2());
        int bin = bins;
        if (pdf >= 1e-6) {
            const double3 local = toLocal(frame, direction);
            const double expectedPdf = emitter.onTracePdf(local, point, frame);
            if (std::abs(pdf - expectedPdf) > 1e-6 * std::max(pdf, 1.0) ||
                std::abs(weight[0] - local.z / pdf) > 1e-5 * std::max(1.0, double(weight[0])))
                ++mismatched;
            const double3 binned = toLocal(binning, direction);
            // Directions on a cone's edge may round to just outside it.
            const int i = binned.z >= cosMin - 1e-7
                              ? std::clamp(int(std::floor((binned.z - cosMin) / ringHeight)), 0,
                                           thetaBins - 1)
                              : -1;
            double phi = std::atan2(binned.y, binned.x);
            if (phi < 0.0)
                phi += 2.0 * pi;
            const int j = std::min(phiBins - 1, int(phi / sector));
            if (i >= 0 && i < thetaBins)
                bin = i * phiBins + j;
        }
        observed[size_t(bin)] += 1.0;
    }
    EXPECT_EQ(mismatched, 0);
    int dof = 0;
    const double statistic = chiSquare(observed, expected, dof);
    // 0.01 spread over the sampling cases of the emitter tests.
    EXPECT_LT(statistic, chiSquareThreshold(dof, 0.001))
        << "failed or outside: " << observed[size_t(bins)] << ", expected "
        << expected[size_t(bins)];
}

// The power leaving an emitter, per lane, estimated by Monte Carlo: points from the sampler
// (position, frame, area density), directions from onTrace, radiance from onTraceRadiance.
inline SpecF tracedPower(const Emitter &emitter, const Instance &instance, int samples,
                         const std::function<bool(SurfaceSample &, double2)> &samplePoint)
{
    StandardRandomManager random;
    double sums[tracedWavelengthCount] = {};
    for (int k = 0; k < samples; ++k) {
        EmitterSample sample;
        sample.instance = &instance;
        sample.emitter = &emitter;
        if (!samplePoint(sample.surface, random.uniformDouble2()) || !(sample.surface.pdf > 0.0))
            continue;
        TangentFrame frame;
        frame.normal = sample.surface.normal;
        frame.tangent = sample.surface.tangent;
        frame.bitangent = sample.surface.bitangent;
        SpecF weight, radiance;
        double3 origin, direction;
        const double pdf = emitter.onTrace(weight, origin, sample.surface.position, direction,
                                           frame, random.uniformDouble2());
        if (pdf < 1e-6)
            continue;
        emitter.onTraceRadiance(radiance, sample, direction, nullptr);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            sums[i] += double(weight[i]) * radiance[i] / sample.surface.pdf;
    }
    SpecF power;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        power[i] = float(sums[i] / samples);
    return power;
}

// 683 times the power per lane integrated over wavelength against the emitters' luminous
// efficiency: the eight traced wavelengths of the conversion stand for 43.125 nm strata.
inline double luminousFlux(const SpecF &power, const ColorConversion &conversion)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sum += double(power[i]) * Emitter::luminanceWeight(conversion.wavelengths[i]) * 43.125;
    return 683.0 * sum;
}

} // namespace qx::vantu::test
