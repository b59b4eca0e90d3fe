#include "renderer/environment/ibl.h"

#include "foundation/logging.h"
#include "foundation/parallel.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/image/imagefilesystem.h"
#include "renderer/scene/scene.h"
#include "vantu_sdk/cameraframing.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace qx::vantu {

using namespace nodevalues;

namespace {

// R^2 times this is the area of a cell row of weight 1/1024 on the sphere of radius R.
constexpr double cellAreaFactor = 0.006135923151542565;

String resolvedPath(const vantu_sdk::Node &dome, const vantu_sdk::Node &pathNode)
{
    // Paths resolve through the dome's scene; an override alone resolves through its own.
    vantu_sdk::interfaces::IScene *scene = dome ? dome->scene() : pathNode->scene();
    const String resolved = scene ? scene->resolveInputPath(pathNode.get(), false) : String();
    // The scene resolves only files that exist: a missing file keeps its path as written, so
    // that it is reported instead of leaving the dome black in silence.
    if (resolved.isEmpty() && pathNode->isPath())
        return pathNode->asPath();
    return resolved;
}

void logReadFailure(ImageFileSystem::EnumResult result, const String &path)
{
    const char *text = path.buf();
    switch (result) {
    case ImageFileSystem::NotFound:
        if (!path.isEmpty())
            logError("IBL file not found: %s", text);
        break;
    case ImageFileSystem::CannotOpen:
        logError("IBL file could not be opened: %s", text);
        break;
    case ImageFileSystem::CannotRead:
        logError("IBL file could not be read: %s", text);
        break;
    case ImageFileSystem::Unsupported:
        logError("IBL file contains unsupported format: %s", text);
        break;
    case ImageFileSystem::TooLarge:
        logError("IBL file could not be read: %s", text);
        break;
    default:
        logError("IBL file unknown error: %s", text);
        break;
    }
}

// The overlap of [a0, a1] with [b0, b1]; negative when they are apart.
float overlap(float a0, float a1, float b0, float b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

} // namespace

void Ibl::initialize(ImageFileSystem &files, const vantu_sdk::Node &dome,
                     const vantu_sdk::Node &override, EnumTypeIllumination purpose)
{
    node = dome;
    overrideNode = override;

    const vantu_sdk::Node &source = override.isTypeOf(String("imageDome")) ? override : dome;
    const vantu_sdk::Vec2d scale = readFiniteVec2(input(source, "scale"));
    const vantu_sdk::Vec2d offset = readFiniteVec2(input(source, "offset"));
    const vantu_sdk::Mat3d xform =
        read(input(source, "xform"), vantu_sdk::Mat3d::identity);
    const auto axisScale = [](double percent) {
        const double s = percent * 0.01;
        return std::fabs(s) < 1e-9 ? 0.0001 : s;
    };
    const double su = axisScale(scale.x), sv = axisScale(scale.y);
    map.uvScale = {float(su), float(sv)};
    map.uvScaleInverse = {float(1.0 / su), float(1.0 / sv)};
    map.uvOffset = {float(offset.x * 0.01), float(offset.y * 0.01)};
    map.uvTransform = std::fabs(1.0f - map.uvScale.x) >= 1e-5f ||
                      std::fabs(1.0f - map.uvScale.y) >= 1e-5f ||
                      std::fabs(map.uvOffset.x) >= 1e-5f || std::fabs(map.uvOffset.y) >= 1e-5f;
    const double *m = xform.m;
    std::copy(m, m + 9, map.xform);
    bool rotated = false;
    for (int i = 0; i < 9; ++i)
        rotated = rotated || std::fabs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) >= 1e-12;
    const double determinant = m[0] * (m[4] * m[8] - m[5] * m[7]) -
                               m[1] * (m[3] * m[8] - m[5] * m[6]) +
                               m[2] * (m[3] * m[7] - m[4] * m[6]);
    map.hasXform = rotated && std::fabs(determinant) >= 1e-30;
    if (map.hasXform) {
        const double adjugate[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8],
                                    m[1] * m[5] - m[2] * m[4], m[5] * m[6] - m[3] * m[8],
                                    m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                                    m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7],
                                    m[0] * m[4] - m[1] * m[3]};
        for (int i = 0; i < 9; ++i)
            map.xformInverse[i] = adjugate[i] / determinant;
    }

    emitter.imageChanged = !(emitter.node == dome) || !(emitter.overrideNode == override);
    emitter.node = dome;
    emitter.overrideNode = override;

    String path;
    if (override.isTypeOf(String("path")))
        path = resolvedPath(dome, override);
    else if (dome.isTypeOf(String("imageDome")))
        path = resolvedPath(dome, dome);

    // The previous image stays alive until its storage has been compared.
    const ImageSmart previous = emitter.image;
    ImageFileSpec spec;
    ImageFileSystem::EnumResult result = ImageFileSystem::NotFound;
    if (path.isEmpty())
        emitter.image.reset();
    else
        files.read(emitter.image, spec, result, path);
    if (!emitter.image) {
        logReadFailure(result, path);
        emitter.imageChanged = true;
        return;
    }
    emitter.imageChanged = !previous || previous->data != emitter.image->data;

    emitter.luminanceScale = float(readReal(input(source, "luminance")) *
                                   readReal(input(source, "multiplier")));
    emitter.luminousIntegral = Emitter::whiteLuminousIntegral();
    emitter.radiantIntegral = Emitter::whiteRadiantIntegral();
    emitter.bilinear =
        readString(input(dome, "interpolation")).compareNoCase(String("bilinear")) == 0;

    if (emitter.imageChanged) {
        map.geometryChanged = true;
        map.boundsChanged = true;
        map.samplingFlags = 0;
        map.sceneRadius = 0.0;
        buildSamplingData(purpose);
    }
}

