#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/threadpool.h"
#include "renderer/core/vector.h"
#include "renderer/core/vector2d.h"
#include "renderer/image/half.h"
#include "renderer/image/vsicamera.h"
#include "renderer/image/vsigenerate.h"

#include "foundation/file.h"
#include "foundation/string.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/vsiheader.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace qx::vantu_sdk {
class Scene;
}

namespace qx::vantu {

class Solver;
class ThreadImageRegion;

namespace vsi {
class Tonemapping;
}

// One 3-byte element of the buffers that render-state files of versions 4 to 6 carried;
// only their presence is kept.
struct LegacyTexel {
    uint8_t bytes[3] = {0, 0, 0};
};

// The accumulation and image buffers of one pass. w x h is the output resolution; a
// sub-pixel is one cell of the 2 x 2 grid of a pixel: pixel (x, y) owns (2x + i, 2y + j).
class VsiBuffers {
public:
    // The supersampled accumulation of a production pass and the working tiles of its final
    // image. Colour is kept as a pixel's XYZ sum plus each sub-pixel's X + Y + Z sum: the
    // sub-pixel's colour is the pixel's chromaticity times its own intensity.
    class NewProduction {
    public:
        ~NewProduction() = default;
        Vector2d<float3> xyzSums;     // (w + 1) x (h + 1)
        Vector2d<float> subpixelSums; // (2w + 1) x (2h + 1)
        Vector2d<float3> tileHdr;     // 2048 x 1208
        Vector2d<float3> tileLdr;     // 2048 x 1208
        Vector2d<float3> tileOut;     // 2048 x 1208
    };

    // Per-pixel counts, the render runs that contributed and the denoiser's auxiliary sums.
    class Production {
    public:
        ~Production() = default;
        Vector2d<uint32_t> sampleCounts; // w x h
        Vector<uint64_t> hostKeys;       // one per run, descending
        Vector<uint64_t> hostSeconds;    // whole seconds of the run of the same index
        Vector2d<half4> normalSums;      // 2w x 2h
        Vector2d<half3> albedoSums;      // 2w x 2h
    };

    // The X, Y and Z planes of the camera-effect images.
    class CameraEffects {
    public:
        bool allocated() const { return !effectX.empty(); }
        // Replaces the three planes by zeroed ones of the size; false (and none) on failure.
        bool allocate(uint32_t width, uint32_t height);
        void free();
        void clear();

        Vector2d<float> effectX;
        Vector2d<float> effectY;
        Vector2d<float> effectZ;
    };

    // A copy of what an image without post-process reads of the accumulation: taken between
    // two iterations, it lets that image be made while the next iteration adds to the sums.
    class Snapshot {
    public:
        // Copies the sums and counts of `from` (in pieces, on the process's worker threads),
        // keeping storage of the same size; false, with the copy released, when memory runs
        // out. 32 bytes a pixel.
        bool take(const VsiBuffers &from);
        void release();

        Vector2d<float3> xyzSums;
        Vector2d<float> subpixelSums;
        Vector2d<uint32_t> sampleCounts;
    };

    // The pixels of the output images as they were lent out: holding it keeps them valid and
    // unchanged, whatever the render state does meanwhile.
    struct LentImages {
        std::shared_ptr<const Vector2d<float3>> linear;
        std::shared_ptr<const Vector2d<uint32_t>> rgba8;
    };

    ~VsiBuffers() = default;

    // Releases the supersampled sums, the working tiles, the 1:1 accumulation, the effect
    // planes and the output images; the Production buffers and the legacy buffers stay until
    // they are replaced or destroyed.
    void free();

    // Lends linearImage and rgba8Image without copying them: their storage goes to the
    // returned holders, and both buffers become views of it until they are written again.
    LentImages lendImages();
    // Before writing into linearImage (rgba8Image): when it is lent, gives it storage of its
    // own, holding its pixels when keepPixels is set and zeros otherwise. False, with the
    // buffer empty, when that cannot be allocated.
    bool ownLinearImage(bool keepPixels = true);
    bool ownRgba8Image(bool keepPixels = true);
    // While set, storage lent out comes back once its holders let it go, and the next image is
    // made in it instead of in fresh storage; cleared, what came back is released and what
    // is still lent is freed by its last holder.
    void keepReturnedImages(bool keep);

