#include "engine/impl/engine.h"

#include "editscene.h"

#include <gtest/gtest.h>

namespace qx::vantu_sdk::test {
namespace {

using qx::vantu::UpdateFlags;

// The flags an edit of input (a path; none for a node addition or removal of node) raises.
std::string flagsOf(const EditScene &edit, const char *node, const char *input,
                    UpdateFlags flags = UpdateFlags())
{
    const Input touched = *input ? edit.input(input) : Input();
    impl::Engine::checkFlags(edit.scene, edit.scene.cameraPath(), edit.node(node), touched, flags);
    return digits(flags);
}

TEST(EngineFlagsTest, EachEditRaisesTheBytesOfWhatItChanges)
{
    const EditScene edit;
    struct Case {
        const char *node;
        const char *input;
        const char *flags; // bytes 0 to 7
    };
    const Case cases[] = {
        // The active camera and its parts; its own transform refreshes the camera only.
        {"camera", "camera.resolution", "10000000"},
        {"sensor", "sensor.iso", "10000000"},
        {"lens", "lens.shift", "10000000"},
        {"region", "region.size", "10000000"},
        {"cameraXform", "cameraXform.visibility", "10000000"},
        // The transform of an inactive camera changes nothing the render scene holds.
        {"otherXform", "otherXform.visibility", "00000000"},
        // The world is on the camera path, is the environment's frame and holds geometry and
        // the sun.
        {"world", "world.visibility", "10100101"},
        {"settings", "settings.camera", "10000000"},
        {"settings", "settings.iprScale", "10000000"},
        {"settings", "settings.environment", "00100000"},
        {"settings", "settings.groundPlane", "00010000"},
        {"settings", "settings.sun", "00000001"},
        {"settings", "settings.colorSpace", "00000000"},
        {"meshXform", "meshXform.material", "00001100"},
        {"mesh", "mesh.triangles", "00000100"},
        {"flags", "flags.castShadows", "00000100"},
        {"lambert", "lambert.reflectance", "01000000"},
        {"filter", "filter.opacity", "10000000"},
        // Lights are procedural geometry.
        {"lamp", "lamp.color", "01000110"},
        // The sun is a light and the solar context: its geometry block raises byte 7.
        {"sun", "sun.size", "01000011"},
        {"dateTime", "dateTime.hour", "00000001"},
        {"location", "location.latitude", "00000001"},
        {"directionXform", "directionXform.visibility", "00000001"},
        {"ground", "ground.elevation", "00010100"},
        {"dome", "dome.multiplier", "00100000"},
        // A node addition in a scene whose links are all set names nothing but its type.
        {"lambert", "", "01000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + c.input);
        EXPECT_EQ(flagsOf(edit, c.node, c.input), c.flags);
    }
}

TEST(EngineFlagsTest, MissingLinksMatchTheEmptyInputOfNodeEdits)
{
    // Without sensor, lens, region and environment a node addition or removal equals their
    // empty links: the camera and the environment are refreshed.
    EditScene edit(false);
    edit.create("lambert", "lambert");
    EXPECT_EQ(flagsOf(edit, "lambert", ""), "11100000");
    EXPECT_EQ(flagsOf(edit, "lambert", "lambert.reflectance"), "01000000");
}

TEST(EngineFlagsTest, RaisedBytesStayAndSkipTheirTests)
{
    const EditScene edit;
    // Byte 5 from the mesh comes first: the world's geometry block is skipped, so the sun
    // among its children no longer raises byte 7...
    UpdateFlags flags;
    flags.geometry = 1;
    EXPECT_EQ(flagsOf(edit, "world", "world.visibility", flags), "10100100");
    // ...while the date and time of the solar context still do, through their own rule.
    flags.camera = 1;
    EXPECT_EQ(flagsOf(edit, "dateTime", "dateTime.hour", flags), "10000101");
    // Nothing is ever cleared, not even by an edit that raises nothing.
    UpdateFlags all;
    all.camera = all.materials = all.environment = all.groundPlane = 1;
    all.materialAssignment = all.geometry = all.light = all.transform = 1;
    EXPECT_EQ(flagsOf(edit, "otherXform", "otherXform.visibility", all), "11111111");
}

} // namespace
} // namespace qx::vantu_sdk::test
