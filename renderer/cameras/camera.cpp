#include "renderer/cameras/camera.h"

#include "renderer/cameras/cellprojection.h"
#include "renderer/cameras/framemath.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace framemath;
using namespace nodevalues;
using vantu_sdk::Input;
using vantu_sdk::Node;

namespace {

double exposureScale(double ev) { return std::exp(ev * 0.6931471805599453); }

// Determinant of a 4 x 4 matrix stored row by row.
double determinant(const double *m)
{
    const auto minor3 = [m](int r0, int r1, int r2, int c0, int c1, int c2) {
        return m[r0 * 4 + c0] * (m[r1 * 4 + c1] * m[r2 * 4 + c2] - m[r1 * 4 + c2] * m[r2 * 4 + c1]) -
               m[r0 * 4 + c1] * (m[r1 * 4 + c0] * m[r2 * 4 + c2] - m[r1 * 4 + c2] * m[r2 * 4 + c0]) +
               m[r0 * 4 + c2] * (m[r1 * 4 + c0] * m[r2 * 4 + c1] - m[r1 * 4 + c1] * m[r2 * 4 + c0]);
    };
    return m[0] * minor3(1, 2, 3, 1, 2, 3) - m[1] * minor3(1, 2, 3, 0, 2, 3) +
           m[2] * minor3(1, 2, 3, 0, 1, 3) - m[3] * minor3(1, 2, 3, 0, 1, 2);
}

// Rotates v by angle about the unit axis with the matrix of the half-angle quaternion
// (right-hand rule).
float3 rotate(const float3 &v, const float3 &axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    const float x = axis.x * s, y = axis.y * s, z = axis.z * s, w = std::cos(angle * 0.5f);
    const float m00 = 1.0f - 2.0f * (y * y + z * z), m01 = 2.0f * (x * y - z * w),
                m02 = 2.0f * (x * z + y * w);
    const float m10 = 2.0f * (x * y + z * w), m11 = 1.0f - 2.0f * (x * x + z * z),
                m12 = 2.0f * (y * z - x * w);
    const float m20 = 2.0f * (x * z - y * w), m21 = 2.0f * (y * z + x * w),
                m22 = 1.0f - 2.0f * (x * x + y * y);
    return {m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z,
            m20 * v.x + m21 * v.y + m22 * v.z};
}

const float3 s_worldY{0.0f, 1.0f, 0.0f};

} // namespace

Camera::~Camera() = default;

void Camera::onUpdateWavelengths(const ColorConversion &conversion)
{
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        wavelengths[i] = conversion.wavelengths[i];
}

float2 Camera::onDeviceToSensor2d(float2 device) const
{
    return deviceToFilm(device);
}

double Camera::onPdfInverseLensPoint() const { return 1.0 / onPdfLensPoint(); }
float3 Camera::onPosition() const { return position; }
float3 Camera::onViewPoint() const { return viewPoint; }
float2 Camera::onGetSensorSize() const { return sensor.fittedFilmSize; }

double Camera::onGetSensorArea() const
{
    return double(sensor.fittedFilmSize.x) * double(sensor.fittedFilmSize.y);
}

float Camera::onGetShutterSpeed() const { return shutterSpeed; }
float Camera::onGetSensorIso() const { return sensor.iso; }
float3 Camera::onGetNormal() const { return normal; }
float Camera::onGetFstop() const { return fStop; }
String Camera::onGetExposureMode() const { return exposureMode; }
float Camera::onGetEV() const { return ev; }
const Diaphragm *Camera::onGetDiaphragm() const { return diaphragm.get(); }

void Camera::onWalk(float distance)
{
    changed();
    position = add(position, mul(normal, distance));
    viewPoint = add(viewPoint, mul(normal, distance));
}

void Camera::onPan(float2 offset)
{
    changed();
    const float3 move = sub(mul(right, offset.x), mul(up, offset.y));
    position = add(position, move);
    viewPoint = add(viewPoint, move);
}

