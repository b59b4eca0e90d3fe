#include "renderer/scene/orientedbox.h"

#include "foundation/logging.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qx::vantu {

using namespace vecmath;

namespace {

struct Box {
    double3 axes[3];
    double3 center;
    double extents[3] = {0.0, 0.0, 0.0};
    double volume = 1e300;
    double area = 1e300;
};

// The box with these unit axes that just holds the points.
Box fit(const std::vector<double3> &points, const double3 axes[3])
{
    Box box;
    double3 center;
    for (int i = 0; i < 3; ++i) {
        box.axes[i] = axes[i];
        double low = 1e300, high = -1e300;
        for (const double3 &p : points) {
            const double d = dot(axes[i], p);
            low = std::min(low, d);
            high = std::max(high, d);
        }
        box.extents[i] = 0.5 * (high - low);
        center = add(center, mul(axes[i], 0.5 * (low + high)));
    }
    box.center = center;
    const double *e = box.extents;
    box.volume = 8.0 * e[0] * e[1] * e[2];
    box.area = e[0] * e[1] + e[1] * e[2] + e[0] * e[2];
    return box;
}

// Less volume, or as good a volume and less surface.
bool better(const Box &a, const Box &b, double scale)
{
    const double volumeTolerance = 1e-9 * scale * scale * scale;
    if (a.volume < b.volume - volumeTolerance)
        return true;
    if (a.volume > b.volume + volumeTolerance)
        return false;
    return a.area < b.area - 1e-9 * scale * scale;
}

double3 anyPerpendicular(const double3 &n)
{
    const double3 helper = std::fabs(n.x) < 0.6   ? double3{1, 0, 0}
                           : std::fabs(n.y) < 0.6 ? double3{0, 1, 0}
                                                  : double3{0, 0, 1};
    return normalize(cross(n, helper));
}

double cross2(const double2 &o, const double2 &a, const double2 &b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The least box with one axis along the unit normal n: the least-area rectangle of the
// points projected along n, which has a side on an edge of their 2D convex hull.
Box bestAlong(const std::vector<double3> &points, const double3 &n, double scale)
{
    const double3 b = anyPerpendicular(n);
    const double3 c = cross(n, b);
    std::vector<double2> flat(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        flat[i] = {dot(points[i], b), dot(points[i], c)};
    std::sort(flat.begin(), flat.end(), [](const double2 &p, const double2 &q) {
        return p.x < q.x || (p.x == q.x && p.y < q.y);
    });
    // Andrew's monotone chain.
    std::vector<double2> hull(2 * flat.size() + 1);
    size_t k = 0;
    for (size_t i = 0; i < flat.size(); ++i) {
        while (k >= 2 && cross2(hull[k - 2], hull[k - 1], flat[i]) <= 0.0)
            --k;
        hull[k++] = flat[i];
    }
    for (size_t i = flat.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross2(hull[k - 2], hull[k - 1], flat[i]) <= 0.0)
            --k;
        hull[k++] = flat[i];
    }
    hull.resize(k > 1 ? k - 1 : k);

    Box best;
    double3 axes[3] = {n, b, c};
    best = fit(points, axes);
    for (size_t i = 0; i < hull.size(); ++i) {
        const double2 &p = hull[i], &q = hull[(i + 1) % hull.size()];
        const double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
        if (len == 0.0)
            continue;
        const double ux = dx / len, uy = dy / len;
        axes[1] = normalize(add(mul(b, ux), mul(c, uy)));
        axes[2] = cross(axes[0], axes[1]);
        const Box box = fit(points, axes);
        if (better(box, best, scale))
            best = box;
    }
    return best;
}

double3 rotate(const double3 &v, const double3 &axis, double angle)
{
    // Rodrigues' rotation formula.
    const double c = std::cos(angle), s = std::sin(angle);
    return add(add(mul(v, c), mul(cross(axis, v), s)), mul(axis, dot(axis, v) * (1.0 - c)));
}

// Symmetric 3 x 3 eigenvectors by cyclic Jacobi rotations; columns of v.
void jacobiEigen(double a[3][3], double v[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (!(off > 1e-30))
            return;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0.0)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
}

// Orders and signs the axes so that axis i lies closest to coordinate axis i, keeping the
// frame right-handed, and permutes the extents alike.
void alignToCoordinateAxes(double3 axes[3], double extents[3])
{
    static const std::array<std::array<int, 3>, 6> permutations = {
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    auto component = [](const double3 &v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); };
    double bestScore = -1.0;
    std::array<int, 3> best = permutations[0];
    for (const auto &perm : permutations) {
        double score = 0.0;
        for (int i = 0; i < 3; ++i)
            score += std::fabs(component(axes[perm[size_t(i)]], i));
        if (score > bestScore + 1e-12) {
            bestScore = score;
            best = perm;
        }
    }
    double3 ordered[3];
    double orderedExtents[3];
    for (int i = 0; i < 3; ++i) {
        ordered[i] = axes[best[size_t(i)]];
        orderedExtents[i] = extents[best[size_t(i)]];
        if (component(ordered[i], i) < 0.0)
            ordered[i] = mul(ordered[i], -1.0);
    }
    if (dot(cross(ordered[0], ordered[1]), ordered[2]) < 0.0)
        ordered[2] = mul(ordered[2], -1.0);
    for (int i = 0; i < 3; ++i) {
        axes[i] = ordered[i];
        extents[i] = orderedExtents[i];
    }
}

OrientedBox toOrientedBox(const double3 center, double3 axes[3], double extents[3])
{
    alignToCoordinateAxes(axes, extents);
    OrientedBox box;
    box.center = toFloat(center);
    for (int i = 0; i < 3; ++i)
        box.axes[i] = toFloat(axes[i]);
    box.extents = {float(extents[0]), float(extents[1]), float(extents[2])};
    return box;
}

} // namespace

OrientedBox minimumVolumeBox(const float3 *input, uint64_t count)
{
    std::vector<double3> points;
    points.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        points.push_back(toDouble(input[i]));
    std::sort(points.begin(), points.end(), [](const double3 &a, const double3 &b) {
        return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
    });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const double3 &a, const double3 &b) {
                                 return a.x == b.x && a.y == b.y && a.z == b.z;
                             }),
                 points.end());
    if (points.empty())
        return OrientedBox();

    double3 low = points[0], high = points[0];
    for (const double3 &p : points) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    const double scale = std::max(length(sub(high, low)), 1e-300);

    // Candidate axes: the coordinate axes, the principal axes, and the normals of the faces
    // of the convex hull (planes through three points with every point on one side).
    std::vector<double3> normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    OrientedBox principal;
    if (gaussianBox(input, count, principal))
        for (const float3 &axis : principal.axes)
            normals.push_back(normalize(toDouble(axis)));
    const double sideTolerance = 1e-9 * scale;
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const double3 e1 = sub(points[j], points[i]);
            for (size_t k = j + 1; k < n; ++k) {
                double3 normal = cross(e1, sub(points[k], points[i]));
                const double len = length(normal);
                if (!(len > 1e-12 * scale * scale))
                    continue;
                normal = mul(normal, 1.0 / len);
                bool above = false, below = false;
                for (size_t m = 0; m < n && !(above && below); ++m) {
                    const double d = dot(normal, sub(points[m], points[i]));
                    above = above || d > sideTolerance;
                    below = below || d < -sideTolerance;
                }
                if (above && below)
                    continue;
                const bool known =
                    std::any_of(normals.begin(), normals.end(), [&](const double3 &o) {
                        return std::fabs(dot(o, normal)) > 1.0 - 1e-12;
                    });
                if (!known)
                    normals.push_back(normal);
            }
        }
    }

    Box best;
    for (const double3 &normal : normals) {
        const Box box = bestAlong(points, normal, scale);
        if (better(box, best, scale))
            best = box;
    }

    // The least box may touch the hull only along edges; small rotations find it from the
    // best face-flush box.
    for (double angle = 0.05; angle > 1e-7; angle *= 0.5) {
        bool improved = true;
        while (improved) {
            improved = false;
            for (int axis = 0; axis < 3; ++axis) {
                for (double sign : {1.0, -1.0}) {
                    double3 axes[3];
                    for (int i = 0; i < 3; ++i)
                        axes[i] = normalize(rotate(best.axes[i], best.axes[axis], sign * angle));
                    const Box box = fit(points, axes);
                    if (better(box, best, scale)) {
                        best = box;
                        improved = true;
                    }
                }
            }
        }
    }
    return toOrientedBox(best.center, best.axes, best.extents);
}

