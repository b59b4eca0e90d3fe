#include "renderer/cameras/camerathinlens.h"

#include "renderer/cameras/cellprojection.h"
#include "renderer/cameras/diaphragm.h"

#include "camerascene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu::test {
namespace {

using vantu_sdk::Mat4d;
using vantu_sdk::Vec2d;

void expectNear(const float3 &got, const float3 &expected, float tolerance)
{
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

void expectNear(const double3 &got, const double3 &expected, double tolerance)
{
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

// A 50 mm lens at f/2 focused at 4 m, a 36 x 24 mm film at 300 x 200 pixels.
class ThinLensTest : public ::testing::Test {
protected:
    ThinLensTest()
    {
        CameraScene::set(scene.camera, "resolution", Vec2d{300.0, 200.0});
        CameraScene::set(scene.camera, "exposureMode", "manual");
        CameraScene::set(scene.sensor, "size", Vec2d{36.0, 24.0});
        CameraScene::set(scene.lens, "steps[0].focalLen", 50.0);
        CameraScene::set(scene.lens, "steps[0].fStop", 2.0);
        CameraScene::set(scene.lens, "steps[0].focusDist", 4.0);
    }
    // A turned and moved camera, its rows an orthonormal right-handed frame.
    void placeObliquely()
    {
        const double c = std::cos(0.6), s = std::sin(0.6);
        scene.setMatrix(Mat4d{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 1.5, -2.0, 3.0, 1}});
    }
    CameraThinLens &create()
    {
        camera.onCreate(scene.path(), false);
        EXPECT_TRUE(camera.valid);
        return camera;
    }

    CameraScene scene;
    CameraThinLens camera;
};

TEST_F(ThinLensTest, ExposureModes)
{
    struct Case {
        const char *mode;
        double shutter;
        float fStop, shutterSpeed;
    };
    // EV 14 at f/5.6: 2^14 / 5.6^2 = 522.45, so 1/522.45 s.
    const Case cases[] = {
        {"aperture", 100.0, 5.6f, 0.00191406f},
        {"shutter", 522.449, 5.6f, 1.0f / 522.449f},
        {"both", 250.0, 5.6f, 0.004f},
        {"manual", 250.0, 5.6f, 0.004f},
        {"Aperture", 250.0, 5.6f, 0.004f},
    };
    CameraScene::set(scene.camera, "ev", 14.0);
    CameraScene::set(scene.lens, "steps[0].fStop", 5.6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        CameraScene::set(scene.camera, "exposureMode", c.mode);
        CameraScene::set(scene.camera, "shutter", c.shutter);
        create();
        EXPECT_NEAR(camera.onGetFstop(), c.fStop, 1e-4f);
        EXPECT_NEAR(camera.onGetShutterSpeed(), c.shutterSpeed, 1e-7f);
        EXPECT_EQ(camera.onGetExposureMode(), String(c.mode));
        EXPECT_FLOAT_EQ(camera.onGetEV(), 14.0f);
        EXPECT_NEAR(camera.onGetDiaphragm()->radius, 0.5f * 0.05f / c.fStop, 1e-6f);
    }
}

TEST_F(ThinLensTest, CentreRayOfAPinholeRunsAlongTheAxis)
{
    CameraScene::set(scene.camera, "pinhole", true);
    placeObliquely();
    create();
    EXPECT_NEAR(camera.focalLength, 1.0 / (1.0 / 4.0 + 1.0 / 0.05), 1e-7);
    EXPECT_FLOAT_EQ(camera.magnification, -80.0f);
    EXPECT_FLOAT_EQ(camera.inverseMagnification, -1.0f / 80.0f);
    EXPECT_NEAR(camera.focusArea, 80.0 * 80.0 * 0.036 * 0.024, 1e-4);
    expectNear(camera.normal, {float(std::sin(0.6)), 0.0f, float(std::cos(0.6))}, 1e-6f);
    expectNear(camera.right, {float(std::cos(0.6)), 0.0f, float(-std::sin(0.6))}, 1e-6f);
    expectNear(camera.up, {0.0f, -1.0f, 0.0f}, 1e-6f);

    StandardRandomManager random;
    for (int k = 0; k < 4; ++k) {
        double3 origin, direction;
        SpecF weight;
        const double pdf = camera.onSampleExitingDirection(origin, direction, weight,
                                                           {150.0f, 100.0f},
                                                           random.uniformDouble2());
        expectNear(origin, {1.5, -2.0, 3.0}, 0.0);
        expectNear(direction, {camera.normal.x, camera.normal.y, camera.normal.z}, 1e-6);
        EXPECT_FLOAT_EQ(weight[0], 1.0f);
        EXPECT_FLOAT_EQ(weight[7], 1.0f);
        EXPECT_NEAR(pdf, 16.0 / camera.focusArea, 1e-6 * pdf);
    }
}

TEST_F(ThinLensTest, FocusPlanePointsImageToOnePixelWhateverTheLensSample)
{
    placeObliquely();
    create();
    const double3 n{camera.normal.x, camera.normal.y, camera.normal.z};
    const double3 p{camera.position.x, camera.position.y, camera.position.z};
    const float2 devices[] = {{150.0f, 100.0f}, {0.5f, 0.5f}, {299.5f, 10.25f}, {37.0f, 190.0f}};
    StandardRandomManager random;
    for (const float2 &device : devices) {
        SCOPED_TRACE(testing::Message() << device.x << ", " << device.y);
        double3 first{};
        for (int k = 0; k < 16; ++k) {
            double3 origin, direction;
            SpecF weight;
            ASSERT_GT(camera.onSampleExitingDirection(origin, direction, weight, device,
                                                      random.uniformDouble2()),
                      0.0);
            const double3 offset{origin.x - p.x, origin.y - p.y, origin.z - p.z};
            const double lateral = std::sqrt(offset.x * offset.x + offset.y * offset.y +
                                             offset.z * offset.z);
            EXPECT_LE(lateral, camera.onGetDiaphragm()->radius * 1.0001);
            // Where the ray meets the focus plane.
            const double along = direction.x * n.x + direction.y * n.y + direction.z * n.z;
            const double t = (4.0 - (offset.x * n.x + offset.y * n.y + offset.z * n.z)) / along;
            const double3 hit{origin.x + t * direction.x, origin.y + t * direction.y,
                              origin.z + t * direction.z};
            if (k == 0)
                first = hit;
            expectNear(hit, first, 2e-6);
            double distance = 0.0;
            float2 back;
            ASSERT_TRUE(camera.onRefractToDevice(distance, back, origin, hit));
            EXPECT_NEAR(distance, t, 1e-9);
            EXPECT_NEAR(back.x, device.x, 2e-3f);
            EXPECT_NEAR(back.y, device.y, 2e-3f);
            ASSERT_TRUE(camera.onProjectToDevice(distance, back, hit));
            EXPECT_NEAR(back.x, device.x, 2e-3f);
            EXPECT_NEAR(back.y, device.y, 2e-3f);
        }
    }
}

TEST_F(ThinLensTest, RaysFollowTheirPdf)
{
    struct Case {
        const char *name;
        const char *shape;
        unsigned long long blades;
        bool pinhole;
    };
    const Case cases[] = {{"pinhole", "circular", 6, true},
                          {"circular", "circular", 6, false},
                          {"five blades", "straight", 5, false}};
    // A wide lens, so that the density varies strongly over the image.
    CameraScene::set(scene.lens, "steps[0].focalLen", 18.0);
    placeObliquely();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CameraScene::set(scene.lens, "aperture.shape", c.shape);
        CameraScene::set(scene.lens, "aperture.blades", c.blades);
        CameraScene::set(scene.camera, "pinhole", c.pinhole);
        create();
        const double m = -camera.magnification;
        expectRaysFollowPdf(camera, m * 0.018, m * 0.012, 0.01 / 3.0);
    }
}

TEST_F(ThinLensTest, DiaphragmShapeAndBlades)
{
    struct Case {
        const char *shape;
        unsigned long long blades;
        uint32_t kind;
        uint64_t corners;
    };
    // A file may hold counts past the input's limit of 32; sampling costs time in them.
    const Case cases[] = {{"circular", 6, 0, 0},         {"straight", 2, 0, 0},
                          {"straight", 6, 1, 6},         {"curved", 5, 1, 5},
                          {"straight", 32, 1, 32},       {"straight", 33, 1, 32},
                          {"straight", 100000000, 1, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.blades);
        CameraScene::set(scene.lens, "aperture.shape", c.shape);
        CameraScene::set(scene.lens, "aperture.blades", c.blades);
        create();
        EXPECT_EQ(camera.onGetDiaphragm()->kind, c.kind);
        const auto *polygon =
            dynamic_cast<const StraightPolygonalDiaphragm *>(camera.onGetDiaphragm());
        EXPECT_EQ(polygon ? polygon->vertices.count : 0u, c.corners);
        EXPECT_DOUBLE_EQ(camera.onPdfLensPoint(), double(camera.onGetDiaphragm()->onInverseArea()));
        EXPECT_DOUBLE_EQ(camera.onPdfInverseLensPoint(), double(camera.onGetDiaphragm()->onArea()));
    }
}

TEST_F(ThinLensTest, ZoomShortensTheFocusDistance)
{
    struct Case {
        double zoom;
        float distance, moved;
    };
    const Case cases[] = {{1.0, 4.0f, 0.0f}, {1.000001, 4.0f, 0.0f}, {2.0, 2.0f, 2.0f},
                          {0.5, 8.0f, -4.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        CameraScene::set(scene.camera, "zoom", c.zoom);
        create();
        EXPECT_FLOAT_EQ(camera.focusDistance, c.distance);
        expectNear(camera.position, {0.0f, 0.0f, c.moved}, 1e-6f);
        expectNear(camera.viewPoint, {0.0f, 0.0f, 4.0f}, 1e-6f);
    }
}

TEST_F(ThinLensTest, ParallelProjectionKeepsTheFraming)
{
    CameraScene::set(scene.camera, "parallel", true);
    create();
    // The film height is the side used for a wide image: f = 0.024 57.288506.
    EXPECT_NEAR(camera.sensorDistance, 0.024f * 57.288506f, 1e-6f);
    // The focus plane keeps the half-height of the original lens: 4 0.5 0.024 / 0.05.
    const float halfHeight = camera.focusDistance * 0.5f * 0.024f / camera.sensorDistance;
    EXPECT_NEAR(halfHeight, 4.0f * 0.5f * 0.024f / 0.05f, 1e-4f);
    EXPECT_NEAR(camera.position.z + camera.focusDistance, 4.0f, 1e-3f);
}

TEST_F(ThinLensTest, RollTurnsTheFrameAboutTheViewDirection)
{
    struct Case {
        double roll, equivalent;
        bool mirrored;
    };
    const Case cases[] = {{360.0, 0.0, false}, {-90.0, 270.0, false}, {30.0, 30.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.roll);
        CameraScene::set(scene.camera, "roll", c.roll);
        create();
        const float3 right = camera.right, up = camera.up;
        CameraScene::set(scene.camera, "roll", c.equivalent);
        create();
        expectNear(right, camera.right, 1e-5f);
        expectNear(up, camera.up, 1e-5f);
    }
    // 90 degrees: Y' = Y cos - X sin = -x, so the hint -Y' is +x, right = z x x = +y and
    // up = y x z = +x.
    CameraScene::set(scene.camera, "roll", 90.0);
    create();
    expectNear(camera.right, {0.0f, 1.0f, 0.0f}, 1e-6f);
    expectNear(camera.up, {1.0f, 0.0f, 0.0f}, 1e-6f);
    // A mirrored X row (negative determinant) turns the other way: Y' = -X sin(-90) = -x
    // again, where the unturned angle would give +x and right = -y.
    scene.setMatrix(Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
    create();
    expectNear(camera.right, {0.0f, 1.0f, 0.0f}, 1e-6f);
    expectNear(camera.up, {1.0f, 0.0f, 0.0f}, 1e-6f);
}

TEST_F(ThinLensTest, DegenerateTransformFallsBackToAWorldUpHint)
{
    struct Case {
        const char *name;
        Mat4d m;
        float3 right;
    };
    // Y parallel to Z: the hint is (0, 1, 0), or (0, 0, 1) when looking along world Y.
    const Case cases[] = {
        {"along x", Mat4d{{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}}, {0, 0, 1}},
        {"along y", Mat4d{{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scene.setMatrix(c.m);
        create();
        expectNear(camera.right, c.right, 1e-6f);
    }
}

TEST_F(ThinLensTest, VignettingWeightsOffAxisRays)
{
    struct Case {
        double vignetting;
        float weight;
    };
    // cos 30 degrees ^ 4 = 0.5625.
    const Case cases[] = {{100.0, 1.0f}, {0.0, 1.0f / 0.5625f}, {50.0, 0.5f / 0.5625f + 0.5f}};
    const double3 oblique{0.5, 0.0, std::sqrt(0.75)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vignetting);
        CameraScene::set(scene.lens, "vignetting", c.vignetting);
        create();
        SpecF weight;
        camera.onComputeTransmittance(weight, oblique);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_NEAR(weight[i], c.weight, 1e-5f);
    }
}

TEST_F(ThinLensTest, FilmAndDeviceMappings)
{
    CameraScene::set(scene.lens, "shift", Vec2d{10.0, 5.0});
    create();
    const float2 film = camera.onDeviceToSensor2d({0.0f, 0.0f});
    EXPECT_NEAR(film.x, 0.5f * 0.036f - camera.sensor.shift.x, 1e-7f);
    EXPECT_NEAR(film.y, -0.5f * 0.024f - camera.sensor.shift.y, 1e-7f);
    float2 device;
    // The corner may round to either side of the region's edge; only the point matters.
    camera.onSensorToDevice(device, film);
    EXPECT_NEAR(device.x, 0.0f, 1e-3f);
    EXPECT_NEAR(device.y, 0.0f, 1e-3f);
    // The film plane lies s behind the lens.
    const double3 onFilm = camera.onDeviceToSensor3d({150.0f, 100.0f});
    EXPECT_NEAR(onFilm.z, -0.05, 1e-7);

    // Region bounds are half-open.
    INode *region = scene.region();
    CameraScene::set(region, "size", Vec2d{100.0, 50.0});
    CameraScene::set(region, "offset", Vec2d{20.0, 30.0});
    CameraScene::set(scene.lens, "shift", Vec2d{0.0, 0.0});
    create();
    struct Case {
        float2 device;
        bool inside;
    };
    const Case cases[] = {{{20.0f, 30.0f}, true},  {{120.0f, 30.0f}, false},
                          {{20.0f, 80.0f}, false}, {{119.5f, 79.5f}, true},
                          {{19.5f, 40.0f}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.device.x << ", " << c.device.y);
        EXPECT_EQ(camera.onSensorToDevice(device, camera.onDeviceToSensor2d(c.device)), c.inside);
        EXPECT_NEAR(device.x, c.device.x, 1e-3f);
    }
    // Behind the camera, and at the lens itself, nothing is projected.
    double distance = -1.0;
    EXPECT_FALSE(camera.onProjectToDevice(distance, device, {0.0, 0.0, -3.0}));
    EXPECT_DOUBLE_EQ(distance, 3.0);
    EXPECT_FALSE(camera.onProjectToDevice(distance, device, {0.0, 0.0, 0.0}));
    EXPECT_DOUBLE_EQ(distance, 0.0);
}

// The pixel of a point is the integer part of its device point wherever that one exists, and
// the cell projection's answers agree with it for pixels and 8 x 8 tiles: for points all
// around the camera, and for points imaged onto pixel, tile and region edges, where the device
// point's own rounding decides. Near the origin and far from it, where the offset from the
// lens is the difference of large coordinates.
TEST_F(ThinLensTest, PixelOfAPointIsThePixelOfItsDevicePoint)
{
    for (double far : {0.0, 2e4}) {
        SCOPED_TRACE(far);
        const double c = std::cos(0.6), s = std::sin(0.6);
        scene.setMatrix(
            Mat4d{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 1.5 + far, -2.0, 3.0 - far, 1}});
        CameraScene::set(scene.lens, "shift", Vec2d{3.0, -2.0});
        CameraScene::set(scene.region(), "size", Vec2d{200.0, 150.0});
        CameraScene::set(scene.region(), "offset", Vec2d{40.0, 20.0});
        create();
        CellProjection pixels, tiles;
        ASSERT_TRUE(camera.onCellProjection(pixels, 1));
        ASSERT_TRUE(camera.onCellProjection(tiles, 8));
        const double3 lens{camera.position.x, camera.position.y, camera.position.z};
        int definite = 0, checked = 0;
        const auto expectSamePixel = [&](const double3 &point) {
            double distance = 0.0;
            float2 device;
            const bool expected = camera.onProjectToDevice(distance, device, point) &&
                                  device.x >= 0.0f && device.y >= 0.0f;
            uint2 pixel{7, 7};
            ASSERT_EQ(camera.onProjectToPixel(pixel, point), expected)
                << point.x << ", " << point.y << ", " << point.z;
            if (expected) {
                EXPECT_EQ(pixel.x, uint32_t(device.x));
                EXPECT_EQ(pixel.y, uint32_t(device.y));
            }
            for (const uint32_t size : {1u, 8u}) {
                uint2 cell{7, 7};
                const int answer = (size == 1 ? pixels : tiles).cellOf(cell, point);
                ++checked;
                if (answer == CellProjection::Unsure)
                    continue;
                ++definite;
                ASSERT_EQ(answer == CellProjection::Inside, expected)
                    << size << ": " << point.x << ", " << point.y << ", " << point.z;
                if (expected) {
                    EXPECT_EQ(cell.x, uint32_t(device.x) / size);
                    EXPECT_EQ(cell.y, uint32_t(device.y) / size);
                }
            }
        };
        // Points around the camera: in front, behind, beside it, in the lens plane and at the
        // lens.
        StandardRandomManager random;
        int found = 0;
        for (int k = 0; k < 20000; ++k) {
            const double3 u = {random.uniformDouble(), random.uniformDouble(),
                               random.uniformDouble()};
            const double3 point{lens.x + 20.0 * u.x - 10.0, lens.y + 20.0 * u.y - 10.0,
                                lens.z + 20.0 * u.z - 10.0};
            expectSamePixel(point);
            uint2 pixel;
            found += camera.onProjectToPixel(pixel, point) ? 1 : 0;
        }
        EXPECT_GT(found, 100);
        // Almost every point far from an edge gets its answer from the transform.
        EXPECT_GT(definite, checked * 99 / 100);
        const double3 right{camera.right.x, camera.right.y, camera.right.z};
        const double3 up{camera.up.x, camera.up.y, camera.up.z};
        for (double a : {-2.0, 0.0, 1e-9, 3.0})
            expectSamePixel({lens.x + a * right.x + 0.5 * up.x, lens.y + a * right.y + 0.5 * up.y,
                             lens.z + a * right.z + 0.5 * up.z});
        expectSamePixel(lens);
        // Points imaged onto and across pixel, tile and region edges, in steps far finer than
        // the device point's float rounding, at several depths.
        const auto imaged = [&](float2 device, double depth) {
            const double3 film = camera.onDeviceToSensor3d(device);
            const double scale = depth / camera.onSensorDistance();
            return double3{lens.x + scale * (lens.x - film.x), lens.y + scale * (lens.y - film.y),
                           lens.z + scale * (lens.z - film.z)};
        };
        const float2 edges[] = {{0.0f, 20.0f},    {40.0f, 40.0f},   {41.0f, 40.5f},
                                {100.0f, 70.0f},  {104.0f, 72.0f},  {239.0f, 139.5f},
                                {240.0f, 140.0f}, {255.0f, 147.5f}, {128.0f, 170.0f}};
        for (const float2 &device : edges) {
            for (double depth : {0.5, 4.0, 1e3}) {
                const double3 at = imaged(device, depth);
                const double3 across = imaged({device.x + 1.0f, device.y}, depth);
                const double3 down = imaged({device.x, device.y + 1.0f}, depth);
                for (int k = -1000; k <= 1000; ++k) {
                    const double d = 2e-6 * double(k);
                    expectSamePixel({at.x + d * (across.x - at.x), at.y + d * (across.y - at.y),
                                     at.z + d * (across.z - at.z)});
                    expectSamePixel({at.x + d * (down.x - at.x), at.y + d * (down.y - at.y),
                                     at.z + d * (down.z - at.z)});
                }
            }
        }
    }
}

TEST_F(ThinLensTest, NavigationMovesThePositionAndTheFrame)
{
    placeObliquely();
    create();
    const float3 position = camera.position, normal = camera.normal;
    camera.onWalk(0.0f);
    camera.onPan({0.0f, 0.0f});
    expectNear(camera.position, position, 0.0f);

    camera.onWalk(2.0f);
    expectNear(camera.position, {position.x + 2 * normal.x, position.y, position.z + 2 * normal.z},
               1e-6f);
    camera.onPan({1.0f, 0.5f});
    camera.onRotateByAxisX(0.3f);
    camera.onRotateByAxisY(-0.7f);
    // The focus point stays focusDistance ahead along the (turned) axis.
    const float3 ahead{camera.position.x + 4.0f * camera.normal.x,
                       camera.position.y + 4.0f * camera.normal.y,
                       camera.position.z + 4.0f * camera.normal.z};
    expectNear(camera.viewPoint, ahead, 1e-5f);
    EXPECT_NEAR(camera.right.x * camera.normal.x + camera.right.y * camera.normal.y +
                    camera.right.z * camera.normal.z,
                0.0f, 1e-6f);

    // Orbits ignore their point argument: the world origin is the centre.
    CameraThinLens other;
    other.onCreate(scene.path(), false);
    camera.onCreate(scene.path(), false);
    camera.onRotatePhiAroundPoint({5.0f, 5.0f, 5.0f}, 0.4f);
    other.onRotatePhiAroundPoint({0.0f, 0.0f, 0.0f}, 0.4f);
    expectNear(camera.position, other.position, 0.0f);
    camera.onRotateThetaAroundPoint({1.0f, 2.0f, 3.0f}, 0.2f);
    other.onRotateThetaAroundPoint({0.0f, 0.0f, 0.0f}, 0.2f);
    expectNear(camera.position, other.position, 0.0f);
    expectNear(camera.up, other.up, 0.0f);
    // A quarter orbit about Y carries (1.5, -2, 3) to (3, -2, -1.5).
    CameraThinLens orbit;
    orbit.onCreate(scene.path(), false);
    orbit.onRotatePhiAroundPoint({}, 1.5707964f);
    expectNear(orbit.position, {3.0f, -2.0f, -1.5f}, 1e-5f);
}

} // namespace
} // namespace qx::vantu::test
