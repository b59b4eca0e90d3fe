#pragma once

// A render scene over a private SDK scene parsed from scene text, shared by the tests of the
// render-scene update, the geometry update and the render-time preparation.

#include "foundation/logging.h"
#include "renderer/scene/scene.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::vantu::test {

// Two instances of one triangle mesh, a sphere, a ground plane and a camera with a thin lens.
inline const char *const SmallSceneText = R"(
mesh tri:
  .steps[0].points = pos3f[3]{0 0 0 1 0 0 0 1 0};
  .triangles = vec3u[1]{0 1 2};
sphere ball:
  .radius = 0.5;
thinLens lens;
sensor film;
camera cam:
  .lens = lens;
  .sensor = film;
  .resolution = vec2(64 48);
groundPlane ground:
  .elevation = 2;
xform left:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 -2 0 0 1);
  .children[0] = tri;
xform right:
  .steps[0].xform = mat4(2 0 0 0 0 2 0 0 0 0 2 0 3 0 0 1);
  .children[0] = tri;
xform middle:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1);
  .children[0] = ball;
xform eye:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 -10 1 1);
  .children[0] = cam;
xform world:
  .children[0] = left;
  .children[1] = right;
  .children[2] = middle;
  .children[3] = eye;
settings settings:
  .camera = cam;
  .groundPlane = ground;
state state:
  .world = world;
  .settings = settings;
global global:
  .states[0] = state;
)";

class SdkSceneTest : public ::testing::Test {
protected:
    using INode = vantu_sdk::interfaces::INode;

    // A scene with the built-in definitions and the text parsed into it, made the render
    // scene's private copy.
    void load(const char *text)
    {
        vantu_sdk::Scene source;
        {
            qx::test::LogCapture quiet;
            ASSERT_TRUE(source.loadDefs(String()));
        }
        ASSERT_TRUE(source.get()->parse(String(text)));
        ASSERT_TRUE(scene.cloneScene(source));
    }

    INode *node(const char *name) { return scene.sdkScene.get()->findNode(String(name)); }
    vantu_sdk::interfaces::IInput *at(const char *name, const char *path)
    {
        INode *n = node(name);
        EXPECT_NE(n, nullptr) << name;
        return n ? n->parseInputPath(String(path)) : nullptr;
    }

    Scene scene;
};

} // namespace qx::vantu::test
