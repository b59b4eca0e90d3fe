#pragma once

#include "renderer/cameras/camera.h"

namespace qx::vantu {

// One biconvex glass lens with two spherical faces of equal radius: rays start on the film,
// pass the aperture, refract at both faces and may reflect off the barrel, so the image shows
// the aberrations of a simple lens and, with dispersion, its chromatic aberration (each path
// then follows its hero wavelength). Light paths are never connected to it.
class CameraThickLens : public Camera {
public:
    void onCreate(const vantu_sdk::Path &cameraPath, bool interactive) override;
    double3 onDeviceToSensor3d(float2 device) const override;
    double onSampleExitingDirection(double3 &origin, double3 &direction, SpecF &weight,
                                    float2 device, double2 lensSample) const override;
    void onComputeTransmittance(SpecF &weight, const double3 &direction) const override;
    double onPdfLensPoint() const override;
    double onPdfExitingDirection(float2 device, const double3 &origin,
                                 const double3 &direction) const override;
    double onSensorDistance() const override;
    float onGetFocalLength() const override;
    bool onRefractToFilm(double &distance, float2 &film, const double3 &lensPoint,
                         const double3 &point) const override;
    bool onRefractToDevice(double &distance, float2 &device, const double3 &lensPoint,
                           const double3 &point) const override;
    bool onTakesLightPaths() const override;

    // The index of the glass at a wavelength in nanometres (two-term Cauchy dispersion through
    // ior at 589.3 nm, spread (ior - 1) / abbe between 486.1 and 656.3 nm).
    float dispersedIor(float wavelength) const;

    // Sphere centres of the back and front faces; both radii are R.
    float3 backCentre;
    float3 frontCentre;
    float backRadius = 0.0f;
    float frontRadius = 0.0f;
    float barrelRadius = 0.0f;
    // The index that gives the lens its focal length.
    float ior = 1.0f;
    float abbe = 0.0f;
    // The lens is thicker than its sphere: the front face is left on the sphere's far side.
    bool exitFarSide = false;
    // Centre of the film and of the aperture plane.
    float3 sensorCentre;
    float3 apertureCentre;
    // F', the focal length of the glass lens.
    float focalLength = 0.0f;
    // s, from the back principal plane to the film.
    float sensorDistance = 0.0f;
    // f, the lens's focal length input (or the parallel projection's).
    float lensFocalLength = 0.0f;
    // w h regionFraction of the fitted film.
    float sensorArea = 0.0f;
    float apertureRadius = 0.0f;
    bool dispersion = false;

private:
    // The lane a dispersive path follows: the thread's hero lane.
    static uint32_t heroLane();
};

} // namespace qx::vantu
