#include "renderer/scene/blobsystem.h"

#include "foundation/sort.h"
#include "renderer/core/polynomial.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/surfacecommon.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::vantu {

using namespace vecmath;

namespace {

// The five coefficients (constant term first) of one blob's field along the ray:
// w (a - k b t - k delta t^2)^2 with e = o - c, k = 1/R^2, a = 1 - k e.e, b = 2 d.e,
// delta = d.d.
void blobPolynomial(const Blob &blob, const Ray &ray, double out[5])
{
    const float r2 = blob.radius * blob.radius;
    const double k = 1.0 / double(r2);
    const double3 e = sub(ray.origin, toDouble(blob.center));
    const double a = 1.0 - k * dot(e, e);
    const double b = 2.0 * dot(ray.direction, e);
    const double delta = dot(ray.direction, ray.direction);
    const double w = blob.weight;
    out[0] = w * a * a;
    out[1] = -2.0 * w * k * a * b;
    out[2] = w * (k * k * b * b - 2.0 * k * a * delta);
    out[3] = 2.0 * w * k * k * b * delta;
    out[4] = w * k * k * delta * delta;
}

void accumulate(double sum[5], const double terms[5], double sign)
{
    for (int i = 0; i < 5; ++i)
        sum[i] += sign * terms[i];
}

} // namespace

void BlobSystem::onPrecomputeAreas(Instance &instance) const
{
    instance.elementAreas.free();
    instance.totalArea = 0.0f;
}

void BlobSystem::onComputeBoundingBox(Bbox &box) const
{
    box = Bbox();
    for (uint64_t i = 0; i < blobs.count; ++i) {
        Bbox one;
        onComputeBoundingBox(one, unsigned(i));
        surfacecommon::grow(box, one);
    }
}

void BlobSystem::onComputeBoundingBox(Bbox &box, unsigned element) const
{
    box = Bbox();
    if (element >= blobs.count)
        return;
    const Blob &b = blobs[element];
    box.min = {b.center.x - b.radius, b.center.y - b.radius, b.center.z - b.radius};
    box.max = {b.center.x + b.radius, b.center.y + b.radius, b.center.z + b.radius};
}

bool BlobSystem::onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const
{
    const unsigned one = element;
    return onIntersect(impact, ray, tMin, &one, 1);
}

bool BlobSystem::onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                             unsigned count) const
{
    if (count <= MaxActive) {
        uint32_t active[MaxActive];
        BlobIntersect events[MaxEvents];
        return intersectWith(impact, ray, tMin, elements, count, active, events);
    }
    // More blobs than the stack arrays hold (the node allows at most 256): storage of the
    // call's own rather than writes past their ends.
    std::vector<uint32_t> active(count);
    std::vector<BlobIntersect> events(2 * size_t(count));
    return intersectWith(impact, ray, tMin, elements, count, active.data(), events.data());
}

bool BlobSystem::intersectWith(Impact &impact, const Ray &ray, double tMin,
                               const unsigned *elements, unsigned count, uint32_t *active,
                               BlobIntersect *events) const
{
    const double tMax = impact.t;
    double field[5] = {-0.5, 0.0, 0.0, 0.0, 0.0};
    unsigned activeCount = 0, eventCount = 0;
    const double dd = dot(ray.direction, ray.direction);
    if (!(dd > 0.0))
        return false;
    double terms[5];
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t index = elements[i];
        if (index >= blobs.count)
            continue;
        const Blob &blob = blobs[index];
        const double r2 = double(float(blob.radius * blob.radius));
        const double3 oc = sub(toDouble(blob.center), ray.origin);
        // Entry and exit of the sphere; for a unit direction proj -/+ sqrt(R^2 - dist^2).
        const double proj = dot(ray.direction, oc);
        const double disc = proj * proj - dd * (dot(oc, oc) - r2);
        if (disc < 0.0)
            continue;
        const double h = std::sqrt(disc);
        const double tIn = (proj - h) / dd, tOut = (proj + h) / dd;
        if (tOut <= tMin)
            continue;
        if (tIn <= tMin) {
            blobPolynomial(blob, ray, terms);
            accumulate(field, terms, 1.0);
            active[activeCount++] = index;
            if (tOut < tMax)
                events[eventCount++] = {index | ExitBit, tOut};
        } else if (tIn < tMax) {
            events[eventCount++] = {index, tIn};
            events[eventCount++] = {index | ExitBit, tOut};
        }
    }
    // At equal distances entries go first, so that a ray grazing a sphere (entry and exit at
    // one distance) adds the blob before it removes it.
    ds::Sort(events, eventCount, [](const BlobIntersect &a, const BlobIntersect &b) {
        return a.t < b.t || (a.t == b.t && !(a.index & ExitBit) && (b.index & ExitBit));
    });

    // The smallest root of the field in (max(tMin, low), high), or -1.
    auto firstCrossing = [&](double low, double high) {
        if (field[4] == 0.0 || !std::isfinite(field[4]))
            return -1.0;
        double roots[4];
        const int n = SolveQuartic(roots, field);
        double best = -1.0;
        for (int k = 0; k < n; ++k) {
            const double x = roots[k];
            if (x > tMin && x > low && x < high && x < tMax && (best < 0.0 || x < best))
                best = x;
        }
        return best;
    };
    auto writeHit = [&](double x) {
        const double3 p = add(ray.origin, mul(ray.direction, x));
        float3 normal;
        for (unsigned k = 0; k < activeCount; ++k) {
            const Blob &blob = blobs[active[k]];
            const float r2 = blob.radius * blob.radius;
            const double3 e = sub(p, toDouble(blob.center));
            const float s = blob.weight / r2 * (1.0f - float(dot(e, e)) / r2);
            normal = {normal.x + s * float(e.x), normal.y + s * float(e.y),
                      normal.z + s * float(e.z)};
        }
        impact.t = x;
        impact.uv = {0.0f, 0.0f};
        impact.element = active[0];
        impact.geometricNormal = normalizeFloat(normal);
        return true;
    };

    double previous = 0.0;
    for (unsigned i = 0; i < eventCount; ++i) {
        const BlobIntersect &event = events[i];
        if (activeCount) {
            const double x = firstCrossing(previous, event.t);
            if (x >= 0.0)
                return writeHit(x);
        }
        const uint32_t index = event.index & ~ExitBit;
        blobPolynomial(blobs[index], ray, terms);
        if (!(event.index & ExitBit)) {
            accumulate(field, terms, 1.0);
            active[activeCount++] = index;
        } else {
            for (unsigned k = 0; k < activeCount; ++k) {
                if (active[k] == index) {
                    accumulate(field, terms, -1.0);
                    active[k] = active[--activeCount];
                    break;
                }
            }
        }
        previous = event.t;
    }
    // Exits beyond the impact's distance were not queued: the field after the last event
    // still holds their blobs, so a crossing before that distance is looked for too.
    if (activeCount) {
        const double x = firstCrossing(previous, tMax);
        if (x >= 0.0)
            return writeHit(x);
    }
    return false;
}

void BlobSystem::onComputeNormals(float3 &shading, float3 &geometric, const Ray &,
                                  const Impact &impact, const Matrix4d &) const
{
    geometric = impact.geometricNormal;
    shading = impact.geometricNormal;
}

} // namespace qx::vantu
