#include "engine/impl/engine.h"

#include "renderer/cameras/nodevalues.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"

#include <initializer_list>

namespace qx::vantu_sdk::impl {

namespace {

using qx::vantu::UpdateFlags;

// The node a node input of node links, read without evaluation; empty when there is none.
Node link(const Node &node, const char *name)
{
    return qx::vantu::nodevalues::readNode(qx::vantu::nodevalues::input(node, name));
}

bool typeOf(const Node &node, std::initializer_list<const char *> types)
{
    for (const char *type : types)
        if (node.isTypeOf(String(type)))
            return true;
    return false;
}

bool nameIn(const String &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names)
        if (name == String(candidate))
            return true;
    return false;
}

} // namespace

// The classification looks at identities, types and input names only, never at values, so
// an edit that sets a value it already had raises the same flags. Handles compare by the
// object they refer to, and two empty handles are equal: a node addition (no input) matches
// a missing sensor link, say, and so refreshes the camera.
void Engine::checkFlags(const Scene &scene, const Path &cameraPath, const Node &node,
                        const Input &input, UpdateFlags &flags)
{
    const interfaces::IScene *core = scene.get();
    const Node settings(core ? core->settings(false) : nullptr);
    const Node camera(core ? core->camera() : nullptr);
    const Node sensor = link(camera, "sensor");
    const Node lens = link(camera, "lens");
    const Node region = link(camera, "region");
    const Node inputNode = input ? input.node() : Node();
    const String inputName = input ? input.name() : String("");
    const Node environment(core ? core->environment() : nullptr);
    const Node world(core ? core->world(false) : nullptr);
    const Node groundPlane(core ? core->groundPlane() : nullptr);
    const Node sun(core ? core->sun() : nullptr);
    const Node solarContext(core ? core->solarContext() : nullptr);

    if (!flags.camera) {
        const auto isCameraPart = [&](const Node &candidate) {
            return candidate == camera || candidate == sensor || candidate == lens ||
                   candidate == region;
        };
        if (isCameraPart(node) || isCameraPart(inputNode) ||
            (cameraPath && cameraPath->contains(node.get())) ||
            input == qx::vantu::nodevalues::input(settings, "camera") ||
            (node == settings && inputName == String("iprScale")))
            flags.camera = 1;
        else
            flags.camera = typeOf(node, {"lensFilter"});
    }

    if (!flags.materials &&
        (nameIn(inputName, {"defaultMaterial", "overrideMaterial"}) ||
         typeOf(node, {"material", "layer", "texture", "texform", "rgbXform", "path", "thinFilm",
                       "scattering", "emitterProjector", "light"})))
        flags.materials = 1;

    if (!flags.environment && (node == environment || inputNode == environment || node == world ||
                               input == qx::vantu::nodevalues::input(settings, "environment")))
        flags.environment = 1;

    if (!flags.groundPlane && (node == groundPlane || inputName == String("groundPlane")))
        flags.groundPlane = 1;

    if (!flags.materialAssignment &&
        nameIn(inputName, {"material", "defaultMaterial", "overrideMaterial"}))
        flags.materialAssignment = 1;

    if (!flags.geometry) {
        if (typeOf(node, {"xform"})) {
            const NodeVector children = toVector(node->children(0));
            const bool onlyACamera = children.size() == 1 && children[0].isTypeOf(String("camera"));
            // The active camera's own transform refreshes the camera through the camera path.
            if (!onlyACamera && !children.empty()) {
                flags.geometry = 1;
                if (!flags.transform) {
                    bool sunBelow = false;
                    for (const Node &child : children)
                        sunBelow = sunBelow || child == sun;
                    flags.transform = sunBelow;
                }
            }
        } else if (typeOf(node, {"solarContext"})) {
            flags.transform = 1;
        } else if (typeOf(node, {"geometry", "modifier", "renderFlags"})) {
            flags.geometry = 1;
        }
    }

    if (!flags.light)
        flags.light = typeOf(node, {"light"});

    if (!flags.transform) {
        if (typeOf(node, {"settings"}) && inputName == String("sun")) {
            flags.transform = 1;
        } else if (solarContext &&
                   (inputNode == solarContext || inputNode == link(solarContext, "direction") ||
                    inputNode == link(solarContext, "dateTime") ||
                    inputNode == link(solarContext, "location"))) {
            flags.transform = 1;
        }
    }
}

} // namespace qx::vantu_sdk::impl
