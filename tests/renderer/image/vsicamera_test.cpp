/*
 * Checks how a render state's camera turns the inputs of the scene's camera, lens and sensor nodes
 * into the values the renderer works with. The fixture binds one scene to one state, and each test
 * edits inputs and reads the result back. Accessors such as focalLen() see an edit at once, the
 * effect switches and the ND factor are read after update(), and the aperture polygon, sharpness,
 * effect planes and exposure after another bind(). A new test has to take the step that its value
 * depends on, or it reads the state from before the edit.
 */
#include "renderer/image/vsicamera.h"

#include "../cameras/camerascene.h"
#include "renderer/image/vsi.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu {
namespace {

using test::CameraScene;
using vantu_sdk::interfaces::INode;

// A camera scene whose settings name the camera, bound to a render state.
class VsiCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m.scene->settings(true)->input(String("camera"))->setNode(m.camera));
        bind();
    }
    void bind() { m_vsi.setScene(m.scene); }
    VsiCamera &camera() { return m_vsi.camera; }

    // A lens filter of the type, appended to the lens's filter list.
    INode *addFilter(const char *type, const char *name)
    {
        INode *filter = m.create(type, name);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(m.lens->findInput(String("filters"))->appendElement()->setNode(filter));
        return filter;
    }

    // Declared before m_vsi and so destroyed after it: the scene outlives the state bound to it.
    CameraScene m;
    Vsi m_vsi;
};

TEST_F(VsiCameraTest, AccessorsReadTheCameraLensAndSensor)
{
    // Lengths are set in millimetres and read back in metres, 42 as 0.042.
    CameraScene::set(m.lens, "steps[0].focalLen", 42.0);
    CameraScene::set(m.lens, "steps[0].fStop", 5.6);
    CameraScene::set(m.sensor, "size", vantu_sdk::Vec2d{30.0, 20.0});
    CameraScene::set(m.camera, "resolution", vantu_sdk::Vec2d{500.5, 499.5});
    CameraScene::set(m.sensor, "bloom.uniform", 12.0);
    CameraScene::set(m.sensor, "bloom.vertical", -1.0);
    EXPECT_FLOAT_EQ(camera().focalLen(), 0.042f);
    EXPECT_FLOAT_EQ(camera().fStopRaw(), 5.6f);
    EXPECT_FLOAT_EQ(camera().sensorSize().x, 0.03f);
    EXPECT_FLOAT_EQ(camera().sensorSize().y, 0.02f);
    // Halves round up: 500.5 gives 501 and 499.5 gives 500.
    EXPECT_EQ(camera().resolution().x, 501u);
    EXPECT_EQ(camera().resolution().y, 500u);
    // Strengths are held to their range: 12 comes back as 10, and the smear of -1 as 0.
    EXPECT_EQ(camera().bloomDiffusion(), 10.0f);
    EXPECT_EQ(camera().verticalSmear(), 0.0f);

    struct Case {
        const char *shape;
        VsiCamera::ApertureShape expected;
    };
    const Case shapes[] = {{"curved", VsiCamera::Curved},
                           {"straight", VsiCamera::Straight},
                           {"circular", VsiCamera::Circular},
                           {"", VsiCamera::Circular}};
    for (const Case &c : shapes) {
        CameraScene::set(m.lens, "aperture.shape", String(c.shape));
        EXPECT_EQ(camera().apertureShape(), c.expected) << c.shape;
    }

    // Without a camera every value falls back to 0.
    VsiCamera empty;
    EXPECT_EQ(empty.focalLen(), 0.0f);
    EXPECT_EQ(empty.resolution().x, 0u);
    EXPECT_EQ(empty.apertureShape(), VsiCamera::Circular);
    empty.update();
    EXPECT_FALSE(empty.bloomOn);
    // The ND factor multiplies the exposure, so its neutral value is 1, not 0.
    EXPECT_EQ(empty.ndFactor, 1.0f);
}

