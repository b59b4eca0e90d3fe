// The render materials of the scene's material and light nodes.

#include "renderer/scene/scene.h"

#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/emittercone.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/materials/emitterpoint.h"
#include "renderer/materials/layeredmaterials.h"
#include "renderer/materials/materialcomposition.h"
#include "renderer/materials/materiallambert.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/output.h"

#include <algorithm>
#include <vector>

namespace qx::vantu {

namespace {

// The kinds of render material, in the order in which a node is tested.
enum class MaterialKind { Smart, Layered, Area, Point, Cone, Directional, Lambert, Blend, Other };

bool typeIs(const vantu_sdk::Node &node, const char *name)
{
    return node && node->type() == String(name);
}

// The tests run from top to bottom and the first match wins, so a node that fits several kinds
// gets the earliest one. typeIs compares the exact type name and is false for an empty node, while
// isTypeOf puts the question to the node. A node that matches nothing becomes Other.
MaterialKind kindOf(const vantu_sdk::Node &node)
{
    if (node.isTypeOf(String("smart")) && node.isTypeOf(String("material")))
        return MaterialKind::Smart;
    static const char *const layered[] = {"conductor",       "dielectric", "orenNayar",
                                          "subsurface",      "sheet",      "complexMaterial",
                                          "complexSheet"};
    for (const char *type : layered)
        if (node.isTypeOf(String(type)))
            return MaterialKind::Layered;
    if (typeIs(node, "emitter") || typeIs(node, "areaLight"))
        return MaterialKind::Area;
    if (typeIs(node, "pointLight"))
        return MaterialKind::Point;
    if (typeIs(node, "spotLight"))
        return MaterialKind::Cone;
    if (node.isTypeOf(String("directionalLight")))
        return MaterialKind::Directional;
    if (typeIs(node, "lambert"))
        return MaterialKind::Lambert;
    if (typeIs(node, "blendMaterial"))
        return MaterialKind::Blend;
    return MaterialKind::Other;
}

String typeName(const vantu_sdk::Node &node)
{
    return node ? node->type() : String();
}

String nodeName(const vantu_sdk::Node &node)
{
    return node ? node->name() : String();
}

void logUnrecognized(const vantu_sdk::Node &node)
{
    logError("Unrecognized material type: %s", typeName(node).buf());
}

// The node a smart material stands for: the node its "outNode" output names in its own scene;
// empty when there is none.
vantu_sdk::Node namedNode(const vantu_sdk::Node &smart)
{
    const vantu_sdk::Output out = smart.output(String("outNode"));
    if (!out)
        return {};
    const String name = out.asString(nullptr);
    vantu_sdk::interfaces::IScene *scene = smart->scene();
    // Without a scene or a name there is nothing to look up, so the result is an empty node;
    // callers must expect a target that names nothing.
    if (!scene || name.isEmpty())
        return {};
    return vantu_sdk::Node(scene->findNode(name));
}

template <class T> T *registered(ds::HashMap<vantu_sdk::Node, Material *> &map,
                                 const vantu_sdk::Node &node)
{
    Material **found = map.tryGet(node);
    return found ? dynamic_cast<T *>(*found) : nullptr;
}

} // namespace

// Enters a material in the scene's list and under its node together, so that the two agree. The
// defaults come first because sceneIndex is taken from the count just before add() extends the
// list: with 12 entries present, the new material gets index 12, the slot it then fills.
void Scene::registerMaterial(const vantu_sdk::Node &node, Material &material)
{
    createDefaultsIfNeeded();
    material.sceneIndex = int32_t(uint32_t(materials.count));
    materials.add() = &material;
    materialsByNode.set(node, &material);
}

// Smart nodes are followed to their target, Lambert and unrecognized types go through
// findOrAddMaterial, and the other types are looked up in materialsByNode before anything is
// allocated. The smart branch does not consult the map, so a smart node is resolved anew on each
// call.
Material *Scene::addMaterial(const vantu_sdk::Node &node)
{
    MaterialKind kind = kindOf(node);
    if (kind == MaterialKind::Smart) {
        // Smart materials may name further smart materials; a chain that comes back to a node
        // already on it would never end.
        std::vector<vantu_sdk::Node> chain{node};
        vantu_sdk::Node target = namedNode(node);
        bool cycle = false;
        // If A names B and B names a Lambert C, the chain grows to A, B and the loop stops at C.
        // If B names A instead, A is found on the chain A, B and the loop ends before it is pushed
        // again.
        while (kindOf(target) == MaterialKind::Smart && !cycle) {
            cycle = std::find(chain.begin(), chain.end(), target) != chain.end();
            if (!cycle) {
                chain.push_back(target);
                target = namedNode(target);
            }
        }
        Material *material = nullptr;
        if (cycle) {
            logError("Smart material '%s' refers back to itself through its output node.",
                     nodeName(node).buf());
            material = findOrAddMaterial<MaterialLambert>(node);
        } else {
            // The target is no longer smart here, so the recursion goes one level deep however
            // long the chain is.
            material = addMaterial(target);
        }
        // Each smart node passed on the way gets the same material, so a blend that lists one of
        // them finds it in materialsByNode without following the chain again.
        for (const vantu_sdk::Node &smart : chain)
            materialsByNode.set(smart, material);
        return material;
    }

    // An unrecognized type is logged each time it comes through here and then handled like a
    // Lambert, so the caller still gets a material.
    if (kind == MaterialKind::Lambert || kind == MaterialKind::Other) {
        if (kind == MaterialKind::Other)
            logUnrecognized(node);
        return findOrAddMaterial<MaterialLambert>(node);
    }
    // A node that already has a material gets it back as it is, even if its type has changed
    // since; without this test a second call would allocate another one for the same node.
    if (Material **found = materialsByNode.tryGet(node))
        return *found;

    Material *material = nullptr;
    switch (kind) {
    case MaterialKind::Layered:
        material = createLayeredMaterial(node);
        if (!material) {
            logWarning("Material '%s' of type '%s' renders with the default material: layered "
                       "materials are not available.",
                       nodeName(node).buf(), typeName(node).buf());
            // The default grey, read from no node: these types have no Lambert inputs.
            auto *fallback = new MaterialLambert();
            fallback->initialize(Rgb{0.5f, 0.5f, 0.5f});
            fallback->node = node;
            material = fallback;
        }
        break;
    case MaterialKind::Area: {
        auto *emitter = new EmitterArea(node);
        emitter->initialize(node);
        emitter->areaRadiance = true;
        material = emitter;
        break;
    }
    case MaterialKind::Point: {
        auto *emitter = new EmitterPoint(node);
        emitter->initialize(node);
        material = emitter;
        break;
    }
    case MaterialKind::Cone: {
        auto *emitter = new EmitterCone(node);
        emitter->initialize(node);
        material = emitter;
        break;
    }
    case MaterialKind::Directional:
        material = new EmitterDirectional(node);
        break;
    case MaterialKind::Blend:
        // Only the object is made here. updateMaterial collects the sub-materials by looking them
        // up in materialsByNode, so they have to be added before that call or the default material
        // takes their place.
        material = new MaterialComposition(node);
        break;
    default:
        break;
    }
    // material is set at this point: Smart, Lambert and Other have returned above, and each
    // remaining kind assigns it in the switch, Layered through its fallback if need be.
    registerMaterial(node, *material);
    return material;
}

// Reads the node again into the material it already has. False means that no material is
// registered for the node or that updateLayeredMaterial reported failure; a material of another
// class than expected still counts as success.
bool Scene::updateMaterial(const vantu_sdk::Node &node)
{
    const MaterialKind kind = kindOf(node);
    // The material belongs to the node at the end of the chain and is refreshed through that node.
    if (kind == MaterialKind::Smart)
        return true;
    Material **found = materialsByNode.tryGet(node);
    if (!found || !*found)
        return false;
    Material &material = **found;
    if (kind == MaterialKind::Other)
        logUnrecognized(node);
    // A node whose type changed keeps the material of its old type: a material of another
    // class than the type selects is left as it is.

    switch (kind) {
    case MaterialKind::Layered:
        // Without layered materials the node holds the constant grey fallback.
        if (dynamic_cast<MaterialLambert *>(&material))
            return true;
        return updateLayeredMaterial(material);
    case MaterialKind::Area:
        if (auto *emitter = dynamic_cast<EmitterArea *>(&material))
            emitter->initialize(node);
        return true;
    case MaterialKind::Point:
        if (auto *emitter = dynamic_cast<EmitterPoint *>(&material))
            emitter->initialize(node);
        return true;
    case MaterialKind::Cone:
        if (auto *emitter = dynamic_cast<EmitterCone *>(&material))
            emitter->initialize(node);
        return true;
    case MaterialKind::Directional:
        if (auto *emitter = dynamic_cast<EmitterDirectional *>(&material))
            emitter->initialize(node);
        return true;
    case MaterialKind::Blend:
        break;
    // Smart has returned above, so this covers Lambert and Other, which addMaterial both gives a
    // MaterialLambert.
    default:
        if (auto *lambert = dynamic_cast<MaterialLambert *>(&material))
            lambert->initialize(Rgb{});
        return true;
    }

    auto *blend = dynamic_cast<MaterialComposition *>(&material);
    if (!blend)
        return true;
    // The loop below appends, so without clearing, each update would add the same sub-materials
    // once more.
    blend->clear();
    blend->ordered =
        nodevalues::read<String>(nodevalues::input(node, "mixing"), String()) ==
        String("ordered");
    // The range starts inverted, lowest above highest, so that the first smoothness folded in by
    // minimum and maximum sets both ends: 0.3 would give 0.3 and 0.3.
    blend->lowestSmoothness = 1.0f;
    blend->highestSmoothness = 0.0f;
    const vantu_sdk::Input elements = nodevalues::input(node, "materials");
    const uint64_t count = elements ? elements->inputCount() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const vantu_sdk::Input element = nodevalues::element(elements, i);
        const vantu_sdk::Node subNode = nodevalues::readNode(nodevalues::member(element, "material"));
        if (!subNode)
            continue;
        Material **found = materialsByNode.tryGet(subNode);
        Material *sub = found ? *found : nullptr;
        if (!sub) {
            logWarning("Material '%s' of blend material '%s' has no render material; the default "
                       "material stands in for it.",
                       nodeName(subNode).buf(), nodeName(node).buf());
            // With the default in its place the element keeps its opacity and its position in the
            // blend, whereas an element without a node is skipped above and takes no position.
            sub = &builtInMaterial;
        }
        // False means the blend is full. The loop then ends after one warning, the sub-materials
        // added so far stay, and initializeCommon still runs.
        if (!blend->addSubMaterial(*sub, nodevalues::member(element, "opacity"), subNode)) {
            logWarning("Blend material '%s' blends at most %u materials; the others are left out.",
                       nodeName(node).buf(), MaterialComposition::MaxSubMaterials);
            break;
        }
    }
    blend->initializeCommon(node);
    return true;
}

} // namespace qx::vantu
