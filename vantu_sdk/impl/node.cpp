#include "vantu_sdk/impl/node.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"
#include "foundation/stringio.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/meshoptimize.h"
#include "vantu_sdk/impl/missingicon.h"
#include "vantu_sdk/impl/nodechangescope.h"
#include "vantu_sdk/impl/nodeiterator.h"
#include "vantu_sdk/impl/output.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/impl/vndhtmlwriter.h"
#include "vantu_sdk/impl/vsawriter.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/ilayout.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodeobserver.h"
#include "vantu_sdk/vantusvg.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

const StringVector &internalNodeTypes()
{
    static const StringVector s_internalNodeTypes = [] {
        StringVector types;
        types.push_back(String("defaultUVs"));
        types.push_back(String("namedUV"));
        types.push_back(String("impactInfo"));
        return types;
    }();
    return s_internalNodeTypes;
}

bool isInternalNodeType(const String &type)
{
    return internalNodeTypes().contains(type);
}

bool isInternalNode(const INode *node)
{
    return node && node->isTypeOf(internalNodeTypes());
}

namespace {

const Input *implInput(const IInput *input)
{
    return static_cast<const Input *>(input);
}

// The node a Node input holds, read as stored (no evaluation); null for other types.
INode *storedNode(const IInput *input)
{
    const StoredValue &value = implInput(input)->stored();
    return value.type() == AttrType::Node ? value.as<INode *>() : nullptr;
}

// The text a String input holds, read as stored; false for other types.
bool storedText(const IInput *input, String &out)
{
    out = String("");
    return input && implInput(input)->value().get(out);
}

// The text of a String input, its connected output evaluated; false for other types.
bool evaluatedText(const IInput *input, String &out)
{
    out = String("");
    return input && input->get(out, true, nullptr);
}

// Lookups shared by a node's inputs and outputs; kind names the item in messages.
template <class Item>
Item *itemAt(const ds::Vector<Item *> &items, uint64_t index, const char *kind, const INode &node)
{
    if (index < items.count)
        return items[index];
    logError("%s index %llu out of range (%llu) for '%s' node '%s'.", kind,
             static_cast<unsigned long long>(index), static_cast<unsigned long long>(items.count),
             node.type().buf(), node.name().buf());
    return nullptr;
}

// Inputs compare their names without a handle of their own: readers look every assignment's
// input up by name.
bool named(const IInput *input, const String &name, bool ignoreCase)
{
    const PackedString &own = implInput(input)->packedName();
    return ignoreCase ? own.compareNoCase(name) == 0 : own == name;
}

bool named(const IOutput *output, const String &name, bool ignoreCase)
{
    return ignoreCase ? output->name().compareNoCase(name) == 0 : output->name() == name;
}

// Inputs are found whatever the case of the name, outputs only by the exact name.
template <class Item>
Item *itemNamed(const ds::Vector<Item *> &items, const String &name, bool ignoreCase,
                const char *kind, const INode &node)
{
    for (Item *item : items)
        if (named(item, name, ignoreCase))
            return item;
    logError("%s '%s' not found in '%s' node '%s'.", kind, name.buf(), node.type().buf(),
             node.name().buf());
    return nullptr;
}

template <class Item> bool hasItem(const ds::Vector<Item *> &items, uint64_t index, AttrType type)
{
    if (index >= items.count)
        return false;
    return type == AttrType::Null || items[index]->type() == type;
}

template <class Item>
bool hasItem(const ds::Vector<Item *> &items, const String &name, AttrType type)
{
    for (const Item *item : items)
        if (named(item, name, false))
            return type == AttrType::Null || item->type() == type;
    return false;
}

uint64_t combineHash(uint64_t h, uint64_t v)
{
    return h ^ (v + 0x9e3779b9ULL + (h << 6) + (h >> 2));
}

void disconnectTree(IInput *input)
{
    input->disconnect();
    if (input->type() != AttrType::Array && input->type() != AttrType::Object)
        return;
    const uint64_t count = input->inputCount();
    for (uint64_t i = 0; i < count; ++i)
        disconnectTree(input->input(i));
}

String withDot(const String &ext)
{
    return ext.startsWith(String(".")) ? ext : String(".") + ext;
}

// The input at or below input whose path is its parent's path followed by rest, which holds
// length bytes: the dot and name of each level, an element's name without a dot. Compared one
// level at a time, since paths are joined only when asked for.
IInput *findByPath(IInput *input, const char *rest, uint64_t length, bool element)
{
    uint64_t matched = 0;
    if (!element) {
        if (length == 0 || rest[0] != '.')
            return nullptr;
        matched = 1;
    }
    const String name = input->name();
    const uint64_t nameLength = name.length();
    if (length - matched < nameLength || std::memcmp(rest + matched, name.buf(), nameLength) != 0)
        return nullptr;
    matched += nameLength;
    if (matched == length)
        return input;
    if (input->type() != AttrType::Array && input->type() != AttrType::Object)
        return nullptr;
    const bool array = input->type() == AttrType::Array;
    const uint64_t count = input->inputCount();
    for (uint64_t i = 0; i < count; ++i)
        if (IInput *found = findByPath(static_cast<const IInput *>(input)->input(i), rest + matched,
                                       length - matched, array))
            return found;
    return nullptr;
}

// The nodes reached, in the order first reached, and the same as a set for the lookups.
struct Reached {
    ds::Vector<INode *> list;
    std::unordered_set<const INode *> seen;
};

// Every node reached from node through its inputs (the Node values and connected outputs of
// every input, through the children of Object and Array inputs) and, with followOutputs, the
// nodes reading its outputs, depth first in input order. With an explicit stack: a chain of
// nodes from a file may be as long as the file allows.
void visitNode(const INode *start, bool followOutputs, Reached &list)
{
    struct Task {
        const INode *node;
        const IInput *input;
    };
    std::vector<Task> pending{Task{start, nullptr}};
    while (!pending.empty()) {
        const Task task = pending.back();
        pending.pop_back();
        if (const IInput *input = task.input) {
            // Taken from the stack in reverse: the children, or the Node value, then the
            // connected output.
            if (const IOutput *output = input->output())
                pending.push_back(Task{output->node(), nullptr});
            switch (input->type()) {
            case AttrType::Array:
            case AttrType::Object:
                for (uint64_t i = input->inputCount(); i-- > 0;)
                    pending.push_back(Task{nullptr, input->input(i)});
                break;
            case AttrType::Node: pending.push_back(Task{storedNode(input), nullptr}); break;
            default: break;
            }
            continue;
        }
        const INode *node = task.node;
        if (!node || !list.seen.insert(node).second)
            continue;
        list.list.push_back(const_cast<INode *>(node));
        if (followOutputs)
            for (uint64_t i = node->outputCount(); i-- > 0;) {
                const IOutput *output = node->output(i);
                for (uint64_t j = output->inputCount(); j-- > 0;)
                    pending.push_back(Task{output->input(j)->node(), nullptr});
            }
        for (uint64_t i = node->inputCount(); i-- > 0;)
            pending.push_back(Task{nullptr, node->input(i)});
    }
}

} // namespace

