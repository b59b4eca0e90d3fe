/*
 * Follows diffraction from the lens to the spread light: the geometry computed from focal length,
 * f-number, sensor and resolution, the map of what the aperture lets through, the kernels a camera
 * builds, and their use on an image plane. The first two are called directly with plain numbers,
 * the rest through a camera bound to a render state. The fixture only fills in the scene; each
 * test chooses the aperture shape, then calls setScene(), and only then initDiffraction().
 */
#include "renderer/image/vsicamera.h"

#include "../cameras/camerascene.h"
#include "renderer/image/vsi.h"
#include "renderer/image/vsieffects.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu {
namespace {

using test::CameraScene;

TEST(DiffractionGeometry, FollowsTheLensSensorAndResolution)
{
    // f = 42 mm, f/5.6, a 30 mm sensor and 500 x 500 pixels.
    DiffractionGeometry g = DiffractionGeometry::compute(0.042f, 5.6f, {0.03f, 0.03f}, {500, 500});
    ASSERT_TRUE(g.valid);
    // The expected 7.5 is 42 mm / 5.6; at f/32 below, 42 / 32 gives 1.3125.
    EXPECT_NEAR(g.D, 7.5f, 1e-5);
    EXPECT_NEAR(g.s4, 0.554f, 1e-3);
    EXPECT_EQ(g.N, 8192u);
    EXPECT_NEAR(g.s, 1.109f, 1e-3);
    EXPECT_NEAR(g.W, 8.315f, 1e-3);
    EXPECT_EQ(g.lo, 400u);
    EXPECT_EQ(g.hi, 7791u);
    EXPECT_EQ(g.S, 1000u);
    g = DiffractionGeometry::compute(0.042f, 32.0f, {0.03f, 0.03f}, {500, 500});
    EXPECT_NEAR(g.D, 1.3125f, 1e-5);
    EXPECT_NEAR(g.s4, 3.17f, 0.01);
    EXPECT_EQ(g.N, 4096u);

    // Values that would reach the transforms as NaN or infinity are refused.
    struct Case {
        float f, fStop;
        float2 sensor;
        uint2 resolution;
    };
    // Each row spoils the accepted lens above in one respect. The last holds only finite, positive
    // values and is refused for its 4,000,000 x 1 pixels.
    const Case refused[] = {
        {0.042f, INFINITY, {0.03f, 0.03f}, {500, 500}}, {0.042f, NAN, {0.03f, 0.03f}, {500, 500}},
        {0.0f, 5.6f, {0.03f, 0.03f}, {500, 500}},       {0.042f, 5.6f, {0.0f, 0.0f}, {500, 500}},
        {0.042f, 0.0f, {0.03f, 0.03f}, {500, 500}},     {NAN, 5.6f, {0.03f, 0.03f}, {500, 500}},
        {0.042f, 5.6f, {INFINITY, 0.03f}, {500, 500}},  {0.042f, 5.6f, {0.03f, 0.03f}, {0, 0}},
        {0.042f, 5.6f, {0.03f, 0.03f}, {4000000, 1}},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(DiffractionGeometry::compute(c.f, c.fStop, c.sensor, c.resolution).valid)
            << c.f << " " << c.fStop << " " << c.sensor.x << " " << c.resolution.x;
}

TEST(DiffractionGeometry, AHexagonLetsThroughItsShareOfTheCircle)
{
    // A 6-blade aperture and a circle of the same radius: their maps differ by the area ratio
    // 3 sqrt(3) / (2 pi).
    const float r = 1.0f, window = 2.5f;
    // 256 cells span the window of 2.5, so a radius of 1 covers 102.4 cells. Around the centre at
    // 128 the circle runs from about 26 to 230, inside the bounds of 20 and 236 passed below, and
    // nothing is cut off.
    const unsigned N = 256;
    Vector<float2> hexagon;
    ASSERT_TRUE(hexagon.create(6));
    // A turn of 60 degrees maps a regular hexagon onto itself, so the rotation leaves the open
    // area as it was.
    const float rotation = 60.0f * 0.017453292f;
    for (uint32_t k = 0; k < 6; ++k) {
        const float theta = float(k) * 6.2831855f / 6.0f + rotation;
        // The factor 0.001 puts the vertices in metres, as in a bound camera's polygon, while r is
        // in millimetres.
        hexagon[k] = {std::cos(theta) * r * 0.001f, std::sin(theta) * r * 0.001f};
    }
    const auto mapSum = [&](VsiCamera::ApertureShape shape, const ImageFloat &grating) {
        ImageFloat map;
        EXPECT_TRUE(map.create(N, N));
        VsiCamera::ComputeApertureMapSubRegion(map, grating, 1.0f, r, window, 5, {0, 0},
                                               {N - 1, N - 1}, {20, 20}, {236, 236}, N, hexagon,
                                               shape);
        // Without a grating the sum is the open area counted in cells.
        double sum = 0.0;
        for (uint32_t i = 0; i < map.count; ++i)
            sum += map[i];
        return sum;
    };
    const ImageFloat none;
    const double circle = mapSum(VsiCamera::Circular, none);
    // pi * 102.4 * 102.4 is about 32,942 cells; the 1 % allows for cells on the rim.
    EXPECT_NEAR(circle, M_PI * (N * r / window) * (N * r / window), 0.01 * circle);
    // The ratio is about 0.827, the share of a circle that its inscribed hexagon fills.
    EXPECT_NEAR(mapSum(VsiCamera::Straight, none) / circle, 3.0 * std::sqrt(3.0) / (2.0 * M_PI),
                0.01);
    // Curved blades give an empty map, in line with initDiffraction() refusing them below.
    EXPECT_EQ(mapSum(VsiCamera::Curved, none), 0.0);
    // A grating of half transmission halves what passes.
    ImageFloat grey;
    // The same value everywhere, so the result does not depend on how 8 x 8 cells are laid over
    // the map.
    ASSERT_TRUE(grey.create(8, 8));
    for (uint32_t i = 0; i < grey.count; ++i)
        grey[i] = 0.5f;
    EXPECT_NEAR(mapSum(VsiCamera::Circular, grey), 0.5 * circle, 1e-6 * circle);
}

// A camera bound to a render state with diffraction on.
class VsiDiffraction : public ::testing::Test {
protected:
    // Leaves the state unbound on purpose: setScene() has to come after the test's own lens edits
    // for the polygon to match them.
    void SetUp() override
    {
        ASSERT_TRUE(m.scene->settings(true)->input(String("camera"))->setNode(m.camera));
        CameraScene::set(m.lens, "steps[0].focalLen", 42.0);
        CameraScene::set(m.lens, "steps[0].fStop", 32.0);
        CameraScene::set(m.lens, "aperture.diffraction", String("atEnd"));
        CameraScene::set(m.sensor, "size", vantu_sdk::Vec2d{30.0, 30.0});
        CameraScene::set(m.camera, "resolution", vantu_sdk::Vec2d{32.0, 32.0});
    }
    VsiCamera &camera() { return m_vsi.camera; }

    CameraScene m;
    Vsi m_vsi;
};

TEST_F(VsiDiffraction, ACurvedApertureOrAnImpossibleLensBuildsNothing)
{
    CameraScene::set(m.lens, "aperture.shape", String("curved"));
    m_vsi.setScene(m.scene);
    // Starts after setScene(), so that the exact comparison below sees nothing but what
    // initDiffraction() logs.
    qx::test::LogCapture log;
    EXPECT_FALSE(camera().initDiffraction(nullptr, 2, 1, 2));
    EXPECT_EQ(log.lines(),
              "[WARN] Curved-blade aperture does not currently support diffraction.\n");

    // Shutter priority with a shutter of 0 gives an infinite f-number.
    CameraScene::set(m.lens, "aperture.shape", String("circular"));
    CameraScene::set(m.camera, "exposureMode", String("shutter"));
    CameraScene::set(m.camera, "shutter", 0.0);
    m_vsi.setScene(m.scene);
    // Drops the curved-blade warning, so the message found below can only come from the second
    // attempt.
    log.clear();
    EXPECT_FALSE(camera().initDiffraction(nullptr, 2, 1, 2));
    // A refusal leaves neither the flag nor a kernel behind, so nothing can take a half-made
    // kernel for a finished one.
    EXPECT_FALSE(camera().diffractionBuilt);
    EXPECT_TRUE(camera().diffractionKernels.kernels[1].empty());
    EXPECT_NE(log.lines().find("Cannot compute diffraction"), std::string::npos);
}

TEST_F(VsiDiffraction, KernelsAreNormalisedSymmetricAndConserveEnergy)
{
    CameraScene::set(m.lens, "aperture.shape", String("straight"));
    CameraScene::set(m.lens, "aperture.blades", 6ull);
    m_vsi.setScene(m.scene);
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(camera().initDiffraction(nullptr, 3, 1, 2));
    }
    EXPECT_TRUE(camera().diffractionBuilt);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Each of the three kernels must sum to 1 by itself, or the convolution would brighten or
        // darken the plane it is applied to. For the mirror check, index i pairs with width - 1 -
        // i: column 1 with width - 2, row 2 with height - 3.
        const FilterFloat &kernel = camera().diffractionKernels.kernels[k];
        ASSERT_FALSE(kernel.empty());
        EXPECT_EQ(camera().diffractionKernels.kernelSizes[k].x, kernel.width);
        // 64 is twice the 32 pixels of the resolution, the side of the supersampled plane.
        EXPECT_LE(kernel.width, 64u);
        double sum = 0.0;
        for (uint32_t i = 0; i < kernel.count; ++i)
            sum += kernel[i];
        EXPECT_NEAR(sum, 1.0, 1e-4);
        // Mirrored about the centre line in both directions.
        EXPECT_NEAR(kernel.at(1, 2), kernel.at(kernel.width - 2, kernel.height - 3), 1e-7);
        // convolvePlane() takes this transform, not the weights, so a kernel without it could not
        // be applied.
        EXPECT_FALSE(kernel.fft.empty());
    }

    // A point of light at the centre of a 64 x 64 plane (the 2 x 2 supersampled 32 x 32
    // image) is spread by the kernel without gaining or losing energy.
    Vector2d<float> plane;
    ASSERT_TRUE(plane.create(64, 64));
    plane.at(32, 32) = 100.0f;
    // Half the size is the kernel's centre. For a kernel 64 wide, cell x lands on 32 + x - 32 = x,
    // so the whole kernel falls inside the plane and no light is lost over the edge.
    const uint2 size = camera().diffractionKernels.kernelSizes[1];
    ASSERT_TRUE(convolvePlane(plane, camera().diffractionKernels.kernels[1].fft,
                              {size.x / 2, size.y / 2}, 3));
    double total = 0.0;
    for (uint32_t i = 0; i < plane.count; ++i)
        total += plane[i];
    EXPECT_NEAR(total, 100.0, 0.1);
    // The total alone would also hold for a plane left unchanged; the lower peak shows that light
    // moved, and the next check that it thins out with distance.
    EXPECT_LT(plane.at(32, 32), 100.0f);
    EXPECT_GT(plane.at(32, 32), plane.at(40, 32));
}

} // namespace
} // namespace qx::vantu
