#include "vantu_sdk/impl/nodeiterator.h"

#include "foundation/logging.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;

namespace {

// The nodes met, in the order first met, each with the positions of the nodes it reads. One
// table lookup per link: the sort runs over every node of a scene when it is opened, copied
// for the renderer and hashed.
class Graph {
public:
    explicit Graph(uint64_t expected)
    {
        m_position.reserve(expected);
        m_nodes.reserve(expected);
        m_links.reserve(expected);
    }

    // The position of node, or -1 when it has not been met.
    int64_t find(INode *node) const
    {
        const auto found = m_position.find(node);
        return found == m_position.end() ? -1 : int64_t(found->second);
    }
    uint32_t add(INode *node)
    {
        const auto position = uint32_t(m_nodes.size());
        m_position.emplace(node, position);
        m_nodes.push_back(node);
        m_links.emplace_back();
        return position;
    }
    // Links owner to everything its inputs read. A node met the first time has its own inputs
    // scanned before the next input of the node that reached it, as a depth-first walk would,
    // with an explicit stack: a chain of references from a file may be as long as the file.
    void scan(uint32_t owner)
    {
        // An input to scan, or (output set) the connected output of one whose value has been.
        struct Task {
            uint32_t owner;
            const IInput *input;
            bool output;
        };
        std::vector<Task> pending;
        const auto pushInputs = [&pending](uint32_t position, const INode *node) {
            for (uint64_t i = node->inputCount(); i-- > 0;)
                pending.push_back(Task{position, node->input(i), false});
        };
        // A node reading itself is no link.
        const auto link = [&](uint32_t from, INode *node) {
            int64_t position = find(node);
            if (position < 0) {
                position = add(node);
                pushInputs(uint32_t(position), node);
            }
            if (uint32_t(position) != from)
                m_links[from].push_back(uint32_t(position));
        };
        pushInputs(owner, m_nodes[owner]);
        while (!pending.empty()) {
            const Task task = pending.back();
            pending.pop_back();
            const IInput *input = task.input;
            if (task.output) {
                if (const interfaces::IOutput *output = input->output())
                    if (INode *node = output->node())
                        link(task.owner, node);
                continue;
            }
            pending.push_back(Task{task.owner, input, true});
            switch (input->type()) {
            case AttrType::Node: {
                INode *node = nullptr;
                input->get(node, false, nullptr);
                if (node)
                    link(task.owner, node);
                break;
            }
            case AttrType::Array:
            case AttrType::Object:
                for (uint64_t i = input->inputCount(); i-- > 0;)
                    pending.push_back(Task{task.owner, input->input(i), false});
                break;
            default: break;
            }
        }
    }

    // Every node after the nodes it reads, depth first from each node in the order met, the
    // nodes read taken in the order they were met; false on a cycle.
    bool order(ds::Vector<INode *> &out)
    {
        for (std::vector<uint32_t> &links : m_links) {
            std::sort(links.begin(), links.end());
            links.erase(std::unique(links.begin(), links.end()), links.end());
        }
        enum class Mark : uint8_t { Unvisited, Open, Done };
        std::vector<Mark> marks(m_nodes.size(), Mark::Unvisited);
        // With an explicit stack, so a long chain of references costs no call stack.
        struct Frame {
            uint32_t node;
            uint32_t next;
        };
        std::vector<Frame> walk;
        for (uint32_t start = 0; start < m_nodes.size(); ++start) {
            if (marks[start] != Mark::Unvisited)
                continue;
            marks[start] = Mark::Open;
            walk.push_back(Frame{start, 0});
            while (!walk.empty()) {
                Frame &top = walk.back();
                const std::vector<uint32_t> &links = m_links[top.node];
                if (top.next == links.size()) {
                    marks[top.node] = Mark::Done;
                    out.push_back(m_nodes[top.node]);
                    walk.pop_back();
                    continue;
                }
                const uint32_t next = links[top.next++];
                if (marks[next] == Mark::Open)
                    return false;
                if (marks[next] == Mark::Done)
                    continue;
                marks[next] = Mark::Open;
                walk.push_back(Frame{next, 0});
            }
        }
        return true;
    }

private:
    std::unordered_map<const INode *, uint32_t> m_position;
    std::vector<INode *> m_nodes;
    std::vector<std::vector<uint32_t>> m_links;
};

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
    Graph graph(nodes.count);
    for (INode *node : nodes) {
        if (!node || (!types.isEmpty() && !node->isTypeOf(types)) || graph.find(node) >= 0)
            continue;
        graph.scan(graph.add(node));
    }
    ds::Vector<INode *> ordered;
    ordered.reserve(nodes.count);
    if (!graph.order(ordered)) {
        logError("Dependency cycle detected, failure to link nodes may occur.");
        return ofTypes(nodes, types);
    }
    return ofTypes(ordered, types);
}

// Sorting the list of what start reads meets its nodes in the order a walk from start meets
// them, and each walk of the sort from a node of that list not yet placed starts at a node
// start reads directly: the order from start alone is the same, with start at its end.
bool sortedDependencies(const INode *start, ds::Vector<INode *> &out)
{
    out.reserve(0);
    if (!start)
        return true;
    Graph graph(64);
    graph.scan(graph.add(const_cast<INode *>(start)));
    if (!graph.order(out) || out.empty() || out[out.count - 1] != start)
        return false;
    out.pop_back();
    return true;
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