void Camera::onRotateByAxisX(float angle)
{
    changed();
    const float3 axis = normalize(right);
    up = rotate(up, axis, angle);
    normal = rotate(normal, axis, angle);
    viewPoint = add(position, mul(normal, focusDistance));
}

void Camera::onRotateByAxisY(float angle)
{
    changed();
    right = normalize(rotate(right, s_worldY, angle));
    up = normalize(rotate(up, s_worldY, angle));
    normal = normalize(rotate(normal, s_worldY, angle));
    viewPoint = add(position, mul(normal, focusDistance));
}

void Camera::onRotatePhiAroundPoint(const float3 &, float angle)
{
    changed();
    position = rotate(position, s_worldY, angle);
    onRotateByAxisY(angle);
}

void Camera::onRotateThetaAroundPoint(const float3 &, float angle)
{
    changed();
    const float3 axis = normalize(right);
    position = rotate(position, axis, angle);
    up = rotate(up, axis, angle);
    normal = rotate(normal, axis, angle);
    viewPoint = add(position, mul(normal, focusDistance));
}

bool Camera::onProjectToFilm(double &distance, float2 &film, const double3 &point) const
{
    return onRefractToFilm(distance, film, toDouble(position), point);
}

bool Camera::onProjectToDevice(double &distance, float2 &device, const double3 &point) const
{
    return onRefractToDevice(distance, device, toDouble(position), point);
}

bool Camera::onProjectToPixel(uint2 &pixel, const double3 &point) const
{
    double distance = 0.0;
    float2 device;
    if (!onProjectToDevice(distance, device, point) || device.x < 0.0f || device.y < 0.0f)
        return false;
    pixel = {uint32_t(device.x), uint32_t(device.y)};
    return true;
}

bool Camera::onCellProjection(CellProjection &projection, uint32_t) const
{
    projection = CellProjection();
    return false;
}

float2 Camera::filmToDevice(float2 film) const
{
    return {sensor.halfResolution.x - (sensor.shift.x + film.x) * sensor.pixelsPerMetre.x,
            (film.y + sensor.shift.y) * sensor.pixelsPerMetre.y + sensor.halfResolution.y};
}

bool Camera::insideRegion(float2 device) const
{
    return sensor.regionMin.x <= device.x && device.x < sensor.regionMax.x &&
           sensor.regionMin.y <= device.y && device.y < sensor.regionMax.y;
}

bool Camera::onSensorToDevice(float2 &device, float2 film) const
{
    device = filmToDevice(film);
    return insideRegion(device);
}

bool Camera::onTakesLightPaths() const
{
    return true;
}

