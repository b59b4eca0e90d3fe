#include "renderer/image/vsi.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/solvers/solver.h"

#include "foundation/os.h"
#include "foundation/parallel.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::vantu {

namespace {

// The 2-D buffers count their elements in 32 bits.
bool countFits(uint64_t width, uint64_t height)
{
    return width * height < (uint64_t(1) << 32);
}

template <class T> bool allocate(Vector2d<T> &buffer, uint64_t width, uint64_t height)
{
    buffer.release();
    if (!countFits(width, height))
        return false;
    return buffer.create(uint32_t(width), uint32_t(height)) || width * height == 0;
}

// Keeps a buffer that already has the size (its contents as they are), else allocates it.
template <class T> bool keepOrAllocate(Vector2d<T> &buffer, uint64_t width, uint64_t height)
{
    if (!buffer.empty() && buffer.width == width && buffer.height == height)
        return true;
    return allocate(buffer, width, height);
}

template <class T> void zeroFill(Vector2d<T> &buffer)
{
    if (!buffer.empty())
        std::memset(static_cast<void *>(buffer.data), 0, buffer.count * sizeof(T));
}

// Makes the buffers resident, 2 MiB at a time on the process's worker threads, which share the
// zeroing of the fresh pages.
template <class... Buffers> void populate(Buffers &...buffers)
{
    struct Span {
        void *data;
        uint64_t bytes;
    };
    const Span spans[] = {{buffers.data, uint64_t(buffers.count) * sizeof(*buffers.data)}...};
    const uint64_t piece = imageStoragePiece();
    uint64_t total = 0;
    for (const Span &span : spans)
        total += (span.bytes + piece - 1) / piece;
    runInParallel(total, [&](uint64_t part) {
        const Span *span = spans;
        while (part >= (span->bytes + piece - 1) / piece)
            part -= (span++->bytes + piece - 1) / piece;
        populateImageStorage(span->data, span->bytes, part * piece, piece);
    });
}

// Zeroes a buffer that already has the size, else allocates it (allocation gives zeros).
template <class T> bool zeroedOrAllocated(Vector2d<T> &buffer, uint64_t width, uint64_t height)
{
    if (!buffer.empty() && buffer.width == width && buffer.height == height) {
        zeroFill(buffer);
        return true;
    }
    return allocate(buffer, width, height);
}

} // namespace

bool VsiBuffers::CameraEffects::allocate(uint32_t width, uint32_t height)
{
    free();
    if (!vantu::allocate(effectX, width, height) || !vantu::allocate(effectY, width, height) ||
        !vantu::allocate(effectZ, width, height)) {
        free();
        return false;
    }
    return true;
}

void VsiBuffers::CameraEffects::free()
{
    effectX.release();
    effectY.release();
    effectZ.release();
}

void VsiBuffers::CameraEffects::clear()
{
    zeroFill(effectX);
    zeroFill(effectY);
    zeroFill(effectZ);
}

namespace {

template <class T> bool sameSizeAs(Vector2d<T> &copy, const Vector2d<T> &source)
{
    if (copy.width == source.width && copy.height == source.height && !copy.isView())
        return true;
    return copy.create(source.width, source.height) && copy.count == source.count;
}

} // namespace

bool VsiBuffers::Snapshot::take(const VsiBuffers &from)
{
    const Vector2d<float3> &xyz = from.newProduction.xyzSums;
    const Vector2d<float> &subpixel = from.newProduction.subpixelSums;
    const Vector2d<uint32_t> &counts = from.production.sampleCounts;
    if (!sameSizeAs(xyzSums, xyz) || !sameSizeAs(subpixelSums, subpixel) ||
        !sameSizeAs(sampleCounts, counts)) {
        release();
        return false;
    }
    struct Span {
        void *to;
        const void *from;
        uint64_t bytes;
    };
    const Span spans[3] = {
        {xyzSums.data, xyz.data, uint64_t(xyz.count) * sizeof(float3)},
        {subpixelSums.data, subpixel.data, uint64_t(subpixel.count) * sizeof(float)},
        {sampleCounts.data, counts.data, uint64_t(counts.count) * sizeof(uint32_t)}};
    // The copy is made while the workers wait for the next iteration: in pieces on the
    // process's worker threads rather than on this one alone.
    constexpr uint64_t piece = 256 * 1024;
    uint64_t pieces[3], total = 0;
    for (int k = 0; k < 3; ++k) {
        pieces[k] = (spans[k].bytes + piece - 1) / piece;
        total += pieces[k];
    }
    runInParallel(total, [&](uint64_t part) {
        int k = 0;
        while (part >= pieces[k])
            part -= pieces[k++];
        const uint64_t offset = part * piece;
        std::memcpy(static_cast<uint8_t *>(spans[k].to) + offset,
                    static_cast<const uint8_t *>(spans[k].from) + offset,
                    std::min(piece, spans[k].bytes - offset));
    });
    return true;
}

