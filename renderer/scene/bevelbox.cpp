/*
 * Intersects, samples and maps a box centred on the origin whose edges and corners may be rounded.
 * set() derives six flat faces, eight corner spheres and twelve edge cylinders from the size and
 * radius, and the other methods read these tables. Parts share one numbering, faces 0 to 5,
 * corners 6 to 13, edges 14 to 25, which intersectBox stores as the hit's element and which later
 * selects the normal, position and UV. Hits and area samples both produce raw UVs that layoutUV
 * turns into the final ones. onPrecomputeAreas has to fill the instance's areas before sampling or
 * density queries give anything but failure or zero.
 */
#include "renderer/scene/bevelbox.h"

#include "renderer/scene/embreeuser.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/surfacecommon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

namespace {

// The cosine of 45 degrees, which gives the edges' outward diagonals unit length.
constexpr float Diagonal = 0.70710677f;
// A radius up to this value counts as sharp, both in intersectBox and in onSetupEmbree; the two
// tests have to agree.
constexpr float SmallestNormalFloat = 1.1754944e-38f;

// Signs of the corners' centres.
constexpr int s_cornerSigns[8][3] = {{-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
                                     {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};

// The order -y, +x, +y, -x, +z, -z is shared with the table in set() and with the area lookup in
// onPrecomputeAreas, so the three can only change together.
constexpr float3 s_faceNormals[6] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0},
                                     {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};

// Per edge: its axis and the signs of its centre's two other coordinates (in axis order).
struct EdgeLayout {
    int axis;
    int first, second;
};
// Grouped by axis, four rows each, because the intersection, area, sampling and position code take
// e / 4 as the axis. Edge 5 lies along y at positive x and negative z.
constexpr EdgeLayout s_edges[12] = {{0, -1, 1},  {0, -1, -1}, {0, 1, 1},  {0, 1, -1},
                                    {1, 1, 1},   {1, 1, -1},  {1, -1, 1}, {1, -1, -1},
                                    {2, -1, -1}, {2, 1, -1},  {2, 1, 1},  {2, -1, 1}};

float component(const float3 &v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

void setComponent(float3 &v, int axis, float value)
{
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

double3 at(const Ray &ray, double t)
{
    return add(ray.origin, mul(ray.direction, t));
}

// The parallelogram test of a flat face; writes t and the face's (u, v).
bool faceHit(const float3 face[3], const Ray &ray, double tMin, double &best, float2 &uv)
{
    // Corner 0 is the origin of (u, v), corner 1 the end of u and corner 2 the end of v.
    const double3 p0 = toDouble(face[0]);
    const double3 e1 = sub(toDouble(face[1]), p0), e2 = sub(toDouble(face[2]), p0);
    const double3 p = cross(ray.direction, e2);
    const double det = dot(e1, p);
    // Rejects a ray parallel to the face, and also a face without area, as happens when the radius
    // takes up half a side. The negated comparison turns away NaN as well.
    if (!(std::fabs(det) >= 1e-24))
        return false;
    const double3 s = sub(ray.origin, p0);
    // Narrowed before the range test, so a value such as 1.00000001 rounds to 1 and still hits;
    // this leaves less room for gaps along the face's border.
    const float u = float(dot(s, p) / det);
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const double3 q = cross(s, e1);
    const float v = float(dot(ray.direction, q) / det);
    if (!(v >= 0.0f && v <= 1.0f))
        return false;
    const double t = dot(e2, q) / det;
    // Strictly nearer than the best so far, so of two faces met at the same distance the one
    // tested first keeps the hit.
    if (!(t > tMin && t < best))
        return false;
    best = t;
    uv = {u, v};
    return true;
}

float safeRoot(float value)
{
    // Rounding can push r * r - px * px just below zero at the rim of a corner; that gives 0 here
    // instead of NaN.
    return value > 0.0f ? std::sqrt(value) : 0.0f;
}

} // namespace

void BevelBox::set(float3 newSize, float newRadius, bool isRelative)
{
    // A negative or NaN radius becomes 0.
    float r = newRadius >= 0.0f ? newRadius : 0.0f;
    const float m = std::min({newSize.x, newSize.y, newSize.z});
    // A relative radius of 1 means half the shortest side. For sides 2, 4 and 6, relative 0.5
    // gives 0.5, and an absolute 3 is cut to 1. The radius member keeps this resolved length, so
    // passing it back with isRelative set would scale it a second time.
    r = isRelative ? std::min(r, 1.0f) * m / 2.0f : std::min(r, m / 2.0f);
    size = newSize;
    radius = r;
    relative = isRelative;
    flatFace = -1;
    // A side below 1e-9 reduces the box to one face for hits. With several such sides y is
    // preferred to x, and x to z.
    if (newSize.x < 1e-9f || newSize.y < 1e-9f || newSize.z < 1e-9f)
        flatFace = newSize.y < 1e-9f ? 0 : (newSize.x < 1e-9f ? 1 : 4);

    const float hx = newSize.x / 2.0f, hy = newSize.y / 2.0f, hz = newSize.z / 2.0f;
    // A flat side has no rounding to share with: its face is all flat.
    auto ratio = [r](float h) { return h > 0.0f ? (h - r) / h : 1.0f; };
    // The flat share of each side: a half side of 2 with radius 0.5 gives 0.75. The UV code leaves
    // the remaining 0.25 as two margins of 0.125 for the bevels.
    innerRatio = {ratio(hx), ratio(hy), ratio(hz)};
    for (int c = 0; c < 8; ++c) {
        const int *s = s_cornerSigns[c];
        // The sphere's centre sits one radius inside the box's corner along each axis, with the
        // radius in w.
        corners[c] = {float(s[0]) * (hx - r), float(s[1]) * (hy - r), float(s[2]) * (hz - r), r};
        // The centre of a cube of side r that reaches from the sphere's centre to the box's
        // corner. With a half side of 1 and r = 0.2 it spans 0.8 to 1, which keeps only the
        // outward eighth of the sphere.
        cornerCells[c] = {float(s[0]) * (hx - r / 2.0f), float(s[1]) * (hy - r / 2.0f),
                          float(s[2]) * (hz - r / 2.0f)};
    }
    // Each row gives the origin, the end of u and the end of v, drawn in by r on all four sides so
    // that the face stops where the bevels begin. The cross product of the u and v sides points
    // into the box in all six rows, so outward normals have to come from s_faceNormals.
    const float3 table[6][3] = {
        {{r - hx, -hy, hz - r}, {hx - r, -hy, hz - r}, {r - hx, -hy, r - hz}},
        {{hx, r - hy, hz - r}, {hx, hy - r, hz - r}, {hx, r - hy, r - hz}},
        {{hx - r, hy, hz - r}, {r - hx, hy, hz - r}, {hx - r, hy, r - hz}},
        {{-hx, hy - r, hz - r}, {-hx, r - hy, hz - r}, {-hx, hy - r, r - hz}},
        {{r - hx, hy - r, hz}, {hx - r, hy - r, hz}, {r - hx, r - hy, hz}},
        {{hx - r, hy - r, -hz}, {r - hx, hy - r, -hz}, {hx - r, r - hy, -hz}},
    };
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 3; ++k)
            faces[f][k] = table[f][k];
    const float half[3] = {hx, hy, hz};
    for (int e = 0; e < 12; ++e) {
        const EdgeLayout &layout = s_edges[e];
        // The two axes across the edge in ascending order, the order in which s_edges lists its
        // signs.
        const int a = layout.axis == 0 ? 1 : 0, b = layout.axis == 2 ? 1 : 2;
        float3 center, diagonal;
        setComponent(center, a, float(layout.first) * (half[a] - r));
        setComponent(center, b, float(layout.second) * (half[b] - r));
        setComponent(diagonal, a, float(layout.first) * Diagonal);
        setComponent(diagonal, b, float(layout.second) * Diagonal);
        // The length stops at the corner spheres' centres: a side of 2 with r = 0.5 leaves 1, and
        // a radius of half the side leaves 0.
        edges[e] = {center, r, component(newSize, layout.axis) - 2.0f * r};
        // Points from the cylinder's axis out of the box; the area sampler centres its quarter
        // turn on it.
        edgeDirections[e] = diagonal;
    }
}

namespace {

// The UV of a hit on a corner sphere, from its unit normal and its point.
float2 cornerUV(const BevelBox &box, int corner, float3 n, float3 point)
{
    constexpr float pi = std::numbers::pi_v<float>;
    const float ix = box.innerRatio.x, iy = box.innerRatio.y, iz = box.innerRatio.z;
    // One row per corner. Entry 0 is the quadrant that brings u into 0 to 1, and the others shift
    // and scale the patch onto the margins of the three faces meeting there.
    const float params[8][7] = {
        {3, 0, -2, iy + (1 - iy) / 2, iy, ix, 0},
        {0, ix, -2, iy + (1 - iy) / 2, ix, iy, 0},
        {1, ix, -1.5f, 0, iy, ix, 0},
        {2, 0, -1.5f, 0, ix, iy, 0},
        {3, 1, ix / 2 + 0.5f, -2, iy + (1 - iy) / 2, iy, ix},
        {0, 2, 0, -2, iy + (1 - iy) / 2, ix, iy},
        {1, 2, 0, -1.5f, 0, iy, ix},
        {2, 1, ix / 2 + 0.5f, -1.5f, 0, ix, iy},
    };
    const float *p = params[corner];
    const float r = box.radius;
    const float theta = std::atan2(-n.x, n.y);
    // Rounding can leave n.z slightly beyond 1, where acos would return NaN.
    const float alpha = std::acos(std::clamp(n.z, -1.0f, 1.0f));
    float u = (theta + pi) * (2.0f / pi) - p[0];
    const float4 &centre = box.corners[corner];
    const float px = point.x - centre.x, py = point.y - centre.y;
    // With px these lie on a circle of radius r, so the atan2 calls below recover an angle from x
    // alone and another from y alone. That keeps the two UV axes independent on the z faces.
    const float wx = safeRoot(r * r - px * px), wy = safeRoot(r * r - py * py);
    float v;
    if (corner < 4) {
        v = alpha * (2.0f / pi);
        // Within 45 degrees of the z axis the patch belongs to the +z face; the rest is shared by
        // the two side faces.
        if (v < 0.5f) {
            u = (1 - ix) * (4 * std::atan2(-wx / r, px / r) / (2 * pi) + 2 - 0.5f) + p[1];
            v = (1 - iy) * (p[2] + 1 - 4 * std::atan2(-wy / r, py / r) / (2 * pi)) + p[3];
        } else {
            // With iz = 0.8, v from 0.5 to 1 becomes 0 to 0.1, the margin above the side face's
            // flat part.
            v = (v - 0.5f) * (1 - iz);
            // The first half of the quadrant fills the far margin of one side face, the second
            // half the near margin of the next. With both ratios 0.8 these are 0.9 to 1 and 0 to
            // 0.1.
            u = u < 0.5f ? u * (1 - p[4]) + p[4] + (1 - p[4]) / 2 : (u - 0.5f) * (1 - p[5]);
        }
    } else {
        v = alpha * (2.0f / pi) - 1.0f;
        // The lower corners mirror this: the half next to the equator belongs to the side faces,
        // at v from 0.9 to 1 for iz = 0.8, and the half around the pole to the -z face.
        if (v < 0.5f) {
            v = (1 - iz) * v + iz / 2 + 0.5f;
            u = u < 0.5f ? u * (1 - p[5]) + p[5] + (1 - p[5]) / 2 : (u - 0.5f) * (1 - p[6]);
        } else {
            u = (1 - ix) * 0.5f * (p[1] + 1 - (4 / pi) * std::atan2(wx / r, -px / r)) + p[2];
            v = (1 - iy) * (p[3] + 1 - 4 * std::atan2(-wy / r, py / r) / (2 * pi)) + p[4];
        }
    }
    return {u, v};
}

// The root of the corner's sphere that the ray meets first beyond tMin, when it lies in the
// corner's cell; the larger root is tried when the smaller one lies outside the cell.
bool cornerHit(const BevelBox &box, int corner, const Ray &ray, double tMin, double &best,
               float3 &normal, float2 &uv)
{
    const float4 &sphere = box.corners[corner];
    double smaller, larger;
    if (!Geometry::SphereRoots(smaller, larger, ray, {sphere.x, sphere.y, sphere.z}, sphere.w))
        return false;
    // With the larger root at or before tMin, the whole sphere lies behind the start of the ray.
    if (!(larger > tMin))
        return false;
    const float half = box.radius / 2.0f;
    const float3 &cell = box.cornerCells[corner];
    auto inCell = [&](double t, float3 &point) {
        point = toFloat(at(ray, t));
        return std::fabs(point.x - cell.x) <= half && std::fabs(point.z - cell.z) <= half &&
               std::fabs(point.y - cell.y) <= half;
    };
    const bool smallerFirst = smaller > tMin;
    // A ray may enter the sphere inside the box's body and leave it through the rounded corner, so
    // the second root needs its own cell test. When the smaller root is not beyond tMin, the first
    // pass already tries the larger one and the loop ends after it.
    for (const double t : {smallerFirst ? smaller : larger, larger}) {
        float3 point;
        if (t < best && inCell(t, point)) {
            best = t;
            // Points away from the sphere's centre whichever side the ray comes from.
            normal = normalizeFloat({point.x - sphere.x, point.y - sphere.y, point.z - sphere.z});
            uv = cornerUV(box, corner, normal, point);
            return true;
        }
        if (!smallerFirst)
            break;
    }
    return false;
}

void bevelBoxBoundsFunc(const RTCBoundsFunctionArguments *args)
{
    const BevelBox &box = *static_cast<const BevelBox *>(args->geometryUserPtr);
    RTCBounds &b = *args->bounds_o;
    // The bounds of the unrounded box, which contain the rounded one whatever the radius.
    b.lower_x = -box.size.x / 2.0f;
    b.lower_y = -box.size.y / 2.0f;
    b.lower_z = -box.size.z / 2.0f;
    b.upper_x = box.size.x / 2.0f;
    b.upper_y = box.size.y / 2.0f;
    b.upper_z = box.size.z / 2.0f;
}

bool intersectBox(const BevelBox &box, Impact &impact, const Ray &ray, double tMin);

bool bevelBoxHit(const void *parameters, const RTCRay &r, embreeuser::Hit &hit)
{
    const BevelBox &box = *static_cast<const BevelBox *>(parameters);
    const Ray ray = Ray::make({r.org_x, r.org_y, r.org_z}, {r.dir_x, r.dir_y, r.dir_z});
    Impact impact;
    // The ray's current far end becomes the limit, so only a hit nearer than what has been found
    // so far is reported.
    impact.t = r.tfar;
    if (!intersectBox(box, impact, ray, r.tnear))
        return false;
    hit = embreeuser::hitOf(impact);
    return true;
}

bool intersectBox(const BevelBox &box, Impact &impact, const Ray &ray, double tMin)
{
    // impact.t is the search limit on entry and the hit distance on success; on a miss impact is
    // left as it was.
    double best = impact.t;
    int part = -1;
    float3 normal;
    float2 uv;
    if (box.flatFace != -1) {
        if (!faceHit(box.faces[box.flatFace], ray, tMin, best, uv))
            return false;
        part = box.flatFace;
    } else {
        // Each accepted hit shortens best, so the last part to be accepted is the nearest and uv
        // belongs to it.
        for (int f = 0; f < 6; ++f)
            if (faceHit(box.faces[f], ray, tMin, best, uv))
                part = f;
        if (box.radius > SmallestNormalFloat) {
            for (int c = 0; c < 8; ++c) {
                if (cornerHit(box, c, ray, tMin, best, normal, uv))
                    part = BevelBox::FirstCorner + c;
            }
            using Section = bool (*)(double &, float3 &, float2 &, float3, float, float, float3,
                                     double, const Ray &);
            static constexpr Section sections[3] = {Geometry::CylinderBodyX_IntersectionSection,
                                                    Geometry::CylinderBodyY_IntersectionSection,
                                                    Geometry::CylinderBodyZ_IntersectionSection};
            // The three functions follow the axis order of s_edges, four edges each.
            for (int e = 0; e < 12; ++e) {
                const BevelBoxEdge &edge = box.edges[e];
                if (sections[e / 4](best, normal, uv, edge.center, edge.radius, edge.length,
                                    box.edgeDirections[e], tMin, ray))
                    part = BevelBox::FirstEdge + e;
            }
        }
    }
    if (part < 0)
        return false;
    impact.t = best;
    impact.element = uint32_t(part);
    // Faces store a zero normal because onComputeNormals looks theirs up by element; corners and
    // edges have to carry their own, in box space.
    impact.geometricNormal = part < BevelBox::FirstCorner ? float3{} : normal;
    impact.uv = uv;
    return true;
}

// The box's UV layout: every face owns the unit square, the bevels shared with neighbours.
float2 layoutUV(const BevelBox &box, unsigned part, float2 raw)
{
    const float ix = box.innerRatio.x, iy = box.innerRatio.y, iz = box.innerRatio.z;
    const float u = raw.x, v = raw.y;
    if (part < 6)
        return box.faceUV(part, raw);
    // cornerUV already answers in layout coordinates.
    if (part < 14)
        return raw;
    auto complement = [](float2 value) { return float2{1.0f - value.x, 1.0f - value.y}; };
    if (part < 18) {
        static constexpr float ks[4] = {-1, 2, 0, 1};
        // The raw v is the angle around the edge as a fraction of a turn. The factor 4 and the
        // offset bring the edge's quarter to 0 to 1: on edge 14, v from -0.5 to -0.25 gives a from
        // 1 to 0.
        const float a = -4.0f * v + ks[part - 14];
        // Places the edge beside the flat part of its neighbours: with ix = 0.8, u from 0 to 1
        // runs from 0.1 to 0.9.
        const float f = 0.5f - ix / 2.0f + u * ix;
        const bool outer = part == 14 || part == 17;
        // The bevel is split in the middle, each half going to the face it adjoins. With r = 0.8
        // this half covers 0 to 0.1 of that face and the other half 0.9 to 1.
        if (a >= 0.5f) {
            const float r = outer ? iz : iy;
            if (part == 15 || part == 17)
                return {1.0f - f, 1.0f - (1.0f - r) * (a - 0.5f)};
            return {f, (1.0f - r) * (a - 0.5f)};
        }
        const float r = outer ? iy : iz;
        const float2 value{f, (a + 0.5f) * (1.0f - r) + r};
        return part == 16 || part == 17 ? complement(value) : value;
    }
    if (part < 22) {
        static constexpr float ks[4] = {1, 0, 2, -1};
        const float a = 4.0f * v + ks[part - 18];
        const float g = 0.5f - iy / 2.0f + u * iy;
        const bool outer = part == 18 || part == 21;
        if (a >= 0.5f) {
            const float r = outer ? iz : ix;
            const float h = (1.0f - r) * (a - 0.5f);
            // The edge runs along u on the x faces but along v on the z faces, so the coordinates
            // trade places.
            const float2 value = outer ? float2{g, h} : float2{h, 1.0f - g};
            return part == 21 ? complement(value) : value;
        }
        const float r = outer ? ix : iz;
        const float h = a * (1.0f - r) + (1.0f - r) / 2.0f + r;
        const float2 value = outer ? float2{h, 1.0f - g} : float2{g, h};
        return part == 20 ? complement(value) : value;
    }
    static constexpr float ks[4] = {2, 1, 0, -1};
    // These edges join side faces only, which share the direction of v, so no swap or complement
    // is needed; the angle is in the raw u here.
    const float a = 4.0f * u + ks[part - 22];
    const float g = (v - 0.5f) * iz + 0.5f;
    const bool even = part == 22 || part == 24;
    if (a >= 0.5f) {
        const float r = even ? ix : iy;
        return {(1.0f - r) * (a - 0.5f), g};
    }
    const float r = even ? iy : ix;
    return {a * (1.0f - r) + r + (1.0f - r) / 2.0f, g};
}

} // namespace

// Starts as a sharp unit cube, so the derived tables are filled before a caller chooses a size.
BevelBoxSurface::BevelBoxSurface()
{
    bevelBoxShape = true;
    set({1.0f, 1.0f, 1.0f}, 0.0f, true);
}

bool BevelBoxSurface::intersectLocal(Impact &impact, const Ray &ray, double tMin) const
{
    return intersectBox(*this, impact, ray, tMin);
}

void BevelBoxSurface::setFaceShading(Instance &instance)
{
    // Formed as a hit forms them: the normal as onComputeNormals gives it, normalised once
    // more, its frame from the axis tangent (the box's tangent on every part).
    if (!instance.boxFaceShading.create(12))
        return;
    for (unsigned f = 0; f < 6; ++f) {
        const float3 n =
            normalizeFloat(surfacecommon::worldNormal(instance.inverseTransform, s_faceNormals[f]));
        // Entry 2f is the frame of the outward normal and 2f + 1 that of the reversed one, so
        // readers have to index by face and side.
        instance.boxFaceShading[2 * f] = TangentFrame(n, instance.axisTangent);
        instance.boxFaceShading[2 * f + 1] = TangentFrame({-n.x, -n.y, -n.z}, instance.axisTangent);
    }
}

void BevelBoxSurface::onPrecomputeAreas(Instance &instance) const
{
    // Cleared first, so leaving early keeps a total of 0, on which the sampler refuses and the
    // density is 0.
    instance.elementAreas.free();
    instance.totalArea = 0.0f;
    const double s = instance.uniformScale;
    if (!(s > 0.0) || !instance.elementAreas.create(PartCount))
        return;
    const double sx = size.x, sy = size.y, sz = size.z;
    const double r = std::min(double(radius), std::min({sx, sy, sz}) / 2.0);
    const double s2 = s * s;
    auto positive = [](double value) { return std::max(value, 0.0); };
    const double lx = positive(sx - 2.0 * r), ly = positive(sy - 2.0 * r),
                 lz = positive(sz - 2.0 * r);
    // In the order y faces, x faces, z faces, scaled to world area by the square of the uniform
    // scale. The lookup below sends faces 0 and 2 to the first, 1 and 3 to the second, 4 and 5 to
    // the third.
    const double areas[3] = {lx * lz * s2, ly * lz * s2, lx * ly * s2};
    double total = 0.0;
    auto store = [&](int part, double area) {
        area = positive(area);
        instance.elementAreas[uint64_t(part)] = float(area);
        total += area;
    };
    for (int f = 0; f < 6; ++f)
        store(f, areas[f < 4 ? f % 2 : 2]);
    // Each corner is an eighth of a sphere and each edge a quarter of a cylinder's side. A cube of
    // side 2 with r = 0.5 and scale 1 has 6 for the faces, pi for the corners and 3 pi for the
    // edges, about 18.57.
    for (int c = 0; c < 8; ++c)
        store(FirstCorner + c, 4.0 * std::numbers::pi * r * r * s2 / 8.0);
    const double lengths[3] = {lx, ly, lz};
    for (int e = 0; e < 12; ++e)
        store(FirstEdge + e, 2.0 * std::numbers::pi * r * s2 * lengths[e / 4] / 4.0);
    instance.totalArea = float(total);
}

bool BevelBoxSurface::onGenerateAreaSample(SurfaceSample &sample, const Instance &instance,
                                           double u, double2 u12) const
{
    const double total = instance.totalArea;
    if (!(total >= 1e-63) || instance.elementAreas.count != uint64_t(PartCount))
        return false;
    // The part by its share of the area; u is then rescaled within the part's share.
    double target = std::clamp(u, 0.0, 1.0) * total;
    int part = 0;
    double partArea = 0.0;
    double sum = 0.0;
    // Walks the running sum until it passes the target, stepping over parts without area. On a
    // sharp unit cube u = 0.4 gives a target of 2.4, which falls in face 2. The point within the
    // part comes from u12 alone.
    for (int p = 0; p < PartCount; ++p) {
        partArea = instance.elementAreas[uint64_t(p)];
        part = p;
        if (partArea > 0.0 && target < sum + partArea)
            break;
        sum += partArea;
    }
    // If no part took the target, the last edge is still selected; on a sharp box it has no area,
    // and no sample is made.
    if (!(partArea > 0.0))
        return false;
    double3 local;
    float3 normal;
    float2 raw;
    const double r = radius;
    if (part < 6) {
        const float3 *face = faces[part];
        const double3 p0 = toDouble(face[0]);
        local = add(p0, add(mul(sub(toDouble(face[1]), p0), u12.x),
                            mul(sub(toDouble(face[2]), p0), u12.y)));
        normal = s_faceNormals[part];
        raw = {float(u12.x), float(u12.y)};
    } else if (part < FirstEdge) {
        const int corner = part - FirstCorner;
        const double3 d = Geometry::uniformSphereDirection(u12);
        const int *s = s_cornerSigns[corner];
        // Folding a uniform direction into the corner's octant by absolute value and sign keeps it
        // uniform there, with no rejected draws.
        const double3 dir{s[0] * std::fabs(d.x), s[1] * std::fabs(d.y), s[2] * std::fabs(d.z)};
        const float4 &c = corners[corner];
        local = add(double3{c.x, c.y, c.z}, mul(dir, r));
        normal = toFloat(dir);
        raw = cornerUV(*this, corner, normal, toFloat(local));
    } else {
        const int e = part - FirstEdge;
        const BevelBoxEdge &edge = edges[e];
        const int axis = e / 4;
        const int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
        // A quarter turn centred on the edge's outward diagonal.
        const float3 &diagonal = edgeDirections[e];
        const double base =
            std::atan2(double(component(diagonal, b)), double(component(diagonal, a)));
        // For an edge at positive a and b the base is 45 degrees, so u12.y from 0 to 1 sweeps 0 to
        // 90 degrees. Equal angles cover equal areas on a cylinder.
        const double angle = base + (u12.y - 0.5) * (std::numbers::pi / 2.0);
        float3 n;
        setComponent(n, a, float(std::cos(angle)));
        setComponent(n, b, float(std::sin(angle)));
        normal = n;
        const double along = (u12.x - 0.5) * double(edge.length);
        float3 offset;
        setComponent(offset, axis, float(along));
        local = add(add(toDouble(edge.center), toDouble(offset)), mul(toDouble(n), r));
        // The raw UV has to follow the form layoutUV decodes: the place along the edge and the
        // angle as a fraction of a turn.
        const float position = float(u12.x);
        if (axis == 0)
            raw = {position, float(std::atan2(-double(n.z), double(n.y)) / (2 * std::numbers::pi))};
        else if (axis == 1)
            raw = {position, float(std::atan2(-double(n.z), double(n.x)) / (2 * std::numbers::pi))};
        else
            raw = {float(std::atan2(double(n.y), double(n.x)) / (2 * std::numbers::pi)),
                   1.0f - position};
    }
    surfacecommon::setPositionAndFrame(
        sample, instance.transform.transformPoint(local),
        surfacecommon::worldNormal(instance.inverseTransform, normal));
    sample.uv = layoutUV(*this, unsigned(part), raw);
    // Choosing the part by area and then a uniform point within it makes the density constant over
    // the whole surface.
    sample.pdf = 1.0 / total;
    sample.element = uint32_t(part);
    return true;
}

bool BevelBoxSurface::onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &instance,
                                             const EmitterApertureDL *, double u, double2 u12,
                                             double, bool, bool) const
{
    return onGenerateAreaSample(sample, instance, u, u12);
}

double BevelBoxSurface::onComputePdfAreaSample(Index, const Instance &instance) const
{
    // Samples are spread over the whole surface by area, so every point has the same
    // density whatever part it lies on. The solvers' weights read the density of light paths
    // that start on the box here: the area of the part alone gave weights that did not add up
    // to one, and a box of emitter material lit the scene a few per cent too dark.
    const double total = instance.totalArea;
    // Uses the sampler's own threshold, so a box too small to be sampled also reports a density of
    // 0.
    return total >= 1e-63 ? 1.0 / total : 0.0;
}

double BevelBoxSurface::onComputePdfAreaSampleDL(const Instance &instance, const double3 &, float2,
                                                 unsigned element, const EmitterApertureDL *,
                                                 const double3 &, float3, bool, bool) const
{
    return onComputePdfAreaSample(element, instance);
}

void BevelBoxSurface::onComputeBoundingBox(Bbox &box) const
{
    box.min = {-size.x / 2.0f, -size.y / 2.0f, -size.z / 2.0f};
    box.max = {size.x / 2.0f, size.y / 2.0f, size.z / 2.0f};
}

void BevelBoxSurface::onComputeBoundingBox(Bbox &box, unsigned) const
{
    onComputeBoundingBox(box);
}

void BevelBoxSurface::onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                                     const Instance &instance) const
{
    // Faces and corners take the point on the ray. An edge hit is rebuilt below from its normal
    // and UV instead, which puts it on the cylinder without the rounding of a long ray distance.
    if (impact.element < unsigned(FirstEdge) || impact.element >= unsigned(PartCount)) {
        position = at(ray, impact.t);
        return;
    }
    const int e = int(impact.element) - FirstEdge;
    const BevelBoxEdge &edge = edges[e];
    const double3 n = normalize(toDouble(impact.geometricNormal));
    const double r = radius, half = double(edge.length) / 2.0;
    // The place along the edge maps to both sides of its centre: with half = 1, u = 0.75 gives
    // +0.5. On z edges v runs against the axis, so v = 0.25 gives +0.5.
    const double u = impact.uv.x, v = impact.uv.y;
    double3 offset;
    switch (e / 4) {
    case 0: offset = {(2.0 * u - 1.0) * half, r * n.y, r * n.z}; break;
    case 1: offset = {r * n.x, (2.0 * u - 1.0) * half, r * n.z}; break;
    default: offset = {r * n.x, r * n.y, (1.0 - 2.0 * v) * half}; break;
    }
    position = instance.transform.transformPoint(add(toDouble(edge.center), offset));
}

