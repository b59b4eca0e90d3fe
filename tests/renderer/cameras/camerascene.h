#pragma once

#include "renderer/cameras/camera.h"
#include "renderer/core/randommanager.h"
#include "support/chisquare.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/path.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::vantu::test {

using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;

// A scene with the built-in definitions and one camera under a transform under the world,
// linked to a lens of the given type and a sensor.
class CameraScene {
public:
    explicit CameraScene(const char *lensType = "thinLens")
    {
        qx::test::LogCapture quiet;
        EXPECT_TRUE(scene.loadDefs(String()));
        INode *world = scene->world(true);
        transform = create("xform", "cameraXform");
        camera = create("camera", "camera");
        lens = create(lensType, "lens");
        sensor = create("sensor", "sensor");
        place(world, transform);
        place(transform, camera);
        EXPECT_TRUE(camera->input(String("lens"))->setNode(lens));
        EXPECT_TRUE(camera->input(String("sensor"))->setNode(sensor));
        setMatrix(vantu_sdk::Mat4d::identity);
    }

    INode *create(const char *type, const char *name)
    {
        INode *node = scene.createNode(String(type), String(name), String()).get();
        EXPECT_NE(node, nullptr) << type;
        return node;
    }

    // The input at a path such as "steps[0].fStop" or "aperture.shape".
    static IInput *at(INode *node, const char *path)
    {
        IInput *input = node->parseInputPath(String(path));
        EXPECT_NE(input, nullptr) << path;
        return input;
    }
    template <class T> static void set(INode *node, const char *path, const T &value)
    {
        IInput *input = at(node, path);
        if (input) {
            EXPECT_TRUE(input->set(value)) << path;
        }
    }

    void setMatrix(const vantu_sdk::Mat4d &m) { set(transform, "steps[0].xform", m); }

    // The camera's region node, made on first use.
    INode *region()
    {
        if (!m_region) {
            m_region = create("region", "region");
            EXPECT_TRUE(camera->input(String("region"))->setNode(m_region));
        }
        return m_region;
    }

    vantu_sdk::Path path() const
    {
        const vantu_sdk::PathVector paths = scene.pathsTo(vantu_sdk::Node(camera), false);
        EXPECT_EQ(paths.size(), 1u);
        return paths.empty() ? vantu_sdk::Path() : paths[0];
    }

    vantu_sdk::Scene scene;
    INode *transform = nullptr;
    INode *camera = nullptr;
    INode *lens = nullptr;
    INode *sensor = nullptr;

private:
    static void place(INode *parent, INode *child)
    {
        EXPECT_TRUE(parent->input(String("children"))->appendElement()->setNode(child));
    }
    INode *m_region = nullptr;
};

// Checks a camera's rays against its own solid-angle pdf: rays for uniform pixel positions
// and lens samples are binned where they cross the focus plane, on a grid x grid raster over
// the half extents (along right and up) that the image covers there; each bin expects the
// pdf turned into a density on the plane (pdf cos / r^2, from the lens centre) integrated
// over it. Rays that fail or land outside the raster go to one more bin that expects the
// rest. The statistic must stay below the chi-square bound at the given significance.
inline void expectRaysFollowPdf(const Camera &camera, double halfWidth, double halfHeight,
                                double significance, int samples = 100000, int grid = 8)
{
    using namespace qx::vantu;
    const double3 n{camera.normal.x, camera.normal.y, camera.normal.z};
    const double3 r{camera.right.x, camera.right.y, camera.right.z};
    const double3 u{camera.up.x, camera.up.y, camera.up.z};
    const double3 centre{camera.position.x, camera.position.y, camera.position.z};
    const double depth = camera.focusDistance;
    const auto dot = [](const double3 &a, const double3 &b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    const int bins = grid * grid;
    std::vector<double> observed(bins + 1, 0.0), expected(bins + 1, 0.0);
    const double cellWidth = 2.0 * halfWidth / grid, cellHeight = 2.0 * halfHeight / grid;
    const int sub = 4;
    double total = 0.0;
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i)
            for (int b = 0; b < sub; ++b)
                for (int a = 0; a < sub; ++a) {
                    const double x = -halfWidth + (i + (a + 0.5) / sub) * cellWidth;
                    const double y = -halfHeight + (j + (b + 0.5) / sub) * cellHeight;
                    const double3 v{r.x * x + u.x * y + n.x * depth, r.y * x + u.y * y + n.y * depth,
                                    r.z * x + u.z * y + n.z * depth};
                    const double distance = std::sqrt(dot(v, v));
                    const double3 dir{v.x / distance, v.y / distance, v.z / distance};
                    const double cosTheta = dot(dir, n);
                    const double density = camera.onPdfExitingDirection({}, centre, dir) *
                                           cosTheta / (distance * distance);
                    const double mass = samples * density * cellWidth * cellHeight / (sub * sub);
                    expected[j * grid + i] += mass;
                    total += mass;
                }
    expected[bins] = std::max(samples - total, 0.0);

    StandardRandomManager random;
    const float W = float(camera.sensor.resolution.x), H = float(camera.sensor.resolution.y);
    for (int k = 0; k < samples; ++k) {
        const double2 pixel = random.uniformDouble2();
        const double2 lens = random.uniformDouble2();
        double3 origin, direction;
        SpecF weight;
        const double pdf = camera.onSampleExitingDirection(
            origin, direction, weight, {float(pixel.x) * W, float(pixel.y) * H}, lens);
        int bin = bins;
        const double along = dot(direction, n);
        if (pdf > 0.0 && along > 0.0) {
            const double3 offset{origin.x - centre.x, origin.y - centre.y, origin.z - centre.z};
            const double t = (depth - dot(offset, n)) / along;
            const double3 hit{offset.x + t * direction.x, offset.y + t * direction.y,
                              offset.z + t * direction.z};
            const int i = int(std::floor((dot(hit, r) + halfWidth) / cellWidth));
            const int j = int(std::floor((dot(hit, u) + halfHeight) / cellHeight));
            if (i >= 0 && i < grid && j >= 0 && j < grid)
                bin = j * grid + i;
        }
        observed[bin] += 1.0;
    }
    int dof = 0;
    const double statistic = chiSquare(observed, expected, dof);
    EXPECT_LT(statistic, chiSquareThreshold(dof, significance))
        << "outside or failed: " << observed[bins] << ", expected " << expected[bins];
}

} // namespace qx::vantu::test
