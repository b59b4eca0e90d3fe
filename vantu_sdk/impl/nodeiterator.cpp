#include "vantu_sdk/impl/nodeiterator.h"

#include "foundation/logging.h"
#include "foundation/topomap.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <unordered_set>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;

namespace {

using Graph = ds::TopoMap<INode *>;

void scanNode(Graph &graph, INode *owner);

// owner reads node: node's own inputs are scanned the first time it is met, before the edge.
void link(Graph &graph, INode *owner, INode *node)
{
    if (!graph.find(node)) {
        graph.addEdge(node, node); // an entry without edges
        scanNode(graph, node);
    }
    graph.addEdge(owner, node);
}

void findDependencies(Graph &graph, INode *owner, const IInput *input)
{
    switch (input->type()) {
    case AttrType::Node: {
        INode *node = nullptr;
        input->get(node, false, nullptr);
        if (node)
            link(graph, owner, node);
        break;
    }
    case AttrType::Array:
    case AttrType::Object: {
        const uint64_t count = input->inputCount();
        for (uint64_t i = 0; i < count; ++i)
            findDependencies(graph, owner, input->input(i));
        break;
    }
    default: break;
    }
    if (const interfaces::IOutput *output = input->output())
        if (INode *node = output->node())
            link(graph, owner, node);
}

void scanNode(Graph &graph, INode *owner)
{
    const INode *node = owner;
    const uint64_t count = node->inputCount();
    for (uint64_t i = 0; i < count; ++i)
        findDependencies(graph, owner, node->input(i));
}

ds::Vector<INode *> ofTypes(const ds::Vector<INode *> &nodes, const StringVector &types)
{
    if (types.isEmpty())
        return nodes;
    ds::Vector<INode *> result;
    for (INode *node : nodes)
        if (node->isTypeOf(types))
            result.push_back(node);
    return result;
}

} // namespace

ds::Vector<INode *> topoSortNodes(const ds::Vector<INode *> &nodes, const StringVector &types)
{
    Graph graph;
    graph.reserve(nodes.count);
    for (INode *node : nodes) {
        if (!node || (!types.isEmpty() && !node->isTypeOf(types)) || graph.find(node))
            continue;
        graph.addEdge(node, node);
        scanNode(graph, node);
    }
    ds::Vector<INode *> ordered;
    if (!graph.order(ordered)) {
        logError("Dependency cycle detected, failure to link nodes may occur.");
        return ofTypes(nodes, types);
    }
    return ofTypes(ordered, types);
}

// --- Iterator ---------------------------------------------------------------------------

NodeIterator::NodeIterator(const ds::Vector<INode *> &nodes, bool sorted, bool keepAll)
{
    if (!sorted) {
        m_nodes = nodes;
    } else {
        const ds::Vector<INode *> ordered = topoSortNodes(nodes, StringVector());
        if (keepAll) {
            m_nodes = ordered;
        } else {
            const std::unordered_set<INode *> given(nodes.begin(), nodes.end());
            for (INode *node : ordered)
                if (given.count(node))
                    m_nodes.push_back(node);
        }
    }
    hold();
}

NodeIterator::NodeIterator(const ds::Vector<INode *> &nodes, const StringVector &types, bool sorted)
{
    m_nodes = sorted ? topoSortNodes(nodes, types) : ofTypes(nodes, types);
    hold();
}

NodeIterator::~NodeIterator()
{
    for (INode *node : m_nodes)
        if (node)
            node->decRef();
}

void NodeIterator::hold()
{
    for (INode *node : m_nodes)
        if (node)
            node->incRef();
}

void NodeIterator::incRef()
{
    m_refCount.fetch_add(1);
}

void NodeIterator::decRef()
{
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

bool NodeIterator::contains(const INode *node) const
{
    for (const INode *listed : m_nodes)
        if (listed == node)
            return true;
    return false;
}

INode *NodeIterator::first()
{
    if (m_nodes.count == 0)
        return nullptr;
    m_cursor = 0;
    return m_nodes[0];
}

INode *NodeIterator::next()
{
    if (m_cursor + 1 >= int64_t(m_nodes.count)) {
        m_cursor = -1;
        return nullptr;
    }
    return m_nodes[uint64_t(++m_cursor)];
}

} // namespace qx::vantu_sdk::impl
