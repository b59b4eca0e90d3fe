/*
 * Traces camera rays through one thick biconvex lens, from a film point through the aperture, into
 * the back face, along the barrel and out of the front face. onCreate has to run first: it solves
 * for the glass index that gives the wanted focus, then derives from it the geometry and areas
 * that the const methods read. Sampling returns a density in which 0 means that no ray left the
 * lens, and it fills the weight only for rays that did. With dispersion on, the index and the lane
 * weights both follow the thread's hero lane, so that lane must stay the same for the whole path.
 */
#include "renderer/cameras/camerathicklens.h"

#include "renderer/cameras/framemath.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/materials/materialcontext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qx::vantu {

using namespace framemath;
using namespace nodevalues;

namespace {

// Nudges a restarted ray off the surface it left.
constexpr double s_surfaceOffset = 1e-9;
// The 32nd barrel hit ends the path, which bounds the loop for rays that keep bouncing.
constexpr int s_maxBarrelReflections = 31;

// Ray-sphere intersection; t < 0 on a miss. The normal points away from the centre.
double intersectSphere(double3 &hit, double3 &normal, const double3 &origin, const double3 &dir,
                       const double3 &centre, double radius)
{
    // Solves a t^2 + b t + c = 0 along the ray. A tangent ray counts as a miss, which also keeps q
    // non-zero for the division c / q.
    const double3 oc = sub(origin, centre);
    const double a = dot(dir, dir);
    const double b = 2.0 * dot(dir, oc);
    const double c = dot(oc, oc) - radius * radius;
    const double disc = b * b - 4.0 * a * c;
    if (disc <= 0.0)
        return -1.0;
    // The numerically stable pair of roots.
    const double q = -0.5 * (b + (b > 0.0 ? 1.0 : -1.0) * std::sqrt(disc));
    const double r0 = q / a;
    const double r1 = c / q;
    const double lower = std::min(r0, r1);
    const double upper = std::max(r0, r1);
    if (upper < 0.0)
        return -1.0;
    // The nearer root if it is not behind the origin, otherwise the farther one, so an origin
    // inside the sphere gets the exit point.
    const double t = lower >= 0.0 ? lower : upper;
    if (t <= double(1e-12f) || t >= double(1e12f) || t == DBL_MAX)
        return -1.0;
    hit = add(origin, mul(dir, t));
    normal = toDouble(normalize(toFloat(sub(hit, centre))));
    return t;
}

// A lens face: with farSide the ray goes on through the sphere and leaves on its far side.
double lensFaceIntersection(double3 &hit, double3 &normal, const double3 &origin,
                            const double3 &dir, const double3 &centre, double radius,
                            bool farSide)
{
    double t = intersectSphere(hit, normal, origin, dir, centre, radius);
    if (t < 0.0 || !farSide)
        return t;
    // Stepping inwards puts the first root behind the new origin, so the second search finds the
    // far side instead of the same point.
    const double3 restart = sub(hit, mul(normal, s_surfaceOffset));
    return intersectSphere(hit, normal, restart, dir, centre, radius);
}

// The smallest non-negative distance to the infinite cylinder about the axis through base
// along axis (unit); -1 when there is none. outward is the unit radial direction at the hit.
double intersectBarrel(double3 &hit, double3 &outward, const double3 &origin, const double3 &dir,
                       const double3 &base, const double3 &axis, double radius)
{
    // Removing the axial parts leaves a circle problem in the plane across the axis. A ray
    // parallel to the axis has no radial part, so a is 0 and it never meets the wall.
    const double3 o = sub(origin, base);
    const double3 op = sub(o, mul(axis, dot(o, axis)));
    const double3 dp = sub(dir, mul(axis, dot(dir, axis)));
    const double a = dot(dp, dp);
    if (a <= 0.0)
        return -1.0;
    const double b = 2.0 * dot(dp, op);
    const double c = dot(op, op) - radius * radius;
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0.0)
        return -1.0;
    const double root = std::sqrt(disc);
    const double t0 = (-b - root) / (2.0 * a);
    const double t1 = (-b + root) / (2.0 * a);
    const double t = t0 >= 0.0 ? t0 : t1 >= 0.0 ? t1 : -1.0;
    if (t < 0.0)
        return -1.0;
    hit = add(origin, mul(dir, t));
    outward = normalize(add(op, mul(dp, t)));
    return t;
}

} // namespace

uint32_t CameraThickLens::heroLane()
{
    // Before a render thread has drawn a lane, the first.
    return MaterialContext::heroLane();
}

float CameraThickLens::dispersedIor(float wavelength) const
{
    // Without a usable Abbe number the glass does not disperse.
    if (!(abbe > 0.0f) || !(wavelength > 0.0f))
        return ior;
    return ior + ((ior - 1.0f) / abbe) * (523453.78f / (wavelength * wavelength) - 1.50732f);
}

