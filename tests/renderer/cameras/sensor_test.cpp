#include "renderer/cameras/sensor.h"

#include "camerascene.h"

#include <gtest/gtest.h>

namespace qx::vantu::test {
namespace {

using vantu_sdk::Vec2d;

class SensorTest : public ::testing::Test {
protected:
    Sensor create()
    {
        Sensor sensor;
        sensor.create(vantu_sdk::Node(scene.camera), false);
        return sensor;
    }
    void resolution(double width, double height)
    {
        CameraScene::set(scene.camera, "resolution", Vec2d{width, height});
    }

    CameraScene scene;
};

TEST_F(SensorTest, FilmIsFittedToTheResolution)
{
    struct Case {
        const char *fit;
        float width, height;
    };
    const Case cases[] = {
        {"horizontal", 0.036f, 0.02025f}, {"vertical", 0.0426667f, 0.024f},
        {"fill", 0.036f, 0.02025f},       {"overscan", 0.0426667f, 0.024f},
        {"VERTICAL", 0.0426667f, 0.024f}, {"sideways", 0.036f, 0.02025f},
    };
    resolution(1920.0, 1080.0);
    CameraScene::set(scene.sensor, "size", Vec2d{36.0, 24.0});
    CameraScene::set(scene.sensor, "pixelAspect", 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fit);
        CameraScene::set(scene.sensor, "filmFit", c.fit);
        const Sensor sensor = create();
        EXPECT_NEAR(sensor.fittedFilmSize.x, c.width, 1e-7f);
        EXPECT_NEAR(sensor.fittedFilmSize.y, c.height, 1e-7f);
        EXPECT_FLOAT_EQ(sensor.filmSize.x, 0.036f);
        EXPECT_EQ(sensor.resolution.x, 1920u);
        EXPECT_EQ(sensor.resolution.y, 1080u);
        EXPECT_NEAR(sensor.pixelsPerMetre.x, 1920.0f / c.width, 0.1f);
        EXPECT_FLOAT_EQ(sensor.halfResolution.y, 540.0f);
        // Without a region the whole image is rendered.
        EXPECT_EQ(sensor.regionSize.x, 1920u);
        EXPECT_EQ(sensor.regionFraction, 1.0f);
        EXPECT_EQ(sensor.regionMax.y, 1080.0f);
    }
}

TEST_F(SensorTest, ClampsDegenerateSettings)
{
    struct Case {
        double pixelAspect, sharpness, filmWidth;
        float clampedAspect, clampedSharpness, clampedFilm;
    };
    const Case cases[] = {
        {0.0, 150.0, 36.0, 0.001f, 100.0f, 0.036f},
        {20.0, -5.0, 0.0, 10.0f, 0.0f, 1e-5f},
        {2.0, 40.0, 0.001, 2.0f, 40.0f, 1e-5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pixelAspect);
        CameraScene::set(scene.sensor, "pixelAspect", c.pixelAspect);
        CameraScene::set(scene.sensor, "sharpness", c.sharpness);
        CameraScene::set(scene.sensor, "size", Vec2d{c.filmWidth, 24.0});
        const Sensor sensor = create();
        EXPECT_FLOAT_EQ(sensor.pixelAspect, c.clampedAspect);
        EXPECT_FLOAT_EQ(sensor.sharpness, c.clampedSharpness);
        EXPECT_FLOAT_EQ(sensor.filmSize.x, c.clampedFilm);
    }
}

TEST_F(SensorTest, RegionsClipToTheImage)
{
    struct Case {
        const char *name;
        Vec2d size, offset;
        uint2 start, extent;
        float fraction;
    };
    const Case cases[] = {
        {"partly left of the image", {100, 50}, {-20, 10}, {0, 10}, {80, 50}, 0.016f},
        {"inside", {100, 50}, {30, 40}, {30, 40}, {100, 50}, 0.02f},
        {"past the bottom right", {100, 100}, {450, 480}, {450, 480}, {50, 20}, 0.004f},
        {"right of the image", {100, 50}, {600, 0}, {499, 499}, {0, 0}, 0.0f},
        {"above the image", {100, 50}, {20, -60}, {20, 499}, {0, 0}, 0.0f},
    };
    resolution(500.0, 500.0);
    INode *region = scene.region();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CameraScene::set(region, "size", c.size);
        CameraScene::set(region, "offset", c.offset);
        const Sensor sensor = create();
        EXPECT_EQ(sensor.regionStart.x, c.start.x);
        EXPECT_EQ(sensor.regionStart.y, c.start.y);
        EXPECT_EQ(sensor.regionSize.x, c.extent.x);
        EXPECT_EQ(sensor.regionSize.y, c.extent.y);
        EXPECT_FLOAT_EQ(sensor.regionMin.x, float(c.start.x));
        EXPECT_FLOAT_EQ(sensor.regionMax.x, float(c.start.x + c.extent.x));
        EXPECT_FLOAT_EQ(sensor.regionMax.y, float(c.start.y + c.extent.y));
        EXPECT_FLOAT_EQ(sensor.regionFraction, c.fraction);
        EXPECT_FLOAT_EQ(sensor.regionZoom, 1.0f);
        // The lens's importance covers the region alone: its light paths count once.
        EXPECT_NEAR(sensor.lightPathScale(), 1.0, 1e-6);
    }
}

