#include "vantu_sdk/cameraframing.h"

#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;

TEST(CameraFramingTest, FilmFitModes)
{
    struct Case {
        const char *mode;
        Vec2d size, resolution;
        double pixelAspect;
        Vec2d film;
        bool horizontal;
    };
    const Vec2d sensor{36.0, 24.0};
    const Vec2d hd{1920.0, 1080.0};
    const Vec2d square{1000.0, 1000.0};
    const Case cases[] = {
        {"horizontal", sensor, hd, 1.0, {36.0, 20.25}, true},
        {"anything", sensor, hd, 1.0, {36.0, 20.25}, true},
        {"vertical", sensor, hd, 1.0, {128.0 / 3.0, 24.0}, false},
        {"fill", sensor, hd, 1.0, {36.0, 20.25}, true},
        {"FILL", sensor, hd, 1.0, {36.0, 20.25}, true},
        {"overscan", sensor, hd, 1.0, {128.0 / 3.0, 24.0}, false},
        {"fill", sensor, square, 1.0, {24.0, 24.0}, false},
        {"overscan", sensor, square, 1.0, {36.0, 36.0}, true},
        // A pixel aspect of 0 and an empty resolution are held at 0.001.
        {"horizontal", sensor, square, 0.0, {36.0, 36000.0}, true},
        {"vertical", sensor, {0.0, 0.0}, 1.0, {0.024, 24.0}, false},
        // Equal areas: fill keeps the width, overscan the height.
        {"fill", {10.0, 10.0}, square, 1.0, {10.0, 10.0}, true},
        {"overscan", {10.0, 10.0}, square, 1.0, {10.0, 10.0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        bool horizontal = !c.horizontal;
        const Vec2d film =
            fitFilmToResolution(horizontal, String(c.mode), c.size, c.resolution, c.pixelAspect);
        EXPECT_NEAR(film.x, c.film.x, 1e-9);
        EXPECT_NEAR(film.y, c.film.y, 1e-6);
        EXPECT_EQ(horizontal, c.horizontal);
        const Vec2d plain =
            fitFilmToResolution(String(c.mode), c.size, c.resolution, c.pixelAspect);
        EXPECT_EQ(plain.x, film.x);
        EXPECT_EQ(plain.y, film.y);
    }
}

class UpdateXformTest : public ::testing::Test {
protected:
    Vec3d vec3(const char *name)
    {
        Vec3d v;
        EXPECT_TRUE(xform->meta(String(name), AttrType::Vec3)->get(v, false, nullptr));
        return v;
    }
    Pos3d pos()
    {
        Pos3d p;
        EXPECT_TRUE(xform->meta(String("pos"), AttrType::Pos3)->get(p, false, nullptr));
        return p;
    }

    std::vector<std::string> journal;
    SceneDouble scene{&journal};
    NodePtr node = makeNode(&scene, "xform", "t");
    IInput *xform = node->createInput(String("xform"), AttrType::Mat4);
};

TEST_F(UpdateXformTest, WritesPositionRotationAndScale)
{
    struct Case {
        const char *name;
        Mat4d m;
        Pos3d pos;
        Vec3d rot, sca;
    };
    const double halfPi = std::acos(0.0);
    Mat4d identity = Mat4d::identity;
    Mat4d homogeneous = identity;
    homogeneous.m[15] = 2.0;
    // Rows x -> -z, y -> y, z -> x: R02 is -1.
    Mat4d aboutY{{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 1}};
    // Rotation about x by a quarter turn, with scales 2, 3, 4.
    Mat4d aboutX{{2, 0, 0, 0, 0, 0, 3, 0, 0, -4, 0, 0, 0, 0, 0, 1}};
    // A zero axis leaves the rotation at rest.
    Mat4d flat{{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}};
    const Case cases[] = {
        {"identity", identity, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"homogeneous", homogeneous, {0, 0, 0}, {0, 0, 0}, {2, 2, 2}},
        {"aboutY", aboutY, {1, 2, 3}, {std::atan2(0.0, 1.0), halfPi, 0}, {1, 1, 1}},
        {"aboutX", aboutX, {0, 0, 0}, {halfPi, 0, 0}, {2, 3, 4}},
        {"flat", flat, {5, 0, 0}, {0, 0, 0}, {0, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(xform->setMat4(identity));
        updateXform(Input(xform), c.m);
        const Pos3d p = pos();
        EXPECT_NEAR(p.x, c.pos.x, 1e-12);
        EXPECT_NEAR(p.y, c.pos.y, 1e-12);
        EXPECT_NEAR(p.z, c.pos.z, 1e-12);
        const Vec3d rot = vec3("rot");
        EXPECT_NEAR(rot.x, c.rot.x, 1e-12);
        EXPECT_NEAR(rot.y, c.rot.y, 1e-12);
        EXPECT_NEAR(rot.z, c.rot.z, 1e-12);
        const Vec3d sca = vec3("sca");
        EXPECT_NEAR(sca.x, c.sca.x, 1e-12);
        EXPECT_NEAR(sca.y, c.sca.y, 1e-12);
        EXPECT_NEAR(sca.z, c.sca.z, 1e-12);
        // The matrix itself is left alone.
        Mat4d stored;
        ASSERT_TRUE(xform->get(stored, false, nullptr));
        EXPECT_EQ(stored.m[12], 0.0);
    }
    updateXform(Input(), identity); // an empty handle does nothing
}

// A camera under its own transform, under a parent transform, under the world: zoom 1, focus
// distance 2 m, focal length 50 mm, a 36 x 24 mm sensor fitted horizontally.
class PanCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene->loadDefs(String()));
        INode *world = scene->world(true);
        ASSERT_NE(world, nullptr);
        parent = node("xform", "parent");
        transform = node("xform", "transform");
        camera = node("camera", "cam");
        place(world, parent);
        place(parent, transform);
        place(transform, camera);
        setMatrix(parent, Mat4d::identity);
        setMatrix(transform, Mat4d::identity);

        INode *lens = node("thinLens", "lens");
        IInput *steps = lens->input(String("steps"));
        IInput *optics = steps->inputCount() ? steps->input(uint64_t(0)) : steps->appendElement();
        optics->input(String("focalLen"))->setReal(50.0);
        optics->input(String("focusDist"))->setReal(2.0);
        INode *sensor = node("sensor", "sensor");
        sensor->input(String("size"))->setVec2(Vec2d{36.0, 24.0});
        sensor->input(String("filmFit"))->setString(String("horizontal"));
        sensor->input(String("pixelAspect"))->setReal(1.0);
        camera->input(String("lens"))->setNode(lens);
        camera->input(String("sensor"))->setNode(sensor);
        camera->input(String("zoom"))->setReal(1.0);
        camera->input(String("resolution"))->setVec2(Vec2d{1500.0, 1000.0});
    }
    INode *node(const char *type, const char *name)
    {
        INode *made = scene->createNode(String(type), String(name), String());
        EXPECT_NE(made, nullptr) << type;
        return made;
    }
    static void place(INode *parentNode, INode *child)
    {
        parentNode->input(String("children"))->appendElement()->setNode(child);
    }
    static IInput *stepXform(INode *node)
    {
        IInput *steps = node->input(String("steps"));
        IInput *first = steps->inputCount() ? steps->input(uint64_t(0)) : steps->appendElement();
        return first->input(String("xform"));
    }
    static void setMatrix(INode *node, const Mat4d &m) { ASSERT_TRUE(stepXform(node)->setMat4(m)); }
    static Mat4d scaled(double x, double y, double z)
    {
        Mat4d m = Mat4d::identity;
        m.m[0] = x, m.m[5] = y, m.m[10] = z;
        return m;
    }
    // Pans along a path made after every setting, as the render view does, and gives the
    // change of the stored translation.
    Vec3d pan(Vec2d delta)
    {
        Mat4d before;
        EXPECT_TRUE(stepXform(transform)->get(before, false, nullptr));
        const PathVector paths = scene.pathsTo(Node(camera), false);
        EXPECT_EQ(paths.size(), 1u);
        const Mat4d returned = panCamera(paths.empty() ? Path() : paths[0], delta);
        Mat4d after;
        EXPECT_TRUE(stepXform(transform)->get(after, false, nullptr));
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(returned.m[k], after.m[k]) << "element " << k;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(after.m[k], before.m[k]) << "element " << k;
        return Vec3d{after.m[12] - before.m[12], after.m[13] - before.m[13],
                     after.m[14] - before.m[14]};
    }
    static void expectNear(const Vec3d &got, const Vec3d &expected)
    {
        EXPECT_NEAR(got.x, expected.x, 1e-12);
        EXPECT_NEAR(got.y, expected.y, 1e-12);
        EXPECT_NEAR(got.z, expected.z, 1e-12);
    }

    Scene scene;
    INode *parent = nullptr;
    INode *transform = nullptr;
    INode *camera = nullptr;
};

TEST_F(PanCameraTest, MovesAgainstTheDragByTheFilmAtTheFocusDistance)
{
    // A drag across the whole image moves by 36 mm x 2 m / 50 mm = 1.44 m.
    expectNear(pan(Vec2d{0.1, 0.0}), Vec3d{-0.144, 0.0, 0.0});
    expectNear(pan(Vec2d{0.0, 0.1}), Vec3d{0.0, -0.096, 0.0});

    // The metadata follows the new matrix.
    Pos3d pos;
    ASSERT_TRUE(
        stepXform(transform)->meta(String("pos"), AttrType::Pos3)->get(pos, false, nullptr));
    EXPECT_NEAR(pos.x, -0.144, 1e-12);
    EXPECT_NEAR(pos.y, -0.096, 1e-12);

    struct Case {
        double zoom, factor;
    };
    const Case cases[] = {{2.0, 0.5}, {0.0, 1e5}, {-3.0, 1e5}, {1e-9, 1e5}, {1e9, 1e-5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        camera->input(String("zoom"))->setReal(c.zoom);
        setMatrix(transform, Mat4d::identity); // keeps small steps measurable
        const Vec3d moved = pan(Vec2d{0.1, 0.1});
        EXPECT_NEAR(moved.x / -0.144, c.factor, c.factor * 1e-9);
        EXPECT_NEAR(moved.y / -0.096, c.factor, c.factor * 1e-9);
    }
}

TEST_F(PanCameraTest, FollowsTheTransformsAxesAndTheParentsScale)
{
    Mat4d quarterTurn = Mat4d::identity; // x axis along the parent's y
    quarterTurn.m[0] = 0, quarterTurn.m[1] = 1, quarterTurn.m[4] = -1, quarterTurn.m[5] = 0;
    quarterTurn.m[12] = 1, quarterTurn.m[13] = 2, quarterTurn.m[14] = 3;
    struct Case {
        const char *name;
        Mat4d parentMatrix, local;
        Vec3d expected;
    };
    const Case cases[] = {
        {"turned", Mat4d::identity, quarterTurn, {0.0, -0.144, 0.0}},
        // The axis is normalised: the same distance in the world.
        {"scaled axis", Mat4d::identity, scaled(2, 1, 1), {-0.144, 0.0, 0.0}},
        // Three times smaller in the parent's space, the same distance in the world.
        {"scaled parent", scaled(3, 3, 3), Mat4d::identity, {-0.048, 0.0, 0.0}},
        // A mirrored world turns the sideways movement round.
        {"mirrored", scaled(-1, 1, 1), Mat4d::identity, {0.144, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setMatrix(parent, c.parentMatrix);
        setMatrix(transform, c.local);
        expectNear(pan(Vec2d{0.1, 0.0}), c.expected);
    }
    setMatrix(parent, scaled(-1, 1, 1));
    setMatrix(transform, Mat4d::identity);
    expectNear(pan(Vec2d{0.0, 0.1}), Vec3d{0.0, -0.096, 0.0});
}

TEST_F(PanCameraTest, BlowUpPansByTheRegionsPartOfTheSensor)
{
    camera->input(String("resolution"))->setVec2(Vec2d{1920.0, 1080.0});
    // 36 x 20.25 mm of film.
    expectNear(pan(Vec2d{0.1, 0.1}), Vec3d{-0.144, -0.081, 0.0});

    INode *region = node("region", "region");
    region->input(String("size"))->setVec2(Vec2d{960.0, 540.0});
    camera->input(String("region"))->setNode(region);
    expectNear(pan(Vec2d{0.1, 0.1}), Vec3d{-0.144, -0.081, 0.0}); // without blow-up
    region->input(String("blowUp"))->setBool(true);
    expectNear(pan(Vec2d{0.1, 0.1}), Vec3d{-0.072, -0.0405, 0.0});
}

TEST_F(PanCameraTest, APanThatCannotBeComputedLeavesTheCamera)
{
    qx::test::LogCapture log;
    // No focal length without a lens.
    camera->input(String("lens"))->setNode(nullptr);
    expectNear(pan(Vec2d{0.1, 0.1}), Vec3d{0.0, 0.0, 0.0});
    INode *lens = scene->findNode(String("lens"));
    ASSERT_NE(lens, nullptr);
    camera->input(String("lens"))->setNode(lens);

    Mat4d flat = Mat4d::identity; // an x axis of length zero
    flat.m[0] = 0.0;
    setMatrix(transform, flat);
    expectNear(pan(Vec2d{0.1, 0.1}), Vec3d{0.0, 0.0, 0.0});
    setMatrix(transform, Mat4d::identity);
    expectNear(pan(Vec2d{std::nan(""), 0.1}), Vec3d{0.0, 0.0, 0.0});

    // Without a path there is nothing to move.
    const Mat4d none = panCamera(Path(), Vec2d{0.1, 0.1});
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(none.m[k], Mat4d::identity.m[k]) << "element " << k;
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
}

} // namespace
} // namespace qx::vantu_sdk::test
