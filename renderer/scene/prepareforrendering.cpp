#include "renderer/scene/prepareforrendering.h"

#include "foundation/handoff.h"
#include "foundation/logging.h"
#include "renderer/scene/meshpreprocess.h"
#include "renderer/scene/uvsources.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/output.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk {

namespace {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

bool listed(const NodeVector &list, const INode *node)
{
    for (const Node &entry : list)
        if (entry.get() == node)
            return true;
    return false;
}

// Runs work on every node of the list, in parallel; each task stops before its next node
// once a failure cleared success. Work already started on other threads finishes.
template <class F> void forEachInParallel(const NodeVector &list, std::atomic<int> &success, F work)
{
    const HandOff handOff;
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, list.size()),
                      handOff.parts([&](const tbb::blocked_range<uint64_t> &range) {
                          for (uint64_t i = range.begin(); i != range.end(); ++i) {
                              if (success.load(std::memory_order_relaxed) == 0)
                                  return;
                              work(list[i]);
                          }
                      }));
    handOff.join();
}

void preprocessMeshes(const NodeVector &list, std::atomic<int> &success)
{
    forEachInParallel(list, success, [&](const Node &node) {
        if (node.isTypeOf(String("mesh")) && !preprocessMesh(node))
            success.store(0, std::memory_order_relaxed);
    });
}

// The pieces of a modifier's "modifies" list (comma-separated, untrimmed, empty ones dropped)
// name an input that feeds the mesh's validation and tangents.
bool rewritesPointsOrUVs(const String &modifies)
{
    for (const String &piece : modifies.split(','))
        if (!piece.isEmpty() && (piece == String("points") || piece == String("uvs")))
            return true;
    return false;
}

void executeGeoModifiers(const NodeVector &list, vantu::UpdateFlags &flags,
                         std::atomic<int> &success)
{
    // The geometry byte is only ever raised here, by any task: one atomic byte write each.
    std::atomic_ref<uint8_t> geometry(flags.geometry);
    forEachInParallel(list, success, [&](const Node &constNode) {
        Node node = constNode;
        node.setApplyingModifiers(true);
        node.stashModifiedInputs();
        const String modifiersName("modifiers");
        // The element count is read again for every element: a modifier may change it.
        for (uint64_t i = 0;; ++i) {
            const IInput *modifiers = node.get()->input(modifiersName);
            if (!modifiers || i >= modifiers->inputCount())
                break;
            const IInput *element = modifiers->input(i);
            INode *modifier = nullptr;
            if (!element || !element->get(modifier, false, nullptr) || !modifier)
                continue;
            if (!modifier->hasNodeModify() || !modifier->nodeModify(node.get()))
                continue;
            node.get()->setDirty(true);
            geometry.store(1, std::memory_order_relaxed);
            String modifies;
            const IInput *modifiesInput = modifier->input(String("modifies"));
            if (modifiesInput)
                modifiesInput->get(modifies, false, nullptr);
            if (rewritesPointsOrUVs(modifies) && !preprocessMesh(node))
                success.store(0, std::memory_order_relaxed);
        }
        node.setApplyingModifiers(false);
    });
}

// Connects the node's input to the context node's output when both exist with that type and
// the input is not connected yet; never replaces a connection.
void connectContextInput(const Node &node, const char *inputName, const Node &context,
                         const char *outputName, AttrType type)
{
    const String input(inputName), output(outputName);
    if (!node.get() || !context.get() || !node.get()->hasInput(input, type) ||
        !context.get()->hasOutput(output, type))
        return;
    IInput *target = node.get()->input(input);
    IOutput *source = context.get()->output(output);
    if (target && source && !target->connected())
        target->connect(source);
}

Node findOrCreate(Scene &scene, const char *type)
{
    Node node = scene.findNode(String(type));
    if (!node.get())
        node = scene.createNode(String(type), String(), String());
    return node;
}

// Runs the smart nodes' Prep procedures and collects the nodes that stand for them, each
// followed by what it reads.
NodeVector prepareSmartNodes(Scene &scene, vantu::UpdateFlags &flags)
{
    NodeVector outputs;
    const NodeVector smartNodes = scene.nodes(String("smart"), true);
    if (!smartNodes.empty())
        flags.materials = 1;
    for (const Node &smart : smartNodes) {
        INode *node = smart.get();
        if (!node)
            continue;
        node->nodePrep();
        const IOutput *outNode = node->output(String("outNode"));
        String name;
        if (outNode)
            outNode->eval(name, nullptr);
        INode *scope = node->scene() ? node->scene()->findNode(name) : nullptr;
        if (!scope) {
            if (name.isEmpty())
                logError("Smart node '%s' failed to produce an output node.",
                         node->name().buf());
            else
                logError("Smart node '%s' failed to produce an output node named '%s'.",
                         node->name().buf(), name.buf());
            continue;
        }
        outputs.push_back(Node(scope));
        for (const Node &dependency : toVector(scope->dependencies(false, true)))
            outputs.push_back(dependency);
    }
    return outputs;
}

} // namespace

bool prepareForRendering(Scene scene, vantu::UpdateFlags &flags, const PathVector &paths)
{
    const bool othersClear = !flags.materials && !flags.environment && !flags.groundPlane &&
                             !flags.materialAssignment && !flags.geometry && !flags.light &&
                             !flags.transform;
    if (flags.camera && othersClear)
        return true;
    if (!scene.get())
        return true;
    // A render whose preparation runs is told again of a chain too deep to evaluate; one that
    // only moves the camera was told with the render before it.
    resetEvaluationCut(scene.get());

    NodeVector prepare = scene.stateDependencies(StringVector(), true);
    if (prepare.empty() && paths.empty())
        return true;

    const NodeVector smartOutputs = prepareSmartNodes(scene, flags);

    NodeVector dirtyGeometry;
    for (const Path &path : paths) {
        INode *leaf = path.get() ? path.get()->leaf() : nullptr;
        if (leaf && leaf->dirty(true) && !listed(dirtyGeometry, leaf))
            dirtyGeometry.push_back(Node(leaf));
    }

    std::atomic<int> success{1};
    if (!dirtyGeometry.empty())
        preprocessMeshes(dirtyGeometry, success);
    if (success.load() == 1 && !dirtyGeometry.empty())
        executeGeoModifiers(dirtyGeometry, flags, success);
    // The failing mesh operation has said why.
    if (success.load() == 0)
        return false;

    for (const Node &node : smartOutputs)
        prepare.push_back(node);

    const Node defaultUVs = findOrCreate(scene, "defaultUVs");
    const Node impactInfo = findOrCreate(scene, "impactInfo");
    // Named channels first: their connections then win over the default channel.
    connectNamedUVs(scene, prepare, namedUVChannelsOf());
    for (const Node &node : prepare)
        if (node.isTypeOf(String("texform")))
            connectContextInput(node, "uvCoord", defaultUVs, "uv0", AttrType::Vec2);
    for (const Node &node : prepare)
        if (node.isTypeOf(String("normalTexture")))
            connectContextInput(node, "tangentFrame", impactInfo, "tangentFrame",
                                AttrType::Mat3);

    for (const Node &node : prepare) {
        INode *n = node.get();
        if (!n || !n->hasNodePrep() || n->isTypeOf(String("smart")))
            continue;
        if (!n->nodePrep()) {
            logError("nodePrep() failed for %s node '%s'.", n->type().buf(),
                     n->name().buf());
            return false;
        }
    }
    return true;
}

} // namespace qx::vantu_sdk
