// The scene's nodes: removal (kept for undo), restoration and clearing.

#include "vantu_sdk/impl/scene.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/nodeiterator.h"
#include "vantu_sdk/impl/undoactions.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/node.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::vantu_sdk::impl {

namespace {

const char *plural(uint64_t count)
{
    return count == 1 ? "" : "s";
}

// Whether the camera holds node in its Node input of that name.
bool cameraUses(const interfaces::INode *camera, const char *name, const interfaces::INode *node)
{
    if (!camera->hasInput(String(name), AttrType::Node))
        return false;
    const interfaces::IInput *input = camera->input(String(name));
    return input &&
           static_cast<const impl::Input *>(input)->stored().as<interfaces::INode *>() == node;
}

// The position of node in the live list, or -1. Searched from the end: undo removes the
// newest nodes first, so it finds them at once.
int64_t livePosition(const ds::Vector<interfaces::INode *> &list, const interfaces::INode *node)
{
    for (uint64_t i = list.size(); i-- > 0;)
        if (list[i] == node)
            return int64_t(i);
    return -1;
}

// Calls fn with each node that a Node input holds, through arrays and objects.
template <class Fn> void forEachHeldNode(const interfaces::IInput *input, Fn &&fn)
{
    if (!input)
        return;
    switch (input->type()) {
    case AttrType::Node:
        if (const interfaces::INode *value =
                static_cast<const impl::Input *>(input)->stored().as<interfaces::INode *>())
            fn(value);
        break;
    case AttrType::Array:
    case AttrType::Object:
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            forEachHeldNode(input->input(i), fn);
        break;
    default: break;
    }
}

} // namespace

bool Scene::canRemoveNode(const interfaces::INode *node) const
{
    if (!node)
        return false;
    // Asking creates the core nodes that are missing, so they are there to be compared. They
    // are made outside the undo history: undoing a step that made them would take them away
    // again, and the next question would make them anew under numbered names.
    UndoManager &undo = const_cast<Scene *>(this)->m_undo;
    undo.pause();
    const bool core = node == global(true) || node == state(true) || node == world(true) ||
                      node == settings(true) || node == environment() || node == beautyPass() ||
                      node == defaultMaterial();
    undo.resume();
    if (core)
        return false;
    const interfaces::INode *cam = camera();
    if (!cam)
        return true;
    if (node == cam)
        return false;
    return !cameraUses(cam, "lens", node) && !cameraUses(cam, "sensor", node);
}

bool Scene::removeNode(interfaces::INode *node)
{
    return node ? removeNode(node->name()) : false;
}

bool Scene::removeNode(const String &nodeName)
{
    SceneLock lock(*this);
    const String name = removeUndoPrefixes(nodeName);
    interfaces::INode *node = findNode(name);
    if (!node || livePosition(m_nodeList, node) < 0)
        return false;
    if (!canRemoveNode(node)) {
        logWarning("Cannot remove node %s.", name.buf());
        return false;
    }
    pushEventGroup();
    pushUndoGroup();

    // Detaching goes through the inputs' own operations, so the step records every cleared
    // connection and reference before the removal itself; undo puts the node back first.
    for (uint64_t i = 0; i < node->outputCount(); ++i) {
        interfaces::IOutput *output = node->output(i);
        while (output && output->inputCount() > 0) {
            interfaces::IInput *reader = output->input(output->inputCount() - 1);
            const uint64_t before = output->inputCount();
            reader->disconnect();
            // A reader that does not let go must not hang the removal.
            if (output->inputCount() >= before)
                break;
        }
    }
    for (uint64_t i = 0; i < node->inputCount(); ++i)
        clearInput(node->input(i));
    // Only a node some input value holds can be referred to; the walk over the whole scene is
    // skipped for the others, which keeps removing (and undoing creation) linear.
    if (static_cast<impl::Node *>(node)->heldByValues())
        clearReferencesTo(node);

    m_removedNodes[node->name()].push_back(node);
    m_nodeMap.remove(node->name());
    m_nodeList.extract(uint64_t(livePosition(m_nodeList, node)));

    notifyNodeRemoved(node);
    popGroup(String(), String());

    static_cast<impl::Node *>(node)->reportRemoved();
    return true;
}

void Scene::clearReferencesTo(interfaces::INode *node)
{
    if (m_batchHolders) {
        const auto found = m_batchHolders->find(node);
        if (found != m_batchHolders->end()) {
            for (interfaces::INode *other : found->second) {
                // A holder removed earlier in the batch had its own inputs cleared then, and
                // the walk below would not visit it either.
                interfaces::INode *const *live = m_nodeMap.tryGet(other->name());
                if (other == node || !live || *live != other)
                    continue;
                for (uint64_t i = 0; i < other->inputCount(); ++i)
                    clearNodeRefs(other->input(i), node);
            }
        }
        // A value that came to hold the node after the batch began is found the long way.
        if (!static_cast<impl::Node *>(node)->heldByValues())
            return;
    }
    const ds::Vector<interfaces::INode *> others = m_nodeList;
    for (interfaces::INode *other : others) {
        if (other == node)
            continue;
        for (uint64_t i = 0; i < other->inputCount(); ++i)
            clearNodeRefs(other->input(i), node);
    }
}