// --- Life cycle -------------------------------------------------------------------------

Node::Node() = default;

Node::Node(interfaces::IScene *scene, const String &type, const String &name)
    : m_scene(scene), m_type(type), m_name(name)
{
}

Node::~Node()
{
    m_muted = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
        m_observers.reserve(0);
    }
    if (procs().free)
        procs().free(this, &m_userData);
    if (m_userData)
        logError("MEMORY LEAK: user data not freed for node '%s'.", m_name.buf());
    // Inputs and outputs that somebody else still holds must not reach the dying node.
    for (IInput *input : m_inputs)
        static_cast<Input *>(input)->setNodeTree(nullptr);
    for (IOutput *output : m_outputs)
        static_cast<Output *>(output)->setOwner(nullptr);
    // Outputs of other nodes must not keep listing inputs that are going; nested inputs
    // too, or they would outlive their containers there.
    for (IInput *input : m_inputs)
        disconnectTree(input);
    for (IInput *input : m_inputs)
        input->decRef();
    m_inputs.reserve(0);
    for (IOutput *output : m_outputs)
        output->decRef();
    m_outputs.reserve(0);
    if (m_layout) {
        m_layout->decRef();
        m_layout = nullptr;
    }
}

void Node::incRef()
{
    m_refCount.fetch_add(1);
}

namespace {
// The nodes whose last reference went while a node was being destroyed on this thread, and
// whether one is: a node holds the nodes its inputs refer to, so destroying the head of a
// chain would otherwise destroy the whole chain one call deeper per node.
thread_local Node *t_dying = nullptr;
thread_local bool t_destroying = false;
} // namespace

void Node::decRef()
{
    if (m_refCount.fetch_sub(1) != 1)
        return;
    if (t_destroying) {
        m_nextDying = t_dying;
        t_dying = this;
        return;
    }
    t_destroying = true;
    delete this;
    while (Node *next = t_dying) {
        t_dying = next->m_nextDying;
        delete next;
    }
    t_destroying = false;
}

Node *Node::clone(interfaces::IScene *scene, const String &name) const
{
    Node *copy = new Node(m_texts);
    copy->m_scene = scene;
    copy->m_name = name;
    copy->m_type = m_type;
    copy->m_abstract = m_abstract;
    copy->m_internal = m_internal;
    copy->m_dirty = m_dirty;
    copy->m_muted = m_muted;
    copy->m_modifying = m_modifying;
    copy->setLayout(m_layout);
    for (const IInput *input : m_inputs)
        copy->m_inputs.push_back(implInput(input)->clone(copy, nullptr));
    for (const IOutput *output : m_outputs) {
        auto *own = new Output(copy, output->name(), output->type(), output->bufferType());
        own->setInfo(output->info());
        copy->m_outputs.push_back(own);
    }
    // Init runs last, so it sees every input with the prototype's values.
    if (copy->procs().init)
        copy->procs().init(copy, &copy->m_userData);
    return copy;
}

