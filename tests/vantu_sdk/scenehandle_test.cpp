#include "vantu_sdk/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/nodeiterator.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Strings = std::vector<std::string>;

Strings names(const NodeVector &nodes)
{
    Strings out;
    for (const Node &node : nodes)
        out.push_back(node ? std::string(node->name().buf()) : "null");
    return out;
}

TEST(SceneHandle, AnEmptyHandleAnswersNeutrally)
{
    qx::test::LogCapture log;
    Scene empty(nullptr);
    EXPECT_TRUE(empty.defs(String()).empty());
    EXPECT_FALSE(empty.loadDefs(String()));
    EXPECT_FALSE(empty.findDef(String("camera")));
    EXPECT_FALSE(empty.createNode(String("box"), String(), String()));
    EXPECT_FALSE(empty.findNode(String("box")));
    EXPECT_TRUE(empty.nodes(String(), false).empty());
    EXPECT_TRUE(empty.nodes(StringVector(), true).empty());
    EXPECT_TRUE(empty.stateDependencies(StringVector(), false).empty());
    EXPECT_TRUE(empty.unreferencedNodes(StringVector()).empty());
    empty.popUndoGroup(String("a"), String("b"));

    const Node none;
    EXPECT_EQ(Scene::resolutionScale(none, true), 1.0);
    EXPECT_EQ(Scene::resolution(none, true, false).x, 0u);
    EXPECT_EQ(Scene::resolution(none, true, false).y, 0u);
    const Scene::Region region = Scene::region(none, true, false, true);
    EXPECT_EQ(region.size.x, 0);
    EXPECT_EQ(region.offset.y, 0);
    EXPECT_TRUE(log.entries().empty()) << log.lines();
}

TEST(SceneHandle, WrapsCreatedAndFoundNodes)
{
    Scene scene;
    const Node made = scene.createNode(String("box"), String("b"), String());
    ASSERT_TRUE(made);
    EXPECT_EQ(scene.findNode(String("b")).get(), made.get());
    EXPECT_FALSE(scene.findNode(String("c")));
    EXPECT_EQ(names(scene.nodes(String("box"), false)), Strings{"b"});
}

TEST(SceneHandle, ListsDefinitionsAsHandles)
{
    Scene scene;
    for (const char *type : {"lens", "camera", "widget"})
        scene->defineNode(String(type));
    EXPECT_EQ(names(scene.defs(String("camera"))), (Strings{"camera", "lens"}));
    EXPECT_EQ(names(scene.defs(String("misc."))), Strings{"widget"});
    EXPECT_EQ(scene.defs(String()).size(), 3u);
    EXPECT_EQ(scene.findDef(String("lens")).get(), scene->findDef(String("lens")));
}

TEST(NodeVector, EraseRemovesEveryCopyAndKeepsTheOrder)
{
    Scene scene;
    const Node a = scene.createNode(String("box"), String("a"), String());
    const Node b = scene.createNode(String("box"), String("b"), String());
    const Node c = scene.createNode(String("box"), String("c"), String());
    NodeVector list;
    for (const Node &node : {a, b, a, c, a})
        list.push_back(node);
    const NodeVector shared = list;
    list.erase(a);
    EXPECT_EQ(names(shared), (Strings{"b", "c"}));
    list.erase(a);
    EXPECT_EQ(names(list), (Strings{"b", "c"}));
    // An element may name what goes.
    list.erase(list[0]);
    EXPECT_EQ(names(list), Strings{"c"});
}

TEST(NodeVector, ToVectorConsumesTheIterator)
{
    EXPECT_TRUE(toVector(static_cast<interfaces::INodeIterator *>(nullptr)).empty());

    Scene scene;
    const Node a = scene.createNode(String("box"), String("a"), String());
    const Node b = scene.createNode(String("box"), String("b"), String());
    ds::Vector<interfaces::INode *> list;
    list.push_back(b.get());
    list.push_back(a.get());
    auto *iterator = new impl::NodeIterator(list, false, false);
    iterator->incRef(); // the test's own, to look at the count afterwards
    const NodeVector nodes = toVector(iterator);
    EXPECT_EQ(names(nodes), (Strings{"b", "a"}));
    EXPECT_EQ(iterator->refCount(), 1);
    iterator->decRef();
}