interfaces::INode *Scene::restoreNode(const String &nodeName)
{
    SceneLock lock(*this);
    const String name = removeUndoPrefixes(nodeName);
    ds::Vector<interfaces::INode *> *stack = m_removedNodes.tryGet(name);
    if (!stack || stack->empty() || !stack->back())
        return nullptr;
    interfaces::INode *node = stack->back();
    node->setDirty(true);
    stack->pop_back();
    m_nodeMap[node->name()] = node;
    m_nodeList.push_back(node);
    notifyNodeAdded(node);
    return node;
}

StringVector Scene::removeInOrder(const ds::Vector<interfaces::INode *> &candidates)
{
    SceneLock lock(*this);
    StringVector removed;
    NodeIterator ordered(candidates, true, false);
    ds::Vector<String> names;
    for (interfaces::INode *node = ordered.first(); node; node = ordered.next())
        names.push_back(node->name());
    // One walk over the scene finds who holds each candidate, so that removing many held
    // nodes (groups under the world) does not walk the whole scene once per node.
    std::unordered_set<const interfaces::INode *> held;
    for (interfaces::INode *node : candidates)
        if (node && static_cast<impl::Node *>(node)->heldByValues())
            held.insert(node);
    std::unordered_map<const interfaces::INode *, std::vector<interfaces::INode *>> holders;
    if (!held.empty())
        for (interfaces::INode *other : m_nodeList)
            for (uint64_t i = 0; i < other->inputCount(); ++i)
                forEachHeldNode(other->input(i), [&](const interfaces::INode *value) {
                    if (!held.count(value))
                        return;
                    std::vector<interfaces::INode *> &list = holders[value];
                    if (list.empty() || list.back() != other)
                        list.push_back(other);
                });
    const auto *outerHolders = m_batchHolders;
    // The map must not outlive this call: restoring or removing later is another batch.
    m_batchHolders = &holders;
    pushEventGroup();
    pushUndoGroup();
    for (const String &name : names)
        if (removeNode(name))
            removed.push_back(name);
    m_batchHolders = outerHolders;
    const uint64_t count = removed.count();
    popGroup(String::format("Remove %llu node%s", (unsigned long long)count, plural(count)),
             String::format("Restore %llu node%s", (unsigned long long)count, plural(count)));
    return removed;
}

StringVector Scene::removeNodes(const String &type)
{
    ds::Vector<interfaces::INode *> candidates;
    {
        SceneLock lock(*this);
        for (interfaces::INode *node : m_nodeList)
            if (node->isTypeOf(type))
                candidates.push_back(node);
    }
    return removeInOrder(candidates);
}

StringVector Scene::removeNodes(const StringVector &names)
{
    ds::Vector<interfaces::INode *> candidates;
    {
        SceneLock lock(*this);
        // A set, not the list's own search: a thousand names against a large scene.
        ds::HashMap<String, bool> wanted;
        for (const String &name : names)
            wanted.set(name, true);
        for (interfaces::INode *node : m_nodeList)
            if (wanted.contains(node->name()))
                candidates.push_back(node);
    }
    return removeInOrder(candidates);
}

uint64_t Scene::clearNodes(bool unreferencedOnly)
{
    SceneLock lock(*this);
    if (unreferencedOnly) {
        StringVector names;
        interfaces::INodeIterator *unused = unreferencedNodes(StringVector());
        for (interfaces::INode *node = unused->first(); node; node = unused->next())
            names.push_back(node->name());
        unused->decRef();
        const uint64_t count = names.count();
        pushEventGroup();
        pushUndoGroup();
        removeNodes(names);
        popGroup(String::format("Remove %llu unreferenced node%s", (unsigned long long)count,
                                plural(count)),
                 String::format("Restore %llu unreferenced node%s", (unsigned long long)count,
                                plural(count)));
        return count;
    }

    const uint64_t count = m_nodeList.size();
    pushEventGroup();
    pushUndoGroup();
    releaseRemoved();
    // Handles may keep a live node beyond the scene: it must not point back at a scene that
    // is gone by then. All are detached before any is released, so none reaches the scene.
    const ds::Vector<interfaces::INode *> live = m_nodeList;
    m_nodeList = ds::Vector<interfaces::INode *>();
    m_nodeMap.clear();
    m_nameNumbers.clear();
    m_nameSkips.clear();
    for (interfaces::INode *node : live)
        static_cast<impl::Node *>(node)->setScene(nullptr);
    for (interfaces::INode *node : live)
        node->decRef();
    popGroup(String::format("Remove all (%llu) node%s", (unsigned long long)count, plural(count)),
             String::format("Restore all (%llu) node%s", (unsigned long long)count, plural(count)));
    return count;
}

} // namespace qx::vantu_sdk::impl