// --- Inputs -----------------------------------------------------------------------------

IInput *Node::findInputByIndex(uint64_t index) const
{
    return itemAt(m_inputs, index, "Input", *this);
}

IInput *Node::findInputByName(const String &name) const
{
    return itemNamed(m_inputs, name, true, "Input", *this);
}

bool Node::hasInput(uint64_t index, AttrType type) const
{
    return hasItem(m_inputs, index, type);
}

bool Node::hasInput(const String &name, AttrType type) const
{
    return hasItem(m_inputs, name, type);
}

IInput *Node::input(const String &name)
{
    if (IInput *found = findInputByName(name))
        return found;
    return createInput(name, AttrType::Null);
}

IInput *Node::createInput(const String &name, AttrType type)
{
    if (hasInput(name, type)) {
        IInput *existing = input(name);
        if (existing && existing->type() == type)
            return existing;
    }
    Input *created = new Input(this, nullptr, name, type, AttrType::Null);
    m_inputs.push_back(created);
    // An untyped input is announced when its first value gives it a type; announcing it now
    // as well would report the same input twice.
    if (type == AttrType::Null)
        m_dirty = true;
    else
        reportInputAdded(created);
    return created;
}

IInput *Node::createArray(const String &name, AttrType elemType)
{
    if (hasInput(name, AttrType::Array)) {
        IInput *existing = input(name);
        if (existing && existing->arrayType() == elemType)
            return existing;
    }
    Input *created = new Input(this, nullptr, name, AttrType::Array, elemType);
    m_inputs.push_back(created);
    reportInputAdded(created);
    return created;
}

bool Node::removeInput(uint64_t index)
{
    IInput *removed = findInputByIndex(index);
    if (!removed)
        return false;
    for (int64_t i = m_inputs.find(removed); i >= 0; i = m_inputs.find(removed))
        m_inputs.extract(uint64_t(i));
    reportInputRemoved(removed);
    removed->decRef();
    return true;
}

bool Node::removeInput(const String &name)
{
    IInput *removed = findInputByName(name);
    if (!removed)
        return false;
    return removeInput(uint64_t(m_inputs.find(removed)));
}

bool Node::clearInputs()
{
    while (m_inputs.count > 0)
        if (!removeInput(uint64_t(0)))
            return false;
    return true;
}

IInput *Node::meta()
{
    return createInput(String("_meta"), AttrType::Object);
}

// --- Outputs ----------------------------------------------------------------------------

IOutput *Node::findOutputByIndex(uint64_t index) const
{
    return itemAt(m_outputs, index, "Output", *this);
}

IOutput *Node::findOutputByName(const String &name) const
{
    return itemNamed(m_outputs, name, false, "Output", *this);
}

bool Node::hasOutput(uint64_t index, AttrType type) const
{
    return hasItem(m_outputs, index, type);
}

bool Node::hasOutput(const String &name, AttrType type) const
{
    return hasItem(m_outputs, name, type);
}

IOutput *Node::createOutput(const String &name, AttrType type)
{
    switch (type) {
    case AttrType::Node:
    case AttrType::Buffer:
    case AttrType::Array:
    case AttrType::Object:
        logError("Cannot create output %s '%s' (type not supported for output).", name.buf(),
                 attrTypeName(type));
        return nullptr;
    default: return addOutput(new Output(this, name, type, DataType::Null));
    }
}

IOutput *Node::createOutput(const String &name, DataType type)
{
    return addOutput(new Output(this, name, AttrType::Buffer, type));
}

IOutput *Node::addOutput(Output *output)
{
    m_outputs.push_back(output);
    m_dirty = true;
    reportOutputChange();
    return output;
}

void Node::reportOutputChange()
{
    if (m_muted)
        return;
    NodeChangeScope scope(m_scene);
    if (m_scene)
        m_scene->markChanged();
}

bool Node::removeOutput(uint64_t index)
{
    IOutput *removed = findOutputByIndex(index);
    if (!removed)
        return false;
    for (int64_t i = m_outputs.find(removed); i >= 0; i = m_outputs.find(removed))
        m_outputs.extract(uint64_t(i));
    m_dirty = true;
    reportOutputChange();
    // Inputs still connected keep the output alive.
    removed->decRef();
    return true;
}

bool Node::removeOutput(const String &name)
{
    IOutput *removed = findOutputByName(name);
    if (!removed)
        return false;
    return removeOutput(uint64_t(m_outputs.find(removed)));
}

bool Node::clearOutputs()
{
    while (m_outputs.count > 0)
        if (!removeOutput(uint64_t(0)))
            return false;
    return true;
}

IOutput *Node::findOutput(const String &path) const
{
    const String prefix = m_name + String(".");
    const String full = path.startsWith(prefix) ? path : prefix + path;
    const char *name = full.buf() + prefix.length();
    for (IOutput *output : m_outputs)
        if (std::strcmp(output->name().buf(), name) == 0)
            return output;
    return nullptr;
}