// Cameras of a scene with the built-in definitions.
class CameraFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test program lacks the node library's enum-value functions, which loading
        // reports.
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene->loadDefs(String()));
        camera = scene.createNode(String("camera"), String("cam"), String());
        ASSERT_TRUE(camera);
    }

    void setResolution(double x, double y)
    {
        ASSERT_TRUE(camera[String("resolution")]->setVec2(Vec2d{x, y}));
    }
    void setRegion(Vec2d offset, Vec2d size)
    {
        if (!region) {
            region = scene.createNode(String("region"), String("part"), String());
            ASSERT_TRUE(camera[String("region")]->setNode(region.get()));
        }
        ASSERT_TRUE(region[String("offset")]->setVec2(offset));
        ASSERT_TRUE(region[String("size")]->setVec2(size));
    }

    Scene scene;
    Node camera;
    Node region;
};

TEST_F(CameraFrame, ResolutionScalesLimitsAndKeepsAMinimum)
{
    struct Case {
        const char *what;
        double x, y;
        bool ipr, fullSize;
        double iprScale;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"as set", 500, 500, false, false, 50, 500, 500},
        {"preview at half", 500, 500, true, false, 50, 250, 250},
        {"preview scale held to 0.1", 500, 500, true, false, 5, 50, 50},
        {"square beyond the limit", 2000, 2000, false, false, 50, 960, 960},
        {"full HD beyond the limit", 1920, 1080, false, false, 50, 1280, 720},
        {"full size", 2000, 2000, false, true, 50, 2000, 2000},
        {"preview of full HD", 1920, 1080, true, false, 50, 960, 540},
        {"rounded half away from zero", 301, 99, true, false, 50, 151, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setResolution(c.x, c.y);
        Node settings(scene->settings(true));
        settings[String("iprScale")]->setReal(c.iprScale);
        const math::VecT<2, uint32_t> size = Scene::resolution(camera, c.ipr, c.fullSize);
        EXPECT_EQ(size.x, c.width);
        EXPECT_EQ(size.y, c.height);
    }
}

TEST_F(CameraFrame, RegionIsScaledAndClippedToTheImage)
{
    struct Case {
        const char *what;
        Vec2d offset, size;
        bool clip;
        int32_t width, height, x, y;
    };
    const Case cases[] = {
        {"inside", {10, 20}, {100, 50}, true, 100, 50, 10, 20},
        {"over the top-left and bottom edges", {-50, 100}, {200, 1000}, true, 150, 400, 0, 100},
        {"unclipped", {-50, 100}, {200, 1000}, false, 200, 1000, -50, 100},
        {"right of the image", {600, 10}, {100, 100}, true, 0, 0, 500, 10},
        {"left of the image", {-300, 10}, {100, 100}, true, 0, 0, 0, 10},
        {"no area", {10, 10}, {0, 0}, true, 0, 0, 10, 10},
    };
    setResolution(500, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setRegion(c.offset, c.size);
        const Scene::Region r = Scene::region(camera, false, false, c.clip);
        EXPECT_EQ(r.size.x, c.width);
        EXPECT_EQ(r.size.y, c.height);
        EXPECT_EQ(r.offset.x, c.x);
        EXPECT_EQ(r.offset.y, c.y);
    }

    // The preview scale applies to the region as to the image.
    Node(scene->settings(true))[String("iprScale")]->setReal(50);
    setRegion({100, 100}, {300, 300});
    const Scene::Region preview = Scene::region(camera, true, false, true);
    EXPECT_EQ(preview.size.x, 150);
    EXPECT_EQ(preview.size.y, 150);
    EXPECT_EQ(preview.offset.x, 50);
}

