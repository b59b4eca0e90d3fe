#include "nodes/textures/normaltexture.h"

#include <cmath>

namespace qx::nodes {

double length(const Vec3d &a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

Vec3d frameRow(const Mat3d &frame, int row)
{
    return Vec3d{frame.m[row * 3], frame.m[row * 3 + 1], frame.m[row * 3 + 2]};
}

Vec3d normalizedOr(const Vec3d &v, const Vec3d &fallback)
{
    const double size = length(v);
    if (!(size > 0.0) || !std::isfinite(size))
        return fallback;
    const Vec3d unit{v.x / size, v.y / size, v.z / size};
    return std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z) ? unit
                                                                                   : fallback;
}

double determinant(const Mat4d &m)
{
    const double *a = m.m;
    // Laplace expansion along the first row over 2 x 2 minors of the lower rows.
    const double s0 = a[0] * a[5] - a[4] * a[1];
    const double s1 = a[0] * a[6] - a[4] * a[2];
    const double s2 = a[0] * a[7] - a[4] * a[3];
    const double s3 = a[1] * a[6] - a[5] * a[2];
    const double s4 = a[1] * a[7] - a[5] * a[3];
    const double s5 = a[2] * a[7] - a[6] * a[3];
    const double c5 = a[10] * a[15] - a[14] * a[11];
    const double c4 = a[9] * a[15] - a[13] * a[11];
    const double c3 = a[9] * a[14] - a[13] * a[10];
    const double c2 = a[8] * a[15] - a[12] * a[11];
    const double c1 = a[8] * a[14] - a[12] * a[10];
    const double c0 = a[8] * a[13] - a[12] * a[9];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

INode *upstreamNode(const INode *node, const char *name)
{
    if (!node->hasInput(String(name), AttrType::Null))
        return nullptr;
    const IInput *input =
        static_cast<const vantu_sdk::interfaces::IInputContainer *>(node)->input(String(name));
    if (!input || !input->connected())
        return nullptr;
    IOutput *output = input->output();
    return output ? output->node() : nullptr;
}

} // namespace qx::nodes
