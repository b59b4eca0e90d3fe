#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/numeric.h"
#include "renderer/core/vector.h"

#include <cstdint>

namespace qx::vantu {

// The aperture shape of a lens, from which lens points are drawn. Points are in metres in the
// lens plane, x along the camera's right axis and y along its up axis, centred on the axis.
class Diaphragm {
public:
    virtual ~Diaphragm() = default;

    float onArea() const { return float(area); }
    float onInverseArea() const { return float(inverseArea); }
    // Draws a point from sample in [0,1)^2; returns its density per unit area, 0 when no point
    // was drawn (p is then unchanged).
    virtual float onSample(double2 &p, double2 sample) const = 0;
    virtual bool onPointIsInside(float2 p) const = 0;
    // onSample, the round aperture's draw inline: the cameras draw a lens point per sample.
    float sample(double2 &p, double2 u) const;

    // 0 circular, 1 straight blades.
    uint32_t kind = 0;
    // Radius in metres; the circumradius of a polygon.
    float radius = 0.0f;
    double area = 0.0;
    double inverseArea = 0.0;

protected:
    Diaphragm(uint32_t kind, float radius) : kind(kind), radius(radius) {}

private:
    friend class CircularDiaphragm;
    // Set by the round aperture alone, whose draw no class can override.
    bool m_round = false;
};

// A round aperture.
class CircularDiaphragm final : public Diaphragm {
public:
    explicit CircularDiaphragm(float radius);
    float onSample(double2 &p, double2 sample) const override { return draw(p, sample); }
    bool onPointIsInside(float2 p) const override;

    float draw(double2 &p, double2 sample) const
    {
        const double2 unit = concentricDiskPoint(sample.x, sample.y);
        p = {unit.x * double(radius), unit.y * double(radius)};
        return float(inverseArea);
    }
};

inline float Diaphragm::sample(double2 &p, double2 u) const
{
    return m_round ? static_cast<const CircularDiaphragm *>(this)->draw(p, u) : onSample(p, u);
}

// A regular polygon of straight blades, its first corner at the rotation angle (radians).
class StraightPolygonalDiaphragm : public Diaphragm {
public:
    StraightPolygonalDiaphragm(float radius, uint32_t blades, float rotation);
    float onSample(double2 &p, double2 sample) const override;
    bool onPointIsInside(float2 p) const override;

    Vector<float2> vertices;

private:
    // Areas of the fan triangles (v0, v[k+1], v[k+2]) and their sum.
    Vector<double> m_triangleAreas;
    double m_totalArea = 0.0;
};

} // namespace qx::vantu
