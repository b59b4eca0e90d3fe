#include "renderer/cameras/diaphragm.h"

#include "renderer/core/numeric.h"

#include <cmath>

namespace qx::vantu {

namespace {

// Half the absolute cross product of (b - a) and (c - a).
double triangleArea(const float2 &a, const float2 &b, const float2 &c)
{
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y;
    return 0.5 * std::fabs(ux * vy - uy * vx);
}

} // namespace

CircularDiaphragm::CircularDiaphragm(float radius) : Diaphragm(0, radius)
{
    m_round = true;
    area = double(3.1415927f * radius * radius);
    inverseArea = 0.3183098861837907 / (double(radius) * double(radius));
}

bool CircularDiaphragm::onPointIsInside(float2 p) const
{
    return p.x * p.x + p.y * p.y < radius * radius;
}

StraightPolygonalDiaphragm::StraightPolygonalDiaphragm(float radius, uint32_t blades,
                                                       float rotation)
    : Diaphragm(1, radius)
{
    if (!vertices.create(blades))
        return;
    for (uint32_t i = 0; i < blades; ++i) {
        const float theta = float(i) * 6.2831855f / float(blades) + rotation;
        vertices.data[i] = {std::cos(theta) * radius, std::sin(theta) * radius};
    }
    if (blades >= 3 && m_triangleAreas.create(blades - 2)) {
        for (uint32_t k = 0; k + 2 < blades; ++k) {
            m_triangleAreas.data[k] =
                triangleArea(vertices.data[0], vertices.data[k + 1], vertices.data[k + 2]);
            m_totalArea += m_triangleAreas.data[k];
        }
    }
    area = m_totalArea;
    inverseArea = 1.0 / area;
}

float StraightPolygonalDiaphragm::onSample(double2 &p, double2 sample) const
{
    if (std::fabs(m_totalArea) < 1e-20 || m_triangleAreas.count == 0)
        return 0.0f;
    const uint64_t last = m_triangleAreas.count - 1;
    uint64_t k = 0;
    double cumulative = 0.0;
    double share = 0.0;
    for (;; ++k) {
        share = m_triangleAreas.data[k] / m_totalArea;
        cumulative += share;
        if (sample.x <= cumulative)
            break;
        if (k == last) {
            cumulative = std::fmin(cumulative, 1.0);
            break;
        }
    }
    // The part of sample.x inside the chosen triangle, rescaled to [0, 1].
    const double s = (sample.x + share - cumulative) / share;
    const double q = std::sqrt(sample.y);
    const float2 &v0 = vertices.data[0];
    const float2 &v1 = vertices.data[k + 1];
    const float2 &v2 = vertices.data[k + 2];
    p = {(1.0 - q) * v0.x + (1.0 - s) * q * v1.x + s * q * v2.x,
         (1.0 - q) * v0.y + (1.0 - s) * q * v1.y + s * q * v2.y};
    return float(1.0 / m_totalArea);
}

bool StraightPolygonalDiaphragm::onPointIsInside(float2 p) const
{
    const uint64_t n = vertices.count;
    if (n == 0)
        return false;
    float cx = 0.0f, cy = 0.0f;
    for (uint64_t i = 0; i < n; ++i) {
        cx += vertices.data[i].x;
        cy += vertices.data[i].y;
    }
    cx /= float(n);
    cy /= float(n);
    for (uint64_t i = 0; i < n; ++i) {
        const float2 &a = vertices.data[i];
        const float2 &b = vertices.data[(i + 1) % n];
        float nx = -(b.y - a.y);
        float ny = b.x - a.x;
        if (nx * (a.x - cx) + ny * (a.y - cy) < 0.0f) {
            nx = -nx;
            ny = -ny;
        }
        if ((p.x - a.x) * nx + (p.y - a.y) * ny > 0.0f)
            return false;
    }
    return true;
}

} // namespace qx::vantu
