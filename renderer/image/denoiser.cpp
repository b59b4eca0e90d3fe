#include "renderer/image/denoiser.h"

#include "renderer/image/denoiserbias.h"
#include "renderer/image/denoiserwindows.h"

#include "renderer/core/threadimageregion.h"
#include "renderer/image/vsigenerate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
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


void DenoiseFilter::execute()
{
    using namespace denoise;
    if (!m_committed) {
        m_device.setError(DenoiseError::InvalidOperation, "filter not committed");
        return;
    }
    const uint32_t W = m_color.width, H = m_color.height;
    const uint64_t pixels = uint64_t(W) * H;
    if (pixels == 0)
        return;
    const bool hasAlbedo = m_albedo.data != nullptr, hasNormal = m_normal.data != nullptr;
    const Layout layout((hasAlbedo ? 3 : 0) + (hasNormal ? 3 : 0) + s_positionFeatures + 1);
    const unsigned threads = hardwareThreads();
    // The widest strips that still cut the image into two square blocks for each thread.
    uint32_t block = s_blockSides[0];
    for (uint32_t side : s_blockSides) {
        block = side;
        if (((W + side - 1) / side) * ((H + side - 1) / side) >= 2 * threads)
            break;
    }
    std::vector<Block> order;
    try {
        order = blockOrder(W, H, block, threads);
    } catch (const std::bad_alloc &) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }
    const uint32_t blocks = uint32_t(order.size());
    const unsigned workers = std::min<unsigned>(threads, blocks);

    // The colour is read from a copy: the output may be the colour image itself, and blocks
    // read beyond their own pixels. The copies are left uninitialised here and first written
    // by the threads that fill them, so that their pages are mapped in parallel.
    std::unique_ptr<float[]> colour;
    std::unique_ptr<uint8_t[]> empty;
    // 1 where a pixel's input exceeds 1 in some channel (without "hdr"): the spread below reads
    // it around every pixel it spreads from.
    std::unique_ptr<uint8_t[]> bright;
    // Each worker's scratch is allocated by the worker itself, for the same reason.
    std::vector<Scratch> scratch;
    // Each pixel's noise variance as the filter saw it; negative where it kept its input. Every
    // pixel's is written by the block that filters it: left uninitialised until then.
    std::unique_ptr<float[]> pixelNoise;
    // Light above 1 (without "hdr"), as spread to each pixel.
    std::unique_ptr<float[]> spread;
    // The means of 2 x 2 pixels with samples (the first pass's input), and where none has any.
    const uint32_t hw = (W + 1) / 2, hh = (H + 1) / 2;
    const uint64_t halfPixels = uint64_t(hw) * hh;
    std::unique_ptr<float[]> half;
    std::unique_ptr<uint8_t[]> halfEmpty;
    try {
        colour.reset(new float[3 * pixels]);
        half.reset(new float[3 * halfPixels]);
        if (hasAlbedo || hasNormal) {
            empty.reset(new uint8_t[pixels]);
            halfEmpty.reset(new uint8_t[halfPixels]);
        }
        if (!m_hdr)
            bright.reset(new uint8_t[pixels]);
        pixelNoise.reset(new float[pixels]);
        scratch.resize(workers);
    } catch (const std::bad_alloc &) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }

    const auto guide = [](const Image &image, uint32_t x, uint32_t y, float *out, bool albedo) {
        const float *v = image.pixel(x, y);
        bool any = false;
        for (int k = 0; k < 3; ++k) {
            float value = std::isfinite(v[k]) ? v[k] : 0.0f;
            if (albedo)
                value = std::clamp(value, 0.0f, 1.0f);
            out[k] = value;
            any = any || value != 0.0f;
        }
        return any;
    };
    const auto input = [](const float *c, int k) {
        return std::isfinite(c[k]) ? std::max(c[k], 0.0f) : 0.0f;
    };
    // A pixel without samples neither gives to the fits nor receives the spread light.
    const auto receives = [&](uint64_t i) { return !empty || !empty[i]; };
    std::atomic<bool> anyExcess{false};
    runRowChunks(H, s_rowChunk, threads, [&](uint32_t y0, uint32_t y1) {
        bool excess = false;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const uint64_t i = uint64_t(y) * W + x;
                const float *c = m_color.pixel(x, y);
                bool lit = false, over = false;
                for (int k = 0; k < 3; ++k) {
                    float v = input(c, k);
                    // Values above 1 are compressed so that a few fireflies do not dominate;
                    // without "hdr" they are cut at 1 and their excess is spread (below).
                    over = over || (!m_hdr && v > 1.0f);
                    v = m_hdr ? v / (1.0f + v) : std::min(v, 1.0f);
                    colour[3 * i + k] = v;
                    lit = lit || v != 0.0f;
                }
                excess = excess || over;
                if (bright)
                    bright[i] = over ? 1 : 0;
                if (empty) {
                    float f[3];
                    // A black pixel without guides has no samples: it gives nothing. A lit
                    // one has samples whatever its guides.
                    const bool guided = lit || (hasAlbedo && guide(m_albedo, x, y, f, true)) ||
                                        (hasNormal && guide(m_normal, x, y, f, false));
                    empty[i] = !guided ? 1 : 0;
                }
            }
        if (excess)
            anyExcess.store(true, std::memory_order_relaxed);
        // The chunks start at even rows: the 2 x 2 groups of these rows are all in.
        for (uint32_t y = y0 / 2; y < (y1 + 1) / 2; ++y)
            for (uint32_t x = 0; x < hw; ++x) {
                float sum[3] = {0.0f, 0.0f, 0.0f}, count = 0.0f;
                for (uint32_t qy = 2 * y; qy < std::min(H, 2 * y + 2); ++qy)
                    for (uint32_t qx = 2 * x; qx < std::min(W, 2 * x + 2); ++qx) {
                        const uint64_t j = uint64_t(qy) * W + qx;
                        if (!receives(j))
                            continue;
                        for (int k = 0; k < 3; ++k)
                            sum[k] += colour[3 * j + k];
                        count += 1.0f;
                    }
                const uint64_t i = uint64_t(y) * hw + x;
                for (int k = 0; k < 3; ++k)
                    half[3 * i + k] = count > 0.0f ? sum[k] / count : 0.0f;
                if (halfEmpty)
                    halfEmpty[i] = count > 0.0f ? 0 : 1;
            }
    });

    Source source;
    source.colour = colour.get();
    source.empty = empty.get();
    source.width = W;
    source.height = H;
    source.guideFeatures = layout.features - s_positionFeatures - 1;
    source.guides = [&](uint32_t y, uint32_t x0, uint32_t x1, float *f, int stride) {
        for (uint32_t x = x0; x < x1; ++x, f += stride) {
            int j = 0;
            if (hasAlbedo) {
                guide(m_albedo, x, y, f, true);
                j = 3;
            }
            if (hasNormal)
                guide(m_normal, x, y, f + j, false);
        }
    };

    // The light above 1 is not fitted: the step from a light source to its surroundings would
    // ring through every window that holds both. Each pixel's excess is spread evenly over the
    // pixels of its own surface (guides alike, samples present) in the box around it, so that
    // it stays on a light source and a caustic keeps the light of its rare bright samples.
    const auto guidesOf = [&](uint32_t x, uint32_t y, float *f) {
        int j = 0;
        if (hasAlbedo) {
            guide(m_albedo, x, y, f, true);
            j = 3;
        }
        if (hasNormal) {
            guide(m_normal, x, y, f + j, false);
            j += 3;
        }
        return j;
    };
    const bool hdr = m_hdr;
    const Image output = m_output;
    // The fit goes to the output as it is (compressed with "hdr"), with its noise beside it;
    // the correction below reads the fits around each pixel before it writes any.
    const auto put = [&](uint32_t x, uint32_t y, const float *v, float noise) {
        float *out = output.pixel(x, y);
        for (int k = 0; k < 3; ++k)
            out[k] = std::clamp(v[k], 0.0f, hdr ? 0.99998f : 1.0f);
        pixelNoise[uint64_t(y) * W + x] = noise;
    };
    // Blocks are taken in turn by whichever worker is free: blocks at the image's edges are
    // smaller, and a worker may be slowed by other work on its core.
    const auto filterBlocks = [&](const Source &passSource, const std::vector<Block> &passOrder,
                                  const Layout &passLayout, const auto &passPut) {
        std::atomic<uint32_t> nextBlock{0}, ready{0};
        runImageBands(0, 0, 1, workers, workers, [&](ThreadImageRegion &band) {
            Scratch &s = scratch[band.index];
            // A worker without memory for its scratch leaves the blocks to the others. Sized for
            // the second pass in both (its layout has the most features), so that the scratch
            // is allocated and touched once, not grown, copied and touched again.
            try {
                s.allocate(layout, block);
            } catch (const std::bad_alloc &) {
                return;
            }
            ready.fetch_add(1);
            for (uint32_t b = nextBlock++; b < passOrder.size(); b = nextBlock++) {
                const uint32_t bx = passOrder[b].x0, by = passOrder[b].y0, ex = passOrder[b].x1,
                               ey = passOrder[b].y1;
                switch (passLayout.features) {
                case Layout(6 + s_positionFeatures + 1).features:
                    filterBlock<6 + s_positionFeatures + 1>(passSource, s, bx, by, ex, ey, passPut);
                    break;
                case Layout(3 + s_positionFeatures + 1).features:
                    filterBlock<3 + s_positionFeatures + 1>(passSource, s, bx, by, ex, ey, passPut);
                    break;
                default:
                    filterBlock<s_positionFeatures + 1>(passSource, s, bx, by, ex, ey, passPut);
                    break;
                }
            }
        });
        return ready.load() > 0;
    };
    // Two passes: the second's pilot is the first pass's output, its bias taken off, a far
    // better guess of the clean lighting than the noisy 3 x 3 mean the first pass has, so that
    // its term is hardly damped and the fit follows shadows' edges where the guides see none.
    // The first pass serves only as that pilot: it fits the means of 2 x 2 sub-pixels (a
    // quarter of the pixels) without the guides (the second pass follows them itself), and
    // each sub-pixel reads its pilot from those means bilinearly.
    std::unique_ptr<float[]> halfFit;
    // Written pixel by pixel by the first pass and its bias step: left uninitialised until then.
    std::unique_ptr<float[]> halfNoise, halfPilot;
    std::vector<Block> halfOrder;
    try {
        halfFit.reset(new float[3 * halfPixels]);
        halfNoise.reset(new float[halfPixels]);
        halfPilot.reset(new float[halfPixels]);
        halfOrder = blockOrder(hw, hh, block, threads);
    } catch (const std::bad_alloc &) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }
    Source halfSource;
    halfSource.colour = half.get();
    halfSource.empty = halfEmpty.get();
    halfSource.width = hw;
    halfSource.height = hh;
    halfSource.pilotDamping =
        s_pilotDamping / double((2 * s_pilotRadius + 1) * (2 * s_pilotRadius + 1));
    const auto halfPut = [&](uint32_t x, uint32_t y, const float *v, float noise) {
        const uint64_t i = uint64_t(y) * hw + x;
        for (int k = 0; k < 3; ++k)
            halfFit[3 * i + k] = std::clamp(v[k], 0.0f, hdr ? 0.99998f : 1.0f);
        halfNoise[i] = noise;
    };
    const auto halfAt = [&](uint32_t x, uint32_t y) -> const float * {
        return &halfFit[3 * (uint64_t(y) * hw + x)];
    };
    if (!filterBlocks(halfSource, halfOrder, Layout(s_positionFeatures + 1), halfPut) ||
        !correctBias(threads, 
            hw, hh, halfAt, half.get(), halfNoise.get(),
            [&](uint64_t i) { return !halfEmpty || !halfEmpty[i]; },
            [&](uint32_t x, uint32_t y, uint64_t i, const float *fix) {
                const float *fit = halfAt(x, y);
                float value[3];
                for (int k = 0; k < 3; ++k)
                    value[k] = std::clamp(fit[k] + fix[k], 0.0f, 1.0f);
                halfPilot[i] = luminance(value);
            })) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }
    half.reset();
    halfFit.reset();
    if (anyExcess.load()) {
        try {
            spread.reset(new float[3 * pixels]);
        } catch (const std::bad_alloc &) {
            m_device.setError(DenoiseError::OutOfMemory, "out of memory");
            return;
        }
        runRowChunks(H, s_rowChunk, threads, [&](uint32_t y0, uint32_t y1) {
            std::fill(&spread[3 * uint64_t(y0) * W], &spread[3 * uint64_t(y1) * W], 0.0f);
        });
        const auto above = [&](uint32_t qx, uint32_t qy) { return bright[uint64_t(qy) * W + qx]; };
        // Each pixel above 1 hands its excess to the pixels of its surface under its tent. A
        // sender writes at most s_spreadRadius rows and columns beyond its own: square tiles
        // a little wider than that, taken in nine rounds of every third tile down and across,
        // never write the same pixels together, and each round has many tiles to share out
        // even on a small image.
        const uint32_t tile = uint32_t(s_spreadRadius) + 1;
        const uint32_t tilesX = (W + tile - 1) / tile, tilesY = (H + tile - 1) / tile;
        const int features = (hasAlbedo ? 3 : 0) + (hasNormal ? 3 : 0);
        // A worker's scratch, kept over the tiles and rounds it takes.
        struct Sender {
            uint32_t x, y;
            // The tent's half sides across and down; negative: the pixel keeps its excess.
            int radius, radiusDown;
            float excess[3];
        };
        struct SpreadScratch {
            std::vector<Sender> senders;
            // The guides of the tile's surroundings as far as its senders reach (the tile's
            // receivers compare each of them with every sender that reaches them), a plane
            // for each, so that four pixels are compared at once; whether each receives.
            std::vector<float> guides;
            std::vector<uint8_t> receiving;
            // The lighting of each of those pixels (above s_levelFloor) and its reciprocal, so
            // that a sender compares its own with theirs without a division each.
            std::vector<float> level, inverseLevel;
            // A sender's tent weight at each pixel under it; 0 where it hands nothing.
            std::vector<float> weights;
            // The sides of a sender's tent along its row.
            std::vector<int> sides;
        };
        std::vector<SpreadScratch> spreadScratch;
        try {
            spreadScratch.resize(threads);
        } catch (const std::bad_alloc &) {
            m_device.setError(DenoiseError::OutOfMemory, "out of memory");
            return;
        }
        for (uint32_t phase = 0; phase < 9; ++phase) {
            const uint32_t px = phase % 3, py = phase / 3;
            if (px >= tilesX || py >= tilesY)
                continue;
            const uint32_t across = (tilesX - px + 2) / 3, down = (tilesY - py + 2) / 3;
            const uint32_t tiles = across * down;
            std::atomic<uint32_t> nextTile{0}, ready{0};
            runImageBands(0, 0, 1, std::min(threads, tiles), threads, [&](ThreadImageRegion &band) {
                SpreadScratch &s = spreadScratch[band.index];
                const uint32_t cacheSide = tile + 2 * uint32_t(s_spreadRadius);
                const uint32_t tentSide = 2 * uint32_t(s_spreadRadius) + 1;
                // The planes and the weights are read four at a time, up to three beyond a row.
                const uint64_t plane = uint64_t(cacheSide) * cacheSide + 4;
                try {
                    s.senders.reserve(uint64_t(tile) * tile);
                    s.guides.resize(uint64_t(features) * plane);
                    s.receiving.resize(uint64_t(cacheSide) * cacheSide);
                    s.level.resize(uint64_t(cacheSide) * cacheSide);
                    s.inverseLevel.resize(uint64_t(cacheSide) * cacheSide);
                    s.weights.resize(uint64_t(tentSide) * tentSide + 4);
                    s.sides.resize(tentSide);
                } catch (const std::bad_alloc &) {
                    // A worker without memory for its scratch leaves the tiles to the others.
                    return;
                }
                ready.fetch_add(1);
                for (uint32_t index = nextTile++; index < tiles; index = nextTile++) {
                    const uint32_t tx = px + 3 * (index % across), ty = py + 3 * (index / across);
                    const uint32_t x0 = tx * tile, x1 = std::min(W, x0 + tile);
                    const uint32_t y0 = ty * tile, y1 = std::min(H, y0 + tile);
                    s.senders.clear();
                    int reach = -1;
                    for (uint32_t y = y0; y < y1; ++y)
                        for (uint32_t x = x0; x < x1; ++x) {
                            if (!above(x, y))
                                continue;
                            const float *c = m_color.pixel(x, y);
                            Sender sender{x, y, -1, -1, {}};
                            for (int k = 0; k < 3; ++k)
                                sender.excess[k] = std::max(input(c, k) - 1.0f, 0.0f);
                            // Inside a region above 1 (a light source, an overexposed sky)
                            // the light stays where it is: spread, it would come back from
                            // the neighbours. Only its outline spreads.
                            if (!((x == 0 || above(x - 1, y)) && (x + 1 == W || above(x + 1, y)) &&
                                  (y == 0 || above(x, y - 1)) && (y + 1 == H || above(x, y + 1)))) {
                                // The footprint follows how dense the light above 1 is around
                                // the pixel: a caustic whose pixels mostly exceed 1 keeps it
                                // near, a lone bright sample spreads it wide, so that either
                                // ends as an even level.
                                const uint32_t qy0 = y > s_densityRadius ? y - s_densityRadius : 0;
                                const uint32_t qy1 = std::min(H - 1, y + s_densityRadius);
                                const uint32_t qx0 = x > s_densityRadius ? x - s_densityRadius : 0;
                                const uint32_t qx1 = std::min(W - 1, x + s_densityRadius);
                                int dense = 0;
                                for (uint32_t qy = qy0; qy <= qy1; ++qy)
                                    for (uint32_t qx = qx0; qx <= qx1; ++qx)
                                        dense += above(qx, qy);
                                const int seen = int((qy1 - qy0 + 1) * (qx1 - qx0 + 1));
                                const double share = double(dense) / double(seen);
                                const double side = std::sqrt(
                                    (s_spreadCount +
                                     s_sparseCount * std::pow(1.0 - share, s_sparseFalloff)) /
                                    share);
                                // The densities along the row and the column (half a pixel
                                // above 1 more in each, so that a lone one stays round).
                                double across = 0.5, down = 0.5;
                                const uint32_t line = uint32_t(s_lineRadius);
                                const uint32_t lx0 = x > line ? x - line : 0;
                                const uint32_t lx1 = std::min(W - 1, x + line);
                                const uint32_t ly0 = y > line ? y - line : 0;
                                const uint32_t ly1 = std::min(H - 1, y + line);
                                for (uint32_t qx = lx0; qx <= lx1; ++qx)
                                    across += above(qx, y);
                                for (uint32_t qy = ly0; qy <= ly1; ++qy)
                                    down += above(x, qy);
                                const double ratio = std::clamp((across / double(lx1 - lx0 + 2)) /
                                                                    (down / double(ly1 - ly0 + 2)),
                                                                1.0 / s_lineAspect, s_lineAspect);
                                const double stretch = std::max(ratio, 1.0 / ratio);
                                const double along = side * stretch, beside = side / stretch;
                                const auto half = [](double length) {
                                    return std::clamp(int(std::lround(0.5 * (length - 1.0))), 0,
                                                      s_spreadRadius);
                                };
                                sender.radius = half(ratio >= 1.0 ? along : beside);
                                sender.radiusDown = half(ratio >= 1.0 ? beside : along);
                                reach = std::max({reach, sender.radius, sender.radiusDown});
                            }
                            s.senders.push_back(sender);
                        }
                    // The guides under the tiles' tents, read once for all its senders.
                    const uint32_t r = uint32_t(std::max(reach, 0));
                    const uint32_t cx0 = x0 > r ? x0 - r : 0, cx1 = std::min(W, x1 + r);
                    const uint32_t cy0 = y0 > r ? y0 - r : 0, cy1 = std::min(H, y1 + r);
                    const uint32_t cw = cx1 - cx0;
                    if (reach >= 0)
                        for (uint32_t qy = cy0; qy < cy1; ++qy)
                            for (uint32_t qx = cx0; qx < cx1; ++qx) {
                                const uint64_t at = uint64_t(qy - cy0) * cw + (qx - cx0);
                                float f[6];
                                guidesOf(qx, qy, f);
                                for (int k = 0; k < features; ++k)
                                    s.guides[uint64_t(k) * plane + at] = f[k];
                                s.receiving[at] = receives(uint64_t(qy) * W + qx) ? 1 : 0;
                                s.level[at] =
                                    halfPilot[uint64_t(qy / 2) * hw + qx / 2] + s_levelFloor;
                                s.inverseLevel[at] = 1.0f / s.level[at];
                            }
                    for (Sender &sender : s.senders) {
                        const uint32_t x = sender.x, y = sender.y;
                        float *excess = sender.excess;
                        if (sender.radius < 0) {
                            for (int k = 0; k < 3; ++k)
                                spread[3 * (uint64_t(y) * W + x) + k] += excess[k];
                            continue;
                        }
                        const int radius = sender.radius, radiusDown = sender.radiusDown;
                        const uint32_t rr = uint32_t(radius), rd = uint32_t(radiusDown);
                        const uint32_t qy0 = y > rd ? y - rd : 0, qy1 = std::min(H - 1, y + rd);
                        const uint32_t qx0 = x > rr ? x - rr : 0, qx1 = std::min(W - 1, x + rr);
                        const uint32_t span = qx1 - qx0 + 1;
                        const uint64_t ownAt = uint64_t(y - cy0) * cw + (x - cx0);
                        float own[6];
                        for (int k = 0; k < features; ++k)
                            own[k] = s.guides[uint64_t(k) * plane + ownAt];
                        const float ownLevel = s.level[ownAt];
                        const float inverseOwn = s.inverseLevel[ownAt];
                        // A tent rather than a box: a lone bright sample becomes a soft spot,
                        // not a square. Its weight at a pixel is the product of its two sides.
                        for (uint32_t q = 0; q < span; ++q)
                            s.sides[q] = radius + 1 - std::abs(int(qx0 + q) - int(x));
                        float receivers = 0.0f;
                        for (uint32_t qy = qy0; qy <= qy1; ++qy) {
                            const int side = radiusDown + 1 - std::abs(int(qy) - int(y));
                            const uint64_t row = uint64_t(qy - cy0) * cw + (qx0 - cx0);
                            float *weight = &s.weights[uint64_t(qy - qy0) * span];
                            // How far apart the guides are, four pixels at a time (each lane
                            // sums in the order of the features), held in the weights first.
                            for (uint32_t q = 0; q < span; q += 4) {
                                Lanes apart = {0.0f, 0.0f, 0.0f, 0.0f};
                                for (int k = 0; k < features; ++k) {
                                    const Lanes d =
                                        own[k] -
                                        loadLanes(&s.guides[uint64_t(k) * plane + row + q]);
                                    apart += d * d;
                                }
                                std::memcpy(&weight[q], &apart, sizeof apart);
                            }
                            for (uint32_t q = 0; q < span; ++q) {
                                const bool to =
                                    s.receiving[row + q] && weight[q] <= DenoiseSameSurface;
                                const float level = s.level[row + q];
                                const float alike =
                                    std::min(1.0f, s_levelRatio *
                                                       (level < ownLevel
                                                            ? level * inverseOwn
                                                            : ownLevel * s.inverseLevel[row + q]));
                                const float tent =
                                    float(s.sides[q] * side) * (alike * alike) * (alike * alike);
                                weight[q] = to ? tent : 0.0f;
                                if (to)
                                    receivers += tent;
                            }
                        }
                        // A pixel is on its own surface unless it has no samples: then it
                        // keeps nothing, as its colour is not kept either.
                        if (!(receivers > 0.0f))
                            continue;
                        for (int k = 0; k < 3; ++k)
                            excess[k] /= receivers;
                        for (uint32_t qy = qy0; qy <= qy1; ++qy) {
                            const float *weight = &s.weights[uint64_t(qy - qy0) * span];
                            float *to = &spread[3 * (uint64_t(qy) * W + qx0)];
                            for (uint32_t q = 0; q < span; ++q, to += 3)
                                if (weight[q] > 0.0f)
                                    for (int k = 0; k < 3; ++k)
                                        to[k] += weight[q] * excess[k];
                        }
                    }
                }
            });
            if (ready.load() == 0) {
                m_device.setError(DenoiseError::OutOfMemory, "out of memory");
                return;
            }
        }
    }
    source.pilot = halfPilot.get();
    source.pilotWidth = hw;
    source.pilotHeight = hh;
    source.chooseDamping = true;
    if (!filterBlocks(source, order, layout, put)) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }
    std::vector<Scratch>().swap(scratch);

    // Each pixel's correction, and the light above 1 spread to it, go to the output as soon as
    // it is measured: the measure reads no other pixel's output.
    if (!correctBias(threads, 
            W, H, [&](uint32_t x, uint32_t y) -> const float * { return output.pixel(x, y); },
            colour.get(), pixelNoise.get(), receives,
            [&](uint32_t x, uint32_t y, uint64_t i, const float *fix) {
                float *out = output.pixel(x, y);
                const float *light = spread ? &spread[3 * i] : nullptr;
                for (int k = 0; k < 3; ++k) {
                    const float value = std::clamp(out[k] + fix[k], 0.0f, hdr ? 0.99998f : 1.0f);
                    out[k] = hdr ? value / (1.0f - value) : value + (light ? light[k] : 0.0f);
                }
            })) {
        m_device.setError(DenoiseError::OutOfMemory, "out of memory");
        return;
    }
}

} // namespace qx::vantu
