#include "vantu_sdk/impl/backcompat.h"

#include "foundation/vector.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"

#include <initializer_list>
#include <utility>

namespace qx::vantu_sdk::impl {
namespace {

using interfaces::IInput;
using interfaces::INode;
using NamePairs = ds::Vector<std::pair<String, String>>;

NamePairs makePairs(std::initializer_list<std::pair<const char *, const char *>> list)
{
    NamePairs pairs;
    for (const auto &[current, old] : list)
        pairs.push_back({String(current), String(old)});
    return pairs;
}

uint64_t fileVersion(const Scene &scene)
{
    return scene ? scene->fileVersion() : 0;
}

NodeVector nodesOf(const Scene &scene, const char *type)
{
    return scene ? scene.nodes(String(type), false) : NodeVector();
}

// Moves the members of an old object input named in pairs (current, old member) onto the node.
void unpackObject(INode *node, const char *objectName, const NamePairs &pairs)
{
    const String name(objectName);
    if (!node->hasInput(name, AttrType::Object))
        return;
    IInput *object = node->input(name);
    for (const auto &[current, old] : pairs) {
        if (object->hasInput(old, AttrType::Null))
            node->input(current)->set(object->input(old));
    }
    node->removeInput(name);
}

void upgrade20181004(const Scene &scene)
{
    // A material held a list of layers, of which only the first is kept.
    const NodeVector materials = nodesOf(scene, "material");
    for (uint64_t i = 0; i < materials.size(); ++i) {
        INode *material = materials[i].get();
        const String layers("layers");
        if (!material->hasInput(layers, AttrType::Array))
            continue;
        IInput *list = material->input(layers);
        INode *first = nullptr;
        if (list->inputCount() > 0 && list->input(uint64_t(0))->get(first, false, nullptr) && first)
            material->input(String("layer"))->setNode(first);
        material->removeInput(layers);
    }

    static const NamePairs s_surfacePairs = makePairs({
        {"opacity", "opacity"},
        {"roughness", "roughness"},
        {"anisotropy", "anisotropy"},
        {"rotation", "rotation"},
        {"ior", "ior"},
        {"thinFilm", "coating"},
    });
    static const NamePairs s_mediumPairs = makePairs({
        {"mediumOpacity", "opacity"},
        {"transmittance", "transmittance"},
        {"scattering", "scattering"},
    });
    const NodeVector layers = nodesOf(scene, "layer");
    for (uint64_t i = 0; i < layers.size(); ++i) {
        INode *layer = layers[i].get();
        unpackObject(layer, "surface", s_surfacePairs);
        unpackObject(layer, "medium", s_mediumPairs);
        // Only a plain layer renamed its opacity; sheets keep theirs.
        const String opacity("opacity");
        if (layer->type() == String("layer") && layer->hasInput(opacity, AttrType::Real)) {
            layer->input(String("surfaceOpacity"))->set(layer->input(opacity));
            layer->removeInput(opacity);
        }
    }

    const NodeVector surfaces = nodesOf(scene, "surface");
    for (uint64_t i = 0; i < surfaces.size(); ++i) {
        INode *surface = surfaces[i].get();
        const String coating("coating");
        if (!surface->hasInput(coating, AttrType::Node))
            continue;
        surface->input(String("thinFilm"))->set(surface->input(coating));
        surface->removeInput(coating);
    }

    const NodeVector lenses = nodesOf(scene, "lens");
    for (uint64_t i = 0; i < lenses.size(); ++i) {
        INode *lens = lenses[i].get();
        const String diaphragmName("diaphragm");
        if (!lens->hasInput(diaphragmName, AttrType::Object))
            continue;
        IInput *diaphragm = lens->input(diaphragmName);
        IInput *aperture = lens->input(String("aperture"));
        for (uint64_t k = 0; k < diaphragm->inputCount(); ++k) {
            IInput *member = diaphragm->input(k);
            if (aperture->hasInput(member->name(), member->type()))
                aperture->input(member->name())->set(member);
        }
        lens->removeInput(diaphragmName);
    }
}

} // namespace

void backCompat(Scene scene)
{
    if (scene && fileVersion(scene) == 20181004u)
        upgrade20181004(scene);
}

} // namespace qx::vantu_sdk::impl