IInput *Node::findInput(const String &path) const
{
    const String prefix = m_name + String(".");
    const String full = path.startsWith(prefix) ? path : prefix + path;
    // Below the node's name: its inputs' paths go on with a dot and their names.
    const char *rest = full.buf() + m_name.length();
    const uint64_t length = full.length() - m_name.length();
    for (IInput *input : m_inputs)
        if (IInput *found = findByPath(input, rest, length, false))
            return found;
    return nullptr;
}

IInput *Node::parseInputPath(const String &path)
{
    return parseInputPath(PathParser::parsePath(path));
}

IInput *Node::parseInputPath(const ds::Vector<PathParser::Token> &tokens)
{
    if (tokens.empty())
        return nullptr;
    IInput *current = nullptr;
    if (!(tokens[0].isName() && tokens[0].text == m_name)) {
        if (!hasInput(tokens[0].text, AttrType::Null))
            return nullptr;
        current = input(tokens[0].text);
    }
    for (uint64_t i = 1; i < tokens.count; ++i) {
        const PathParser::Token &token = tokens[i];
        if (token.isName()) {
            if (!current) {
                if (!hasInput(token.text, AttrType::Null))
                    return nullptr;
                current = input(token.text);
            } else {
                if (!current->hasInput(token.text, AttrType::Null))
                    return nullptr;
                current = current->input(token.text);
            }
            continue;
        }
        if (!current || current->type() != AttrType::Array)
            return nullptr;
        const uint64_t count = current->inputCount();
        const uint64_t index = token.index < 0 ? count : uint64_t(token.index);
        // Paths come from files: an absurd index must not allocate millions of elements.
        if (index > count && index - count > Input::s_maxElementGrowth) {
            logError("Invalid input array index: %s (array '%s' has %llu elements).",
                     token.text.buf(), current->path().buf(),
                     static_cast<unsigned long long>(count));
            return nullptr;
        }
        while (current->inputCount() <= index)
            if (!current->appendElement())
                return nullptr;
        current = current->input(index);
    }
    return current;
}

void Node::reportInputAdded(const IInput *input)
{
    m_dirty = true;
    if (m_muted || input->isMeta())
        return;
    NodeChangeScope scope(m_scene);
    if (m_scene)
        m_scene->notifyInputAdded(input);
}

void Node::reportElementAppended(const IInput *element)
{
    m_dirty = true;
    if (m_muted || element->isMeta())
        return;
    NodeChangeScope scope(m_scene);
    if (auto *owner = dynamic_cast<Scene *>(m_scene))
        owner->notifyElementAppended(element);
    else if (m_scene)
        m_scene->notifyInputAdded(element);
}

void Node::reportInputRemoved(const IInput *input)
{
    m_dirty = true;
    if (m_muted || input->isMeta())
        return;
    NodeChangeScope scope(m_scene);
    if (m_scene)
        m_scene->notifyInputRemoved(input);
}

// --- Changes ----------------------------------------------------------------------------

void Node::setDirty(bool dirty)
{
    m_dirty = dirty;
    if (dirty && m_scene)
        m_scene->markChanged();
}

// Observers may subscribe and unsubscribe from their calls: those removed meanwhile are
// skipped, those added wait for the next change.
template <class Fn> void Node::deliver(Fn fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    const ds::Vector<NodeObserver *> snapshot = m_observers;
    for (NodeObserver *observer : snapshot)
        if (m_observers.find(observer) >= 0)
            fn(observer);
}

void Node::onInputChanged(const IInput *input, const AttrData *previous)
{
    m_dirty = true;
    if (m_muted)
        return;
    NodeChangeScope scope(m_scene);
    deliver([input](NodeObserver *observer) {
        observer->onInputChanged(vantu_sdk::Input(const_cast<IInput *>(input)));
    });
    if (m_scene)
        m_scene->notifyInputChanged(input, previous);
    if (procs().changed)
        procs().changed(input);
}

void Node::reportRemoved()
{
    m_dirty = true;
    if (m_muted)
        return;
    NodeChangeScope scope(m_scene);
    deliver([](NodeObserver *observer) { observer->onRemoved(); });
}

void Node::reportConverted(INode *replacement)
{
    m_dirty = true;
    if (m_muted)
        return;
    NodeChangeScope scope(m_scene);
    const vantu_sdk::Node handle(replacement);
    deliver([&handle](NodeObserver *observer) { observer->onConverted(handle); });
}

void Node::onInputConnected(const IInput *input, const IOutput *output, const IOutput *previous)
{
    m_dirty = true;
    if (m_muted)
        return;
    NodeChangeScope scope(m_scene);
    deliver([input](NodeObserver *observer) {
        observer->onInputConnected(vantu_sdk::Input(const_cast<IInput *>(input)));
    });
    if (m_scene)
        m_scene->notifyInputConnected(input, output, previous);
}