TEST_F(VsiCameraTest, ShutterPriorityDerivesTheFNumber)
{
    struct Case {
        const char *mode;
        double ev, shutter;
        float fStop;
    };
    // Only "shutter" derives the f-number, as sqrt(2^ev / shutter): 2^14 is 16384, and 16384 /
    // 522.45 = 31.36 gives about 5.6. The other modes return the lens's 8 whatever ev and shutter
    // say. A shutter of 0 gives infinity instead of falling back to the lens, so users of the
    // value must cope with that.
    const Case cases[] = {
        {"shutter", 14.0, 522.45, std::sqrt(16384.0f / 522.45f)},
        {"both", 14.0, 522.45, 8.0f},
        {"aperture", 3.0, 100.0, 8.0f},
        {"shutter", 14.0, 0.0, INFINITY},
    };
    CameraScene::set(m.lens, "steps[0].fStop", 8.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        CameraScene::set(m.camera, "exposureMode", String(c.mode));
        CameraScene::set(m.camera, "ev", c.ev);
        CameraScene::set(m.camera, "shutter", c.shutter);
        EXPECT_FLOAT_EQ(camera().fStopFinal(), c.fStop);
    }
}

TEST_F(VsiCameraTest, UpdateReadsTheEffectSwitchesAndNdFilters)
{
    struct Case {
        const char *diffraction, *apply;
        double uniform, vertical;
        bool diffractionOn, bloomOn, eachLevel;
    };
    // Bloom needs both a mode other than "never" and a strength that counts: a smear of 0.001 is
    // enough without any glare, 0.0005 is not. In the last row strong values do not override
    // "never".
    const Case cases[] = {
        {"never", "eachLevel", 1.0, 0.0, false, true, true},
        {"atEnd", "atEnd", 0.0, 0.001, true, true, false},
        {"", "atEnd", 0.0, 0.0005, false, false, false},
        {"atEnd", "never", 5.0, 0.5, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.apply);
        CameraScene::set(m.lens, "aperture.diffraction", String(c.diffraction));
        CameraScene::set(m.sensor, "bloom.apply", String(c.apply));
        CameraScene::set(m.sensor, "bloom.uniform", c.uniform);
        CameraScene::set(m.sensor, "bloom.vertical", c.vertical);
        camera().update();
        EXPECT_EQ(camera().diffractionOn, c.diffractionOn);
        EXPECT_EQ(camera().bloomOn, c.bloomOn);
        EXPECT_EQ(camera().bloomEachLevel, c.eachLevel);
    }

    // The factors of all ND filters multiply, 0.5 * 0.25 = 0.125. The grating between them adds no
    // factor and must not end the walk through the list.
    CameraScene::set(addFilter("ndFilter", "nd1"), "ndNumber", 0.5);
    addFilter("gratingFilter", "grating");
    CameraScene::set(addFilter("ndFilter", "nd2"), "ndNumber", 0.25);
    camera().update();
    EXPECT_FLOAT_EQ(camera().ndFactor, 0.125f);
}

