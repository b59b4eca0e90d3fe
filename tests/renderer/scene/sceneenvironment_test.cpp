/*
 * Checks how a render scene turns an environment node and the scene's sun into one atmosphere per
 * purpose, along with the fixed instances and emitters that go with them. The fixture shares one
 * node scene with the render scene, so a test builds nodes, may put a sun in the settings, calls
 * set() and then reads slots, purpose data and instances. Purpose p owns instance slot 2p + 2 for
 * its dome and 2p + 3 for its sun. Purposes 0 to 3 are background, illumination, reflection and
 * refraction, and just illumination's slots, 4 and 5, count as lights.
 */
#include "renderer/scene/sceneenvironment.h"

#include "../environment/environmentscene.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/updateflags.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::vantu::test {
namespace {

using qx::test::LogCapture;

// A render scene over a scene with the built-in node types, and the image files of the tests.
class SceneEnvironmentTest : public ::testing::Test {
protected:
    SceneEnvironmentTest() { scene.sdkScene = nodes.scene; }

    // Puts the sun into the settings, where scene.sunNode() picks it up at the next set(). An
    // empty node clears the input, which is how a test takes the sun away again.
    void setSun(const vantu_sdk::Node &sun)
    {
        vantu_sdk::Node settings(nodes.scene->settings(true));
        ASSERT_TRUE(settings.input(String("sun"))->setNode(sun.get()));
    }

    bool set(const vantu_sdk::Node &environment, bool transform = false)
    {
        UpdateFlags flags;
        flags.transform = transform ? 1 : 0;
        return scene.environment.set(scene, environment, scene.sunNode(), flags);
    }

    // An image dome (or image-path node) naming a 4 x 2 image file, or a file that is missing.
    vantu_sdk::Node withImage(const char *type, const char *name, bool readable)
    {
        // The path is set whether or not the file is written, so the unreadable case names a file
        // that does not exist. For the name "a" the file would be "aimage.exr" in the scratch
        // directory.
        vantu_sdk::Node node = nodes.create(type, name);
        const std::string file = std::string(name) + "image";
        if (readable) {
            const std::string path = dir.path(file + ".exr");
            std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
            const std::vector<float> pixels(4 * 2 * 3, 0.5f);
            const OIIO::ImageSpec spec(4, 2, 3, OIIO::TypeDesc::FLOAT);
            EXPECT_TRUE(output && output->open(path, spec) &&
                        output->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) &&
                        output->close());
        }
        node.setPath(String(dir.dir().c_str()), String(file.c_str()), String(".exr"));
        return node;
    }

    // Sets an override input by purpose name: "reflection" leads to "overrides.reflection".
    static void override(const vantu_sdk::Node &dome, const char *purpose,
                         const vantu_sdk::Node &by)
    {
        vantu_sdk::interfaces::IInput *input =
            dome->parseInputPath(String((std::string("overrides.") + purpose).c_str()));
        ASSERT_NE(input, nullptr) << purpose;
        ASSERT_TRUE(input->setNode(by.get()));
    }

    Atmosphere *slot(uint32_t purpose) const { return scene.environment.atmospheres[purpose]; }
    SceneAtmosphereData &data(uint32_t purpose) { return scene.environment.data[purpose]; }
    Instance *instance(unsigned slot) const { return scene.instances[slot]; }
    // False also for an empty slot, so a test that expects no light must check separately that an
    // instance is there.
    bool light(unsigned slot) const
    {
        return instance(slot) && !(instance(slot)->renderFlags & RenderFlag::NotALight);
    }

    // Members are destroyed in reverse order: the render scene goes first, then the nodes it
    // refers to, then the directory with their images.
    qx::test::ScratchDir dir;
    EnvironmentScene nodes;
    Scene scene;
};

TEST_F(SceneEnvironmentTest, NothingSetGivesDarkDomesAndNoInstances)
{
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p)
        EXPECT_EQ(slot(p), &scene.environment.emptyDome);
    EXPECT_TRUE(set(vantu_sdk::Node()));
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        EXPECT_EQ(slot(p), &data(p).colorDome);
        EXPECT_FALSE(data(p).colorDome.node);
        EXPECT_EQ(data(p).sunEmitter.environment, nullptr);
    }
    for (unsigned s = 2; s < Scene::FixedInstanceCount; ++s)
        EXPECT_EQ(instance(s), nullptr) << s;
}