ds::Vector<INode *> Node::gatherDependencies(const INode *node, bool followOutputs)
{
    Reached reached;
    visitNode(node, followOutputs, reached);
    // The start is reached first, so it is the first entry, and only once.
    ds::Vector<INode *> list;
    list.swap(reached.list);
    if (!list.empty() && list[0] == node)
        list.extract(0);
    return list;
}

namespace {

// The nodes one node reads directly: its inputs' Node values and connected outputs, through
// the children and elements of Object and Array inputs (with a stack of its own: inputs nest
// as deep as a file says).
void directLinks(const IInput *top, std::vector<const INode *> &out)
{
    std::vector<const IInput *> pending{top};
    while (!pending.empty()) {
        const IInput *input = pending.back();
        pending.pop_back();
        switch (input->type()) {
        case AttrType::Array:
        case AttrType::Object:
            for (uint64_t i = input->inputCount(); i-- > 0;)
                pending.push_back(input->input(i));
            break;
        case AttrType::Node:
            if (const INode *node = storedNode(input))
                out.push_back(node);
            break;
        default: break;
        }
        if (const IOutput *output = input->output())
            if (output->node())
                out.push_back(output->node());
    }
}

void directLinks(const INode *node, std::vector<const INode *> &out)
{
    const uint64_t inputs = node->inputCount();
    for (uint64_t i = 0; i < inputs; ++i)
        directLinks(node->input(i), out);
}

} // namespace

bool Node::dependsOn(const INode *start, const INode *target)
{
    // Depth first with an explicit stack, so a long chain costs no call stack, and ending at
    // the first sight of target.
    ++s_checkedLinks;
    // A node is never among its own dependencies, as gatherDependencies leaves the start out.
    if (!start || !target || start == target)
        return false;
    std::unordered_set<const INode *> seen{start};
    std::vector<const INode *> pending;
    directLinks(start, pending);
    while (!pending.empty()) {
        const INode *node = pending.back();
        pending.pop_back();
        if (node == target)
            return true;
        if (seen.insert(node).second)
            directLinks(node, pending);
    }
    return false;
}

bool Node::dirtyAlong(const std::vector<const INode *> &nodes)
{
    // What a node reads has been walked already when an earlier node of the list reached it,
    // and it was clean then: each walk leaves those out, so the list costs one walk of all
    // they read, where a deep test per node would walk a chain once for every node on it.
    std::unordered_set<const INode *> clean;
    std::vector<const INode *> pending;
    for (const INode *start : nodes) {
        const auto *node = static_cast<const Node *>(start);
        if (!node)
            continue;
        if (node->m_dirty)
            return true;
        if ((node->m_scene && node->m_scene->dirtyKnown()) || !clean.insert(node).second)
            continue;
        pending.clear();
        directLinks(node, pending);
        while (!pending.empty()) {
            const INode *read = pending.back();
            pending.pop_back();
            if (!clean.insert(read).second)
                continue;
            if (static_cast<const Node *>(read)->m_dirty) {
                node->m_dirty = true;
                return true;
            }
            directLinks(read, pending);
        }
    }
    return false;
}

bool Node::spreadDirty(const ds::Vector<INode *> &nodes)
{
    // What each node reached reads, turned round: a flag goes from a node that carries one to
    // every node that reads it, directly or not, each link followed once (a deep test per
    // node would walk a chain once for every node on it).
    std::unordered_map<const INode *, std::vector<const INode *>> readers;
    std::unordered_set<const INode *> reached;
    std::vector<const INode *> pending(nodes.begin(), nodes.end());
    std::vector<const INode *> links;
    while (!pending.empty()) {
        const INode *node = pending.back();
        pending.pop_back();
        if (!node || !reached.insert(node).second)
            continue;
        links.clear();
        directLinks(node, links);
        for (const INode *read : links) {
            readers[read].push_back(node);
            pending.push_back(read);
        }
    }
    std::vector<const INode *> dirty;
    for (const INode *node : reached)
        if (static_cast<const Node *>(node)->m_dirty)
            dirty.push_back(node);
    while (!dirty.empty()) {
        const INode *node = dirty.back();
        dirty.pop_back();
        for (const INode *reader : readers[node]) {
            const auto *impl = static_cast<const Node *>(reader);
            if (!impl->m_dirty) {
                impl->m_dirty = true;
                dirty.push_back(reader);
            }
        }
    }
    for (const INode *node : nodes)
        if (node && static_cast<const Node *>(node)->m_dirty)
            return true;
    return false;
}

thread_local uint64_t Node::s_checkedLinks = 0;

Node::LinkBatch::LinkBatch(const ds::Vector<Link> &links)
    : m_acyclic(!linksCycle(links)), m_checked(s_checkedLinks)
{
}

