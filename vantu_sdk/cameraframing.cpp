#include "vantu_sdk/cameraframing.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu_sdk {

Vec2d fitFilmToResolution(bool &horizontal, const String &filmFit, Vec2d size, Vec2d resolution,
                          double pixelAspect)
{
    double ratio = resolution.x / resolution.y;
    ratio = std::isnan(ratio) ? 0.001 : std::max(ratio, 0.001);
    const double pa = std::isnan(pixelAspect) ? 0.001 : std::max(pixelAspect, 0.001);

    const double hWidth = size.x / ratio;
    const Vec2d h{hWidth * ratio, hWidth / pa};
    const Vec2d v{pa * (ratio * size.y), size.y};
    const double areaH = h.x * h.y;
    const double areaV = v.x * v.y;

    if (filmFit.compareNoCase(String("vertical")) == 0) {
        horizontal = false;
        return v;
    }
    if (filmFit.compareNoCase(String("fill")) == 0) {
        // The smaller film, so that the frame is filled; ties keep the width.
        horizontal = !(areaH > areaV);
        return horizontal ? h : v;
    }
    if (filmFit.compareNoCase(String("overscan")) == 0) {
        // The larger film, so that the whole sensor shows; ties keep the height.
        horizontal = areaH > areaV;
        return horizontal ? h : v;
    }
    horizontal = true;
    return h;
}

Vec2d fitFilmToResolution(const String &filmFit, Vec2d size, Vec2d resolution, double pixelAspect)
{
    bool horizontal = true;
    return fitFilmToResolution(horizontal, filmFit, size, resolution, pixelAspect);
}

void updateXform(const Input &xform, const Mat4d &matrix)
{
    if (!xform)
        return;
    const double *m = matrix.m;

    double scale[3];
    for (int i = 0; i < 3; ++i) {
        const double *row = m + 4 * i;
        const double product = row[0] * row[1] * row[2] * row[3];
        const double sign = product < 0.0 ? -1.0 : 1.0;
        scale[i] = sign * m[15] * std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    }

    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (std::fabs(scale[0]) >= 1e-12 && std::fabs(scale[1]) >= 1e-12 &&
        std::fabs(scale[2]) >= 1e-12) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = m[4 * i + j] / scale[i];
    }

    Vec3d rot;
    const double halfPi = std::acos(0.0);
    if (r[0][2] < -0.999) {
        rot = {std::atan2(r[1][0], r[2][0]), halfPi, 0.0};
    } else if (r[0][2] > 0.999) {
        rot = {std::atan2(-r[1][0], -r[2][0]), -halfPi, 0.0};
    } else {
        const double c = 1.0 / std::sqrt(1.0 - r[0][2] * r[0][2]);
        rot = {std::atan2(r[1][2] * c, r[2][2] * c), -std::asin(r[0][2]),
               std::atan2(r[0][1] * c, r[0][0] * c)};
    }

    if (Input pos = xform.meta(String("pos"), AttrType::Pos3))
        pos->setPos3(Pos3d{m[12], m[13], m[14]});
    if (Input rotation = xform.meta(String("rot"), AttrType::Vec3))
        rotation->setVec3(rot);
    if (Input sca = xform.meta(String("sca"), AttrType::Vec3))
        sca->setVec3(Vec3d{scale[0], scale[1], scale[2]});
}

} // namespace qx::vantu_sdk
