/*
 * Turns pixels of an environment image into spectral radiance and starts light rays from outside
 * the scene. A ray that reaches the dome finds its pixel by film position or by the uv and cell of
 * its impact, while a sampled emission uses the uv and cell of its sample. Both paths end in the
 * same RGB to spectrum step, which gives black until a colour conversion has been set. Lookups for
 * illumination stay inside the sampled cell so that radiance and sampling table agree.
 */
#include "renderer/environment/iblemitter.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/environment/iblsphericalmap.h"
#include "renderer/materials/materialcontext.h"
#include "renderer/scene/geometry.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double invPi = 0.3183098861837907;

} // namespace

IblEmitter::IblEmitter() : Emitter(vantu_sdk::Node())
{
    // Held by value inside the image dome, never by the render scene.
    ownedElsewhere = true;
}

IblEmitter::~IblEmitter()
{
    image.reset();
    overrideNode = vantu_sdk::Node();
}

void IblEmitter::onPrepare()
{
    hemispherical = nodevalues::readBool(nodevalues::input(node, "hemispherical"));
    contextSize = sizeof(MaterialContext);
    prepared = true;
}

void IblEmitter::onUpdateWavelengths(const ColorConversion &newConversion)
{
    // Keeps a pointer, not a copy: the conversion must stay alive until another replaces it.
    conversion = &newConversion;
}

void IblEmitter::radianceOf(SpecF &radiance, const float3 &rgb) const
{
    if (!conversion) {
        radiance = SpecF();
        return;
    }
    // The luminous integral must be set and non-zero before this runs; Ibl::initialize fills it
    // together with the luminance scale.
    const float scale = float(luminanceScale / luminousIntegral);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const Rgb &row = conversion->emissionRows[i];
        // A negative sum is cut to zero before scaling, so that no lane carries negative light.
        radiance[i] = std::max(0.0f, row.r * rgb.x + row.g * rgb.y + row.b * rgb.z) * scale;
    }
}

float3 IblEmitter::getRgbBilinear(float u, float v) const
{
    const Image *pixels = image.get();
    if (!pixels || pixels->size.x == 0 || pixels->size.y == 0)
        return {};
    const int64_t width = pixels->size.x, height = pixels->size.y;
    const float x = float(width) * u;
    const float y = float(height) * v;
    const float fi = std::floor(x), fj = std::floor(y);
    const float fx = x - fi, fy = y - fj;
    // Coordinates at or past the edges are held on the image.
    const int64_t i = std::clamp(int64_t(fi), int64_t(0), width - 1);
    const int64_t j = std::clamp(int64_t(fj), int64_t(0), height - 1);
    int64_t column2, row2;
    float wColumn, wColumn2, wRow, wRow2;
    // Pixel centres lie at one half, so the nearer neighbour depends on the side of the centre. At
    // x = 3.7, column 3 gets 1.5 - 0.7 = 0.8 and column 4 gets 0.2.
    if (fx >= 0.5f) {
        // Columns wrap round, joining the image's left and right edges; this also holds when the
        // image is laid over the film.
        column2 = i + 1 < width ? i + 1 : 0;
        wColumn2 = fx - 0.5f;
        wColumn = 1.5f - fx;
    } else {
        column2 = i > 0 ? i - 1 : width - 1;
        wColumn2 = 0.5f - fx;
        wColumn = fx + 0.5f;
    }
    if (fy >= 0.5f) {
        // Rows do not wrap: at the top or bottom edge the neighbour is the row itself, and the
        // weights still sum to one.
        row2 = std::min(j + 1, height - 1);
        wRow2 = fy - 0.5f;
        wRow = 1.5f - fy;
    } else {
        row2 = std::max(j - 1, int64_t(0));
        wRow2 = 0.5f - fy;
        wRow = fy + 0.5f;
    }
    const auto at = [&](int64_t column, int64_t row) {
        return pixels->rgb({uint32_t(column), uint32_t(row)});
    };
    const float3 a = at(i, j), b = at(column2, j), c = at(i, row2), d = at(column2, row2);
    const float w00 = wColumn * wRow, w10 = wColumn2 * wRow, w01 = wColumn * wRow2,
                w11 = wColumn2 * wRow2;
    return {a.x * w00 + b.x * w10 + c.x * w01 + d.x * w11,
            a.y * w00 + b.y * w10 + c.y * w01 + d.y * w11,
            a.z * w00 + b.z * w10 + c.z * w01 + d.z * w11};
}

