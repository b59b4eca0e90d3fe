#include "nodes/utility/camerapresets.h"

#include "nodes/nodetestsupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qx::nodes::test {
namespace {

class CameraPresetsTest : public ::testing::Test {
protected:
    void SetUp() override { m_camera = m_scene.create("camera", "cam"); }

    Vec2d resolution() const
    {
        Vec2d value;
        EXPECT_TRUE(input(m_camera, "resolution")->get(value, false, nullptr));
        return value;
    }

    std::string preset() const
    {
        String value;
        EXPECT_TRUE(input(m_camera, "preset")->get(value, false, nullptr));
        return value.buf();
    }

    NodeScene m_scene;
    INode *m_camera = nullptr;
};

TEST_F(CameraPresetsTest, ChoosingAPresetSetsItsSize)
{
    struct Case {
        const char *preset;
        double width, height;
    };
    const Case cases[] = {
        {"1080p", 1920, 1080},   {"NTSC4d", 646, 485},    {"hd720", 1280, 720},
        {"TargaNTSC", 512, 482}, {"8kuhdtv", 7680, 4320}, {"CCIRQuantelNTSC", 720, 486},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        ASSERT_TRUE(input(m_camera, "preset")->set(c.preset));
        EXPECT_EQ(resolution().x, c.width);
        EXPECT_EQ(resolution().y, c.height);
        // The nested call for the resolution leaves the preset alone.
        EXPECT_EQ(preset(), c.preset);
    }
}

TEST_F(CameraPresetsTest, TableHoldsEveryEnumValueButCustom)
{
    std::set<std::string> names;
    for (const CameraPreset &p : cameraPresets) {
        names.insert(p.name);
        EXPECT_GE(p.width, 320u) << p.name;
    }
    EXPECT_EQ(names.size(), 29u);
    EXPECT_EQ(names.count("custom"), 0u);
}

TEST_F(CameraPresetsTest, EditingTheResolutionChoosesCustom)
{
    ASSERT_TRUE(input(m_camera, "preset")->set("4kDCI"));
    ASSERT_TRUE(input(m_camera, "resolution")->set(Vec2d{800, 600}));
    EXPECT_EQ(preset(), "custom");
    EXPECT_EQ(resolution().x, 800);
    EXPECT_EQ(resolution().y, 600);

    // Custom keeps the resolution it is given, and choosing custom keeps the current size.
    ASSERT_TRUE(input(m_camera, "resolution")->set(Vec2d{640, 400}));
    EXPECT_EQ(preset(), "custom");
    ASSERT_TRUE(input(m_camera, "preset")->set("720p"));
    ASSERT_TRUE(input(m_camera, "preset")->set("custom"));
    EXPECT_EQ(resolution().x, 1280);
}

TEST_F(CameraPresetsTest, UnknownPresetKeepsTheSizeUntilTheNextEdit)
{
    for (const char *name : {"Custom", "fromAFile"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(input(m_camera, "resolution")->set(Vec2d{777, 555}));
        ASSERT_TRUE(input(m_camera, "preset")->set(name));
        EXPECT_EQ(resolution().x, 777);
        EXPECT_EQ(preset(), name);
        ASSERT_TRUE(input(m_camera, "resolution")->set(Vec2d{778, 555}));
        EXPECT_EQ(preset(), "custom");
    }
}

TEST_F(CameraPresetsTest, OtherInputsAndNullInputsChangeNothing)
{
    ASSERT_TRUE(input(m_camera, "preset")->set("540p"));
    ASSERT_TRUE(input(m_camera, "zoom")->set(2.0));
    EXPECT_EQ(preset(), "540p");
    EXPECT_EQ(resolution().x, 960);
    cameraChanged(nullptr);
    beautyPassChanged(nullptr);
}

// A file keeps a camera's preset and size as saved, whatever its form: reading a binary file
// set the preset and then the size, and the size made the preset "custom"; an unknown preset
// stays as the text file has it.
TEST(CameraPresetsFromFiles, ReadAsSavedFromEitherForm)
{
    const BothForms forms = readBothForms("camera hd:\n  .preset = \"HD1080\";\n"
                                          "  .resolution = vec2(1920 1080);\n"
                                          "camera odd:\n  .preset = \"zzz\";\n"
                                          "  .resolution = vec2(640 480);\n");
    const struct {
        const char *camera;
        const char *preset;
        Vec2d resolution;
    } cases[] = {{"hd", "HD1080", {1920, 1080}}, {"odd", "zzz", {640, 480}}};
    for (const auto &c : cases) {
        for (const vantu_sdk::Scene &scene : {forms.text, forms.binary}) {
            SCOPED_TRACE(std::string(c.camera) + (scene == forms.text ? " from text" : " from binary"));
            INode *camera = scene->findNode(String(c.camera));
            ASSERT_NE(camera, nullptr);
            String preset;
            Vec2d resolution;
            ASSERT_TRUE(input(camera, "preset")->get(preset, false, nullptr));
            ASSERT_TRUE(input(camera, "resolution")->get(resolution, false, nullptr));
            EXPECT_EQ(std::string(preset.buf()), c.preset);
            EXPECT_EQ(resolution.x, c.resolution.x);
            EXPECT_EQ(resolution.y, c.resolution.y);
        }
    }
}

} // namespace
} // namespace qx::nodes::test