void VsiBuffers::Snapshot::release()
{
    xyzSums.release();
    subpixelSums.release();
    sampleCounts.release();
}

void VsiBuffers::free()
{
    newProduction.xyzSums.release();
    newProduction.subpixelSums.release();
    newProduction.tileHdr.release();
    newProduction.tileLdr.release();
    newProduction.tileOut.release();
    snapshot.release();
    accum1x1.release();
    cameraEffects.free();
    linearImage.release();
    rgba8Image.release();
    m_lentLinear.reset();
    m_lentRgba8.reset();
    keepReturnedImages(false);
}

namespace {

template <class T, class Slot>
void lend(Vector2d<T> &buffer, std::shared_ptr<Vector2d<T>> &lent,
          const std::shared_ptr<Slot> &returned)
{
    if (lent || buffer.empty())
        return;
    lent = std::shared_ptr<Vector2d<T>>(new Vector2d<T>(std::move(buffer)),
                                        [slot = returned](Vector2d<T> *storage) {
                                            {
                                                std::lock_guard<std::mutex> lock(slot->mutex);
                                                // The slot keeps the newest storage.
                                                if (slot->accepting)
                                                    std::swap(slot->storage, *storage);
                                            }
                                            delete storage;
                                        });
    buffer.viewOf(*lent);
}

template <class T, class Slot>
bool own(Vector2d<T> &buffer, std::shared_ptr<Vector2d<T>> &lent, Slot &returned, bool keep)
{
    if (!lent)
        return true;
    Vector2d<T> fresh;
    {
        std::lock_guard<std::mutex> lock(returned.mutex);
        if (!returned.storage.empty() && returned.storage.width == buffer.width &&
            returned.storage.height == buffer.height)
            fresh = std::move(returned.storage);
    }
    bool ok = true;
    if (!fresh.empty()) {
        if (!keep)
            zeroFill(fresh);
    } else {
        ok = fresh.create(buffer.width, buffer.height);
    }
    if (ok && keep)
        std::memcpy(static_cast<void *>(fresh.data), buffer.data,
                    uint64_t(buffer.count) * sizeof(T));
    // The view goes with fresh; the lent storage stays with its holders.
    buffer = std::move(fresh);
    lent.reset();
    return ok;
}

template <class Slot> void keepReturned(Slot &returned, bool keep)
{
    std::lock_guard<std::mutex> lock(returned.mutex);
    returned.accepting = keep;
    if (!keep)
        returned.storage.release();
}

} // namespace

VsiBuffers::LentImages VsiBuffers::lendImages()
{
    lend(linearImage, m_lentLinear, m_returnedLinear);
    lend(rgba8Image, m_lentRgba8, m_returnedRgba8);
    return {m_lentLinear, m_lentRgba8};
}

bool VsiBuffers::ownLinearImage(bool keepPixels)
{
    return own(linearImage, m_lentLinear, *m_returnedLinear, keepPixels);
}

bool VsiBuffers::ownRgba8Image(bool keepPixels)
{
    return own(rgba8Image, m_lentRgba8, *m_returnedRgba8, keepPixels);
}

void VsiBuffers::keepReturnedImages(bool keep)
{
    keepReturned(*m_returnedLinear, keep);
    keepReturned(*m_returnedRgba8, keep);
}

Vsi::~Vsi() = default;

