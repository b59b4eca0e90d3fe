#include "renderer/cameras/camerathicklens.h"

#include "camerascene.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/materialcontext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu::test {
namespace {

using vantu_sdk::Vec2d;

// The thick lens with radius 4 cm, thickness 0.1 cm, a 42 mm focal length at f/5.6 focused at
// 8 m, a 36 x 24 mm film at 300 x 200 pixels.
class ThickLensTest : public ::testing::Test {
protected:
    ThickLensTest()
    {
        CameraScene::set(scene.camera, "resolution", Vec2d{300.0, 200.0});
        CameraScene::set(scene.camera, "exposureMode", "manual");
        CameraScene::set(scene.sensor, "size", Vec2d{36.0, 24.0});
        CameraScene::set(scene.lens, "radius", 4.0);
        CameraScene::set(scene.lens, "thickness", 0.1);
        CameraScene::set(scene.lens, "steps[0].focalLen", 42.0);
        CameraScene::set(scene.lens, "steps[0].fStop", 5.6);
        CameraScene::set(scene.lens, "steps[0].focusDist", 8.0);
    }
    ~ThickLensTest() override { MaterialContext::_staticIndexWavelength = -1; }
    CameraThickLens &create()
    {
        camera.onCreate(scene.path(), false);
        EXPECT_TRUE(camera.valid);
        return camera;
    }

