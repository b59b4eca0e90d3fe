/*
 * Adds a glow around the bright parts of the camera-effect planes by convolving them with a
 * point-spread kernel. applyBloom has buildBloomKernel make the kernel the first time; the result
 * and its FFT stay in the camera and serve later calls while bloomInitialised remains set. Each
 * pixel gets one weight from its tone-mapped luminance, and the convolved weighted light is added
 * on top of the planes, whose own light is not reduced.
 */
#include "renderer/image/vsieffects.h"

#include "renderer/cameras/tonemapping.h"
#include "renderer/core/numeric.h"
#include "renderer/image/convolution.h"
#include "renderer/image/vsi.h"
#include "renderer/solvers/solver.h"

#include "foundation/logging.h"
#include "foundation/time.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

// The result, in degrees, falls continuously from 1500 at d = 0 through 4 at d = 1 to 0.5 at d =
// 10. A stronger diffusion thus maps the same kernel grid to a narrower angle, which spreads the
// glow over more pixels.
float bloomMaxAngle(float d)
{
    // A and B are angles in radians: 0.5, 4 and 1500 degrees.
    float t, A, B;
    if (d >= 1.0f) {
        t = std::clamp(std::min(d, 10.0f) * 0.11111111f - 0.11111111f, 0.0f, 1.0f);
        A = 0.008726646f;
        B = 0.06981317f;
    } else {
        // The curve joins the straight line at d = 0.5, where both give 0.5, and flattens out to 1
        // at d = 1; d = 0.75 gives 2.5 * 0.75 - 1 = 0.875.
        t = d < 0.5f ? d : (4.0f - 2.0f * d) * d - 1.0f;
        A = 0.06981317f;
        B = 26.17994f;
    }
    return ((A - B) * t + B) * 57.295776f;
}

// A smooth step centred on 1.3: luminance 1.0 gives about 0.05, 1.3 gives 0.5 and 1.6 about 0.95.
float bloomWeight(float luminance)
{
    const double e = double(luminance) - 1.3;
    const double q = e > 80.0 ? 0.0 : std::exp(-e);
    return float(1.0 / (std::pow(q, 10.0) + 1.0));
}

void buildBloomKernel(VsiCamera &camera, uint2 effectSize, unsigned threads)
{
    // Set before anything can fail, so that applyBloom does not repeat a failed build at every
    // call; bloomBuilt becomes true only once the FFT exists.
    camera.bloomInitialised = true;
    camera.bloomBuilt = false;
    const sys::Time timer;
    logInfo("Initialize bloom data...");
    // Twice the larger side lets the kernel reach from one edge of the planes to the other: 1920 x
    // 1080 gives 3840.
    const uint32_t N = std::min(std::max(2 * effectSize.x, 2 * effectSize.y), 4096u);
    const float d = camera.bloomDiffusion();
    const float s = camera.verticalSmear();
    EffectKernels &kernels = camera.bloomKernels;
    kernels.builtFor = {std::max(0.0f, std::min(d, 1.0f)), s};

    ImageFloat K;
    if (N == 0 || !K.create(N, N))
        return;
    if (d > 0.0f) {
        const float thetaMax = bloomMaxAngle(d);
        const float inverseN = 1.0f / float(N);
        double sum = 0.0;
        for (uint32_t i = 0; i < N; ++i)
            for (uint32_t j = 0; j < N; ++j) {
                const float u = float(i) * inverseN - 0.5f;
                const float v = float(j) * inverseN - 0.5f;
                const float r2 = u * u + v * v;
                const float r = r2 > 0.0f ? std::sqrt(r2) : 0.0f;
                const float theta = r * thetaMax;
                // The 0.02 keeps both divisions finite at the kernel's centre, where theta is 0.
                const float phi = 2.0f * theta + 0.02f;
                // Spencer, Shirley, Zimmerman and Greenberg 1995: the photopic point-spread
                // function at the angle 2 theta in degrees.
                const float value = 9.987061f / (phi * phi) +
                                    1002240.0f * std::exp(-10000.0f * theta * theta) +
                                    0.478f * float(20.91 / double(phi * phi * phi));
                K.at(j, i) = value;
                sum += value;
            }
        if (sum > 0.0) {
            const float scale = float(1.0 / sum);
            for (uint32_t k = 0; k < K.count; ++k)
                K[k] *= scale;
        }
    }
    // Added after the normalisation to 1, so the N samples of s / N bring the kernel's total to 1
    // + s.
    if (s > 0.0f)
        for (uint32_t i = 0; i < N; ++i)
            K.at(N / 2, i) += s / float(N);

    int2 lo, hi;
    ImageFloat cropped;
    // Dropping negligible borders allows a smaller FFT; if the copy or the search fails, K stays
    // whole.
    if (cropped.create(K) && cropped.obtainRegionToReduceSymmetrically(lo, hi, 1e-11f)) {
        cropped.crop(lo, hi);
        K.swap(cropped);
    }
    FilterFloat &kernel = kernels.kernels[1];
    kernel.create(K);
    kernels.kernelSizes[1] = {kernel.width, kernel.height};
    // A linear convolution of N samples needs N - 1 + width, so the power of two above it avoids
    // wrap-around: 1024 and 101 give 1124, 11 bits, hence 2048.
    const uint32_t P = 1u << Numeric::GetNumberOfSignificantBits(N - 1 + kernel.width);
    const uint32_t Q = 1u << Numeric::GetNumberOfSignificantBits(N - 1 + kernel.height);
    kernel.createFFT(uint2{P, Q}, threads);
    camera.bloomBuilt = !kernel.fft.empty();
    logInfo("  %s", timer.elapsedToString().buf());
}

