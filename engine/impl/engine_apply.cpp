/*
 * Carries edits of one scene over to the core scene in two stages. On the editing thread,
 * Action::capture reads what an edit needs out of the live nodes into a shared Edit and updates
 * the name sets that predict what the core scene will hold once the queue is replayed. Later,
 * applyTo replays the Edit by node name and input path, makes lacking nodes from the captured
 * images and raises update flags. Both stages must see the actions in the same order. The find and
 * copy helpers pair nodes the same way, but at once and without a queue.
 */
#include "engine/impl/engine.h"

#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <memory>

namespace qx::vantu_sdk::impl {

namespace {

using qx::vantu::UpdateFlags;

Scene sceneOf(const Node &node)
{
    return Scene(node ? node->scene() : nullptr);
}

bool parentIsContainer(const Input &input)
{
    const interfaces::IInput *parent = input ? input->parent() : nullptr;
    return parent && (parent->type() == AttrType::Array || parent->type() == AttrType::Object);
}

// Whether core holds a node of that name now: what the editing thread's copies compare with.
NodeImages::Known heldBy(const Scene &core)
{
    // The closure holds its own Scene handle. With an empty core it knows no node, so a capture
    // then takes the whole network it reaches.
    return [core](const String &name) { return core && core->findNode(name) != nullptr; };
}

} // namespace

// Nodes of two scenes pair by name alone. With create, a lacking node is made together with the
// nodes it reaches that core also lacks; those core already has are linked by name and left as
// they are.
Node Engine::findNode(Scene &core, const Node &node, bool create)
{
    if (!node || !core)
        return Node();
    if (interfaces::INode *found = core->findNode(node->name()))
        return Node(found);
    if (!create)
        return Node();
    NodeImages images;
    images.capture(node, heldBy(core));
    return images.find(core, node->name());
}

// The input is resolved again by its path on core's own node, so the result is empty when that
// node has no input there, even if the node was just made.
Input Engine::findInput(Scene &core, const Input &input, bool create)
{
    if (!input)
        return Input();
    const Node node = findNode(core, input.node(), create);
    if (!node)
        return Input();
    return Input(node->parseInputPath(input.path()));
}

Output Engine::findOutput(Scene &core, const Output &output)
{
    if (!output)
        return Output();
    const Node node = findNode(core, output.node(), true);
    if (!node)
        return Output();
    return Output(node->findOutput(output.path()));
}

// A type mismatch leaves the destination untouched. Nodes the source reaches are compared with the
// destination's scene, and the missing ones are made there.
void Engine::copyInput(const Input &source, Input destination)
{
    if (!source || source.type() != destination.type())
        return;
    NodeImages images;
    const InputImage image = images.captureInput(source, heldBy(sceneOf(destination.node())));
    images.apply(image, destination);
}

void Engine::CoreNames::clear()
{
    held.clear();
    removed.clear();
}

// Starts over from what core holds now. The removed names are dropped too, so a later addition of
// such a name is captured in full instead of counting on restoreNode.
void Engine::CoreNames::reset(const Scene &core)
{
    clear();
    if (!core)
        return;
    const NodeVector nodes = core.nodes(String(""), false);
    held.reserve(nodes.size());
    for (const Node &node : nodes)
        if (node)
            held.insert(node->name());
}

// Changes names as well as reading them, so it must run once for each action, in queue order;
// queue() calls it under the actions mutex.
Engine::Action Engine::Action::capture(int32_t kind, const Node &node, const Input &input,
                                       CoreNames &names)
{
    Action action;
    action.kind = kind;
    action.edit = std::make_shared<Edit>();
    Edit &edit = *action.edit;
    const Node owner = input ? input.node() : node;
    // Kept as a bare address, only to be compared: takesOver matches it between edits, and applyTo
    // uses it to tell whether core is the edited scene itself.
    edit.origin = owner ? static_cast<const void *>(owner->scene()) : nullptr;
    edit.node = owner ? owner->name() : String("");
    if (input) {
        edit.path = input.path();
        edit.name = input.name();
        edit.type = input.type();
        const Input parent(input->parent());
        edit.inContainer = parentIsContainer(input);
        edit.inArray = parent && parent.type() == AttrType::Array;
        // A removal is replayed through the parent's path and the input's name, and a change of an
        // array element needs the count to grow core's array first.
        if (parent) {
            edit.parentPath = parent.path();
            edit.parentCount = parent->inputCount();
        }
    }
    const NodeImages::Known known = [&names](const String &name) {
        return names.held.count(name) > 0;
    };
    // The replays that may make the node in the core scene carry it when the core scene may
    // lack it, and so do the ones that link or connect to another node.
    const auto needs = [&](const Node &needed) { edit.nodes.capture(needed, known); };
    switch (kind) {
    // Once the name is back in held, needs(owner) below captures nothing, because applyTo will ask
    // the core scene to restore the node.
    case NodeAdded:
        // A node the core scene removed earlier comes back as itself.
        if (owner && !names.held.count(edit.node) && names.removed.erase(edit.node))
            names.held.insert(edit.node);
        needs(owner);
        break;
    case NodeRemoved:
        if (names.held.erase(edit.node))
            names.removed.insert(edit.node);
        break;
    case InputAdded: edit.value = CapturedValue::of(input); break;
    case InputChanged:
        needs(owner);
        if (edit.type == AttrType::Node)
            edit.linked = edit.nodes.captureLink(input, known);
        else
            edit.value = CapturedValue::of(input);
        break;
    // This kind also stands for a disconnection: outputNode then stays empty, the replay finds no
    // source and disconnects the target.
    case InputConnected: {
        needs(owner);
        const Output output = input && input.connected() ? input.output() : Output();
        const Node source = output ? output.node() : Node();
        if (source) {
            needs(source);
            edit.outputNode = source->name();
            edit.outputPath = output.path();
        }
        break;
    }
    default: break;
    }
    // Nodes this action will make count as held from now on. If two edits in a row touch a new
    // node, the first carries its image and the second carries none, which works only because the
    // first is replayed earlier.
    for (const String &name : edit.nodes.names())
        names.held.insert(name);
    return action;
}

bool Engine::Action::takesOver(const Action &later) const
{
    // The later action must carry every node this one would have made: it captured none
    // because this one is queued to make them.
    return kind == InputChanged && later.kind == InputChanged && edit && later.edit &&
           later.edit->nodes.empty() && edit->origin == later.edit->origin &&
           edit->node == later.edit->node && edit->path == later.edit->path &&
           edit->type == later.edit->type;
}

void Engine::Action::applyTo(Scene &core, Path &cameraPath, UpdateFlags &flags) const
{
    if (!edit || !core)
        return;
    const Edit &e = *edit;
    // Rendered without a copy, the core scene is the edited scene: the edit is in it already
    // and the editing thread may be changing it, so only the flags are raised.
    const bool shared = core.get() == e.origin;
    // Lookups go by name at each call, since an earlier step may just have made the node. A shared
    // scene is never asked to make one.
    const auto coreNode = [&](bool create) {
        return create && !shared ? e.nodes.find(core, e.node) : Node(core->findNode(e.node));
    };
    const auto coreInput = [&](const String &path, bool create) {
        const Node found = coreNode(create);
        return found ? Input(found->parseInputPath(path)) : Input();
    };
    switch (kind) {
    case NodeAdded: {
        Node found = coreNode(false);
        if (!found && !shared) {
            // Undoing a removal brings back the core scene's own removed node.
            found = core.restoreNode(e.node);
            if (!found)
                found = coreNode(true);
        }
        if (found)
            checkFlags(core, cameraPath, found, Input(), flags);
        break;
    }
    // Flags follow only a removal that succeeded. With a shared scene this branch does nothing.
    case NodeRemoved: {
        const Node found = shared ? Node() : coreNode(false);
        if (found && core->removeNode(found.get()))
            checkFlags(core, cameraPath, found, Input(), flags);
        break;
    }
    // Elements and members of containers are left out here; arrays grow when a change of an
    // element is replayed.
    case InputAdded: {
        if (e.inContainer || shared)
            break;
        const Node found = coreNode(false);
        if (!found)
            break;
        Input target(found->parseInputPath(e.path));
        if (!target)
            target = Input(found->createInput(e.name, e.type));
        e.value.assignTo(target);
        break;
    }
    case InputRemoved: {
        if (!e.inContainer || shared)
            break;
        const Input parent = coreInput(e.parentPath, false);
        if (parent)
            parent->removeInput(e.name);
        break;
    }
    case InputChanged: {
        // The element's path can resolve only once the array is long enough: with parentCount 4
        // and two elements in core, two are appended. A failed append ends the loop, and the array
        // is never shortened here.
        if (e.inArray && !shared) {
            const Input parent = coreInput(e.parentPath, true);
            if (parent)
                while (parent->inputCount() < e.parentCount)
                    if (!parent->appendElement())
                        break;
        }
        const Input target = coreInput(e.path, true);
        if (!target || target.type() != e.type)
            break;
        // Runs before the write, so it compares with the links as they were. For a node input, the
        // second call below classifies the newly linked node after setNode.
        checkFlags(core, cameraPath, target.node(), target, flags);
        if (e.type == AttrType::Node) {
            const Node linked =
                shared ? Node(core->findNode(e.linked)) : e.nodes.find(core, e.linked);
            if (!shared)
                target->setNode(linked.get());
            if (linked)
                checkFlags(core, cameraPath, linked, target, flags);
        } else if (!shared) {
            dropDerivedMeshData(target.node(), e.name);
            e.value.assignTo(target);
        }
        break;
    }
    case InputConnected: {
        const Input target = coreInput(e.path, true);
        if (!target)
            break;
        if (!shared) {
            const Node source = e.nodes.find(core, e.outputNode);
            interfaces::IOutput *output = source ? source->findOutput(e.outputPath) : nullptr;
            if (output)
                target->connect(output);
            else
                target->disconnect();
        }
        checkFlags(core, cameraPath, target.node(), target, flags);
        break;
    }
    default: break;
    }
}

} // namespace qx::vantu_sdk::impl