void CameraThickLens::onCreate(const vantu_sdk::Path &cameraPath, bool interactive)
{
    const LensSetup setup = createFrame(cameraPath, interactive);
    const float R = float(readReal(input(setup.lens, "radius"))) * 0.01f;
    const float T = float(readReal(input(setup.lens, "thickness"))) * 0.01f;
    abbe = float(readReal(input(setup.lens, "abbe")));
    dispersion = readBool(input(setup.lens, "dispersion"));
    const float f = setup.focalLength;
    const float d = focusDistance;

    // The focal length that images a plane at distance d onto a film at distance f: d = 2 and f =
    // 0.05 give about 0.0488.
    const float F = float(1.0 / (1.0 / double(d) + 1.0 / double(f)));
    // The lensmaker's equation of a biconvex lens (radii R, -R, thickness T) solved for the
    // index: 1/F = (eta - 1) (2/R - (eta - 1) T / (eta R^2)).
    const float disc = R * R * (R * R + 4.0f * F * R + 4.0f * F * F - 4.0f * F * T);
    // The larger root is the physical one, and 1.01 is both the floor and the fallback when there
    // is no real root. With R = 0.05, T = 0.01 and F = 0.05 the roots are about -0.073 and 1.518,
    // so eta is 1.518.
    float eta = 1.01f;
    if (disc >= 0.0f) {
        const float q = disc == 0.0f ? 0.0f : std::sqrt(disc);
        const float b = 2.0f * F * (T - R) - R * R;
        const float denominator = 2.0f * F * (T - 2.0f * R);
        eta = std::max({(b + q) / denominator, (b - q) / denominator, 1.01f});
    }
    // Recomputed from eta because the floor of 1.01 may have replaced the root; the lens then has
    // a focal length other than F, and everything below must use the actual one.
    const float Fp = 1.0f / ((eta - 1.0f) * (2.0f / R - (eta - 1.0f) * T / (eta * R * R)));

    // The front vertex lies at position and the back vertex T behind it; each centre is one radius
    // inwards from its vertex.
    backCentre = add(position, mul(normal, R - T));
    frontCentre = sub(position, mul(normal, R));
    backRadius = R;
    frontRadius = R;
    barrelRadius = 0.6666667f * Fp;
    ior = eta;

    // Object distance from the front principal plane, which lies inside the glass behind the front
    // vertex. The next line solves 1/s = 1/Fp - 1/objectDistance, which is positive only for
    // objects beyond Fp.
    const float objectDistance = d + Fp * (eta - 1.0f) * T / (eta * R);
    const float s = Fp * objectDistance / (objectDistance - Fp);
    // The front sphere reaches 2R back from the front vertex. In a thicker lens, such as R = 0.05
    // with T = 0.12, a ray entering at the back vertex starts outside that sphere and has to cross
    // it.
    exitFarSide = 2.0f * R < T;
    sensorDistance = s;
    const float3 backVertex = sub(position, mul(normal, T));
    sensorCentre = sub(backVertex, mul(normal, s));
    apertureCentre = sub(backVertex, mul(normal, 0.01f * s));

    // The barrel caps the aperture for f-numbers below 0.75, where 0.5 / fStop exceeds two thirds.
    apertureRadius = std::min(0.5f * Fp / setup.fStop, barrelRadius);
    sensorArea = sensor.fittedFilmSize.x * sensor.fittedFilmSize.y * sensor.regionFraction;
    createDiaphragm(apertureRadius, setup);
    storeExposure(setup);
    focalLength = Fp;
    lensFocalLength = f;
    valid = true;
}

double3 CameraThickLens::onDeviceToSensor3d(float2 device) const
{
    const float2 film = onDeviceToSensor2d(device);
    return toDouble(add(sensorCentre, add(mul(right, film.x), mul(up, film.y))));
}

