/*
 * Turns the camera's aperture into three convolution kernels, X, Y and Z, that spread light as
 * diffraction does. initDiffraction takes the map's size and window from DiffractionGeometry,
 * samples the aperture in parallel bands, and Fourier-transforms the map into a power spectrum.
 * That spectrum is resampled to the kernel side and turned into X, Y and Z planes, which are
 * mirrored, smoothed, cropped and stored with their padded transforms. aperturePolygon is only
 * read here, so a straight-blade aperture needs it filled beforehand. Large buffers are released
 * as soon as the next stage has its data, and the order of stages depends on that.
 */
#include "renderer/image/vsicamera.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/cameras/psf.h"
#include "renderer/core/numeric.h"
#include "renderer/image/fastfft.h"
#include "renderer/solvers/solver.h"

#include "foundation/bufref.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/time.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace qx::vantu {

using namespace nodevalues;

namespace {

// Radical inverse of k in base 2, in 32-bit integer digits scaled by 2^-32.
float radicalInverse2(uint32_t k)
{
    // Bit i of k adds about 2^-(i+1), which mirrors the bits about the binary point: k = 1 gives
    // 0.5, k = 2 gives 0.25 and k = 3 gives 0.75.
    uint32_t sum = 0;
    for (uint32_t i = 0; k != 0 && i < 32; ++i, k >>= 1)
        if (k & 1u)
            sum += 0xFFFFFFFFu >> (i + 1);
    return float(double(sum) * 0x1p-32);
}

// The same in base 3: each digit adds digit x the successive integer thirds of 2^32 - 1.
float radicalInverse3(uint32_t k)
{
    uint32_t sum = 0;
    // Integer division gives the weights 1/3, 1/9, 1/27 and so on. For k = 5, digits 12 in base 3,
    // the low digit 2 adds 2/3 and the next digit 1 adds 1/9, about 0.778. Even with every digit 2
    // the sum stays within 32 bits.
    uint32_t third = 0xFFFFFFFFu / 3;
    while (k != 0 && third != 0) {
        sum += (k % 3) * third;
        k /= 3;
        third /= 3;
    }
    return float(double(sum) * 0x1p-32);
}

// Runs work(first, last) over `count` items from `start` on `threads` workers: bands of
// count / threads, the last worker taking the rest. A worker that cannot start runs its band
// on the calling thread.
void runColumnBands(uint32_t start, uint32_t count, unsigned threads,
                    const std::function<void(uint32_t first, uint32_t end)> &work)
{
    threads = std::max(threads, 1u);
    // Ten items on four threads give bands of 2, 2, 2 and 4. With fewer items than threads the
    // band is 0, so the empty bands are skipped and the last worker takes everything.
    const uint32_t band = count / threads;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        const uint32_t first = start + i * band;
        const uint32_t end = i + 1 == threads ? start + count : first + band;
        if (first >= end)
            continue;
        try {
            workers.emplace_back(work, first, end);
        } catch (const std::system_error &) {
            work(first, end);
        }
    }
    // The callbacks capture the caller's locals by reference, so all workers must end before this
    // returns.
    for (std::thread &worker : workers)
        worker.join();
}

// Rotates the grating about (w/2, h/2) with nearest-neighbour sampling.
void rotateNearest(ImageFloat &image, float angle)
{
    if (angle == 0.0f || image.empty())
        return;
    // Pixels are read from a copy because the loop overwrites the image while later pixels still
    // need the old values. If the copy fails, the image stays unrotated.
    ImageFloat source;
    if (!source.create(image))
        return;
    const int64_t w = image.width, h = image.height;
    const float cx = float(w / 2), cy = float(h / 2);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The rotation is applied to the target position to find its source pixel, so each
            // target pixel gets exactly one value and no holes appear. Positions that fall outside
            // the source become 0, which is opaque.
            const float sx = cx + (float(x) - cx) * c - (float(y) - cy) * s;
            const float sy = cy + (float(x) - cx) * s + (float(y) - cy) * c;
            const float rx = std::round(sx), ry = std::round(sy);
            const bool inside = rx >= 0.0f && ry >= 0.0f && rx < float(w) && ry < float(h);
            image.at(uint32_t(x), uint32_t(y)) =
                inside ? source.at(uint32_t(rx), uint32_t(ry)) : 0.0f;
        }
}

