#include "vantu_sdk/cameraframing.h"

#include "scenedouble.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;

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

} // namespace
} // namespace qx::vantu_sdk::test