Camera::LensSetup Camera::createFrame(const vantu_sdk::Path &cameraPath, bool interactive)
{
    LensSetup setup;
    changed();
    path = cameraPath;
    const Node camera(cameraPath ? cameraPath->leaf() : nullptr);

    setup.lens = readNode(input(camera, "lens"));
    const Input aperture = input(setup.lens, "aperture");
    const Input step = element(input(setup.lens, "steps"), 0);
    setup.vignetting = std::clamp(float(readReal(input(setup.lens, "vignetting")) * 0.01), 0.0f,
                                  1.0f);
    double N = std::max(readReal(member(step, "fStop"), 1e-4), 1e-4);
    setup.exposureMode = readString(input(camera, "exposureMode"));
    setup.ev = float(readReal(input(camera, "ev")));
    double n = readReal(input(camera, "shutter"));
    float f = float(readReal(member(step, "focalLen")) * 0.001);
    // Sampling the diaphragm costs time in its blade count: a count past the input's own
    // limit (a scene file is not held to it) is bounded by that limit.
    const vantu_sdk::Input bladesInput = member(aperture, "blades");
    unsigned long long mostBlades = 0xffffffffull;
    if (bladesInput && !(bladesInput->hardMax(mostBlades) && mostBlades <= 0xffffffffull))
        mostBlades = 0xffffffffull;
    setup.blades = uint32_t(std::min(read<unsigned long long>(bladesInput, 0ull), mostBlades));
    setup.shape = readString(member(aperture, "shape"));
    setup.rotation = float(readReal(member(aperture, "rotation")) * double(0.017453293f));

    const double ev2 = exposureScale(readReal(input(camera, "ev")));
    if (setup.exposureMode == String("aperture"))
        n = ev2 / (N * N);
    else if (setup.exposureMode == String("shutter"))
        N = std::sqrt(ev2 / n);
    setup.fStop = float(N);
    setup.shutter = n;

    sensor.create(camera, interactive);

    const double focusDist = readReal(member(step, "focusDist"));
    const bool parallel = readBool(input(camera, "parallel"));
    setup.pinhole = readBool(input(camera, "pinhole"));
    const float zoom = std::clamp(float(readReal(input(camera, "zoom"))), 1e-5f, 1e5f);
    const float roll = float(readReal(input(camera, "roll")));

    const vantu_sdk::Mat4d matrix =
        cameraPath && cameraPath->count() > 0 ? cameraPath->xform(0.0) : vantu_sdk::Mat4d::identity;
    const double *m = matrix.m;
    const float3 axisX{float(m[0]), float(m[1]), float(m[2])};
    const float3 axisY{float(m[4]), float(m[5]), float(m[6])};
    const float3 axisZ{float(m[8]), float(m[9]), float(m[10])};
    float d = std::max(float(focusDist), 1e-5f);

    normal = normalize(axisZ);
    position = {float(m[12]), float(m[13]), float(m[14])};

    if (!parallel) {
        if (std::fabs(1.0f - 1.0f / zoom) >= 1e-5f) {
            const float shorter = d / zoom;
            position = add(position, mul(normal, d - shorter));
            d = shorter;
        }
    } else {
        const float W = std::max(float(sensor.resolution.x), 1e-4f);
        const float H = std::max(float(sensor.resolution.y), 1e-4f);
        const float side = W / H > 1.0f ? sensor.fittedFilmSize.y : sensor.fittedFilmSize.x;
        // A lens of focal length 57.288506 side sees a half-width of 1 / 114.57701 per unit
        // distance, so the focus plane keeps the framing of the original lens.
        const float D = (d / zoom) * 114.57701f * (0.5f * side / f);
        f = side * 57.288506f;
        position = add(position, mul(normal, d - D));
        d = D;
    }

    const float r = roll - std::floor(roll * 0.0027777778f) * 360.0f;
    float3 rolledY = axisY;
    if (std::fabs(r) >= 1e-5f) {
        float phi = r * 3.1415927f / 180.0f;
        if (determinant(m) < 0.0)
            phi = -phi;
        rolledY = sub(mul(axisY, std::cos(phi)), mul(axisX, std::sin(phi)));
    }
    float3 hint = normalize(mul(rolledY, -1.0f));
    if (std::fabs(double(dot(hint, normal))) > 0.999999999)
        hint = std::fabs(double(normal.y)) > 0.999999999 ? float3{0.0f, 0.0f, 1.0f}
                                                   : float3{0.0f, 1.0f, 0.0f};
    right = normalize(cross(normal, hint));
    up = cross(right, normal);
    viewPoint = add(position, mul(normal, d));
    focusDistance = d;
    setup.focalLength = f;
    return setup;
}

void Camera::createDiaphragm(float radius, const LensSetup &setup)
{
    changed();
    const uint32_t blades = setup.shape == String("circular") ? 0 : setup.blades;
    diaphragm.reset();
    if (blades < 3)
        diaphragm = std::make_unique<CircularDiaphragm>(radius);
    else
        diaphragm = std::make_unique<StraightPolygonalDiaphragm>(radius, blades, setup.rotation);
}

void Camera::storeExposure(const LensSetup &setup)
{
    lensNode = setup.lens;
    pinhole = setup.pinhole;
    ev = setup.ev;
    exposureMode = setup.exposureMode;
    shutterSpeed = float(1.0 / setup.shutter);
    fStop = setup.fStop;
}

} // namespace qx::vantu