    CameraScene scene{"thickLens"};
    CameraThickLens camera;
};

TEST_F(ThickLensTest, LensFromTheStatedSettings)
{
    create();
    EXPECT_NEAR(camera.onGetFocalLength(), 0.041781f, 1e-6f);
    EXPECT_NEAR(camera.ior, 1.48064f, 1e-5f);
    EXPECT_NEAR(camera.onSensorDistance(), 0.042, 1e-5);
    EXPECT_NEAR(camera.barrelRadius, 0.027854f, 1e-6f);
    EXPECT_NEAR(camera.apertureRadius, 0.0037304f, 1e-7f);
    EXPECT_NEAR(camera.onGetDiaphragm()->radius, 0.0037304f, 1e-7f);
    EXPECT_FLOAT_EQ(camera.lensFocalLength, 0.042f);
    EXPECT_FALSE(camera.exitFarSide);
    // Front vertex at the camera, the back face's centre R - T ahead, the film s behind the
    // back vertex.
    EXPECT_NEAR(camera.frontCentre.z, -0.04f, 1e-7f);
    EXPECT_NEAR(camera.backCentre.z, 0.039f, 1e-7f);
    EXPECT_NEAR(camera.sensorCentre.z, -0.001f - camera.sensorDistance, 1e-7f);
    EXPECT_NEAR(camera.apertureCentre.z, -0.001f - 0.01f * camera.sensorDistance, 1e-7f);
    EXPECT_NEAR(camera.onDeviceToSensor3d({150.0f, 100.0f}).z, camera.sensorCentre.z, 1e-7);
    EXPECT_NEAR(camera.sensorArea, 0.036f * 0.024f, 1e-9f);
}

TEST_F(ThickLensTest, GlassIndexAndItsDispersion)
{
    CameraScene::set(scene.lens, "abbe", 30.0);
    create();
    struct Case {
        float wavelength, ior;
    };
    const Case cases[] = {{380.0f, 1.51457f}, {589.3f, camera.ior}, {725.0f, 1.47245f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wavelength);
        EXPECT_NEAR(camera.dispersedIor(c.wavelength), c.ior, 2e-5f);
    }
}

TEST_F(ThickLensTest, LensShapeLimits)
{
    struct Case {
        const char *name;
        double radius, thickness;
        bool farSide;
        float ior;
    };
    // (R + 2F)^2 / (4F) is about 9.2 cm: a thicker lens has no real index.
    const Case cases[] = {{"thicker than its sphere", 1.0, 3.0, true, 0.0f},
                          {"no real root", 4.0, 10.0, true, 1.01f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CameraScene::set(scene.lens, "radius", c.radius);
        CameraScene::set(scene.lens, "thickness", c.thickness);
        create();
        EXPECT_EQ(camera.exitFarSide, c.farSide);
        if (c.ior > 0.0f) {
            EXPECT_FLOAT_EQ(camera.ior, c.ior);
        }
    }
}

TEST_F(ThickLensTest, CentreRayLeavesAlongTheAxis)
{
    for (bool pinhole : {false, true}) {
        SCOPED_TRACE(pinhole);
        CameraScene::set(scene.camera, "pinhole", pinhole);
        create();
        double3 origin, direction;
        SpecF weight;
        const double pdf = camera.onSampleExitingDirection(origin, direction, weight,
                                                           {150.0f, 100.0f}, {0.5, 0.5});
        ASSERT_GT(pdf, 0.0);
        EXPECT_NEAR(direction.x, 0.0, 1e-6);
        EXPECT_NEAR(direction.y, 0.0, 1e-6);
        EXPECT_NEAR(direction.z, 1.0, 1e-9);
        EXPECT_NEAR(origin.z, 0.0, 1e-8) << "the front vertex";
        const double s = camera.sensorDistance;
        EXPECT_NEAR(pdf, s * s / camera.sensorArea, 1e-6 * pdf);
        EXPECT_NEAR(camera.onPdfExitingDirection({}, origin, direction), pdf, 1e-9 * pdf);
    }
}

TEST_F(ThickLensTest, PinholeRaysStartAtThePosition)
{
    CameraScene::set(scene.camera, "pinhole", true);
    create();
    StandardRandomManager random;
    for (int k = 0; k < 8; ++k) {
        double3 origin, direction;
        SpecF weight;
        const double2 pixel = random.uniformDouble2();
        ASSERT_GT(camera.onSampleExitingDirection(origin, direction, weight,
                                                  {float(pixel.x) * 300.0f, float(pixel.y) * 200.0f},
                                                  random.uniformDouble2()),
                  0.0);
        EXPECT_EQ(origin.x, 0.0);
        EXPECT_EQ(origin.y, 0.0);
        EXPECT_EQ(origin.z, 0.0);
    }
}

TEST_F(ThickLensTest, PinholeRaysFollowTheirPdf)
{
    CameraScene::set(scene.camera, "pinhole", true);
    create();
    const double scale = camera.focusDistance / camera.lensFocalLength;
    expectRaysFollowPdf(camera, scale * 0.018, scale * 0.012, 0.01);
}

// The density of the traced lens is that of a pinhole at the film's distance; a simple lens
// blurs and distorts the edge of a wide field, so its rays are held to the pinhole image
// within the aberrations of this lens rather than by a chi-square test.
TEST_F(ThickLensTest, TracedRaysFocusNearThePinholeImage)
{
    struct Case {
        const char *name;
        bool dispersion;
        // Largest distance of a chief ray from the pinhole image, as a fraction of the half
        // width there; largest blur of the centre pixel on the focus plane, metres.
        double distortion, blur;
    };
    const Case cases[] = {{"plain", false, 0.025, 0.025}, {"dispersive", true, 0.03, 0.12}};
    ColorConversion conversion;
    conversion.updateWavelengths(0.5f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CameraScene::set(scene.lens, "dispersion", c.dispersion);
        CameraScene::set(scene.lens, "abbe", 20.0);
        create();
        camera.onUpdateWavelengths(conversion);
        // The bluest lane bends most.
        MaterialContext::_staticIndexWavelength = 0;
        const double scale = camera.focusDistance / camera.lensFocalLength;
        const double halfWidth = scale * 0.018;
        const auto focusHit = [&](float2 device, double2 lens, double &pdf) {
            double3 origin, direction;
            SpecF weight;
            pdf = camera.onSampleExitingDirection(origin, direction, weight, device, lens);
            EXPECT_NEAR(camera.onPdfExitingDirection(device, origin, direction), pdf,
                        1e-9 * pdf);
            const double t = (8.0 - origin.z) / direction.z;
            return double2{origin.x + t * direction.x, origin.y + t * direction.y};
        };
        StandardRandomManager random;
        double pdf = 0.0, worstDistortion = 0.0, worstBlur = 0.0;
        for (int k = 0; k < 2000; ++k) {
            const double2 pixel = random.uniformDouble2();
            const float2 device{float(pixel.x) * 300.0f, float(pixel.y) * 200.0f};
            focusHit(device, random.uniformDouble2(), pdf);
            ASSERT_GT(pdf, 0.0) << "no ray of this lens fails";
            const double2 chief = focusHit(device, {0.5, 0.5}, pdf);
            const float2 film = camera.onDeviceToSensor2d(device);
            // right is +x and up is -y.
            worstDistortion = std::max({worstDistortion,
                                        std::fabs(chief.x + film.x * scale) / halfWidth,
                                        std::fabs(chief.y - film.y * scale) / halfWidth});
            const double2 centre = focusHit({150.0f, 100.0f}, random.uniformDouble2(), pdf);
            worstBlur = std::max(worstBlur, std::hypot(centre.x, centre.y));
        }
        EXPECT_LT(worstDistortion, c.distortion);
        EXPECT_LT(worstBlur, c.blur);
        EXPECT_GT(worstBlur, 1e-4) << "a finite aperture blurs a little";
    }
}

TEST_F(ThickLensTest, DispersionCarriesOneLane)
{
    struct Case {
        bool dispersion;
        int32_t lane;
    };
    const Case cases[] = {{false, 2}, {true, 2}, {true, 7}, {true, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dispersion << " " << c.lane);
        CameraScene::set(scene.lens, "dispersion", c.dispersion);
        create();
        MaterialContext::_staticIndexWavelength = c.lane;
        SpecF weight;
        camera.onComputeTransmittance(weight, {0.0, 0.0, 1.0});
        // Before a lane has been drawn, the first lane carries the path.
        const uint32_t carried = c.lane < 0 ? 0 : uint32_t(c.lane);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_EQ(weight[i], !c.dispersion ? 1.0f : i == carried ? 8.0f : 0.0f) << i;
    }
}

TEST_F(ThickLensTest, LightPathsNeverConnect)
{
    create();
    double distance = -1.0;
    float2 out{-2.0f, -2.0f};
    EXPECT_FALSE(camera.onProjectToDevice(distance, out, {0.0, 0.0, 8.0}));
    EXPECT_FALSE(camera.onProjectToFilm(distance, out, {0.1, 0.0, 3.0}));
    EXPECT_FALSE(camera.onRefractToDevice(distance, out, {0.0, 0.0, 0.0}, {0.0, 0.0, 8.0}));
    EXPECT_EQ(distance, -1.0);
    EXPECT_EQ(out.x, -2.0f);
}

TEST_F(ThickLensTest, BladedApertureDensityIsItsArea)
{
    CameraScene::set(scene.lens, "aperture.shape", "straight");
    CameraScene::set(scene.lens, "aperture.blades", 6ull);
    create();
    const Diaphragm *diaphragm = camera.onGetDiaphragm();
    ASSERT_EQ(diaphragm->kind, 1u);
    EXPECT_NEAR(camera.onPdfLensPoint(), 1.0 / diaphragm->area, 1e-3);
    double2 p;
    EXPECT_FLOAT_EQ(float(camera.onPdfLensPoint()), diaphragm->onSample(p, {0.3, 0.7}));
    EXPECT_NEAR(camera.onPdfInverseLensPoint(), diaphragm->area, 1e-9);
}

} // namespace
} // namespace qx::vantu::test
