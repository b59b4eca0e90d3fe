#pragma once

#include "renderer/cameras/camera.h"

namespace qx::vantu {

// An ideal thin lens: every ray starts on the aperture and passes through the point of the
// focus plane that its pixel images, so the focus plane is sharp and the depth of field
// follows from the aperture radius f / (2N). The default camera.
class CameraThinLens : public Camera {
public:
    void onCreate(const vantu_sdk::Path &cameraPath, bool interactive) override;
    // The shared mapping, final so that the lens's own operations call it inline.
    float2 onDeviceToSensor2d(float2 device) const final { return deviceToFilm(device); }
    double3 onDeviceToSensor3d(float2 device) const override;
    double onSampleExitingDirection(double3 &origin, double3 &direction, SpecF &weight,
                                    float2 device, double2 lensSample) const override;
    void onComputeTransmittance(SpecF &weight, const double3 &direction) const override;
    double onPdfLensPoint() const override;
    double onPdfInverseLensPoint() const override;
    double onPdfExitingDirection(float2 device, const double3 &origin,
                                 const double3 &direction) const override;
    double onSensorDistance() const override;
    float onGetFocalLength() const override;
    bool onRefractToFilm(double &distance, float2 &film, const double3 &lensPoint,
                         const double3 &point) const override;
    bool onRefractToDevice(double &distance, float2 &device, const double3 &lensPoint,
                           const double3 &point) const override;
    bool onCellProjection(CellProjection &projection, uint32_t cellSize) const override;

    // s: lens to film, the lens's focal length input.
    float sensorDistance = 0.0f;
    // F = 1 / (1/d + 1/s): images the focus plane onto the film.
    float focalLength = 0.0f;
    // The area of the focus plane seen by the rendered part of the film.
    float focusArea = 0.0f;
    // Fraction in [0, 1].
    float vignetting = 0.0f;
    // -d / s: film to focus plane.
    float magnification = 0.0f;
    // -s / d: focus plane to film.
    float inverseMagnification = 0.0f;

private:
    // (1 - vignetting) / cos^4 + vignetting in every lane, from 1 / cos.
    void vignettingWeight(SpecF &weight, double inverseCosine) const;
    // (d / cos)^2 / (focusArea cos) as d^2 / focusArea times (1 / cos)^3: the sampled ray's
    // pdf and the one asked for afterwards are the same expression.
    double pdfOfInverseCosine(double inverseCosine) const
    {
        return m_pdfScale * (inverseCosine * inverseCosine * inverseCosine);
    }

    // d^2 / focusArea, set by onCreate.
    double m_pdfScale = 0.0;
};

} // namespace qx::vantu