TEST_F(CameraFrame, NoRegionNodeIsNoRegion)
{
    setResolution(500, 500);
    const Scene::Region r = Scene::region(camera, false, false, true);
    EXPECT_EQ(r.size.x, 0);
    EXPECT_EQ(r.size.y, 0);
    EXPECT_EQ(r.offset.x, 0);
    EXPECT_EQ(r.offset.y, 0);
}

// Frames of an ad hoc camera type, whose inputs have no limits: what a damaged file may hold.
TEST(CameraFrameValues, NaNAndHugeValuesSaturateBeforeTheRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 1e300;
    Scene scene;
    Node camera = scene.createNode(String("camera"), String("cam"), String());
    Node region = scene.createNode(String("region"), String("part"), String());
    ASSERT_TRUE(camera && region);
    camera.createInput(String("region"), AttrType::Node)->setNode(region.get());

    struct Case {
        const char *what;
        double x, y;
        bool fullSize;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"small", 20, 20, false, 32, 32},
        {"negative", -500, 100, true, 32, 100},
        {"NaN", nan, 100, true, 32, 100},
        {"huge, full size", huge, 100, true, 4294967295u, 100},
        {"minus huge", -huge, 64, true, 32, 64},
    };
    Input resolution = camera.createInput(String("resolution"), AttrType::Vec2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(resolution->setVec2(Vec2d{c.x, c.y}));
        const math::VecT<2, uint32_t> size = Scene::resolution(camera, false, c.fullSize);
        EXPECT_EQ(size.x, c.width);
        EXPECT_EQ(size.y, c.height);
    }
    // Limited, huge sides shrink to the pixel budget; a side shrunk to nothing keeps a pixel.
    resolution->setVec2(Vec2d{huge, huge});
    math::VecT<2, uint32_t> limited = Scene::resolution(camera, false, false);
    EXPECT_EQ(limited.x, limited.y);
    EXPECT_GE(limited.x, 959u);
    EXPECT_LE(uint64_t(limited.x) * limited.y, 921600u);
    resolution->setVec2(Vec2d{huge, 100});
    limited = Scene::resolution(camera, false, false);
    EXPECT_EQ(limited.x, 921600u);
    EXPECT_EQ(limited.y, 1u);

    resolution->setVec2(Vec2d{500, 500});
    Input offset = region.createInput(String("offset"), AttrType::Vec2);
    Input size = region.createInput(String("size"), AttrType::Vec2);
    offset->setVec2(Vec2d{nan, -huge});
    size->setVec2(Vec2d{huge, nan});
    Scene::Region r = Scene::region(camera, false, false, false);
    EXPECT_EQ(r.size.x, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(r.size.y, 0);
    EXPECT_EQ(r.offset.x, 0);
    EXPECT_EQ(r.offset.y, std::numeric_limits<int32_t>::min());
    r = Scene::region(camera, false, false, true);
    EXPECT_EQ(r.size.x, 0);
    EXPECT_EQ(r.size.y, 0);

    offset->setVec2(Vec2d{-huge, 0});
    size->setVec2(Vec2d{huge, 200});
    r = Scene::region(camera, false, false, true);
    // The visible part of a region that starts far to the left is empty, not wrapped around.
    EXPECT_EQ(r.size.x, 0);
    EXPECT_EQ(r.offset.x, 0);

    // Nor does a huge width starting inside the image wrap around its right edge.
    offset->setVec2(Vec2d{100, 0});
    size->setVec2(Vec2d{huge, 200});
    r = Scene::region(camera, false, false, true);
    EXPECT_EQ(r.size.x, 400);
    EXPECT_EQ(r.size.y, 200);
    EXPECT_EQ(r.offset.x, 100);
}

} // namespace
} // namespace qx::vantu_sdk::test
