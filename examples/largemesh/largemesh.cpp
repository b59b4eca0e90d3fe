// Writes the large-mesh example: a (2, 3) torus knot tube of about a million triangles (or the
// count given) under the physical sky, as a binary scene file. The file is large, so it is
// made where it is needed instead of being kept in the repository:
//   vantu_largemesh <scene.vsx> [triangles]

#include "foundation/bufref.h"
#include "foundation/datatype.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using qx::String;
using qx::vantu_sdk::interfaces::INode;

// Everything but the mesh's buffers. The world's up is +z; the camera looks down at the knot
// from 29 degrees up (a camera looks along its local +z with its local -y up in the image).
const char *const s_sceneText = R"(# vantu scene
# version: 20210319
global global:
  .states[0] = state;
state state:
  .world = world;
  .settings = settings;
settings settings:
  .camera = camera;
  .beautyPass = beauty;
  .environment = sky;
beautyPass beauty:
  .stopAt = "level";
  .targetLevel = 12u;
skyDome sky:
  .hour = 15u;
xform world:
  .children[*] = cameraXform;
  .children[*] = knotXform;
xform cameraXform:
  .steps[0].xform = mat4(1 0 0 0 0 -0.4848 -0.8746 0 0 0.8746 -0.4848 0 0 -9 5 1);
  .children[*] = camera;
camera camera:
  .lens = lens;
  .sensor = sensor;
  .resolution = vec2(360, 240);
thinLens lens:
  .steps[0].focalLen = 35;
  .steps[0].fStop = 16;
  .steps[0].focusDist = 10.3;
sensor sensor;
xform knotXform:
  .material = terracotta;
  .children[*] = knot;
lambert terracotta:
  .reflectance = rgba(0.7 0.35 0.2 1);
mesh knot;
)";

struct Vec3 {
    double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalized(Vec3 a)
{
    const double length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / length, a.y / length, a.z / length};
}

// The knot's centre line at t in [0, 2 pi).
Vec3 knotAt(double t)
{
    const double r = 2.0 + std::cos(3.0 * t);
    return {r * std::cos(2.0 * t), r * std::sin(2.0 * t), std::sin(3.0 * t)};
}

// The tube: rings of `around` points about the centre line at `along` steps, each ring in the
// plane of the line's normal and binormal (both periodic, so the tube closes on itself).
struct Tube {
    std::vector<float> points, normals;
    std::vector<uint32_t> triangles;

    Tube(uint32_t along, uint32_t around, double radius)
    {
        const double step = 2.0 * std::numbers::pi / along, h = 1e-4;
        for (uint32_t i = 0; i < along; ++i) {
            const double t = step * i;
            const Vec3 c = knotAt(t);
            const Vec3 tangent = normalized(knotAt(t + h) - knotAt(t - h));
            const Vec3 bend = knotAt(t + h) - c - (c - knotAt(t - h));
            const Vec3 binormal = normalized(cross(tangent, bend));
            const Vec3 normal = cross(binormal, tangent);
            for (uint32_t j = 0; j < around; ++j) {
                const double a = 2.0 * std::numbers::pi * j / around;
                const Vec3 n{std::cos(a) * normal.x + std::sin(a) * binormal.x,
                             std::cos(a) * normal.y + std::sin(a) * binormal.y,
                             std::cos(a) * normal.z + std::sin(a) * binormal.z};
                points.insert(points.end(), {float(c.x + radius * n.x),
                                             float(c.y + radius * n.y),
                                             float(c.z + radius * n.z)});
                normals.insert(normals.end(), {float(n.x), float(n.y), float(n.z)});
            }
        }
        for (uint32_t i = 0; i < along; ++i)
            for (uint32_t j = 0; j < around; ++j) {
                const uint32_t a = i * around + j, b = i * around + (j + 1) % around,
                               c = ((i + 1) % along) * around + j,
                               d = ((i + 1) % along) * around + (j + 1) % around;
                triangles.insert(triangles.end(), {a, b, d, a, d, c});
            }
    }
};

bool store(INode *mesh, const char *path, qx::DataType type, const void *data, uint64_t count)
{
    qx::BufRef view;
    view.ptr = static_cast<uint8_t *>(const_cast<void *>(data));
    view.type = type;
    view.count = count;
    view.stride = qx::typeSize(type);
    qx::vantu_sdk::interfaces::IInput *input = mesh->parseInputPath(String(path));
    return input && input->setBuffer(view);
}

} // namespace

int main(int argc, char **argv)
{
    uint64_t triangles = 1000000;
    if (argc < 2 || argc > 3 ||
        (argc == 3 && (!qx::parseInteger(argv[2], std::strlen(argv[2]), triangles) ||
                       triangles < 128 || triangles > 100000000))) {
        std::fprintf(stderr, "Usage: vantu_largemesh <scene.vsx> [triangles, 128 to 100000000, "
                             "default 1000000]\n");
        return 2;
    }
    // Eight times as many rings as points on a ring: 16 around^2 triangles.
    const auto around = uint32_t(std::max(4.0, std::round(std::sqrt(double(triangles) / 16.0))));
    const Tube tube(8 * around, around, 0.35);

    qx::vantu_sdk::Scene scene;
    if (!scene.loadDefs(String()) || !scene->parse(String(s_sceneText))) {
        std::fprintf(stderr, "The scene text does not parse.\n");
        return 1;
    }
    scene->disableUndo();
    INode *knot = scene->findNode(String("knot"));
    const bool filled =
        knot &&
        store(knot, "steps[0].points", qx::DataType::Pos3f, tube.points.data(),
              tube.points.size() / 3) &&
        store(knot, "steps[0].normals", qx::DataType::Vec3f, tube.normals.data(),
              tube.normals.size() / 3) &&
        store(knot, "triangles", qx::DataType::Vec3u, tube.triangles.data(),
              tube.triangles.size() / 3);
    if (!filled || !scene->write(String(argv[1]))) {
        std::fprintf(stderr, "Cannot write '%s'.\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu triangles\n", argv[1], tube.triangles.size() / 3);
    return 0;
}