bool gaussianBox(const float3 *points, uint64_t count, OrientedBox &box)
{
    if (count == 0)
        return false;
    double3 mean;
    for (uint64_t i = 0; i < count; ++i)
        mean = add(mean, toDouble(points[i]));
    mean = mul(mean, 1.0 / double(count));
    double covariance[3][3] = {};
    for (uint64_t i = 0; i < count; ++i) {
        const double3 d = sub(toDouble(points[i]), mean);
        const double c[3] = {d.x, d.y, d.z};
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                covariance[r][s] += c[r] * c[s];
    }
    for (auto &row : covariance)
        for (double &value : row) {
            value /= double(count);
            if (!std::isfinite(value))
                return false;
        }
    double vectors[3][3];
    jacobiEigen(covariance, vectors);
    double3 axes[3];
    for (int i = 0; i < 3; ++i) {
        axes[i] = normalize(double3{vectors[0][i], vectors[1][i], vectors[2][i]});
        if (!std::isfinite(axes[i].x + axes[i].y + axes[i].z) || dot(axes[i], axes[i]) == 0.0)
            return false;
    }
    double extents[3] = {0.0, 0.0, 0.0};
    alignToCoordinateAxes(axes, extents);

    // Shrink to the points, in single precision.
    const float3 c = toFloat(mean);
    double3 center = mean;
    for (int i = 0; i < 3; ++i) {
        const float3 a = toFloat(axes[i]);
        float low = LargestFloat, high = -LargestFloat;
        for (uint64_t k = 0; k < count; ++k) {
            const float3 d{points[k].x - c.x, points[k].y - c.y, points[k].z - c.z};
            const float projection = dot(a, d);
            low = std::min(low, projection);
            high = std::max(high, projection);
        }
        center = add(center, mul(toDouble(a), 0.5 * (double(low) + double(high))));
        box.axes[i] = a;
        extents[i] = 0.5 * (double(high) - double(low));
    }
    box.center = toFloat(center);
    box.extents = {float(extents[0]), float(extents[1]), float(extents[2])};
    return true;
}