void applyBloom(Vsi &vsi, const vsi::Tonemapping &tonemapping, unsigned threads, unsigned step,
                unsigned steps)
{
    VsiCamera &camera = vsi.camera;
    VsiBuffers::CameraEffects &effects = vsi.buffers.cameraEffects;
    Solver *solver = vsi.solver;
    const auto report = [solver, steps, step](float value) {
        if (solver)
            solver->notifyProgressVsi(value, steps, step);
    };
    report(0.0f);
    if (!camera.bloomInitialised)
        buildBloomKernel(camera, uint2{effects.effectX.width, effects.effectX.height}, threads);
    if (!camera.bloomBuilt || effects.effectX.empty())
        return;

    report(0.25f);
    const sys::Time timer;
    logInfo("Compute bloom...");
    const uint32_t count = effects.effectX.count;
    ImageFloat weights;
    if (!weights.create(effects.effectX.width, effects.effectX.height))
        return;
    // All weights are taken before any plane changes, since the loop below writes the planes in
    // place and the three must share the weights of the original colour.
    for (uint32_t i = 0; i < count; ++i) {
        const float3 mapped = tonemapping.onCompute(
            float3{effects.effectX[i], effects.effectY[i], effects.effectZ[i]});
        // Only what the display shows as brighter than white glows.
        weights[i] = bloomWeight(mapped.y);
    }
    report(0.4f);
    report(0.5f);

    const FilterFloat &kernel = camera.bloomKernels.kernels[1];
    const uint2 size = camera.bloomKernels.kernelSizes[1];
    Vector2d<float> *planes[3] = {&effects.effectX, &effects.effectY, &effects.effectZ};
    const float marks[3][2] = {{0.6f, 0.7f}, {0.8f, 0.9f}, {1.0f, 1.0f}};
    for (int k = 0; k < 3; ++k) {
        Vector2d<float> &plane = *planes[k];
        ImageFloat weighted, result;
        if (weighted.create(plane.width, plane.height) &&
            result.create(plane.width, plane.height)) {
            for (uint32_t i = 0; i < count; ++i)
                weighted[i] = plane[i] * weights[i];
            if (Convolution::ComputeWithPadding(result, kernel.fft, weighted,
                                                uint2{size.x / 2, size.y / 2}, threads))
                for (uint32_t i = 0; i < count; ++i)
                    plane[i] += result[i];
        }
        if (k < 2) {
            report(marks[k][0]);
            report(marks[k][1]);
        }
    }
    logInfo("  %s", timer.elapsedToString().buf());
    report(1.0f);
}

} // namespace qx::vantu
