// Changing the type of a node in place: a node of the new type takes over the shared inputs,
// the connections of the outputs and every reference to the old node, in one undo step.

#include "vantu_sdk/impl/scene.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/output.h"
#include "vantu_sdk/impl/textureset.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/node.h"

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

namespace {

// Inputs never carried to the converted node: the material's preview thumbnail.
const StringVector &ignoredInputs()
{
    static const StringVector s_ignored = [] {
        StringVector names;
        names.push_back(String("preview"));
        return names;
    }();
    return s_ignored;
}

// The child of that name, made with type when the container lacks it; null where the
// container refuses (an Array takes no named children).
IInput *childFor(IInput *container, const String &name, AttrType type)
{
    return container->hasInput(name, AttrType::Null) ? container->input(name)
                                                     : container->createInput(name, type);
}

// Copies the connection and the stored value where the types are compatible, then the
// children by name, at every depth.
void copyInputs(const IInput *source, IInput *destination)
{
    if (ignoredInputs().contains(source->name(), Comparison::Exact))
        return;
    if (canFeed(source->type(), destination->type())) {
        destination->connect(source->output());
        destination->set(source);
    }
    for (uint64_t i = 0; i < source->inputCount(); ++i) {
        const IInput *child = source->input(i);
        if (IInput *target = childFor(destination, child->name(), child->type()))
            copyInputs(child, target);
    }
}

// Points every Node value and connection of input (and its children) that leads to old at
// replacement instead; a connection to an output the replacement lacks is dropped.
void replaceNodeRefs(IInput *input, INode *old, INode *replacement)
{
    if (!input)
        return;
    if (input->type() == AttrType::Node) {
        if (static_cast<const Input *>(input)->stored().as<INode *>() == old)
            input->setNode(replacement);
    } else if (input->type() == AttrType::Array || input->type() == AttrType::Object) {
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            replaceNodeRefs(input->input(i), old, replacement);
    }
    const IOutput *output = input->output();
    if (output && output->node() == old) {
        if (IOutput *moved = replacement->output(output->name()))
            input->connect(moved);
        else
            input->disconnect();
    }
}

// The main colour input of a node, or null.
IInput *getColorInput(INode *node)
{
    for (const char *name : {"color", "reflectance", "transmittance"})
        if (node->hasInput(String(name), AttrType::Rgba))
            return node->input(String(name));
    // Looked up only when present: the lookup of a missing input logs an error, and most
    // nodes (passes, lights, transforms) have neither a colour nor a base.
    if (!node->hasInput(String("base"), AttrType::Object))
        return nullptr;
    const auto *lookup = static_cast<const INode *>(node);
    IInput *base = lookup->input(String("base"));
    if (base && base->hasInput(String("color"), AttrType::Rgba))
        return base->input(String("color"));
    return nullptr;
}

// The node feeding an input of node, or null; never adds the input.
INode *feeder(const INode *node, const char *name)
{
    const IInput *input = node->input(String(name));
    const IOutput *output = input ? input->output() : nullptr;
    return output ? output->node() : nullptr;
}

// A principled or uber material becoming a pbr one: the normal map's settings, the colour
// texture's file and UVs and the specular ior come across to the pbr inputs.
void disneyToPbr(const INode *old, INode *pbr)
{
    if (INode *normal = feeder(old, "normal")) {
        if (normal->hasInput(String("flipGreen"), AttrType::Bool))
            pbr->input(String("normalFlipGreen"))->set(normal->input(String("flipGreen")));
        if (normal->hasInput(String("strength"), AttrType::Real))
            pbr->input(String("normalStrength"))->set(normal->input(String("strength")));
    }
    const IInput *base = old->input(String("base"));
    const IInput *baseColor = base ? static_cast<const IInput *>(base)->input(String("color"))
                                   : nullptr;
    const IOutput *colorOutput = baseColor ? baseColor->output() : nullptr;
    INode *colorSource = colorOutput ? colorOutput->node() : nullptr;
    if (colorSource && colorSource->isPath()) {
        pbr->setPath(colorSource->asPath());
        const INode *texture = colorSource;
        const IInput *uv = texture->input(String("uvCoord"));
        pbr->input(String("uvCoord"))->connect(uv ? uv->output() : nullptr);
    }
    double ior = 0.0;
    const IInput *specular = old->input(String("specular"));
    const IInput *specularIor =
        specular ? static_cast<const IInput *>(specular)->input(String("ior")) : nullptr;
    if (!specularIor || !specularIor->get(ior, true, nullptr))
        ior = 0.0;
    pbr->input(String("specularity"))->setReal(ior - 1.0);
}

} // namespace

