#include "vantu_sdk/cameraframing.h"

#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu_sdk {

namespace {

double readReal(const Input &input, double fallback)
{
    double value = fallback;
    if (!input || !input->get(value, false, nullptr))
        return fallback;
    return value;
}

Vec2d readVec2(const Input &input)
{
    Vec2d value{0.0, 0.0};
    if (!input || !input->get(value, false, nullptr))
        return Vec2d{0.0, 0.0};
    return value;
}

// The node a Node input refers to; empty when it refers to nothing or cannot be read.
Node referenced(const Input &input)
{
    interfaces::INode *node = nullptr;
    if (!input || !input->get(node, false, nullptr))
        return Node();
    return Node(node);
}

// Element 0 of an array input; empty when there is none.
Input firstElement(const Input &array)
{
    if (!array || array->type() != AttrType::Array || array->inputCount() == 0)
        return Input();
    return Input(array->input(uint64_t(0)));
}

double at(const Mat4d &m, int row, int column)
{
    return m.m[4 * row + column];
}

double rowLength(const Mat4d &m, int row)
{
    return std::sqrt(at(m, row, 0) * at(m, row, 0) + at(m, row, 1) * at(m, row, 1) +
                     at(m, row, 2) * at(m, row, 2));
}

// The signed minor of element (row, column).
double cofactor(const Mat4d &m, int row, int column)
{
    double minor[9];
    int k = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (i != row && j != column)
                minor[k++] = at(m, i, j);
    const double det = minor[0] * (minor[4] * minor[8] - minor[5] * minor[7]) -
                       minor[1] * (minor[3] * minor[8] - minor[5] * minor[6]) +
                       minor[2] * (minor[3] * minor[7] - minor[4] * minor[6]);
    return (row + column) % 2 == 0 ? det : -det;
}

double determinant(const Mat4d &m)
{
    double det = 0.0;
    for (int j = 0; j < 4; ++j)
        det += at(m, 0, j) * cofactor(m, 0, j);
    return det;
}

} // namespace

// A nearly singular matrix is scaled up by a fixed factor instead of dividing by almost zero.
Mat4d invertMatrix(const Mat4d &m)
{
    const double det = determinant(m);
    const double factor = std::fabs(det) < 1e-12 ? 1e12 : 1.0 / det;
    Mat4d result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            result.m[4 * j + i] = cofactor(m, i, j) * factor;
    return result;
}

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

Mat4d panCamera(const Path &cameraPath, Vec2d delta)
{
    Node camera(cameraPath ? cameraPath->leaf() : nullptr);
    Node transform(cameraPath ? cameraPath->parent(0) : nullptr);
    Input xform = firstElement(transform[String("steps")])[String("xform")];
    // An input the lookup has just made is untyped: there is nothing to read or move.
    const bool hasMatrix = xform && xform->type() != AttrType::Null;
    Mat4d local = Mat4d::identity;
    if (!hasMatrix || !xform->get(local, false, nullptr))
        local = Mat4d::identity;

    const Mat4d world = cameraPath ? cameraPath->xform(0.0) : Mat4d::identity;
    const Mat4d parent = multiply(invertMatrix(local), world);

    double zoom = readReal(camera[String("zoom")], 0.0);
    zoom = std::isnan(zoom) ? 1e-5 : std::clamp(zoom, 1e-5, 1e5);

    // The lens and the sensor are read only when the camera refers to them, so that a camera
    // without them gets no inputs made on its empty references.
    double focus = 1e-5;
    double focal = 0.0;
    if (Node lens = referenced(camera[String("lens")])) {
        Input optics = firstElement(lens[String("steps")]);
        const double distance = readReal(optics[String("focusDist")], 1e-5);
        focus = distance >= 1e-5 ? distance : 1e-5;
        focal = readReal(optics[String("focalLen")], 0.0) * 0.001;
    }
    String fit("");
    Vec2d size{0.0, 0.0};
    double aspect = 0.0;
    if (Node sensor = referenced(camera[String("sensor")])) {
        fit = sensor[String("filmFit")].asString(false, nullptr);
        const Vec2d millimetres = readVec2(sensor[String("size")]);
        size = Vec2d{millimetres.x * 0.001, millimetres.y * 0.001};
        aspect = readReal(sensor[String("pixelAspect")], 0.0);
    }

    const math::VecT<2, uint32_t> pixels = Scene::resolution(camera, true, true);
    const Vec2d resolution{double(pixels.x), double(pixels.y)};
    const Scene::Region region = Scene::region(camera, true, true, true);
    bool blowUp = false;
    if (Node frame = referenced(camera[String("region")])) {
        const Input flag = frame[String("blowUp")];
        if (!flag || !flag->get(blowUp, false, nullptr))
            blowUp = false;
    }
    Vec2d sensorUsed = size;
    if (blowUp && region.size.x != 0 && region.size.y != 0 && pixels.x != 0 && pixels.y != 0)
        sensorUsed =
            Vec2d{size.x * region.size.x / resolution.x, size.y * region.size.y / resolution.y};
    const Vec2d film = fitFilmToResolution(fit, sensorUsed, resolution, aspect);

    const double k = ((-1.0 / zoom) * focus) / focal;
    const double mirror = determinant(world) < 0.0 ? -1.0 : 1.0;
    const double tx = k * film.x * delta.x * mirror / rowLength(parent, 0);
    const double ty = k * film.y * delta.y / rowLength(parent, 1);
    const double xLength = rowLength(local, 0);
    const double yLength = rowLength(local, 1);
    double offset[3];
    for (int c = 0; c < 3; ++c)
        offset[c] = tx * at(local, 0, c) / xLength + ty * at(local, 1, c) / yLength;
    // Without a focal length or with an axis of length zero the step is not a number; the
    // camera then stays where it is rather than being sent to infinity.
    if (!std::isfinite(offset[0]) || !std::isfinite(offset[1]) || !std::isfinite(offset[2]))
        return local;

    Mat4d result = local;
    for (int c = 0; c < 3; ++c)
        result.m[12 + c] += offset[c];
    if (hasMatrix && xform->setMat4(result))
        updateXform(xform, result);
    return result;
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