double CameraThickLens::onSampleExitingDirection(double3 &origin, double3 &direction,
                                                 SpecF &weight, float2 device,
                                                 double2 lensSample) const
{
    const float2 film = onDeviceToSensor2d(device);
    const double3 n = toDouble(normal);
    if (pinhole) {
        const double d = focusDistance, f = lensFocalLength;
        // Equals -d / f, so d = 2 and f = 0.05 scale the film offset by -40 onto the focus plane;
        // the sign undoes the image inversion. The pinhole ray bypasses the glass.
        const float m = float(1.0 - (d + f) / f);
        const float3 target = add(viewPoint, mul(add(mul(right, film.x), mul(up, film.y)), m));
        origin = toDouble(position);
        direction = normalize(sub(toDouble(target), origin));
    } else {
        const double eta = dispersion ? dispersedIor(wavelengths[heroLane()]) : ior;
        const double3 r = toDouble(right), u = toDouble(up);
        const double3 start = toDouble(add(sensorCentre, add(mul(right, film.x), mul(up, film.y))));
        double2 lens;
        if (!diaphragm || diaphragm->sample(lens, lensSample) <= 0.0f)
            return 0.0;
        const double3 aperturePoint =
            add(toDouble(apertureCentre), add(mul(r, lens.x), mul(u, lens.y)));
        double3 dir = normalize(sub(aperturePoint, start));

        double3 hit, faceNormal;
        if (intersectSphere(hit, faceNormal, start, dir, toDouble(backCentre), backRadius) < 0.0)
            return 0.0;
        // The normal faces the film, against the ray, hence the minus. k is the squared cosine
        // inside the glass: eta 1.5 and c = 0.8 give 1 - 0.36 / 2.25 = 0.84.
        double c = -dot(faceNormal, dir);
        double k = (1.0 / eta) * (1.0 / eta) * (c * c - 1.0) + 1.0;
        if (k < 0.0)
            return 0.0;
        dir = add(mul(dir, 1.0 / eta), mul(faceNormal, c / eta - std::sqrt(k)));
        double3 from = sub(hit, mul(faceNormal, s_surfaceOffset));

        const double3 sensorAt = toDouble(sensorCentre);
        const double lensDepth = length(sub(toDouble(position), sensorAt));
        // Each turn compares the next barrel hit with the front face: a nearer barrel hit reflects
        // the ray, otherwise the loop ends with from and dir ready for the exit.
        for (int reflections = 0;; ++reflections) {
            double3 barrelHit, outward, frontHit, frontNormal;
            const double tBarrel =
                intersectBarrel(barrelHit, outward, from, dir, sensorAt, n, barrelRadius);
            const double tFront = lensFaceIntersection(frontHit, frontNormal, from, dir,
                                                       toDouble(frontCentre), frontRadius,
                                                       exitFarSide);
            if (tBarrel < 0.0 && tFront < 0.0)
                return 0.0;
            if (!(tBarrel > 0.0 && (tFront < 0.0 || tFront > tBarrel)))
                break;
            if (reflections == s_maxBarrelReflections)
                return 0.0;
            // Mirrors the radial component and keeps the axial one. The step inwards then makes
            // the next search find another part of the wall, not this hit.
            dir = sub(dir, mul(outward, 2.0 * dot(dir, outward)));
            from = sub(barrelHit, mul(outward, s_surfaceOffset));
            // The ray turned back or wandered past the lens.
            if (lensDepth / dot(n, dir) <= length(sub(from, sensorAt)))
                return 0.0;
        }
        if (lensFaceIntersection(hit, faceNormal, from, dir, toDouble(frontCentre), frontRadius,
                                 exitFarSide) < 0.0)
            return 0.0;
        // The ray now leaves along the normal, so c needs no minus. With eta 1.5, c = 0.8 gives k
        // = 0.19 and the ray gets out, while c = 0.7 gives k = -0.1475 and it does not.
        c = dot(dir, faceNormal);
        k = eta * eta * (c * c - 1.0) + 1.0;
        // Total internal reflection.
        if (k < 0.0)
            return 0.0;
        direction = sub(mul(dir, eta), mul(faceNormal, c * eta - std::sqrt(k)));
        origin = sub(hit, mul(faceNormal, s_surfaceOffset));
    }
    onComputeTransmittance(weight, direction);
    const double cosTheta = dot(n, direction);
    const double s = sensorDistance;
    // Must stay the same expression as in onPdfExitingDirection, or sampled and queried densities
    // disagree.
    return (s / cosTheta) * (s / cosTheta) / (sensorArea * cosTheta);
}

void CameraThickLens::onComputeTransmittance(SpecF &weight, const double3 &) const
{
    if (!dispersion) {
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            weight[i] = 1.0f;
        return;
    }
    // One lane carries the path, weighted by the lane count to stay unbiased.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = 0.0f;
    // Has to be the lane whose index bent the ray. With four lanes it gets weight 4 and the others
    // 0, so the mean stays 1.
    weight[heroLane()] = float(tracedWavelengthCount);
}

double CameraThickLens::onPdfLensPoint() const
{
    return diaphragm ? diaphragm->onInverseArea() : 0.0;
}

double CameraThickLens::onPdfExitingDirection(float2, const double3 &,
                                              const double3 &direction) const
{
    const double cosTheta = dot(direction, toDouble(normal));
    // Directions behind the lens carry no importance.
    if (cosTheta <= 0.0)
        return 0.0;
    const double s = sensorDistance;
    // Film density 1 / sensorArea converted to solid angle, s^2 / (sensorArea cos^3): at a cosine
    // of 0.5 it is eight times the value on the axis.
    return (s / cosTheta) * (s / cosTheta) / (sensorArea * cosTheta);
}

double CameraThickLens::onSensorDistance() const { return sensorDistance; }

float CameraThickLens::onGetFocalLength() const { return focalLength; }

// Always refuses and leaves the outputs untouched, so callers must not read them.
bool CameraThickLens::onRefractToFilm(double &, float2 &, const double3 &, const double3 &) const
{
    return false;
}

bool CameraThickLens::onRefractToDevice(double &, float2 &, const double3 &,
                                        const double3 &) const
{
    return false;
}

bool CameraThickLens::onTakesLightPaths() const
{
    return false;
}

} // namespace qx::vantu