void Ibl::buildSamplingData(EnumTypeIllumination purpose)
{
    // Only the illumination dome lights the scene through a table.
    if (purpose != EnumTypeIllumination::Illumination) {
        emitter.emitterFlags &= uint16_t(~EmitterFlag::NonIlluminating);
        return;
    }
    map.computeRowWeights();

    const Image &image = *emitter.image.get();
    const uint32_t width = image.size.x, height = image.size.y;
    float minimum = FLT_MAX, maximum = 0.0f;
    double total = 0.0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float3 rgb = image.rgb({x, y});
            const float sum = rgb.x + rgb.y + rgb.z;
            minimum = std::min(minimum, sum);
            maximum = std::max(maximum, sum);
            total += sum;
        }
    const bool nearlyUniform = maximum <= 16.0f * minimum || maximum - minimum < 1e-9f;
    if (nearlyUniform)
        map.samplingFlags |= IblSphericalMap::NearlyUniform;

    if (!nearlyUniform) {
        // The cells' weights are written into the cumulative table's own storage and summed
        // there: a separate table of them was twice its size, and making, zeroing and
        // releasing it took most of the table's time. A rebuild keeps the storage.
        Vector<float> &cells = map.cdf.cdf;
        if ((cells.count != IblSphericalMap::cellCount || cells.capacity != cells.count) &&
            !cells.create(IblSphericalMap::cellCount)) {
            logError("Not enough memory for the sampling table of the image dome.");
        } else {
            const float pixelCount = float(width) * float(height);
            const float cellWidth = float(width) / float(IblSphericalMap::columns);
            const float cellHeight = float(height) / float(IblSphericalMap::rows);
            // The weight of a pixel: its largest channel, up to the maximum, when it is
            // brighter than the image's mean, else none.
            const auto weight = [&](uint32_t px, uint32_t py) {
                const float3 rgb = image.rgb({px, py});
                float m = 0.0f;
                if (double((rgb.x + rgb.y + rgb.z) * pixelCount) >= total)
                    m = std::min(std::max({rgb.x, rgb.y, rgb.z}), maximum);
                return m;
            };
            // Over an image smaller than the grid each pixel lies under up to 17 x 17 cells:
            // its weight is found once, into a table no larger than the cells' own.
            const bool tabled = uint64_t(width) * height <= IblSphericalMap::cellCount;
            std::vector<float> weights(tabled ? size_t(width) * height : 0);
            // A sky is mostly darker than its mean (the sun carries it): a row of cells over
            // pixel rows without weight is all zero, which the loop below would also give.
            std::vector<uint8_t> weightedRows(height, 0);
            constexpr uint64_t pixelsPerPart = 65536;
            const uint32_t pixelRowsPerPart =
                uint32_t(std::clamp<uint64_t>(pixelsPerPart / width, 1, height));
            runInParallel((height + pixelRowsPerPart - 1) / pixelRowsPerPart, [&](uint64_t part) {
                const uint32_t first = uint32_t(part) * pixelRowsPerPart;
                for (uint32_t py = first; py < std::min(first + pixelRowsPerPart, height); ++py) {
                    bool weighted = false;
                    for (uint32_t px = 0; px < width && (tabled || !weighted); ++px) {
                        const float w = weight(px, py);
                        if (tabled)
                            weights[size_t(py) * width + px] = w;
                        weighted = weighted || w > 0.0f;
                    }
                    weightedRows[py] = weighted;
                }
            });
            const auto weightAt = [&](uint32_t px, uint32_t py) {
                return tabled ? weights[size_t(py) * width + px] : weight(px, py);
            };
            // Every cell row meets the same pixel columns: for each pixel column, the cell
            // columns over it and their coverages, those of pixel column px from
            // pixelStart[px] to pixelStart[px + 1]. A row then visits only its pixels of
            // weight (a pixel of none gives zeros, which leave a cell at its starting +0), and
            // the largest of a cell's values is the same in any order.
            std::vector<uint32_t> pixelStart(size_t(width) + 1, 0);
            const auto eachColumnPixel = [&](const auto &visit) {
                for (uint32_t column = 0; column < IblSphericalMap::columns; ++column) {
                    const float x0 = float(column) * cellWidth;
                    const float x1 = float(column + 1) * cellWidth;
                    for (uint32_t px = uint32_t(x0); px <= uint32_t(x1) && px < width; ++px) {
                        const float coverageX = overlap(float(px), float(px) + 1.0f, x0, x1);
                        if (coverageX >= 0.0f)
                            visit(column, px, coverageX);
                    }
                }
            };
            eachColumnPixel([&](uint32_t, uint32_t px, float) { ++pixelStart[px + 1]; });
            for (uint32_t px = 0; px < width; ++px)
                pixelStart[px + 1] += pixelStart[px];
            std::vector<uint32_t> pixelColumn(pixelStart[width]);
            std::vector<float> pixelCoverage(pixelStart[width]);
            {
                std::vector<uint32_t> next(pixelStart.begin(), pixelStart.end() - 1);
                eachColumnPixel([&](uint32_t column, uint32_t px, float coverageX) {
                    pixelColumn[next[px]] = column;
                    pixelCoverage[next[px]++] = coverageX;
                });
            }
            const auto fillRow = [&](uint32_t row) {
                const float y0 = float(row) * cellHeight, y1 = float(row + 1) * cellHeight;
                float *out = &cells[uint64_t(row) * IblSphericalMap::columns];
                std::fill(out, out + IblSphericalMap::columns, 0.0f);
                for (uint32_t py = uint32_t(y0); py <= uint32_t(y1) && py < height; ++py) {
                    const float coverageY = overlap(float(py), float(py) + 1.0f, y0, y1);
                    if (coverageY < 0.0f || !weightedRows[py])
                        continue;
                    for (uint32_t px = 0; px < width; ++px) {
                        const float w = weightAt(px, py);
                        if (w == 0.0f)
                            continue;
                        for (uint32_t k = pixelStart[px]; k < pixelStart[px + 1]; ++k) {
                            float &value = out[pixelColumn[k]];
                            value = std::max(value, pixelCoverage[k] * coverageY * w);
                        }
                    }
                }
            };
            // Each cell row is its own, so the rows of a large image go to every core with
            // the same values. A row's work is about its pixels of the rows under it and its
            // cells; parts hold a few milliseconds of it, and a small image is one part: on a
            // loaded machine a helper that is not scheduled holds up the part it took.
            const uint64_t rowWork =
                (uint64_t(height) / IblSphericalMap::rows + 2) * width + IblSphericalMap::columns;
            const uint32_t rowsPerPart = uint32_t(
                std::clamp<uint64_t>((uint64_t(1) << 22) / rowWork, 1, IblSphericalMap::rows));
            const uint32_t parts = (IblSphericalMap::rows + rowsPerPart - 1) / rowsPerPart;
            runInParallel(parts, [&](uint64_t part) {
                const uint32_t first = uint32_t(part) * rowsPerPart;
                const uint32_t end = std::min(first + rowsPerPart, IblSphericalMap::rows);
                for (uint32_t row = first; row < end; ++row)
                    fillRow(row);
            });
            map.cdf.createFromOwnWeights();
        }
    }
    if (nearlyUniform)
        emitter.emitterFlags |= EmitterFlag::NonIlluminating;
    else
        emitter.emitterFlags &= uint16_t(~EmitterFlag::NonIlluminating);
}