float maximum(const ImageFloat &image)
{
    // Starts at the smallest positive normal float instead of 0, so the result can be used as a
    // divisor even for an empty or all-zero image. A NaN pixel loses the comparison and is
    // ignored.
    float m = std::numeric_limits<float>::min();
    for (uint32_t i = 0; i < image.count; ++i)
        m = std::max(m, image[i]);
    return m;
}

bool finitePositive(double value)
{
    // A NaN fails isfinite, so it is refused along with infinities, zero and negative values.
    return std::isfinite(value) && value > 0.0;
}

} // namespace

DiffractionGeometry DiffractionGeometry::compute(float focalLength, float fStop, float2 sensorSize,
                                                 uint2 resolution)
{
    // Values that are not finite would reach the transforms as NaN: refused here.
    DiffractionGeometry g;
    const double f = focalLength;
    // The focal length comes in metres and D is in millimetres: 0.05 m at f/16 gives D = 3.125 and
    // r = 1.5625.
    g.D = float(f * 1000.0 / fStop);
    g.r = g.D / 2.0f;
    g.sensorMm = std::max(sensorSize.x, sensorSize.y) * 1000.0f;
    // The kernel is square with twice the longer image side, so 1920 x 1080 gives S = 3840. The
    // doubling is done in 64 bits so that a huge resolution cannot wrap round to a small S and
    // pass the limit below.
    const uint64_t S = std::max(2 * uint64_t(resolution.x), 2 * uint64_t(resolution.y));
    if (!finitePositive(f) || !finitePositive(fStop) || !finitePositive(g.D) ||
        !finitePositive(g.r) || !finitePositive(g.sensorMm) || S == 0 || S > 65536)
        return g;
    g.S = uint32_t(S);
    g.s4 = float(f) * 1484.8f * (1.0f / (g.r * g.sensorMm));
    // With 0.05 m, f/16 and a 36 mm sensor, s4 is about 1.32 and N is 4096. At f/2 it is about
    // 0.165, so N becomes 8192 and s is computed with twice the constant to match the doubled map.
    g.N = g.s4 >= 1.01f ? 4096 : 8192;
    g.s = g.N == 4096 ? g.s4 : float(f) * 2969.6f * (1.0f / (g.r * g.sensorMm));
    // The window is at least 1 % wider than the aperture, which leaves a dark border around the
    // aperture in the map.
    g.W = g.D * std::max(1.01f, g.s);
    if (!finitePositive(g.s) || !finitePositive(g.W))
        return g;
    const uint32_t N = g.N;
    const auto bound = [N](float value, int64_t add) {
        // The float is clamped before the cast because converting an out-of-range float to an
        // integer is undefined. The second clamp keeps the result a valid index after add.
        const float clamped = std::clamp(value, -1.0f, float(N));
        return uint32_t(std::clamp<int64_t>(int64_t(clamped) + add, 0, int64_t(N) - 1));
    };
    // The box is widened by one pixel on each side so that partly covered edge pixels are
    // included. In the f/16 example the edges fall at about 496.3 and 3599.7, giving lo = 495 and
    // hi = 3600.
    g.lo = bound((g.W / 2 - g.r) * float(N) * (1.0f / g.W), -1);
    g.hi = bound((g.W / 2 + g.r) * float(N) * (1.0f / g.W), 1);
    g.valid = true;
    return g;
}