TEST_F(SceneEnvironmentTest, SunLightsThroughTheIlluminationSlotOnly)
{
    const vantu_sdk::Node sun = nodes.create("sun", "sun");
    setSun(sun);
    const vantu_sdk::Node dome = nodes.create("colorDome", "dome");
    for (const vantu_sdk::Node &environment : {vantu_sdk::Node(), dome}) {
        SCOPED_TRACE(environment ? "colour dome" : "no environment");
        ASSERT_TRUE(set(environment, true));
        for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
            EXPECT_EQ(slot(p), &data(p).colorDome);
            EXPECT_EQ(data(p).colorDome.node, environment);
            EXPECT_EQ(data(p).sunDisk.radius, 1.0f);
            EXPECT_EQ(instance(2 * p + 3), data(p).sunInstance);
            EXPECT_EQ(data(p).sunEmitter.node, sun);
            EXPECT_EQ(data(p).sunEmitter.environment, &data(p).colorDome);
            EXPECT_EQ(instance(2 * p + 2), nullptr);
        }
        // Slot 5 is 2 * 1 + 3, the illumination sun, while 3, 7 and 9 hold the suns of purposes 0,
        // 2 and 3. Those three are placed but carry the flag that keeps them from lighting.
        EXPECT_TRUE(light(5));
        for (unsigned s : {3u, 7u, 9u}) {
            ASSERT_NE(instance(s), nullptr);
            EXPECT_FALSE(light(s)) << s;
        }
    }

    // The sun goes: no disks, emitters from no node and unbound.
    setSun(vantu_sdk::Node());
    // The dome stays the same here, and emitters of an unchanged atmosphere are rebound just when
    // the transform flag is set.
    ASSERT_TRUE(set(dome, true));
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        EXPECT_EQ(data(p).sunDisk.radius, 0.0f);
        EXPECT_EQ(instance(2 * p + 3), nullptr);
        EXPECT_FALSE(data(p).sunEmitter.node);
        EXPECT_EQ(data(p).sunEmitter.environment, nullptr);
    }
}

TEST_F(SceneEnvironmentTest, PhysicalSkyStandsInForAMissingSun)
{
    const vantu_sdk::Node sky = nodes.create("skyDome", "sky");
    EnvironmentScene::set(sky, "turbidity", 12.0);
    ASSERT_TRUE(set(sky));
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        EXPECT_EQ(slot(p), &data(p).physicalSky);
        // A turbidity of 12 reaches the sky as 10, so out-of-range input is limited rather than
        // refused.
        EXPECT_EQ(data(p).physicalSky.turbidity, 10.0f);
        EXPECT_EQ(data(p).sunDisk.node, sky);
        EXPECT_NE(instance(2 * p + 3), nullptr);
        EXPECT_EQ(data(p).sunEmitter.node, sky);
        EXPECT_EQ(data(p).sunEmitter.environment, &data(p).physicalSky);
    }
}

TEST_F(SceneEnvironmentTest, SunEmittersFollowChangedSlotsOrTheTransformByte)
{
    const vantu_sdk::Node sun = nodes.create("sun", "sun");
    setSun(sun);
    const vantu_sdk::Node dome = nodes.create("colorDome", "dome");
    ASSERT_TRUE(set(dome));
    ASSERT_EQ(data(0).sunEmitter.environment, &data(0).colorDome);

    // Unchanged atmospheres keep their emitters' state without the transform byte.
    data(0).sunEmitter.environment = nullptr;
    // The pointer cleared above acts as a probe: it stays null if set() skips the emitters and
    // points to the colour dome again if it binds them.
    ASSERT_TRUE(set(dome));
    EXPECT_EQ(data(0).sunEmitter.environment, nullptr);
    ASSERT_TRUE(set(dome, true));
    EXPECT_EQ(data(0).sunEmitter.environment, &data(0).colorDome);

    // A freed render scene starts over from the empty dome, so every emitter is bound again.
    scene.free(true);
    EXPECT_EQ(slot(0), &scene.environment.emptyDome);
    EXPECT_FALSE(scene.environment.environment);
    data(0).sunEmitter.environment = nullptr;
    // The slot now changes from the empty dome to the colour dome, which is enough to bind the
    // emitters without the transform flag.
    ASSERT_TRUE(set(dome));
    EXPECT_EQ(data(0).sunEmitter.environment, &data(0).colorDome);
}

