#include "renderer/cameras/camerathinlens.h"

#include "renderer/cameras/framemath.h"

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
    valid = true;
}

double3 CameraThinLens::onDeviceToSensor3d(float2 device) const
{
    const float2 film = onDeviceToSensor2d(device);
    return toDouble(sub(add(position, add(mul(right, film.x), mul(up, film.y))),
                        mul(normal, sensorDistance)));
}

void CameraThinLens::vignettingWeight(SpecF &weight, double cosTheta) const
{
    const double cos2 = cosTheta * cosTheta;
    const float value = float((1.0 - vignetting) / (cos2 * cos2) + vignetting);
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
        if (!diaphragm || diaphragm->onSample(lens, lensSample) <= 0.0f)
            return 0.0;
        origin = add(origin, add(mul(toDouble(right), lens.x), mul(toDouble(up), lens.y)));
    }
    const float2 film = onDeviceToSensor2d(device);
    const float3 target =
        add(viewPoint, mul(add(mul(right, film.x), mul(up, film.y)), magnification));
    direction = normalize(sub(toDouble(target), origin));
    const double cosTheta = dot(direction, toDouble(normal));
    vignettingWeight(weight, cosTheta);
    const double d = focusDistance;
    return (d / cosTheta) * (d / cosTheta) / (focusArea * cosTheta);
}

void CameraThinLens::onComputeTransmittance(SpecF &weight, const double3 &direction) const
{
    vignettingWeight(weight, dot(direction, toDouble(normal)));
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
    const double d = focusDistance;
    return (d / cosTheta) * (d / cosTheta) / (focusArea * cosTheta);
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

namespace {

// Which pixel column (or row) a coordinate falls in, if that is certain: 1 and the column in
// cell when every value within tolerance of x falls in the same column of [low, high), 0
// when every value within tolerance of x, or within a millionth of |x| of it, lies outside
// [low, high), -1 when it is not certain.
int pixelOf(uint32_t &cell, double x, double tolerance, float low, float high)
{
    if (x >= double(low) + tolerance && x < double(high) - tolerance) {
        const int64_t whole = int64_t(x);
        const double fraction = x - double(whole);
        if (!(fraction >= tolerance && fraction <= 1.0 - tolerance) || whole < 0)
            return -1;
        cell = uint32_t(whole);
        return 1;
    }
    const double wide = tolerance + 1e-6 * std::fabs(x);
    return x < double(low) - wide || x >= double(high) + wide ? 0 : -1;
}

} // namespace

bool CameraThinLens::onProjectToPixel(uint2 &pixel, const double3 &point) const
{
    // Through the lens centre the film position is the point's offset w scaled by
    // focus / depth (its depth along the axis and the focus plane's): no length of w and one
    // division, where the device path normalises w and divides twice. That path rounds its
    // film point and device point to float, so the fast one answers only where the pixel
    // cannot change within a bound well above that rounding, and hands the rest on.
    const double3 origin = toDouble(position);
    const double3 w = sub(point, origin);
    const double3 n = toDouble(normal);
    const double depth = dot(w, n);
    const double margin = 1e-6 * (std::fabs(w.x) + std::fabs(w.y) + std::fabs(w.z));
    // Behind the lens plane nothing is imaged.
    if (depth < -margin)
        return false;
    if (depth > margin) {
        const double focus = dot(n, sub(toDouble(viewPoint), origin));
        const double scale = focus * double(inverseMagnification) / depth;
        const double filmX = dot(w, toDouble(right)) * scale;
        const double filmY = dot(w, toDouble(up)) * scale;
        const double x = double(sensor.halfResolution.x) -
                         (double(sensor.shift.x) + filmX) * double(sensor.pixelsPerMetre.x);
        const double y = (filmY + double(sensor.shift.y)) * double(sensor.pixelsPerMetre.y) +
                         double(sensor.halfResolution.y);
        // A few float roundings of values the size of the image.
        const double tolerance = 1e-3 + 4e-6 * (std::fabs(double(sensor.halfResolution.x)) +
                                                std::fabs(double(sensor.halfResolution.y)));
        uint2 cell;
        const int column = pixelOf(cell.x, x, tolerance, sensor.regionMin.x, sensor.regionMax.x);
        const int row = pixelOf(cell.y, y, tolerance, sensor.regionMin.y, sensor.regionMax.y);
        if (column == 0 || row == 0)
            return false;
        if (column == 1 && row == 1) {
            pixel = cell;
            return true;
        }
    }
    return Camera::onProjectToPixel(pixel, point);
}

} // namespace qx::vantu