bool Node::linksCycle(const ds::Vector<Link> &added)
{
    // The added links by their source, so that each source's lie side by side.
    std::vector<Link> extra;
    extra.reserve(added.count);
    for (const Link &link : added)
        if (link.from && link.to)
            extra.push_back(link);
    std::sort(extra.begin(), extra.end(), [](const Link &a, const Link &b) {
        return std::less<const INode *>()(a.from, b.from);
    });

    // Unvisited, Open while on the current walk, Done when finished: a link to an Open node
    // closes a cycle. Any cycle the added links make runs through one of them, so the walks
    // start at their sources. One entry per node reached, its added links included (an
    // entry stays where it is while the table grows).
    enum class Mark : uint8_t { Unvisited, Open, Done };
    struct State {
        uint32_t firstAdded = 0;
        uint32_t addedCount = 0;
        Mark mark = Mark::Unvisited;
    };
    std::unordered_map<const INode *, State> states;
    states.reserve(2 * extra.size() + 16);
    for (uint32_t i = 0; i < extra.size(); ++i) {
        State &state = states[extra[i].from];
        if (state.addedCount++ == 0)
            state.firstAdded = i;
    }

    // The links of each node on the walk lie in one shared array from first on; next is the
    // one to follow next, and the top frame's run to the end of the array (those of the nodes
    // it entered are gone by the time it is the top again).
    struct Frame {
        State *state;
        size_t first;
        size_t next;
    };
    std::vector<Frame> walk;
    std::vector<const INode *> links;
    const auto enter = [&](const INode *node, State &state) {
        state.mark = Mark::Open;
        const size_t first = links.size();
        directLinks(node, links);
        for (uint32_t i = 0; i < state.addedCount; ++i)
            links.push_back(extra[state.firstAdded + i].to);
        walk.push_back(Frame{&state, first, first});
    };
    for (uint32_t i = 0; i < extra.size(); ++i) {
        State &source = states[extra[i].from];
        if (source.mark != Mark::Unvisited)
            continue;
        enter(extra[i].from, source);
        while (!walk.empty()) {
            Frame &top = walk.back();
            if (top.next == links.size()) {
                top.state->mark = Mark::Done;
                links.resize(top.first);
                walk.pop_back();
                continue;
            }
            const INode *next = links[top.next++];
            State &state = states[next];
            if (state.mark == Mark::Unvisited)
                enter(next, state);
            else if (state.mark == Mark::Open)
                return true;
        }
    }
    return false;
}

interfaces::INodeIterator *Node::dependencies(bool followOutputs, bool sorted) const
{
    // The scene hash asks for the sorted list of everything the state reads at every open.
    ds::Vector<INode *> ordered;
    if (sorted && !followOutputs && sortedDependencies(this, ordered))
        return new NodeIterator(ordered, false, false);
    return new NodeIterator(gatherDependencies(this, followOutputs), sorted, true);
}

String Node::serialize(bool withDependencies, bool writeDefaults) const
{
    StringIO text;
    VsaWriter::writeNode(text, this, writeDefaults);
    if (withDependencies) {
        interfaces::INodeIterator *reached = dependencies(false, true);
        for (INode *node = reached->first(); node; node = reached->next())
            if (!isInternalNodeType(node->type()))
                VsaWriter::writeNode(text, node, writeDefaults);
        reached->decRef();
    }
    return text.toString();
}

bool Node::dirty(bool deep) const
{
    if (m_dirty)
        return true;
    if (m_scene && m_scene->dirtyKnown())
        return false;
    if (!deep)
        return false;
    for (const INode *dependency : gatherDependencies(this, false)) {
        if (dependency->dirty(false)) {
            m_dirty = true;
            return true;
        }
    }
    return false;
}

uint64_t Node::hash(const StringVector &exclusions) const
{
    if (isTypeOf(exclusions))
        return 0;
    // With "__node_name__" a renamed node keeps its hash.
    uint64_t h = exclusions.contains(String("__node_name__")) ? m_type.hash() : m_name.hash();
    // A file-path node counts its file name and extension, not the folder it lives in.
    const bool pathNode = isTypeOf(String("path"));
    for (const IInput *input : m_inputs) {
        if (pathNode && input->name() == String("dir"))
            continue;
        if (const uint64_t v = input->hash(exclusions))
            h = combineHash(h, v);
    }
    return h;
}

// --- Modifier stash ---------------------------------------------------------------------

void Node::stash()
{
    if (!hasInput(String("modifiers"), AttrType::Null))
        return;
    const IInput *modifiers = findInputByName(String("modifiers"));
    if (!modifiers || modifiers->type() != AttrType::Array)
        return;
    StringVector names;
    const uint64_t count = modifiers->inputCount();
    for (uint64_t i = 0; i < count; ++i) {
        const INode *modifier = storedNode(modifiers->input(i));
        if (!modifier || !modifier->isTypeOf(String("modifier")) ||
            !modifier->hasInput(String("modifies"), AttrType::Null))
            continue;
        String modifies;
        modifier->input(String("modifies"))->get(modifies, false, nullptr);
        for (const String &name : modifies.split(','))
            if (!names.contains(name))
                names.push_back(name);
    }
    // Inputs the stash itself adds are not visited.
    const uint64_t inputs = m_inputs.count;
    for (uint64_t i = 0; i < inputs; ++i)
        stash(m_inputs[i], names);
}