INode *Scene::convertNode(INode *node, const String &type)
{
    if (!node) {
        logError("Cannot convert null node to type '%s'.", type.buf());
        return nullptr;
    }
    if (node->type() == type)
        return node;
    const interfaces::IScene *owner = node->scene();
    if (!owner) {
        logError("Cannot convert %s, as it has no parent scene.", node->name().buf());
        return nullptr;
    }
    if (owner != this) {
        const auto *other = dynamic_cast<const Scene *>(owner);
        logError("Cannot convert %s from scene %llu in scene %llu.", node->name().buf(),
                 static_cast<unsigned long long>(other ? other->sceneId() : 0),
                 static_cast<unsigned long long>(sceneId()));
        return nullptr;
    }
    INode *newDef = findDef(type);
    if (!newDef) {
        logError("Cannot convert %s to unknown node type '%s'.", node->name().buf(), type.buf());
        return nullptr;
    }
    KeepAlive keepAlive(this);
    // The old node must outlive its removal below: undo keeps it, but only once recorded.
    const vantu_sdk::Node oldHandle(node);

    pushEventGroup();
    pushUndoGroup();
    INode *created = createNode(type, String(""), String(""));
    if (!created) {
        popGroup(String(""), String(""));
        return nullptr;
    }
    const vantu_sdk::Node newHandle(created);

    const INode *oldDef = findDef(node->type());
    for (uint64_t i = 0; i < node->inputCount(); ++i) {
        const IInput *input = static_cast<const INode *>(node)->input(i);
        const String name = input->name();
        // Inputs of the old type alone go; ad hoc inputs of the node always come along.
        if (oldDef && oldDef->hasInput(name, AttrType::Null) &&
            !newDef->hasInput(name, AttrType::Null))
            continue;
        if (IInput *target = created->hasInput(name, AttrType::Null)
                                 ? created->input(name)
                                 : created->createInput(name, input->type()))
            copyInputs(input, target);
    }

    for (uint64_t i = 0; i < node->outputCount(); ++i) {
        const IOutput *output = static_cast<const INode *>(node)->output(i);
        IOutput *moved = created->output(output->name());
        if (!moved)
            continue;
        // Connecting takes each input off the old output, so the list is copied first.
        ds::Vector<IInput *> readers;
        for (uint64_t j = 0; j < output->inputCount(); ++j)
            readers.push_back(output->input(j));
        for (IInput *reader : readers)
            reader->connect(moved);
    }

    ds::Vector<vantu_sdk::Node> others;
    {
        SceneLock lock(*this);
        for (INode *other : m_nodeList)
            if (other != node)
                others.push_back(vantu_sdk::Node(other));
    }
    for (const vantu_sdk::Node &other : others)
        for (uint64_t i = 0; i < other->inputCount(); ++i)
            replaceNodeRefs(other->input(i), node, created);

    const StringVector disney = disneyMaterialTypes();
    if (node->isTypeOf(String("pbr")) && created->isTypeOf(disney)) {
        pbrToDisney(this, node, created);
    } else if (node->isTypeOf(disney) && created->isTypeOf(String("pbr"))) {
        disneyToPbr(node, created);
    } else {
        IInput *oldColor = getColorInput(node);
        IInput *newColor = getColorInput(created);
        if (oldColor && newColor) {
            newColor->set(oldColor);
            newColor->connect(oldColor->output());
        }
    }
    if (created->isTypeOf(String("pbr")))
        if (IInput *normal = static_cast<const INode *>(created)->input(String("normal")))
            normal->disconnect();

    notifyNodeConverted(node, created);

    const String redo = String::format("Convert %s to %s", node->displayName().buf(),
                                       newDef->label(String("auto")).buf());
    const String undo = String::format("Convert %s to %s", created->displayName().buf(),
                                       oldDef ? oldDef->label(String("auto")).buf() : "");
    removeNode(node->name());
    popGroup(redo, undo);
    return created;
}

} // namespace qx::vantu_sdk::impl