void VsiCamera::ComputeApertureMapSubRegion(ImageFloat &map, const ImageFloat &grating,
                                            float inside, float radius, float window,
                                            unsigned samplesPerAxis, uint2 first, uint2 last,
                                            uint2 boxMin, uint2 boxMax, unsigned mapSize,
                                            const Vector<float2> &polygon, ApertureShape shape)
{
    const uint32_t samples = samplesPerAxis * samplesPerAxis;
    if (samples == 0 || mapSize == 0)
        return;
    // The mean of the vertices serves as an interior point, from which the edge test below tells
    // the outer side of each edge.
    float2 centre{0.0f, 0.0f};
    for (uint64_t i = 0; i < polygon.count; ++i) {
        centre.x += polygon[i].x;
        centre.y += polygon[i].y;
    }
    if (polygon.count) {
        centre.x /= float(polygon.count);
        centre.y /= float(polygon.count);
    }
    const float radiusMetres = radius * 0.001f;
    const float boxWidth = float(boxMax.x) - float(boxMin.x);
    const float boxHeight = float(boxMax.y) - float(boxMin.y);
    const auto sampleGrating = [&grating, &boxMin, boxWidth, boxHeight](float mx, float my) {
        const int64_t gw = grating.width, gh = grating.height;
        // Maps the box onto the whole grating, with the half-pixel shift placing integer
        // coordinates at pixel centres. The index clamps below repeat the border pixels instead of
        // reading outside the image.
        const float gx = float(gw) * (mx - float(boxMin.x)) / boxWidth - 0.5f;
        const float gy = float(gh) * (my - float(boxMin.y)) / boxHeight - 0.5f;
        const int64_t x0 = std::clamp<int64_t>(int64_t(gx), 0, gw - 1);
        const int64_t y0 = std::clamp<int64_t>(int64_t(gy), 0, gh - 1);
        const int64_t x1 = std::clamp<int64_t>(x0 + 1, 0, gw - 1);
        const int64_t y1 = std::clamp<int64_t>(y0 + 1, 0, gh - 1);
        const float fx = gx - std::floor(gx), fy = gy - std::floor(gy);
        const auto G = [&grating](int64_t x, int64_t y) {
            return grating.at(uint32_t(x), uint32_t(y));
        };
        return (1.0f - fy) * ((1.0f - fx) * G(x0, y0) + fx * G(x1, y0)) +
               fy * ((1.0f - fx) * G(x0, y1) + fx * G(x1, y1));
    };
    // A box without width or height would make the grating lookup divide by zero, so the grating
    // is left out then.
    const bool useGrating = !grating.empty() && boxWidth > 0.0f && boxHeight > 0.0f;
    // On an empty map this subtraction wraps to a huge value, which is why the row loop also tests
    // map.empty().
    const uint32_t lastX = std::min(last.x, map.width - 1);
    const uint32_t lastY = std::min(last.y, map.height - 1);
    for (uint32_t y = first.y; y <= lastY && !map.empty(); ++y)
        for (uint32_t x = first.x; x <= lastX; ++x) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < samples; ++k) {
                // Bases 2 and 3 spread the samples evenly over the pixel without a regular grid.
                // Sample 0 sits on the pixel's corner, and each pixel uses the same offsets.
                const float ox = k == 0 ? 0.0f : radicalInverse2(k);
                const float oy = k == 0 ? 0.0f : radicalInverse3(k);
                // Converts map pixels to metres from the optical axis, the unit of the polygon: x
                // = 0 lies at -window/2 and x = mapSize/2 at 0.
                const float px = ((float(x) + ox) * window / float(mapSize) - window / 2) * 0.001f;
                const float py = ((float(y) + oy) * window / float(mapSize) - window / 2) * 0.001f;
                float v = 0.0f;
                if (shape == Straight) {
                    v = inside;
                    const uint64_t n = polygon.count;
                    for (uint64_t i = 0; i < n; ++i) {
                        const float2 a = polygon[i];
                        const float2 b = polygon[(i + 1) % n];
                        // The edge's perpendicular is flipped when it points towards the centre,
                        // so either winding order works. For the edge (1, -1) to (1, 1) around the
                        // origin it is (2, 0), and a point at x = 1.5 gives 0.5 x 2 > 0, which is
                        // outside. One such edge rejects the sample, so the polygon has to be
                        // convex.
                        float2 normal{b.y - a.y, a.x - b.x};
                        if ((a.x - centre.x) * normal.x + (a.y - centre.y) * normal.y < 0.0f)
                            normal = {-normal.x, -normal.y};
                        if ((px - a.x) * normal.x + (py - a.y) * normal.y > 0.0f) {
                            v = 0.0f;
                            break;
                        }
                    }
                } else if (shape == Circular) {
                    v = px * px + py * py < radiusMetres * radiusMetres ? inside : 0.0f;
                }
                if (useGrating && v != 0.0f)
                    v *= sampleGrating(float(x) + ox, float(y) + oy);
                if (v > 0.0001f)
                    sum += v;
            }
            // Rejected samples still count in the divisor, so the value is the covered fraction:
            // with 25 samples and no grating, 10 hits at inside = 1 give 0.4.
            map.at(x, y) = sum / float(samples);
        }
}