void Node::stash(IInput *input, const StringVector &names)
{
    if (names.contains(input->name())) {
        interfaces::IInputContainer *container = input->parent();
        if (!container)
            container = input->node();
        if (container) {
            const String stashName = input->name() + String("_stash");
            if (container->hasInput(stashName, input->type()))
                input->set(container->input(stashName));
            else if (IInput *saved = container->createInput(stashName, input->type()))
                saved->set(input);
        }
    }
    if (input->type() != AttrType::Array && input->type() != AttrType::Object)
        return;
    const uint64_t count = input->inputCount();
    for (uint64_t i = 0; i < count; ++i)
        stash(input->input(i), names);
}

// --- Observers --------------------------------------------------------------------------

bool Node::subscribe(NodeObserver *observer)
{
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    if (m_observers.find(observer) >= 0)
        return false;
    m_observers.push_back(observer);
    return true;
}

bool Node::unsubscribe(NodeObserver *observer)
{
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    bool removed = false;
    for (int64_t i = m_observers.find(observer); i >= 0; i = m_observers.find(observer)) {
        m_observers.extract(uint64_t(i));
        removed = true;
    }
    return removed;
}

bool Node::unsubscribeAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    const bool any = m_observers.count > 0;
    m_observers.reserve(0);
    return any;
}

// --- Type, names and texts --------------------------------------------------------------

interfaces::INode *Node::convertTo(const String &type)
{
    return m_scene ? m_scene->convertNode(this, type) : nullptr;
}

bool Node::isTypeOf(const String &typeName) const
{
    return typeName == m_type || texts().bases.contains(typeName);
}

bool Node::isTypeOf(const StringVector &typeNames) const
{
    for (const String &typeName : typeNames)
        if (isTypeOf(typeName))
            return true;
    return false;
}

String Node::typeDesc() const
{
    const StringVector &bases = texts().bases;
    if (bases.isEmpty())
        return m_type;
    return m_type + String(" [") + bases.join(String(", ")) + String("]");
}

String Node::label(const String &language) const
{
    const String text = os::localizedItem(texts().labels, language);
    return (text.isEmpty() ? displayName() : text).titleCased();
}

String Node::help(const String &language) const
{
    return os::localizedItem(texts().helps, language);
}

const Node::TypeTexts &Node::texts() const
{
    return *m_texts;
}

Node::TypeTexts &Node::ownTexts()
{
    if (m_texts.use_count() > 1)
        m_texts = std::make_shared<TypeTexts>(*m_texts);
    return *m_texts;
}

void Node::setLayout(interfaces::ILayout *layout)
{
    if (layout)
        layout->incRef();
    if (m_layout)
        m_layout->decRef();
    m_layout = layout;
}

String Node::displayName() const
{
    if (hasInput(String("name"), AttrType::String)) {
        String text;
        evaluatedText(findInputByName(String("name")), text);
        text = text.trim();
        if (!text.isEmpty())
            return text;
    }
    if (isTypeOf(String("path"))) {
        const fs::Path path(asPath(), false);
        if (!path.stem().isEmpty())
            return path.file(true);
    }
    return m_name;
}

bool Node::setDisplayName(const String &name)
{
    IInput *input = findInputByName(String("name"));
    return input && input->setString(name);
}

// --- File paths -------------------------------------------------------------------------

bool Node::isPath() const
{
    return hasInput(String("dir"), AttrType::String) &&
           hasInput(String("file"), AttrType::String) && hasInput(String("ext"), AttrType::String);
}

String Node::asPath() const
{
    if (!isPath()) {
        logError("Cannot read node '%s' as a path.", m_name.buf());
        return String("");
    }
    String dir, file, ext;
    if (!evaluatedText(findInputByName(String("dir")), dir) ||
        !evaluatedText(findInputByName(String("file")), file) ||
        !evaluatedText(findInputByName(String("ext")), ext))
        return String("");
    if (dir.isEmpty() && file.isEmpty())
        return String("");
    // Joining would strip the root off an absolute file given without a folder.
    if (dir.isEmpty() && file.startsWith(String("/")))
        return fs::Path::normalize(file + withDot(ext));
    return fs::Path::join(dir, file + withDot(ext));
}

bool Node::setPath(const String &dir, const String &file, const String &ext)
{
    if (!isPath())
        return false;
    const String dottedExt = withDot(ext);
    const String newName = file.isEmpty() ? String("") : file + dottedExt;
    String oldFile, oldExt;
    storedText(findInputByName(String("file")), oldFile);
    storedText(findInputByName(String("ext")), oldExt);
    const String oldName = oldFile.isEmpty() ? String("") : oldFile + oldExt;

    if (m_scene) {
        m_scene->pushUndoGroup();
        m_scene->pushEventGroup();
    }
    const bool ok = findInputByName(String("ext"))->setString(dottedExt) &&
                    findInputByName(String("file"))->setString(file) &&
                    findInputByName(String("dir"))->setString(dir);
    if (m_scene) {
        m_scene->popEventGroup();
        const String nodeLabel = label(String("auto"));
        m_scene->popUndoGroup(String::format("%s = %s", nodeLabel.buf(), newName.buf()),
                              String::format("%s = %s", nodeLabel.buf(), oldName.buf()));
    }
    return ok;
}