void BevelBoxSurface::onComputeNormals(float3 &shading, float3 &geometric, const Ray &,
                                       const Impact &impact, const Matrix4d &inverseTransform) const
{
    const float3 local =
        impact.element < 6 ? s_faceNormals[impact.element] : impact.geometricNormal;
    geometric = surfacecommon::worldNormal(inverseTransform, local);
    // The bevels are true curved surfaces, so their own normal already shades them smoothly and no
    // second normal is needed.
    shading = geometric;
}

void BevelBoxSurface::onSetupEmbree(RTCDeviceTy *device)
{
    // A sharp box is six parallelograms: Embree's own quads find the same hits far faster than
    // the callback, which stays for rounded boxes and for the flat one whose single face
    // keeps its own part index.
    if (flatFace == -1 && !(radius > SmallestNormalFloat)) {
        // Hides the member of the same name, which holds the corner spheres.
        float3 corners[6][4];
        for (int f = 0; f < 6; ++f) {
            const float3 &p0 = faces[f][0], &p1 = faces[f][1], &p2 = faces[f][2];
            // Embree's (u, v) runs from corner 0 to 1 and from 0 to 3: the face's own (u, v).
            corners[f][0] = p0;
            corners[f][1] = p1;
            // The opposite corner completes the parallelogram: p0 = (0, 0, 0), p1 = (1, 0, 0) and
            // p2 = (0, 1, 0) give (1, 1, 0).
            corners[f][2] = {p1.x + p2.x - p0.x, p1.y + p2.y - p0.y, p1.z + p2.z - p0.z};
            corners[f][3] = p2;
        }
        // The quads are listed in face order, so quad f stands for part f.
        embreeuser::setupQuads(*this, device, corners, 6);
        return;
    }
    // The callbacks cast their untyped pointer straight back to BevelBox, so the BevelBox base has
    // to be passed; the address of the whole surface may differ from it.
    embreeuser::setup<bevelBoxHit, bevelBoxBoundsFunc>(*this, device,
                                                       static_cast<BevelBox *>(this));
}

void BevelBoxSurface::onComputeUVs(float2 *uvs, float3, float2 uv, unsigned element) const
{
    // An element outside the box's parts has no layout, so its uv passes through unchanged.
    surfacecommon::copyUVs(uvs, element < unsigned(PartCount) ? layoutUV(*this, element, uv) : uv);
}

} // namespace qx::vantu
