#include "renderer/cameras/camerathinlens.h"

#include "renderer/cameras/cellprojection.h"
#include "renderer/cameras/framemath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qx::vantu {

using namespace framemath;

void CameraThinLens::onCreate(const vantu_sdk::Path &cameraPath, bool interactive)
{
    const LensSetup setup = createFrame(cameraPath, interactive);
    const float f = setup.focalLength;
    createDiaphragm(0.5f * f / setup.fStop, setup);
    storeExposure(setup);
    vignetting = setup.vignetting;

    const double d = focusDistance;
    const double s = f;
    sensorDistance = f;
    focalLength = float(1.0 / (1.0 / d + 1.0 / s));
    magnification = float(1.0 - (d + s) / s);
    inverseMagnification = float(1.0 - (d + s) / d);
    focusArea = magnification * magnification * sensor.fittedFilmSize.x *
                sensor.fittedFilmSize.y * sensor.regionFraction;
    m_pdfScale = d * d / double(focusArea);
    valid = true;
}

double3 CameraThinLens::onDeviceToSensor3d(float2 device) const
{
    const float2 film = onDeviceToSensor2d(device);
    return toDouble(sub(add(position, add(mul(right, film.x), mul(up, film.y))),
                        mul(normal, sensorDistance)));
}

void CameraThinLens::vignettingWeight(SpecF &weight, double inverseCosine) const
{
    const double inverse2 = inverseCosine * inverseCosine;
    const float value = float((1.0 - vignetting) * (inverse2 * inverse2) + vignetting);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = value;
}

double CameraThinLens::onSampleExitingDirection(double3 &origin, double3 &direction,
                                                SpecF &weight, float2 device,
                                                double2 lensSample) const
{
    origin = toDouble(position);
    if (!pinhole) {
        double2 lens;
        if (!diaphragm || diaphragm->sample(lens, lensSample) <= 0.0f)
            return 0.0;
        origin = add(origin, add(mul(toDouble(right), lens.x), mul(toDouble(up), lens.y)));
    }
    const float2 film = onDeviceToSensor2d(device);
    const float3 target =
        add(viewPoint, mul(add(mul(right, film.x), mul(up, film.y)), magnification));
    direction = normalize(sub(toDouble(target), origin));
    // The pdf and the vignetting are products of one reciprocal: this runs for every camera
    // sample.
    const double inverseCosine = 1.0 / dot(direction, toDouble(normal));
    vignettingWeight(weight, inverseCosine);
    return pdfOfInverseCosine(inverseCosine);
}

void CameraThinLens::onComputeTransmittance(SpecF &weight, const double3 &direction) const
{
    vignettingWeight(weight, 1.0 / dot(direction, toDouble(normal)));
}

double CameraThinLens::onPdfLensPoint() const
{
    return diaphragm ? diaphragm->onInverseArea() : 0.0;
}

double CameraThinLens::onPdfInverseLensPoint() const
{
    return diaphragm ? diaphragm->onArea() : 0.0;
}

double CameraThinLens::onPdfExitingDirection(float2, const double3 &,
                                             const double3 &direction) const
{
    const double cosTheta = dot(direction, toDouble(normal));
    // Directions behind the lens carry no importance.
    if (cosTheta <= 0.0)
        return 0.0;
    return pdfOfInverseCosine(1.0 / cosTheta);
}

double CameraThinLens::onSensorDistance() const { return sensorDistance; }

float CameraThinLens::onGetFocalLength() const { return focalLength; }

bool CameraThinLens::onRefractToFilm(double &distance, float2 &film, const double3 &lensPoint,
                                     const double3 &point) const
{
    const double3 v = sub(lensPoint, point);
    distance = length(v);
    if (distance < DBL_MIN)
        return false;
    const double3 dir = mul(v, 1.0 / distance);
    const double3 n = toDouble(normal);
    const double c = dot(dir, n);
    // The ray must travel back into the camera.
    if (c > -1e-12)
        return false;
    const double t = dot(n, sub(toDouble(viewPoint), point)) / c;
    const double3 onFocusPlane = sub(add(point, mul(dir, t)), toDouble(position));
    film = {float(dot(onFocusPlane, toDouble(right)) * inverseMagnification),
            float(dot(onFocusPlane, toDouble(up)) * inverseMagnification)};
    return true;
}

bool CameraThinLens::onRefractToDevice(double &distance, float2 &device, const double3 &lensPoint,
                                       const double3 &point) const
{
    float2 film;
    if (!onRefractToFilm(distance, film, lensPoint, point))
        return false;
    return onSensorToDevice(device, film);
}

bool CameraThinLens::onCellProjection(CellProjection &projection, uint32_t cellSize) const
{
    // Through the lens centre the film position is the point's offset w scaled by
    // focus / depth (its depth along the axis and the focus plane's), which with the film to
    // device step is one projective transform. Cell sizes are powers of two, so scaling
    // pixels to cells rounds nothing.
    projection = CellProjection();
    if (cellSize == 0 || (cellSize & (cellSize - 1)) != 0)
        return false;
    const double scale = 1.0 / double(cellSize);
    const double3 origin = toDouble(position);
    const double3 n = toDouble(normal);
    const double focus = dot(n, sub(toDouble(viewPoint), origin));
    const double2 perPixel{double(sensor.pixelsPerMetre.x), double(sensor.pixelsPerMetre.y)};
    const double2 shifted{double(sensor.shift.x) * perPixel.x, double(sensor.shift.y) * perPixel.y};
    const double2 half{double(sensor.halfResolution.x), double(sensor.halfResolution.y)};
    const double2 gain{-focus * double(inverseMagnification) * perPixel.x * scale,
                       focus * double(inverseMagnification) * perPixel.y * scale};
    CellProjection p;
    p.origin = origin;
    p.axis = n;
    const double3 alongX = mul(toDouble(right), gain.x), alongY = mul(toDouble(up), gain.y);
    p.rows[0] = {alongX.x, alongY.x};
    p.rows[1] = {alongX.y, alongY.y};
    p.rows[2] = {alongX.z, alongY.z};
    p.centre = {(half.x - shifted.x) * scale, (half.y + shifted.y) * scale};
    p.low = {std::max(double(sensor.regionMin.x), 0.0) * scale,
             std::max(double(sensor.regionMin.y), 0.0) * scale};
    p.high = {double(sensor.regionMax.x) * scale, double(sensor.regionMax.y) * scale};
    // A few float roundings of values the size of the image and of the shift.
    p.tolerance = (1e-3 + 4e-6 * (std::fabs(half.x) + std::fabs(half.y) + std::fabs(shifted.x) +
                                  std::fabs(shifted.y))) *
                  scale;
    // A point answered as inside lies within reach of the region, so its depth is at least
    // a share 1 / sqrt(1 + reach.x^2 + reach.y^2) of its distance; the device projection
    // refuses only points below a share of 1e-12, so every such point is one it maps.
    const double2 reach{
        (std::max(std::fabs(p.low.x - p.centre.x), std::fabs(p.high.x - p.centre.x)) +
         p.tolerance) /
            std::fabs(gain.x),
        (std::max(std::fabs(p.low.y - p.centre.y), std::fabs(p.high.y - p.centre.y)) +
         p.tolerance) /
            std::fabs(gain.y)};
    if (!(reach.x < 1e8 && reach.y < 1e8) || !(p.high.x > p.low.x && p.high.y > p.low.y))
        return false;
    p.valid = true;
    projection = p;
    return true;
}

} // namespace qx::vantu