TEST_F(VsiCameraTest, SetSceneDerivesPolygonSharpnessEffectsAndExposure)
{
    CameraScene::set(m.lens, "steps[0].focalLen", 50.0);
    CameraScene::set(m.lens, "steps[0].fStop", 5.0);
    CameraScene::set(m.lens, "aperture.shape", String("straight"));
    CameraScene::set(m.lens, "aperture.blades", 6ull);
    CameraScene::set(m.lens, "aperture.rotation", 90.0);
    CameraScene::set(m.sensor, "sharpness", 150.0);
    CameraScene::set(m.camera, "exposureMode", String("both"));
    CameraScene::set(m.camera, "ev", 14.0);
    CameraScene::set(m.camera, "shutter", 250.0);
    CameraScene::set(addFilter("ndFilter", "nd"), "ndNumber", 0.5);
    // Created before the bind, which sizes the effect planes from this image.
    ASSERT_TRUE(m_vsi.buffers.linearImage.create(6, 4));
    CameraScene::set(m.lens, "aperture.diffraction", String("atEnd"));
    bind();

    ASSERT_EQ(camera().aperturePolygon.count, 6u);
    // 50 mm at f/5 is an opening 10 mm wide, so R is 5 mm. The rotation of 90 degrees puts the
    // first vertex at (0, R); the second follows 60 degrees on, at 150, where x is -R * sin(60
    // degrees).
    const float R = 0.05f / 5.0f * 0.5f;
    EXPECT_NEAR(camera().aperturePolygon[0].x, 0.0f, 1e-7);
    EXPECT_NEAR(camera().aperturePolygon[0].y, R, 1e-7);
    EXPECT_NEAR(camera().aperturePolygon[1].x, -R * std::sin(6.2831855f / 6), 1e-7);
    EXPECT_EQ(camera().reductionSharpness, 100.0f);
    VsiGenerate::FilterReducing expected;
    expected.compute(100.0f);
    EXPECT_EQ(m_vsi.filterReducing.weights[5], expected.weights[5]);
    // Diffraction on: the effect planes at twice the image size.
    EXPECT_EQ(m_vsi.buffers.cameraEffects.effectX.width, 12u);
    EXPECT_EQ(m_vsi.buffers.cameraEffects.effectZ.height, 8u);
    // With f-number and shutter both fixed, the ISO is what follows from the exposure value: 25 *
    // 250 * 100 / 16384, about 38.1. The shutter is a reciprocal, 250 meaning 1/250 s, and the
    // last 0.5 in the scale is the ND filter.
    const float iso = float(5.0 * 5.0 * 25000.0 / std::exp(14.0 * 0.6931471805599453));
    EXPECT_FLOAT_EQ(m_vsi.exposureScale, iso * 0.01f * (1.0f / 250.0f) * 0.5f);

    CameraScene::set(m.camera, "exposureMode", String("aperture"));
    CameraScene::set(m.sensor, "iso", 200.0);
    CameraScene::set(m.sensor, "sharpness", -3.0);
    CameraScene::set(m.lens, "aperture.diffraction", String("never"));
    bind();
    EXPECT_EQ(camera().reductionSharpness, 0.0f);
    // Binding again also has to undo: the planes allocated while diffraction was on are gone.
    EXPECT_TRUE(m_vsi.buffers.cameraEffects.effectX.empty());
    // Here the ISO is given and the shutter follows from the exposure value: 16384 / 25 = 655.36,
    // that is about 1/655 s.
    const float t = float(std::exp(14.0 * 0.6931471805599453) / 25.0);
    EXPECT_FLOAT_EQ(m_vsi.exposureScale, 200.0f * 0.01f * (1.0f / t) * 0.5f);
}

// A value that is not a number never reaches the polygon or the bloom kernel.
TEST_F(VsiCameraTest, NotANumberIsNeverPassedOn)
{
    CameraScene::set(m.lens, "aperture.shape", String("straight"));
    CameraScene::set(m.lens, "aperture.blades", 5ull);
    // The rotation enters the angle of each vertex, so a single NaN here would spoil the whole
    // polygon.
    CameraScene::at(m.lens, "aperture.rotation")->set(std::nan(""));
    CameraScene::at(m.sensor, "bloom.uniform")->set(std::nan(""));
    CameraScene::at(m.sensor, "bloom.vertical")->set(std::nan(""));
    bind();
    ASSERT_EQ(camera().aperturePolygon.count, 5u);
    for (uint64_t k = 0; k < 5; ++k)
        EXPECT_TRUE(std::isfinite(camera().aperturePolygon[k].x) &&
                    std::isfinite(camera().aperturePolygon[k].y));
    // Comparisons with NaN are false, so a range limit alone can let it through; both strengths
    // have to read as 0.
    EXPECT_EQ(camera().bloomDiffusion(), 0.0f);
    EXPECT_EQ(camera().verticalSmear(), 0.0f);
}

TEST_F(VsiCameraTest, ChangedBloomStrengthsRebuildTheKernel)
{
    CameraScene::set(m.sensor, "bloom.apply", String("atEnd"));
    CameraScene::set(m.sensor, "bloom.uniform", 0.5);
    bind();
    // Flags and strengths are set by hand to pass for a finished kernel, which spares the test
    // from building one.
    camera().bloomInitialised = camera().bloomBuilt = true;
    camera().bloomKernels.builtFor = {0.5f, 0.0f};
    bind();
    EXPECT_TRUE(camera().bloomBuilt);
    CameraScene::set(m.sensor, "bloom.vertical", 0.25);
    bind();
    // The smear of 0.25 no longer matches the 0 in builtFor. Both flags must drop, or the old
    // kernel without a streak would stay in use.
    EXPECT_FALSE(camera().bloomInitialised);
    EXPECT_FALSE(camera().bloomBuilt);
}

} // namespace
} // namespace qx::vantu
