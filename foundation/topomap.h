#pragma once

#include "foundation/vector.h"

#include <cstdint>

namespace qx::ds {

// Dependency-ordering map: keys in insertion order with the keys each depends on.
template <class T>
class TopoMap {
public:
    struct Node {
        T key{};
        Vector<T> edges;
        int32_t state = 0; // 0 not visited, 1 being visited, 2 done
    };

    Node *find(const T &key)
    {
        for (Node &node : nodes)
            if (node.key == key)
                return &node;
        return nullptr;
    }

    // Records that from depends on to; a self-dependency adds the node but no edge.
    void addEdge(const T &from, const T &to)
    {
        if (!find(from))
            append(from);
        if (!find(to))
            append(to);
        if (from == to)
            return;
        Node *node = find(from);
        if (node->edges.find(to) < 0)
            node->edges.push_back(to);
    }

    // Depth-first step: appends node's key after those it depends on; sets cycle on a cycle.
    // Dependencies are visited in the map's insertion order, not the order of the edges.
    void visit(Node *node, Vector<T> &out, bool &cycle)
    {
        if (node->state == 2)
            return;
        if (node->state == 1) {
            cycle = true;
            return;
        }
        node->state = 1;
        Vector<Node *> dependencies;
        for (Node &candidate : nodes)
            if (node->edges.find(candidate.key) >= 0)
                dependencies.push_back(&candidate);
        for (Node *dependency : dependencies) {
            visit(dependency, out, cycle);
            if (cycle)
                return;
        }
        node->state = 2;
        out.push_back(node->key);
    }

    // Every key after all the keys it depends on; false when the dependencies form a cycle.
    bool order(Vector<T> &out)
    {
        bool cycle = false;
        for (Node &node : nodes) {
            visit(&node, out, cycle);
            if (cycle)
                break;
        }
        for (Node &node : nodes)
            node.state = 0;
        return !cycle;
    }

    Vector<Node> nodes;

private:
    void append(const T &key)
    {
        Node node;
        node.key = key;
        nodes.push_back(node);
    }
};

} // namespace qx::ds