bool Vsi::createProduction(uint2 size, float sharpness, Solver *owner)
{
    // A loaded state of another size cannot be continued: the workers would write past it.
    const Vector2d<float3> &loaded = buffers.newProduction.xyzSums;
    if (resumed && (uint64_t(loaded.width) != uint64_t(size.x) + 1 ||
                    uint64_t(loaded.height) != uint64_t(size.y) + 1))
        resumed = false;
    if (!resumed) {
        // Buffers of the right size are kept and zeroed below: a start prepares the buffers
        // once to look for a state to resume and again to render, and a render of the same
        // size follows another; allocating and zeroing them each time made the start slow.
        buffers.accum1x1.release();
        buffers.cameraEffects.free();
        // A fresh accumulation owes no time to runs of a state loaded before.
        resumedKeys.free();
        resumedSeconds.free();
    }
    solver = owner;
    const uint64_t w = size.x;
    const uint64_t h = size.y;
    const auto failed = [this] {
        buffers.free();
        // The counts and normal sums are as large as the sums: a refused state keeps none.
        buffers.production.sampleCounts.release();
        buffers.production.normalSums.release();
        buffers.production.albedoSums.release();
        resumed = false;
        return false;
    };
    if (!fits(size, true))
        return failed();

    if (camera.diffractionOn || camera.bloomOn) {
        const uint64_t scale = camera.diffractionOn ? 2 : 1;
        if (!countFits(w * scale, h * scale) ||
            !buffers.cameraEffects.allocate(uint32_t(w * scale), uint32_t(h * scale)))
            return failed();
    }

    VsiBuffers::NewProduction &sums = buffers.newProduction;
    VsiBuffers::Production &production = buffers.production;
    // A fresh accumulation is zero. Buffers allocated here already are: zeroing them again
    // was a second pass over every sum on each first start.
    if (!resumed) {
        if (!zeroedOrAllocated(sums.xyzSums, w + 1, h + 1) ||
            !zeroedOrAllocated(sums.subpixelSums, 2 * w + 1, 2 * h + 1) ||
            !zeroedOrAllocated(production.normalSums, 2 * w, 2 * h) ||
            !zeroedOrAllocated(production.albedoSums, 2 * w, 2 * h) ||
            !zeroedOrAllocated(production.sampleCounts, w, h))
            return failed();
    }
    // Every worker writes the sums from its first sample on: faulted in there, fresh pages
    // stalled the workers one page at a time, all at once. Made resident here, before the
    // workers start (memory they all write during the render anyway). In small pages: a fresh
    // huge page may first need the kernel to compact memory, which cost the start 40-60 ms on a
    // busy machine, and the workers write the sums row by row, where small pages serve as well.
    sums.xyzSums.preferSmallPages();
    sums.subpixelSums.preferSmallPages();
    production.normalSums.preferSmallPages();
    production.albedoSums.preferSmallPages();
    production.sampleCounts.preferSmallPages();
    populate(sums.xyzSums, sums.subpixelSums, production.normalSums, production.albedoSums,
             production.sampleCounts);
    // The tiles are scratch that every image overwrites before reading.
    const uint2 tile = tileSize(size);
    const bool imagesKept = buffers.linearImage.width == w && buffers.linearImage.height == h &&
                            buffers.rgba8Image.width == w && buffers.rgba8Image.height == h;
    if (!keepOrAllocate(buffers.linearImage, w, h) || !keepOrAllocate(buffers.rgba8Image, w, h) ||
        !keepOrAllocate(sums.tileHdr, tile.x, tile.y) ||
        !keepOrAllocate(sums.tileLdr, tile.x, tile.y) ||
        !keepOrAllocate(sums.tileOut, tile.x, tile.y))
        return failed();
    // Without the denoiser an image writes only a strip of rows of each at a time.
    sums.tileHdr.preferSmallPages();
    sums.tileLdr.preferSmallPages();
    sums.tileOut.preferSmallPages();
    // A new render shows nothing of the last one; an image lent out keeps showing it to its
    // holders.
    if (imagesKept) {
        if (!buffers.linearImage.isView())
            zeroFill(buffers.linearImage);
        if (!buffers.rgba8Image.isView())
            zeroFill(buffers.rgba8Image);
        if (!buffers.ownLinearImage(false) || !buffers.ownRgba8Image(false))
            return failed();
    }

    filterReducing.compute(sharpness);
    camera.reductionSharpness = sharpness;
    // A loaded state keeps the runs it records; the solver's run joins them at the next save.
    if (solver && !resumed) {
        if (!production.hostKeys.create(1) || !production.hostSeconds.create(1))
            return failed();
        production.hostKeys[0] = solver->iHost;
        production.hostSeconds[0] = 0;
    }
    // The images of a render come one after another in the same sizes.
    buffers.keepReturnedImages(true);
    return true;
}