float3 IblEmitter::getRgbInCell(float2 uv, uint32_t cell) const
{
    const Image *pixels = image.get();
    if (!pixels || pixels->size.x == 0 || pixels->size.y == 0)
        return {};
    // Cells are numbered row by row, so the remainder is the column and the quotient the row; the
    // second remainder keeps the row inside the grid.
    const uint32_t column = cell % IblSphericalMap::columns;
    const uint32_t row = (cell / IblSphericalMap::columns) % IblSphericalMap::rows;
    const float columns = float(IblSphericalMap::columns), rows = float(IblSphericalMap::rows);
    // Holds uv inside its cell, with the upper edge excluded by one float step. A uv rounded
    // across the edge could otherwise pair a bright pixel with the density of a dim cell.
    const float u = std::clamp(uv.x, float(column) / columns,
                               std::nextafter(float(column + 1) / columns, 0.0f));
    const float v = std::clamp(uv.y, float(row) / rows,
                               std::nextafter(float(row + 1) / rows, 0.0f));
    // The product can round up to the full width, hence the limit to the last pixel.
    const uint32_t x = std::min(uint32_t(float(pixels->size.x) * u), pixels->size.x - 1);
    const uint32_t y = std::min(uint32_t(float(pixels->size.y) * v), pixels->size.y - 1);
    return pixels->rgb({x, y});
}

void IblEmitter::onImpactRadiance(SpecF &radiance, const MaterialContext &,
                                  const double3 &direction, const Impact &impact, float,
                                  float2 filmPosition, EnumTypeIllumination purpose) const
{
    const Image *pixels = image.get();
    if (!pixels) {
        radiance = SpecF();
        return;
    }
    float3 rgb;
    // Other purposes keep the spherical lookup even when a camera projection is set.
    if (purpose == EnumTypeIllumination::Background && projection != Spherical) {
        const float u = filmPosition.x * cameraScale.x + cameraOffset.x;
        const float v = filmPosition.y * cameraScale.y + cameraOffset.y;
        // Film outside the fitted image is black: with scale 2 and offset -0.5, film x = 0.1 maps
        // to -0.3. Written as a negation, the test also sends NaN to black.
        if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) {
            radiance = SpecF();
            return;
        }
        if (bilinear) {
            rgb = getRgbBilinear(u, v);
        } else {
            const uint32_t x = std::min(uint32_t(float(pixels->size.x) * u), pixels->size.x - 1);
            const uint32_t y = std::min(uint32_t(float(pixels->size.y) * v), pixels->size.y - 1);
            rgb = pixels->rgb({x, y});
        }
    } else {
        // direction points towards the viewer: upwards means the ray went down.
        if (hemispherical && direction.z > 0.0) {
            radiance = SpecF();
            return;
        }
        // Illumination ignores the bilinear setting, since a filtered value could take in pixels
        // from beyond the cell that the table weighted.
        if (purpose == EnumTypeIllumination::Illumination || !bilinear)
            rgb = getRgbInCell(impact.uv, impact.element);
        else
            rgb = getRgbBilinear(impact.uv.x, impact.uv.y);
    }
    radianceOf(radiance, rgb);
}

void IblEmitter::onTraceRadiance(SpecF &radiance, const EmitterSample &sample,
                                 const double3 &direction, const float2 *) const
{
    // Light has to travel downwards by more than 1e-6 here, so a horizontal direction is black,
    // whereas onImpactRadiance lets z = 0 through.
    if (hemispherical && direction.z > -1e-6) {
        radiance = SpecF();
        return;
    }
    // Without an image the lookup returns zero, which becomes black, so no check is needed here.
    radianceOf(radiance, getRgbInCell(sample.surface.uv, sample.surface.element));
}

double IblEmitter::onTrace(SpecF &weight, double3 &origin, const double3 &point,
                           double3 &direction, const TangentFrame &frame, double2 u) const
{
    // Maps the unit square to the unit disk; scaled by the scene's radius, the disk covers the
    // cross-section of the bounding sphere.
    const double2 disk = Geometry::concentricDisk(u);
    const double radius = sceneRadius;
    const double3 t{frame.tangent.x, frame.tangent.y, frame.tangent.z};
    const double3 b{frame.bitangent.x, frame.bitangent.y, frame.bitangent.z};
    const double3 offset{radius * (disk.x * t.x + disk.y * b.x),
                         radius * (disk.x * t.y + disk.y * b.y),
                         radius * (disk.x * t.z + disk.y * b.z)};
    // The point is used as a direction from the scene's centre towards the dome, not as a
    // position.
    const double3 &d = point;
    // Starting 1.01 radii out puts the disk just clear of the sphere: 10.1 units from the centre
    // for a radius of 10. This relies on the tangent and bitangent being perpendicular to d.
    origin = {sceneCenter.x + offset.x + 1.01 * radius * d.x,
              sceneCenter.y + offset.y + 1.01 * radius * d.y,
              sceneCenter.z + offset.z + 1.01 * radius * d.z};
    // The ray follows the frame's normal, which must therefore point from the dome into the scene.
    direction = {frame.normal.x, frame.normal.y, frame.normal.z};
    for (float &lane : weight.values)
        lane = float(pi);
    // Uniform density over the unit disk, whose area is pi; the scene's radius is not part of it.
    return invPi;
}

double IblEmitter::onTracePdf(const double3 &, const double3 &, const TangentFrame &) const
{
    // Must equal the density returned by onTrace, which is the same for every point and direction.
    return invPi;
}

} // namespace qx::vantu