    NewProduction newProduction;
    Production production;
    CameraEffects cameraEffects;
    Snapshot snapshot;
    Vector2d<float3> accum1x1;         // (w + 2) x (h + 2), pixel (x, y) at (x + 1, y + 1)
    Vector2d<LegacyTexel> legacy0;     // 2w x 2h
    Vector2d<LegacyTexel> legacy1;     // 2w x 2h
    Vector2d<float3> linearImage;      // w x h, linear RGB
    Vector2d<uint32_t> rgba8Image;     // w x h, red in the lowest byte, alpha 255 in the highest

private:
    // The storage linearImage and rgba8Image view while they are lent.
    std::shared_ptr<Vector2d<float3>> m_lentLinear;
    std::shared_ptr<Vector2d<uint32_t>> m_lentRgba8;
    // Lent storage whose last holder has let it go, kept for the next image to be made in:
    // fresh storage was faulted in page by page at every image, beside the workers. The last
    // holder may let go on any thread and after these buffers are gone.
    template <class T> struct Returned {
        std::mutex mutex;
        bool accepting = false;
        Vector2d<T> storage;
    };
    std::shared_ptr<Returned<float3>> m_returnedLinear = std::make_shared<Returned<float3>>();
    std::shared_ptr<Returned<uint32_t>> m_returnedRgba8 = std::make_shared<Returned<uint32_t>>();
};

// The render state of one pass, owned by its solver: the accumulation, the images made from
// it, the camera description and the header record of its render-state file.
class Vsi {
public:
    // Largest size of the working tiles of final-image generation (sub-pixels).
    static constexpr uint32_t TileWidth = 2048;
    static constexpr uint32_t TileHeight = 1208;
    // The working tiles of a w x h image: its largest tile of sub-pixels, at most
    // TileWidth x TileHeight.
    static uint2 tileSize(uint2 size);

    Vsi() = default;
    Vsi(const Vsi &) = delete;
    Vsi &operator=(const Vsi &) = delete;
    ~Vsi();

    // Allocates the production buffers of a w x h pass (the accumulation is kept while a
    // loaded state has not been continued) and records solver's run. False, with the buffers
    // freed, when a buffer would hold 2^32 elements or more or cannot be allocated.
    bool createProduction(uint2 size, float sharpness, Solver *solver);
    // Whether the buffers of a w x h pass (production or 1:1) can exist: each counts its
    // elements in 32 bits and together they fit the memory the process can hold. A size that
    // fails is refused before anything is allocated for it.
    static bool fits(uint2 size, bool production);
    // Allocates the output-resolution buffers of an interactive pass; keeps them when the
    // size is unchanged.
    bool create1x1(uint2 size);
    // Zeroes the accumulation at the start of a render (not while a loaded state waits);
    // without `sums`, only the effect planes and the 1:1 accumulation (the sums are known to
    // be zero).
    void clear(bool sums = true);

    // Writes the render state to path: a new file beside it, put in its place by one rename
    // once complete, so that a failed save leaves the previous file as it was. The header's
    // scene hash and iterations are set by the caller. errorText, when given, receives the
    // reason of a failure.
    bool save(const vantu_sdk::Node &pass, const String &path, String *errorText = nullptr);
    // Reads the body of a render-state file whose header was read into header (file left at
    // the first body byte) into the allocated production buffers. Only the current version
    // is read. Every size is checked against the buffers and the file before anything is
    // allocated, and nothing is changed unless the whole body reads: on success the buffers
    // hold the loaded state, header is copied and resumed is set.
    bool readBody(const VsiHeader &fileHeader, File &file, String *errorText = nullptr);

    // Writes linearImage to path (writeImageFile) in the format of its extension, at
    // bits (forced to what the format holds), in colorSpace ("auto" or empty: the one the
    // file name names, else sRGB for 8-bit formats and linear for the others). Failures are
    // logged and answered false.
    bool writeImage(const String &path, uint64_t bits, String colorSpace);
    // Binds the pass to a scene: the aperture polygon, the effect switches, the reduction
    // filter for the sensor sharpness, the effect planes and the exposure factor.
    void setScene(const vantu_sdk::Scene &scene);

    // How generateProductionRegionTM stores a tone-mapped sub-pixel: unclamped in tileOut,
    // clamped to 1 in tileOut, or unclamped in tileHdr and clamped in tileLdr.
    enum EnumTonemappingMode : uint32_t { Hdr = 0, Ldr = 1, HdrAndLdr = 2 };

