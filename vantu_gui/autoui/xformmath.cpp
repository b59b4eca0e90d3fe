#include "vantu_gui/autoui/xformmath.h"

#include <cmath>

namespace qx::gui {

using vantu_sdk::Mat3d;
using vantu_sdk::Mat4d;
using vantu_sdk::Pos3d;
using vantu_sdk::Vec3d;

namespace {

constexpr double singular = 1e-12;

double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Rotation and scale of a block whose rows are the scaled, rotated axes.
void splitBlock(const double (&block)[9], Vec3d &rotation, Vec3d &scale)
{
    double s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = std::sqrt(block[3 * r] * block[3 * r] + block[3 * r + 1] * block[3 * r + 1] +
                         block[3 * r + 2] * block[3 * r + 2]);
    double rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (std::fabs(s[0]) >= singular && std::fabs(s[1]) >= singular && std::fabs(s[2]) >= singular) {
        for (int i = 0; i < 9; ++i)
            rot[i] = block[i] / s[i / 3];
        // A mirror cannot be a rotation: one axis takes a negative factor, the one that points
        // most against itself, so that a plain mirror comes back as that axis flipped.
        if (det3(rot[0], rot[1], rot[2], rot[3], rot[4], rot[5], rot[6], rot[7], rot[8]) < 0) {
            int flip = 0;
            for (int r = 1; r < 3; ++r)
                if (rot[4 * r] < rot[4 * flip])
                    flip = r;
            s[flip] = -s[flip];
            for (int c = 0; c < 3; ++c)
                rot[3 * flip + c] = -rot[3 * flip + c];
        }
    }
    // Row 0 is (cy cz, cy sz, -sy); at |sy| = 1 only the sum or difference of x and z is
    // defined, and z is taken as 0. atan2 keeps full precision close to that point, where
    // asin would not.
    const double cosY = std::sqrt(rot[0] * rot[0] + rot[1] * rot[1]);
    double x, y, z;
    if (cosY < 1e-9) {
        if (rot[2] < 0) {
            x = std::atan2(rot[3], rot[6]);
            y = 1.5707963267948966;
        } else {
            x = std::atan2(-rot[3], -rot[6]);
            y = -1.5707963267948966;
        }
        z = 0.0;
    } else {
        y = std::atan2(-rot[2], cosY);
        x = std::atan2(rot[5], rot[8]);
        z = std::atan2(rot[1], rot[0]);
    }
    rotation = Vec3d{x, y, z};
    scale = Vec3d{s[0], s[1], s[2]};
}

void composeBlock(const Vec3d &rotation, const Vec3d &scale, double *row0, double *row1,
                  double *row2)
{
    const double cx = std::cos(rotation.x), sx = std::sin(rotation.x);
    const double cy = std::cos(rotation.y), sy = std::sin(rotation.y);
    const double cz = std::cos(rotation.z), sz = std::sin(rotation.z);
    row0[0] = scale.x * cy * cz;
    row0[1] = scale.x * cy * sz;
    row0[2] = -scale.x * sy;
    row1[0] = scale.y * (sx * sy * cz - cx * sz);
    row1[1] = scale.y * (sx * sy * sz + cx * cz);
    row1[2] = scale.y * sx * cy;
    row2[0] = scale.z * (cx * sy * cz + sx * sz);
    row2[1] = scale.z * (cx * sy * sz - sx * cz);
    row2[2] = scale.z * cx * cy;
}

} // namespace

double determinant(const Mat3d &m)
{
    const double *a = m.m;
    return det3(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
}

double determinant(const Mat4d &m)
{
    const double *a = m.m;
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) {
        double minor[9];
        int k = 0;
        for (int r = 1; r < 4; ++r)
            for (int cc = 0; cc < 4; ++cc)
                if (cc != c)
                    minor[k++] = a[4 * r + cc];
        const double cofactor = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5],
                                     minor[6], minor[7], minor[8]);
        sum += (c % 2 == 0 ? 1.0 : -1.0) * a[c] * cofactor;
    }
    return sum;
}

bool decompose(Mat3d m, Vec3d &rotation, Vec3d &scale)
{
    if (!(std::fabs(determinant(m)) >= singular))
        return false;
    double block[9];
    for (int i = 0; i < 9; ++i)
        block[i] = m.m[i];
    splitBlock(block, rotation, scale);
    return true;
}

bool decompose(Mat4d m, Pos3d &position, Vec3d &rotation, Vec3d &scale)
{
    if (!(std::fabs(determinant(m)) >= singular))
        return false;
    // A weight of 0 with a regular matrix is a pure projection; its block is taken as it is.
    const double weight = std::fabs(m.m[15]) >= singular ? m.m[15] : 1.0;
    double block[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            block[3 * r + c] = m.m[4 * r + c] / weight;
    splitBlock(block, rotation, scale);
    position = Pos3d{m.m[12] / weight, m.m[13] / weight, m.m[14] / weight};
    return true;
}

Mat3d composeXform(const Vec3d &rotation, const Vec3d &scale)
{
    Mat3d m;
    composeBlock(rotation, scale, m.m, m.m + 3, m.m + 6);
    return m;
}

Mat4d composeXform(const Pos3d &position, const Vec3d &rotation, const Vec3d &scale)
{
    Mat4d m;
    composeBlock(rotation, scale, m.m, m.m + 4, m.m + 8);
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    m.m[15] = 1.0;
    return m;
}

} // namespace qx::gui