void Ibl::onPrepare(const Scene &scene)
{
    prepareSun();
    const double radius = scene.boundsRadius;
    map.sceneRadius = radius;
    map.cellAreaScale = radius * radius * cellAreaFactor;
    // The render resolution as the camera's sensor takes it.
    const auto resolution = vantu_sdk::Scene::resolution(scene.cameraNode, scene.interactive, true);
    setProjection({resolution.x, resolution.y});
}

void Ibl::setProjection(uint2 resolution)
{
    const String projection = readString(input(node, "projection"));
    const Image *image = emitter.image.get();
    const double width = image ? image->size.x : 0.0;
    const double height = image ? image->size.y : 0.0;
    if (projection.compareNoCase(String("cameraFit")) == 0 && !(width > 0.0 && height > 0.0)) {
        // Without an image the dome is black: nothing to fit.
        emitter.cameraOffset = {0.0f, 0.0f};
        emitter.cameraScale = {0.0f, 0.0f};
        emitter.projection = IblEmitter::CameraFit;
    } else if (projection.compareNoCase(String("cameraFit")) == 0) {
        const vantu_sdk::Vec2d fitted = vantu_sdk::fitFilmToResolution(
            String("overscan"), {width, height}, {double(resolution.x), double(resolution.y)},
            1.0);
        emitter.cameraOffset = {float((width - fitted.x) * 0.5 / width),
                                float((height - fitted.y) * 0.5 / height)};
        emitter.cameraScale = {float(fitted.x / width), float(fitted.y / height)};
        emitter.projection = IblEmitter::CameraFit;
    } else if (projection.compareNoCase(String("cameraStretch")) == 0) {
        emitter.cameraOffset = {0.0f, 0.0f};
        emitter.cameraScale = {1.0f, 1.0f};
        emitter.projection = IblEmitter::CameraStretch;
    } else {
        emitter.cameraOffset = {0.0f, 0.0f};
        emitter.cameraScale = {0.0f, 0.0f};
        emitter.projection = IblEmitter::Spherical;
    }
}

void Ibl::onGetIntersectorAndEmitter(Intersector *&intersector, Emitter *&emitterOut)
{
    if (emitter.image) {
        intersector = &map;
        emitterOut = &emitter;
    } else {
        intersector = nullptr;
        emitterOut = nullptr;
    }
}

void Ibl::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    updateSunStates();
}

void Ibl::onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &impact,
                                  float2 filmPosition, EnumTypeIllumination purpose) const
{
    const MaterialContext context;
    emitter.onImpactRadiance(radiance, context, {-d.x, -d.y, -d.z}, impact, 0.0f, filmPosition,
                             purpose);
}

void Ibl::onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const
{
    computeModelSunRadiance(radiance, d, scale);
}

} // namespace qx::vantu