void Vsi::setScene(const vantu_sdk::Scene &scene)
{
    using namespace nodevalues;
    camera.scene = scene;
    if (camera.apertureShape() != VsiCamera::Circular) {
        const double blades = readReal(member(camera.aperture(), "blades"));
        // Blade counts beyond any real diaphragm are refused rather than allocated.
        const uint32_t n = blades >= 1.0 && blades <= 1024.0 ? uint32_t(blades) : 0;
        float rotation =
            float(readReal(member(camera.aperture(), "rotation")) * 0.017453292519943295);
        // A rotation that is not a number would make every vertex NaN, and the blade test
        // would then open the whole aperture map.
        if (!std::isfinite(rotation))
            rotation = 0.0f;
        const float R = camera.focalLen() / camera.fStopFinal() * 0.5f;
        if (!camera.aperturePolygon.create(n))
            camera.aperturePolygon.free();
        for (uint32_t k = 0; k < uint32_t(camera.aperturePolygon.count); ++k) {
            const float theta =
                k == 0 ? rotation : float(k) * 6.2831855f * (1.0f / float(n)) + rotation;
            camera.aperturePolygon[k] = {std::cos(theta) * R, std::sin(theta) * R};
        }
    }
    camera.update();

    const float sharpnessValue = float(readReal(input(camera.sensor(), "sharpness")));
    const float sharpness =
        sharpnessValue == sharpnessValue ? std::clamp(sharpnessValue, 0.0f, 100.0f) : 0.0f;
    if (sharpness != camera.reductionSharpness) {
        filterReducing.compute(sharpness);
        camera.reductionSharpness = sharpness;
    }

    if (!camera.diffractionOn && !camera.bloomOn) {
        buffers.cameraEffects.free();
    } else {
        const Vector2d<float3> &linear = buffers.linearImage;
        if (!buffers.cameraEffects.allocated() && !linear.empty()) {
            const uint64_t scale = camera.diffractionOn ? 2 : 1;
            if (countFits(linear.width * scale, linear.height * scale))
                buffers.cameraEffects.allocate(uint32_t(linear.width * scale),
                                               uint32_t(linear.height * scale));
        }
        if (camera.bloomDiffusion() != camera.bloomKernels.builtFor.x ||
            camera.verticalSmear() != camera.bloomKernels.builtFor.y) {
            camera.bloomInitialised = false;
            camera.bloomBuilt = false;
        }
    }

    const vantu_sdk::Node cameraNode = camera.camera();
    const String mode = readString(input(cameraNode, "exposureMode"));
    const double ev = readReal(input(cameraNode, "ev"));
    const double twoToEv = std::exp(ev * 0.6931471805599453);
    const double fStop = camera.fStopRaw();
    double iso;
    if (mode == String("both"))
        iso = fStop * fStop * (double(camera.shutterRaw()) * 100.0) / twoToEv;
    else
        iso = readReal(input(camera.sensor(), "iso"));
    const float t =
        mode == String("aperture") ? float(twoToEv / (fStop * fStop)) : camera.shutterRaw();
    exposureScale = float(iso) * 0.01f * (1.0f / t) * camera.ndFactor;
}

uint2 Vsi::tileSize(uint2 size)
{
    // A tile covers at most 960 x 540 pixels and its overlap (vsiproduction.cpp), never more
    // than the image.
    return {uint32_t(std::min<uint64_t>(2ull * size.x, TileWidth)),
            uint32_t(std::min<uint64_t>(2ull * size.y, TileHeight))};
}

bool Vsi::fits(uint2 size, bool production)
{
    const uint64_t w = size.x;
    const uint64_t h = size.y;
    // The largest buffer of each kind: the sub-pixel sums, and the bordered 1:1 accumulation.
    if (production ? !countFits(2 * w + 1, 2 * h + 1) : !countFits(w + 2, h + 2))
        return false;
    const uint64_t images = w * h * (sizeof(float3) + sizeof(uint32_t));
    uint64_t bytes = images;
    if (production)
        bytes += (w + 1) * (h + 1) * sizeof(float3) + (2 * w + 1) * (2 * h + 1) * sizeof(float) +
                 4 * w * h * (sizeof(half4) + sizeof(half3)) + w * h * sizeof(uint32_t) +
                 3 * uint64_t(tileSize(size).x) * tileSize(size).y * sizeof(float3);
    else
        bytes += (w + 2) * (h + 2) * sizeof(float3);
    return bytes <= os::memoryLimit();
}

bool Vsi::create1x1(uint2 size)
{
    if (size.x == resolution1x1.x && size.y == resolution1x1.y && !buffers.linearImage.empty() &&
        !buffers.accum1x1.empty()) {
        solver = nullptr;
        return true;
    }
    resolution1x1 = size;
    buffers.free();
    const uint64_t w = size.x;
    const uint64_t h = size.y;
    if (!allocate(buffers.accum1x1, w + 2, h + 2) || !allocate(buffers.linearImage, w, h) ||
        !allocate(buffers.rgba8Image, w, h)) {
        buffers.free();
        // A later call with the same size must allocate again.
        resolution1x1 = uint2{};
        return false;
    }
    solver = nullptr;
    return true;
}

void Vsi::clear(bool sums)
{
    if (sums && !resumed) {
        zeroFill(buffers.production.sampleCounts);
        zeroFill(buffers.newProduction.xyzSums);
        zeroFill(buffers.newProduction.subpixelSums);
        zeroFill(buffers.production.normalSums);
        zeroFill(buffers.production.albedoSums);
    }
    buffers.cameraEffects.clear();
    zeroFill(buffers.accum1x1);
}

} // namespace qx::vantu