bool Node::setPath(const String &path)
{
    const fs::Path parsed(path, true);
    return setPath(parsed.dir(), parsed.stem(), parsed.ext(true));
}

// --- Transform hierarchy ----------------------------------------------------------------

IInput *Node::childrenOf(const INode *parent, int64_t &code)
{
    if (!parent) {
        code = -5;
        return nullptr;
    }
    if (!parent->hasInput(String("children"), AttrType::Null)) {
        code = -4;
        return nullptr;
    }
    IInput *children = parent->input(String("children"));
    if (!children || children->type() != AttrType::Array) {
        code = -3;
        return nullptr;
    }
    if (children->arrayType() != AttrType::Node) {
        code = -2;
        return nullptr;
    }
    code = -1;
    return children;
}

int64_t Node::indexIn(const INode *parent) const
{
    int64_t code = 0;
    const IInput *children = childrenOf(parent, code);
    if (!children)
        return code;
    const uint64_t count = children->inputCount();
    for (uint64_t i = 0; i < count; ++i)
        if (storedNode(children->input(i)) == this)
            return int64_t(i);
    return -1;
}

bool Node::parentTo(INode *parent)
{
    if (indexIn(parent) != -1)
        return false;
    IInput *element = parent->input(String("children"))->appendElement();
    return element && element->setNode(this);
}

bool Node::uparentFrom(INode *parent)
{
    const int64_t index = indexIn(parent);
    if (index < 0)
        return false;
    return parent->input(String("children"))->input(uint64_t(index))->setNode(nullptr);
}

interfaces::INodeIterator *Node::children(int64_t depth) const
{
    return new NodeIterator(gatherChildren(depth), false, false);
}

ds::Vector<INode *> Node::gatherChildren(int64_t depth) const
{
    ds::Vector<INode *> result;
    if (!isTypeOf(String("xform")))
        return result;
    // Depth first with an explicit stack, as a hierarchy from a file may be as deep as the
    // file is long. A transform's children are gathered again only when it is met nearer the
    // top than before (a depth limit may have cut off what is below it): met as deep or
    // deeper, it can add nothing, and a node that is its own ancestor is never met nearer.
    std::unordered_set<const INode *> listed;
    std::unordered_map<const INode *, int64_t> gatheredAt{{this, -1}};
    struct Frame {
        const IInput *children;
        int64_t level;
        uint64_t next;
    };
    std::vector<Frame> stack;
    const auto enter = [&](const IInput *children, int64_t level) {
        if (children && (depth < 0 || level <= depth) && children->name() == String("children"))
            stack.push_back(Frame{children, level, 0});
    };
    enter(findInputByName(String("children")), 0);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next >= top.children->inputCount()) {
            stack.pop_back();
            continue;
        }
        INode *child = storedNode(top.children->input(top.next++));
        if (!child)
            continue;
        if (listed.insert(child).second)
            result.push_back(child);
        if (!child->isTypeOf(String("xform")))
            continue;
        const int64_t level = top.level + 1;
        const auto [entry, first] = gatheredAt.emplace(child, level);
        if (!first) {
            if (entry->second <= level)
                continue;
            entry->second = level;
        }
        const INode *constChild = child;
        enter(constChild->input(String("children")), level);
    }
    return result;
}

// --- Node procedures --------------------------------------------------------------------

String Node::nodeDefPath() const
{
    return library() ? library()->vndPath() : String();
}

bool Node::nodeInit()
{
    return procs().init ? procs().init(this, &m_userData) : true;
}

bool Node::nodePrep() const
{
    return procs().prep ? procs().prep(const_cast<Node *>(this), m_userData) : true;
}

bool Node::nodeEval(EvalCtx *ctx, void *data) const
{
    return procs().eval ? procs().eval(ctx, data) : false;
}

bool Node::nodeModify(INode *target)
{
    return procs().modify ? procs().modify(this, target) : false;
}

bool Node::nodeFree()
{
    return procs().free ? procs().free(this, &m_userData) : true;
}

String Node::iconSvg() const
{
    const TypeTexts &own = texts();
    if (own.iconSvg.isEmpty() && !own.builtInIcon.isEmpty())
        return findVantuSvg(own.builtInIcon);
    return own.iconSvg;
}

String Node::svgIcon(bool emptyIfMissing) const
{
    if (!iconSvg().isEmpty())
        return iconSvg();
    return emptyIfMissing ? String("") : s_missingSvgIcon;
}

String Node::htmlHelp(bool completePage, const String &) const
{
    return VndHtmlWriter::nodeHtml(vantu_sdk::Node(const_cast<Node *>(this)), completePage);
}

bool Node::optimize()
{
    return optimizeMesh(this);
}

} // namespace qx::vantu_sdk::impl