TEST_F(SceneEnvironmentTest, ImageDomesPlaceTheirInstancesWhenTheImageReads)
{
    const vantu_sdk::Node readable = withImage("imageDome", "readable", true);
    ASSERT_TRUE(set(readable));
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        EXPECT_EQ(slot(p), &data(p).imageDome);
        ASSERT_NE(instance(2 * p + 2), nullptr);
        EXPECT_EQ(instance(2 * p + 2), data(p).imageDomeInstance);
    }
    EXPECT_TRUE(light(4));
    for (unsigned s : {2u, 6u, 8u})
        EXPECT_FALSE(light(s)) << s;
    // The render preparation puts the emitters of the domes in use into their material slots.
    scene.adjustDefaults();
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p)
        EXPECT_EQ(scene.materials[2 * p + 2], &data(p).imageDome.emitter);

    LogCapture log;
    const vantu_sdk::Node missing = withImage("imageDome", "missing", false);
    // An unreadable image is logged but does not make set() fail. The image dome keeps its
    // atmosphere slot and loses its instance.
    ASSERT_TRUE(set(missing));
    EXPECT_FALSE(log.texts(LogType::Error).empty());
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        EXPECT_EQ(slot(p), &data(p).imageDome);
        EXPECT_EQ(instance(2 * p + 2), nullptr);
    }
    // Must run again after set(), because this call fills the material slots; with no dome
    // instance the built-in material takes the place of the emitter.
    scene.adjustDefaults();
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p)
        EXPECT_EQ(scene.materials[2 * p + 2], &scene.builtInMaterial);
}

TEST_F(SceneEnvironmentTest, OverridesAreFollowedPerPurpose)
{
    LogCapture quiet;
    const vantu_sdk::Node a = withImage("imageDome", "a", false);
    const vantu_sdk::Node b = withImage("imageDome", "b", false);
    const vantu_sdk::Node c = withImage("imageDome", "c", false);
    const vantu_sdk::Node colour = nodes.create("colorDome", "colour");
    const vantu_sdk::Node picture = withImage("inputImagePath", "picture", true);
    override(a, "illumination", colour);
    override(a, "reflection", b);
    override(b, "reflection", c);
    override(a, "background", picture);
    ASSERT_TRUE(set(a));

    // Background: a's own dome with the picture in place of its image.
    EXPECT_EQ(slot(0), &data(0).imageDome);
    EXPECT_EQ(data(0).imageDome.node, a);
    EXPECT_EQ(data(0).imageDome.overrideNode, picture);
    // The instance exists although a's own image is missing, which shows that the image read was
    // the picture's.
    EXPECT_NE(instance(2), nullptr);
    // Illumination: the colour dome serves directly.
    EXPECT_EQ(slot(1), &data(1).colorDome);
    EXPECT_EQ(data(1).colorDome.node, colour);
    EXPECT_EQ(instance(4), nullptr);
    // Reflection: the chain is followed to its end.
    EXPECT_EQ(slot(2), &data(2).imageDome);
    EXPECT_EQ(data(2).imageDome.node, c);
    // Refraction: no override.
    EXPECT_EQ(data(3).imageDome.node, a);
}

TEST_F(SceneEnvironmentTest, OverrideCyclesCannotForm)
{
    LogCapture log;
    const vantu_sdk::Node a = withImage("imageDome", "a", false);
    const vantu_sdk::Node b = withImage("imageDome", "b", false);
    override(a, "refraction", b);
    // The scene refuses the references that would close the chain into a cycle.
    for (const vantu_sdk::Node &dome : {a, b}) {
        vantu_sdk::interfaces::IInput *input =
            dome->parseInputPath(String("overrides.refraction"));
        ASSERT_NE(input, nullptr);
        log.clear();
        EXPECT_FALSE(input->setNode(a.get()));
        ASSERT_EQ(log.texts(LogType::Error).size(), 1u);
        EXPECT_EQ(log.texts(LogType::Error)[0].rfind("Cannot assign 'a' to ", 0), 0u);
    }
    ASSERT_TRUE(set(a));
    // The refused assignment left a's earlier override in place, so refraction still leads to b.
    EXPECT_EQ(data(3).imageDome.node, b);
}

} // namespace
} // namespace qx::vantu::test
