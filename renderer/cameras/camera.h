#pragma once

#include "foundation/string.h"
#include "renderer/cameras/diaphragm.h"
#include "renderer/cameras/sensor.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/path.h"

#include <memory>

namespace qx::vantu {

struct CellProjection;
struct ColorConversion;

// The renderer's camera: turns a pixel position and a lens sample into the first ray of a
// camera subpath, maps scene points back onto the image, reports the exposure and moves by
// the navigation operations. onCreate and navigation run while no solver runs; the const
// operations are called concurrently and keep no state.
//
// Coordinates: device points are pixels, x right in [0, W), y down in [0, H); film points are
// metres on the film behind the lens along right and up, the image inverted.
class Camera {
public:
    virtual ~Camera();

    // Reads the camera at the leaf of cameraPath with its lens, sensor and region nodes.
    virtual void onCreate(const vantu_sdk::Path &cameraPath, bool interactive) = 0;
    // Copies the traced wavelengths.
    virtual void onUpdateWavelengths(const ColorConversion &conversion);
    virtual float2 onDeviceToSensor2d(float2 device) const;
    // World position of the device point on the film plane behind the lens.
    virtual double3 onDeviceToSensor3d(float2 device) const = 0;
    // The camera ray of a device point and a lens sample in [0,1)^2; returns its density per
    // unit solid angle, 0 when there is no ray (the out-arguments are then unspecified).
    virtual double onSampleExitingDirection(double3 &origin, double3 &direction, SpecF &weight,
                                            float2 device, double2 lensSample) const = 0;
    virtual void onComputeTransmittance(SpecF &weight, const double3 &direction) const = 0;
    // Density of lens points per unit area.
    virtual double onPdfLensPoint() const = 0;
    virtual double onPdfInverseLensPoint() const;
    // The solid-angle density of a camera ray along direction.
    virtual double onPdfExitingDirection(float2 device, const double3 &origin,
                                         const double3 &direction) const = 0;
    virtual float3 onPosition() const;
    virtual float3 onViewPoint() const;
    virtual float2 onGetSensorSize() const;
    virtual double onGetSensorArea() const;
    // Distance from the lens to the film plane.
    virtual double onSensorDistance() const = 0;
    virtual float onGetShutterSpeed() const;
    virtual float onGetSensorIso() const;
    virtual float3 onGetNormal() const;
    // The effective focal length of the lens in metres.
    virtual float onGetFocalLength() const = 0;
    virtual float onGetFstop() const;
    virtual String onGetExposureMode() const;
    virtual float onGetEV() const;
    // Still owned by the camera.
    virtual const Diaphragm *onGetDiaphragm() const;
    virtual void onWalk(float distance);
    virtual void onPan(float2 offset);
    virtual void onRotateByAxisX(float angle);
    virtual void onRotateByAxisY(float angle);
    // Orbits about the world Y axis through the origin; point is not used.
    virtual void onRotatePhiAroundPoint(const float3 &point, float angle);
    // Orbits about right through the origin; point is not used.
    virtual void onRotateThetaAroundPoint(const float3 &point, float angle);
    // Where the ray from point through lensPoint lands on the film; distance receives the
    // distance of the two points whatever the result.
    virtual bool onRefractToFilm(double &distance, float2 &film, const double3 &lensPoint,
                                 const double3 &point) const = 0;
    // The same in device coordinates; false outside the render region.
    virtual bool onRefractToDevice(double &distance, float2 &device, const double3 &lensPoint,
                                   const double3 &point) const = 0;
    virtual bool onProjectToFilm(double &distance, float2 &film, const double3 &point) const;
    virtual bool onProjectToDevice(double &distance, float2 &device, const double3 &point) const;
    // The device point of a film point (always written) and whether it lies in the region.
    virtual bool onSensorToDevice(float2 &device, float2 film) const;
    // Whether light paths can be joined to this camera, that is whether onRefractToDevice maps
    // scene points onto its image. A solver that joins light paths to the camera gives that
    // strategy no weight where it cannot.
    virtual bool onTakesLightPaths() const;
    // The pixel that onProjectToDevice maps point into (the integer parts of its device
    // point), for callers that need neither the distance nor the position within the pixel.
    // False where onProjectToDevice is false or the device point is negative.
    virtual bool onProjectToPixel(uint2 &pixel, const double3 &point) const;
    // Fills projection with the transform to cells of cellSize x cellSize pixels (a power of
    // two) for callers that project many points; false, and projection not valid, where this
    // camera has none.
    virtual bool onCellProjection(CellProjection &projection, uint32_t cellSize) const;

    // Counts the changes made through the camera's own operations (onCreate, navigation), so
    // that values a render reads once from the getters can be checked against it per sample.
    uint64_t revision() const { return m_revision; }

    vantu_sdk::Path path;
    vantu_sdk::Node lensNode;
    bool pinhole = false;
    // True once onCreate has completed.
    bool valid = false;
    SpecF wavelengths;
    Sensor sensor;

    // Kept by both cameras and used by the shared operations.
    std::unique_ptr<Diaphragm> diaphragm;
    // The frame: viewing direction, image right and image up, unit length.
    float3 normal;
    float3 right;
    float3 up;
    // Centre of the lens, where pinhole rays start.
    float3 position;
    // The point in focus on the axis: position + focusDistance normal.
    float3 viewPoint;
    float focusDistance = 0.0f;
    // Exposure time in seconds.
    float shutterSpeed = 0.0f;
    float fStop = 0.0f;
    float ev = 0.0f;
    String exposureMode;

protected:
    // What the shared part of onCreate read for the camera's own steps.
    struct LensSetup {
        vantu_sdk::Node lens;
        // Lens focal length f in metres, the parallel projection's when it is on.
        float focalLength = 0.0f;
        // f-number N and shutter n (1/n seconds) after the exposure mode.
        float fStop = 0.0f;
        double shutter = 0.0;
        // The lens's vignetting as a fraction.
        float vignetting = 0.0f;
        uint32_t blades = 0;
        String shape;
        float rotation = 0.0f;
        bool pinhole = false;
        String exposureMode;
        float ev = 0.0f;
    };

    // The steps both cameras share: stores the path, reads the camera and lens inputs,
    // applies the exposure mode, creates the sensor, applies zoom, parallel projection and
    // roll and sets the frame, position, viewPoint and focusDistance.
    LensSetup createFrame(const vantu_sdk::Path &cameraPath, bool interactive);
    // Replaces the diaphragm: straight blades for three blades or more unless the shape is
    // "circular".
    void createDiaphragm(float radius, const LensSetup &setup);
    // Stores lensNode, pinhole, ev, exposureMode, shutterSpeed and fStop.
    void storeExposure(const LensSetup &setup);
    // The device point of a film point, without the region test.
    float2 filmToDevice(float2 film) const;
    bool insideRegion(float2 device) const;
    // The film point of a device point: onDeviceToSensor2d of this class, inline.
    float2 deviceToFilm(float2 device) const
    {
        const float2 size = sensor.fittedFilmSize;
        const float W = float(sensor.resolution.x), H = float(sensor.resolution.y);
        return {(0.5f - device.x / W) * size.x - sensor.shift.x,
                (device.y / H - 0.5f) * size.y - sensor.shift.y};
    }
    void changed() { ++m_revision; }

private:
    uint64_t m_revision = 0;
};

} // namespace qx::vantu