    // Makes linearImage and rgba8Image from the production buffers, tile by tile: the camera
    // effects and the edge resolve with postProcess, the denoiser with denoise. Blocks until
    // both images are complete. With `from`, the sums and counts are read from that copy
    // instead, and the copy and the working tiles keep their memory for the next image made
    // from a copy; only an image without post-process and denoiser can be made from one (the
    // others read more of the accumulation), and such a request is refused, logged.
    void generateProduction(const String &colourSpace, const vsi::Tonemapping &tonemapping,
                            bool postProcess, bool denoise,
                            const VsiBuffers::Snapshot *from = nullptr);
    // Tone-maps the sub-pixels of the band's pixels (image coordinates) into the working tiles
    // of the tile whose top-left pixel is tileOrigin, as linear sRGB without negative parts.
    // forDenoiser: a sub-pixel without samples takes its pixel's mean colour, and the others
    // keep only their own light.
    void generateProductionRegionTM(const ThreadImageRegion &band,
                                    const vsi::Tonemapping &tonemapping, float exposure,
                                    uint2 tileOrigin, EnumTonemappingMode mode,
                                    bool forDenoiser = false);
    // Reduces tileOut of the tile at tileOrigin to linearImage over the output rectangle
    // [begin, end).
    void reduceAfterTM(const VsiGenerate::FilterReducing &filter, uint2 tileOrigin, uint2 begin,
                       uint2 end);
    // Makes rgba8Image (already of linearImage's size) from source, or linearImage when none,
    // in the colour space ("linear" for the display when the display transform is off),
    // dithered to 8 bits. When the conversion fails the linear values are used.
    bool generateOutputImageRgba8(const String &colorSpace,
                                  const Vector2d<float3> *source = nullptr, bool forDisplay = true);
    // Converts the rows of the band of source into the colour space and dithers them into
    // rgba8Image.
    void generateOutputImageRegionRgba8(const ThreadImageRegion &band,
                                        const Vector2d<float3> &source, const String &space);
    // Whether linearImage converts into the colour space (its first row is tried); logged
    // when it does not.
    bool convertsInto(const String &colorSpace) const;

    // Steps of generateProduction, each on one band of rows.
    void fillEffectRow(uint32_t y, uint32_t columnBegin, uint32_t columnEnd);
    // y is a row of the working tiles, which hold the tile's sub-pixel rows from rowOffset on;
    // tileSize2 is the whole tile's size in sub-pixels, whose border rows and columns are
    // copied from tileLdr.
    void resolveEdgesRow(uint32_t y, uint32_t columnBegin, uint32_t columnEnd, uint2 tileSize2,
                         uint32_t rowOffset = 0);
    // Denoises the working tile `tile` (tone-mapped sub-pixels of the tile at tileOrigin,
    // unclamped) in place, guided by the albedo and normal sums; the result is not clamped
    // either. False, logged, when the denoiser failed: the tile is then as it was.
    bool denoiseTile(uint2 tileOrigin, uint2 tileSize, Vector2d<float3> &tile);

    // The worker pool that converts the 1:1 accumulation of an interactive pass into
    // linearImage: each job tone-maps its pixels (accumulation x scale) and converts them to
    // clamped linear sRGB. The owner sets the fields and seeds the jobs before a run.
    class ThreadPoolGenerateImage1x1 : public ThreadPoolImage<ThreadImage> {
    public:
        ~ThreadPoolGenerateImage1x1() override { free(); }

        Vsi *vsi = nullptr;
        const vsi::Tonemapping *tonemapping = nullptr;
        float scale = 1.0f;
        // When set (w x h, row order), pixel p holds baseSamples + pixelSamples[p] samples and
        // is scaled by exposure over that count instead: a pass cut short leaves the pixels it
        // did not reach a sample behind the others. A pixel of no samples is black.
        const uint32_t *pixelSamples = nullptr;
        uint32_t baseSamples = 0;
        float exposure = 1.0f;

    protected:
        void onStartThread(ThreadImage &worker) override;
    };

    // Pixel rows of a tile that generateProduction makes at a time when it does not denoise:
    // the working tiles then hold that many rows (and two more) at most, 4.9 MiB for the three
    // at 512 pixels wide and 9.1 MiB from 960 on. Each strip is two or three parallel loops
    // whose ends wait for their slowest thread: 16 rows made a 512-row image 96 loops, 30-60 ms
    // more on a loaded machine when a thread holding a band was preempted.
    uint32_t stripRows = 64;
    // Bytes of an accumulation block that save packs as one piece: the save holds at most
    // eight packed pieces at a time (about 1 MiB, below the size that gets a mapping of its
    // own aligned for huge pages, whose pages would be 2 MiB each).
    uint64_t savePieceBytes = 128 * 1024;
    // Threads that pack the blocks when the state is saved (the pieces, and so the file, are
    // the same for any count): a solver sets its own thread count (less one while an image
    // file is written beside the save), so that a render limited to some threads saves on as
    // many.
    uint32_t saveThreads = 4;

    uint2 resolution1x1;
    ThreadPoolGenerateImage1x1 imagePool;
    VsiCamera camera;
    VsiBuffers buffers;
    VsiHeader header;
    float exposureScale = 1.0f;
    VsiGenerate::FilterReducing filterReducing;
    Solver *solver = nullptr;
    bool resumed = false;
    bool displayTransform = true;
    // Seconds each run key held in the state that was loaded, for the run records.
    Vector<uint64_t> resumedKeys;
    Vector<uint64_t> resumedSeconds;

private:
    // The copy generateProduction reads instead of the live sums, while it runs.
    const VsiBuffers::Snapshot *m_from = nullptr;
};

} // namespace qx::vantu