bool VsiCamera::initDiffraction(Solver *solver, unsigned threads, unsigned step, unsigned steps)
{
    threads = std::max(threads, 1u);
    const ApertureShape shape = apertureShape();
    // This exit comes before finish exists, so diffractionBuilt keeps its previous value.
    if (shape == Curved) {
        logWarning("Curved-blade aperture does not currently support diffraction.");
        return false;
    }
    const sys::Time timer;
    logInfo("Initialize diffraction data...");
    // Later exits go through this lambda so that diffractionBuilt and the logged time match the
    // outcome.
    const auto finish = [this, &timer](bool success) {
        diffractionBuilt = success;
        logInfo("  %s", timer.elapsedToString().buf());
        return success;
    };

    // The first grating lens filter, drawn by its node.
    gratingRotation = 0.0f;
    const vantu_sdk::Input filters = lensFilters();
    const uint64_t filterCount = filters ? filters->inputCount() : 0;
    for (uint64_t i = 0; i < filterCount; ++i) {
        const vantu_sdk::Node filter = readNode(element(filters, i));
        if (!filter || filter->type() != String("gratingFilter"))
            continue;
        // Degrees to radians; a rotation that is not finite counts as none.
        const float rotation = float(readReal(input(filter, "rotation")) * 0.017453292519943295);
        gratingRotation = std::isfinite(rotation) ? rotation : 0.0f;
        vantu_sdk::interfaces::IOutput *output = filter->output(String("outBuffer"));
        BufRef buffer;
        vantu_sdk::EvalCtx context;
        if (output && output->eval(buffer, &context) && buffer.ptr && buffer.count != 0 &&
            buffer.stride == 3) {
            // The buffer carries only a pixel count, so the image is taken as square: 1000 pixels
            // give side 31 and the last 39 are ignored.
            const uint32_t side =
                uint32_t(std::sqrt(double(std::min<uint64_t>(buffer.count, UINT32_MAX))));
            ImageFloat image;
            if (side > 0 && image.create(side, side)) {
                const uint8_t *bytes = buffer.ptr + buffer.offset;
                // The factor is 1/765, so three channels of 255 average to 1.
                for (uint64_t p = 0; p < uint64_t(side) * side; ++p)
                    image[p] =
                        float(bytes[3 * p] + bytes[3 * p + 1] + bytes[3 * p + 2]) * 0.0013071897f;
                gratingImage.swap(image);
            }
        }
        break;
    }
    if (os::devMode())
        gratingImage.savePNG(String("dif.png"));
    if (solver)
        solver->notifyProgressVsi(0.0f, steps, step);

    // fStopFinal is used instead of fStopRaw so that the f-number derived in shutter priority
    // shapes the kernels.
    const DiffractionGeometry g =
        DiffractionGeometry::compute(focalLen(), fStopFinal(), sensorSize(), resolution());
    if (!g.valid) {
        logWarning("Cannot compute diffraction: invalid lens, sensor or resolution values.");
        return finish(false);
    }
    const uint32_t N = g.N, lo = g.lo, hi = g.hi;
    const float r = g.r, W = g.W, Smm = g.sensorMm;
    const uint64_t S = g.S;

    ImageFloat map;
    if (!map.create(N, N))
        return finish(false);
    ImageFloat grating;
    // Works on a copy so that gratingImage stays unrotated and repeated calls do not add up their
    // rotations.
    if (!gratingImage.empty() && grating.create(gratingImage)) {
        rotateNearest(grating, gratingRotation);
        const uint32_t d = hi - lo;
        if (grating.width <= d) {
            grating.resizeBilinear(uint2{d, d});
        } else if (grating.height >= d && d > 0) {
            // The factor is rounded up: a side of 1000 for d = 300 gives 4. The bilinear step then
            // corrects whatever size results to exactly d.
            grating.downSamplingNearestBase(
                uint2{(grating.width + d - 1) / d, (grating.height + d - 1) / d});
            if (grating.width != d || grating.height != d)
                grating.resizeBilinear(uint2{d, d});
        }
    }
    if (hi > lo)
        runColumnBands(lo, hi - lo, threads, [&](uint32_t first, uint32_t end) {
            // Bands end exclusively while the sub-region's last column is inclusive, hence end -
            // 1. Workers write separate columns of the map and need no lock.
            ComputeApertureMapSubRegion(map, grating, 1.0f, r, W, 5, uint2{first, lo},
                                        uint2{end - 1, hi}, uint2{lo, lo}, uint2{hi, hi}, N,
                                        aperturePolygon, shape);
        });
    grating.release();
    map.gaussianFiltering(uint2{5, 5}, 0.70710677f);
    // An aperture that lets no light through, for instance behind a black grating, has no pattern
    // to normalise.
    if (maximum(map) < 1e-8f)
        return finish(false);
    if (os::devMode())
        map.savePNG(String("apMap.png"));
    if (solver) {
        solver->notifyProgressVsi(0.15f, steps, step);
        solver->notifyProgressVsi(0.2f, steps, step);
    }

    // Taking the bits of N - 1 keeps a power of two as it is: 4095 has 12 significant bits, so N =
    // 4096 gives P = 4096.
    const uint32_t P = 1u << Numeric::GetNumberOfSignificantBits(N - 1);
    ImageFloat power;
    {
        Vector2d<ComplexF> spectrum;
        if (!spectrum.create(P, P))
            return finish(false);
        for (uint32_t y = 0; y < N; ++y)
            for (uint32_t x = 0; x < N; ++x)
                spectrum.at(x, y).re = map.at(x, y);
        // The map is no longer needed once copied; at N = 8192 this frees 256 MiB before the
        // transform.
        map.release();
        if (!FastFFT::Compute2DreMT(spectrum, threads))
            return finish(false);
        if (!power.create(P, P))
            return finish(false);
        // The quadrant swap puts the zero frequency in the centre.
        const uint32_t halfP = P / 2;
        // This common factor has no effect on the final shape, since the power is divided by its
        // maximum later.
        const float scale = float(P) * float(P);
        for (uint32_t y = 0; y < P; ++y)
            for (uint32_t x = 0; x < P; ++x) {
                const ComplexF &z = spectrum.at(x, y);
                power.at((x + halfP) % P, (y + halfP) % P) = (z.re * z.re + z.im * z.im) * scale;
            }
    }
    power.gaussianFiltering(uint2{3, 3}, 0.57735026f);
    if (P != N)
        power.crop(int2{int32_t(P / 2 - N / 2), int32_t(P / 2 - N / 2)},
                   int2{int32_t(P / 2 + N / 2 - 1), int32_t(P / 2 + N / 2 - 1)});
    const uint32_t side = uint32_t(S);
    if (side >= P) {
        power.resizeBilinear(uint2{side, side});
    } else {
        // Reduces by a rounded-up whole factor first, then lets bilinear resizing reach the exact
        // side: P = 8192 and side = 3840 give factor 3.
        const uint32_t factor = (P + side - 1) / side;
        power.downSamplingNearestBase(uint2{factor, factor});
        if (power.width != side || power.height != side)
            power.resizeBilinear(uint2{side, side});
    }
    // A resize that failed shows up as a wrong size, and the steps below index with side.
    if (power.width != side || power.height != side)
        return finish(false);
    const float inverseMaximum = 1.0f / maximum(power);
    for (uint32_t i = 0; i < power.count; ++i)
        power[i] *= inverseMaximum;

    ImageFloat X, Y, Z;
    if (!X.create(side, side) || !Y.create(side, side) || !Z.create(side, side))
        return finish(false);
    // The side is even, so this covers indices 0 to side/2, one past the middle, which is the
    // range the mirroring reads.
    const uint32_t quarterRows = side / 2 + 1;
    runColumnBands(0, quarterRows, threads, [&](uint32_t first, uint32_t end) {
        PSF::ComputeSpectralDiffractionSubRegion(X, Y, Z, power, Smm, 0.000725f, 32, first, end);
    });
    power.release();
    // Mirror the quarter: symmetric about the line between pixels S/2 - 1 and S/2.
    for (ImageFloat *image : {&X, &Y, &Z}) {
        // The ascending order matters at the middle. With side 8, column 3 is copied to column 4
        // first, so the last step, column 4 to column 3, writes the same value back. Rows behave
        // alike.
        ImageFloat &im = *image;
        for (uint32_t row = 0; row <= side / 2; ++row)
            for (uint32_t c = 0; c <= side / 2; ++c)
                im.at(side - 1 - c, row) = im.at(c, row);
        for (uint32_t row = 0; row <= side / 2; ++row)
            for (uint32_t c = 0; c <= side / 2; ++c)
                im.at(c, side - 1 - row) = im.at(c, row);
        for (uint32_t row = 0; row <= side / 2; ++row)
            for (uint32_t c = 0; c <= side / 2; ++c)
                im.at(side - 1 - c, side - 1 - row) = im.at(c, row);
        // Smoothing has to follow the mirroring, because pixels at the middle need their
        // neighbours from the other half.
        im.gaussianFiltering(uint2{3, 3}, 0.57735026f);
    }
    int2 cropLo, cropHi;
    // The region is found on Y alone and applied to all three planes, so they keep the same size
    // and centre.
    if (Y.obtainRegionToReduceSymmetrically(cropLo, cropHi, 1e-9f)) {
        X.crop(cropLo, cropHi);
        Y.crop(cropLo, cropHi);
        Z.crop(cropLo, cropHi);
    }
    if (X.empty() || Y.empty() || Z.empty())
        return finish(false);

    const ImageFloat *planes[3] = {&X, &Y, &Z};
    for (int k = 0; k < 3; ++k) {
        FilterFloat &kernel = diffractionKernels.kernels[k];
        kernel.create(*planes[k]);
        diffractionKernels.kernelSizes[k] = {kernel.width, kernel.height};
        // Width + side - 1 is the full length of a convolution with a plane of up to side pixels,
        // so padding to it keeps the result from wrapping round. A kernel width of 501 with side
        // 3840 needs 4340 and gets 8192.
        const uint32_t Pk = 1u << Numeric::GetNumberOfSignificantBits(kernel.width + side - 1);
        const uint32_t Qk = 1u << Numeric::GetNumberOfSignificantBits(kernel.height + side - 1);
        kernel.createFFT(uint2{Pk, Qk}, threads);
        // An empty spectrum is how a failed transform shows here.
        if (kernel.fft.empty())
            return finish(false);
    }
    return finish(true);
}

} // namespace qx::vantu
