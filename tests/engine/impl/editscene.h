#pragma once

#include "engine/impl/engine.h"
#include "foundation/string.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::vantu_sdk::test {

using interfaces::IInput;
using interfaces::INode;

// The update flags as eight digits, byte 0 first ("10000100": camera and geometry).
inline std::string digits(const qx::vantu::UpdateFlags &flags)
{
    const uint8_t bytes[] = {flags.camera,      flags.materials,          flags.environment,
                             flags.groundPlane, flags.materialAssignment, flags.geometry,
                             flags.light,       flags.transform};
    std::string out;
    for (uint8_t byte : bytes)
        out += char('0' + byte);
    return out;
}

// A scene with the built-in definitions whose settings name every kind of node the update
// flags know: under the world a camera (with sensor, lens and region) under "cameraXform", an
// inactive camera under "otherXform", a mesh under "meshXform" and the sun; the sun's
// direction, date-time and location overrides; an environment, a ground plane, a material,
// a lens filter and a point light. With full false only the world, the settings and the
// camera with its transform are made (no sensor, lens, region, environment or sun).
class EditScene {
public:
    explicit EditScene(bool full = true)
    {
        {
            qx::test::LogCapture quiet;
            EXPECT_TRUE(scene.loadDefs(String()));
        }
        world = scene->world(true);
        settings = scene->settings(true);
        INode *cameraXform = create("xform", "cameraXform");
        camera = create("camera", "camera");
        place(world, cameraXform);
        place(cameraXform, camera);
        link(settings, "camera", camera);
        if (!full)
            return;
        link(camera, "sensor", create("sensor", "sensor"));
        link(camera, "lens", create("thinLens", "lens"));
        link(camera, "region", create("region", "region"));
        INode *otherXform = create("xform", "otherXform");
        place(world, otherXform);
        place(otherXform, create("camera", "otherCamera"));
        INode *meshXform = create("xform", "meshXform");
        place(world, meshXform);
        mesh = create("mesh", "mesh");
        place(meshXform, mesh);
        link(meshXform, "renderFlags", create("renderFlags", "flags"));
        sun = create("sun", "sun");
        place(world, sun);
        link(settings, "sun", sun);
        link(sun, "direction", create("xform", "directionXform"));
        link(sun, "dateTime", create("dateTime", "dateTime"));
        link(sun, "location", create("location", "location"));
        link(settings, "environment", create("colorDome", "dome"));
        link(settings, "groundPlane", create("groundPlane", "ground"));
        create("lambert", "lambert");
        create("gratingFilter", "filter");
        create("pointLight", "lamp");
    }

    INode *create(const char *type, const char *name)
    {
        INode *node = scene.createNode(String(type), String(name), String()).get();
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    static void place(INode *parent, INode *child)
    {
        EXPECT_TRUE(child->parentTo(parent)) << text(child->name());
    }
    static void link(INode *node, const char *input, INode *target)
    {
        EXPECT_TRUE(node->input(String(input))->setNode(target)) << input;
    }
    Node node(const char *name) const
    {
        INode *found = scene->findNode(String(name));
        EXPECT_NE(found, nullptr) << name;
        return Node(found);
    }
    // The input at a path such as "mesh.steps[0].points".
    Input input(const char *path) const
    {
        IInput *found = scene->parseInputPath(String(path));
        EXPECT_NE(found, nullptr) << path;
        return Input(found);
    }
    static std::string text(const String &value)
    {
        return std::string(value.buf(), value.length());
    }

    Scene scene;
    INode *world = nullptr;
    INode *settings = nullptr;
    INode *camera = nullptr;
    INode *mesh = nullptr;
    INode *sun = nullptr;
};

} // namespace qx::vantu_sdk::test