void computeObb(const BufRef &view, Matrix4d &frame, double3 &halfExtents)
{
    frame = Matrix4d();
    halfExtents = {};
    if (!view.ptr || view.count == 0) {
        logError("Empty buffer passed to computeObb.");
        return;
    }
    if (view.type != DataType::Vec3f && view.type != DataType::Pos3f) {
        logError("Incompatible buffer type (%s) passed to computeObb.", typeName(view.type));
        return;
    }
    const int32_t count = int32_t(std::min<uint64_t>(view.count, uint64_t(INT32_MAX)));
    std::vector<float3> points(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        points[size_t(i)] = *reinterpret_cast<const float3 *>(view.item(uint64_t(i)));
    OrientedBox box;
    if (count <= 128) {
        box = minimumVolumeBox(points.data(), uint64_t(count));
    } else if (!gaussianBox(points.data(), uint64_t(count), box)) {
        box = OrientedBox();
        box.extents = {1.0f, 1.0f, 1.0f};
    }
    for (int r = 0; r < 3; ++r) {
        frame(r, 0) = box.axes[r].x;
        frame(r, 1) = box.axes[r].y;
        frame(r, 2) = box.axes[r].z;
        frame(r, 3) = 0.0;
    }
    frame(3, 0) = box.center.x;
    frame(3, 1) = box.center.y;
    frame(3, 2) = box.center.z;
    frame(3, 3) = 1.0;
    halfExtents = {box.extents.x, box.extents.y, box.extents.z};
}

} // namespace qx::vantu
