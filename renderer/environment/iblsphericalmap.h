#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/scene/intersector.h"

#include <cstdint>

namespace qx::vantu {

// The image dome as a shape: never hit by rays, it maps directions to image coordinates and
// cells of a 2048 x 1024 grid over the latitude-longitude image and back (v = 0 is the zenith
// row, a cell index is row x 2048 + column), and samples dome directions by importance from a
// cumulative table over the cells. Lookups and sampling are const and read only prepared data.
class IblSphericalMap : public Intersector {
public:
    static constexpr uint32_t columns = 2048;
    static constexpr uint32_t rows = 1024;
    static constexpr uint32_t cellCount = columns * rows;

    // Bit 0 of samplingFlags: the image is nearly uniform and has no table.
    static constexpr uint32_t NearlyUniform = 1;

    ~IblSphericalMap() override;

    unsigned onGetNumElements() const override { return cellCount; }
    bool onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                              double2 u12) const override;
    double onComputePdfAreaSample(Index element, const Instance &instance) const override;
    double onComputeLocalArea(Index element) const override { return 0.0; }
    // The dome has no area of its own: the render scene gives its instance 4 pi R^2.
    void onPrecomputeAreas(Instance &instance) const override;
    void onComputeBoundingBox(Bbox &box) const override {}
    void onComputeBoundingBox(Bbox &box, unsigned element) const override {}
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override
    {
        return false;
    }
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                     unsigned count) const override
    {
        return false;
    }
    void onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray,
                          const Impact &impact, const Matrix4d &inverseTransform) const override
    {
    }
    // A dome point seen from the receiving point and normal the sample comes in holding.
    bool onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                const EmitterApertureDL *aperture, double u, double2 u12,
                                double u3, bool facing, bool anySide) const override;
    // The cell's area density, -1 when it cannot be chosen.
    double onComputePdfAreaSampleDL(const Instance &instance, const double3 &point, float2 uv,
                                    unsigned element, const EmitterApertureDL *aperture,
                                    const double3 &receiver, float3 normal, bool facing,
                                    bool anySide) const override;
    // The impact of a ray leaving the scene in direction d: its image coordinates and cell.
    void onGenerateImpactWithAtmosphere(Impact &impact, double3 d,
                                        Index instanceIndex) const override;

    // The direction of the point at (du, dv) inside a cell; returns its image coordinates.
    float2 sampleCell(double3 &direction, uint32_t cell, double2 offset) const;
    // The cell drawn for the uniform number xi, with its probability; false without a table.
    bool searchCell(uint32_t &cell, double &probability, double xi) const;
    // A direction drawn by importance: the cell from u12.x, the point inside it from
    // (u, u12.y); false without a table.
    bool drawDirection(double3 &d, float2 &uv, uint32_t &cell, double u, double2 u12) const;
    // The area density of a cell on the sphere of radius sceneRadius.
    double cellAreaDensity(uint32_t cell) const;
    // The share of the sphere's area in each row, without the 2-D transform and the rotation.
    void computeRowWeights();

    CdfValuesFloat cdf;
    float rowWeights[rows]{};
    double sceneRadius = 0.0;
    double cellAreaScale = 0.0;
    float2 uvScale{1.0f, 1.0f};
    float2 uvScaleInverse{1.0f, 1.0f};
    float2 uvOffset{0.0f, 0.0f};
    bool uvTransform = false;
    // World to dome rotation and its inverse, row-major.
    double xform[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double xformInverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool hasXform = false;
    uint32_t samplingFlags = 0;
};

} // namespace qx::vantu