TEST_F(SensorTest, BlowUpZoomsOntoTheRegion)
{
    resolution(500.0, 500.0);
    CameraScene::set(scene.sensor, "size", Vec2d{36.0, 24.0});
    CameraScene::set(scene.sensor, "filmFit", "horizontal");
    INode *region = scene.region();
    CameraScene::set(region, "size", Vec2d{250, 250});
    CameraScene::set(region, "offset", Vec2d{125, 125});
    CameraScene::set(region, "blowUp", true);
    Sensor sensor = create();
    EXPECT_FLOAT_EQ(sensor.filmSize.x, 0.018f);
    EXPECT_FLOAT_EQ(sensor.fittedFilmSize.x, 0.018f);
    EXPECT_FLOAT_EQ(sensor.regionZoom, 2.0f);
    EXPECT_FLOAT_EQ(sensor.shift.x, 0.0f);
    EXPECT_FLOAT_EQ(sensor.shift.y, 0.0f);
    EXPECT_EQ(sensor.regionSize.x, 500u);
    EXPECT_EQ(sensor.regionFraction, 1.0f);

    // An off-centre region shifts the lens towards it: c = ((50 + 0) / 500 - 0.5, ...).
    CameraScene::set(region, "size", Vec2d{100, 50});
    CameraScene::set(region, "offset", Vec2d{0, 0});
    sensor = create();
    EXPECT_FLOAT_EQ(sensor.regionZoom, 5.0f);
    EXPECT_NEAR(sensor.shift.x, (0.1 - 0.5) * 5.0 * sensor.fittedFilmSize.x, 1e-7);
    EXPECT_NEAR(sensor.shift.y, (0.5 - 0.05) * 5.0 * sensor.fittedFilmSize.y, 1e-7);
    EXPECT_EQ(sensor.regionStart.y, 0u);

    // Restricted: only the band the region fills, here a horizontal band 5 x 50 rows high.
    CameraScene::set(region, "blowUpRestricted", true);
    sensor = create();
    EXPECT_EQ(sensor.regionStart.x, 0u);
    EXPECT_EQ(sensor.regionSize.x, 500u);
    EXPECT_EQ(sensor.regionSize.y, 250u);
    EXPECT_EQ(sensor.regionStart.y, 125u);
    EXPECT_EQ(sensor.regionFraction, 1.0f);
    // The lens spreads its importance over the whole film, and the band takes the light paths
    // of half the image: each of their splats counts twice (light tracing read the band at half
    // its brightness).
    EXPECT_DOUBLE_EQ(sensor.lightPathScale(), 2.0);
}

TEST_F(SensorTest, LensShiftIsAFractionOfTheFittedFilm)
{
    resolution(500.0, 500.0);
    CameraScene::set(scene.sensor, "size", Vec2d{36.0, 24.0});
    CameraScene::set(scene.lens, "shift", Vec2d{10.0, -20.0});
    const Sensor sensor = create();
    EXPECT_FLOAT_EQ(sensor.shift.x, 0.0036f);
    EXPECT_FLOAT_EQ(sensor.shift.y, -0.2f * sensor.fittedFilmSize.y);
}

TEST_F(SensorTest, ExposureModeBothSetsTheIso)
{
    struct Case {
        const char *mode;
        double shutter;
        float iso;
    };
    // N^2 n 100 / 2^EV with EV 14 and N 5.6; other modes keep the sensor's ISO.
    const Case cases[] = {
        {"both", 522.45, 100.0f},   {"both", 1044.9, 200.0f}, {"manual", 522.45, 320.0f},
        {"aperture", 522.45, 320.0f}, {"Both", 522.45, 320.0f},
    };
    CameraScene::set(scene.sensor, "iso", 320.0);
    CameraScene::set(scene.camera, "ev", 14.0);
    CameraScene::set(scene.lens, "steps[0].fStop", 5.6);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.shutter);
        CameraScene::set(scene.camera, "exposureMode", c.mode);
        CameraScene::set(scene.camera, "shutter", c.shutter);
        EXPECT_NEAR(create().iso, c.iso, 0.01f);
    }
}

TEST_F(SensorTest, ToneMappingFollowsTheConnectedNode)
{
    Sensor sensor;
    const vantu_sdk::Node sensorNode(scene.sensor);
    sensor.createTonemapping(sensorNode);
    auto *fallback = dynamic_cast<const vsi::Reinhard *>(sensor.tonemapping.get());
    ASSERT_NE(fallback, nullptr) << "no node gives Reinhard";
    EXPECT_FLOAT_EQ(fallback->burn, 0.8f);

    INode *reinhard = scene.create("reinhard", "reinhard");
    ASSERT_TRUE(scene.sensor->input(String("tonemapping"))->setNode(reinhard));
    sensor.createTonemapping(sensorNode);
    auto *burnt = dynamic_cast<const vsi::Reinhard *>(sensor.tonemapping.get());
    ASSERT_NE(burnt, nullptr);
    EXPECT_FLOAT_EQ(burnt->burn, 0.75f) << "the definition's default of 75 %";

    INode *filmic = scene.create("filmic", "filmic");
    ASSERT_TRUE(scene.sensor->input(String("tonemapping"))->setNode(filmic));
    struct Case {
        const char *type;
        bool aces, uc2, custom;
    };
    const Case cases[] = {{"aces", true, false, false},
                          {"uc2", false, true, false},
                          {"custom", false, false, true},
                          {"Aces", false, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        CameraScene::set(filmic, "type", c.type);
        sensor.createTonemapping(sensorNode);
        const vsi::Tonemapping *op = sensor.tonemapping.get();
        EXPECT_EQ(dynamic_cast<const vsi::Aces *>(op) != nullptr, c.aces);
        EXPECT_EQ(dynamic_cast<const vsi::FilmicUC2 *>(op) != nullptr, c.uc2);
        auto *custom = dynamic_cast<const vsi::Filmic *>(op);
        EXPECT_EQ(custom != nullptr, c.custom);
        if (custom) {
            EXPECT_NEAR(custom->whitePoint, 4.0544094f, 1e-5f) << "built from the defaults";
        }
    }
}

} // namespace
} // namespace qx::vantu::test
