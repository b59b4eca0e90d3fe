#pragma once

#include "foundation/hashmap.h"
#include "foundation/vector.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::ds {

// Dependency-ordering map: keys in insertion order with the keys each depends on.
//
// An index beside the list finds keys in constant time, so building and ordering a map of n
// keys and e edges costs O(n + e log e). Entries may also be appended to nodes directly; the
// index takes them in on the next call.
template <class T>
class TopoMap {
public:
    struct Node {
        T key{};
        Vector<T> edges;
        int32_t state = 0; // 0 not visited, 1 being visited, 2 done
    };

    // Room for n keys: growing the list copies every entry with its edges, and growing the
    // index rehashes it.
    void reserve(uint64_t n)
    {
        if (n <= nodes.capacity)
            return;
        nodes.reserve(n);
        m_nextSame.reserve(n);
        m_index.reserve(n);
    }

    // The first entry of that key, or null.
    Node *find(const T &key)
    {
        const int64_t position = firstPosition(key);
        return position < 0 ? nullptr : &nodes[uint64_t(position)];
    }

    // Records that from depends on to; a self-dependency adds the node but no edge.
    void addEdge(const T &from, const T &to)
    {
        // Each key is looked up once: dependency sorts of whole scenes call this per reference.
        int64_t position = firstPosition(from);
        if (position < 0) {
            append(from);
            position = int64_t(nodes.size()) - 1;
        }
        if (from == to)
            return;
        if (firstPosition(to) < 0)
            append(to);
        Node *node = &nodes[uint64_t(position)];
        if (!hasEdge(position, node->edges, to))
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
        sync();
        std::vector<uint64_t> dependencies;
        for (const T &edge : node->edges) {
            const auto found = m_index.find(key(edge));
            for (int64_t at = found == m_index.end() ? -1 : found->second.first; at >= 0;
                 at = m_nextSame[uint64_t(at)])
                if (nodes[uint64_t(at)].key == edge)
                    dependencies.push_back(uint64_t(at));
        }
        std::sort(dependencies.begin(), dependencies.end());
        dependencies.erase(std::unique(dependencies.begin(), dependencies.end()),
                           dependencies.end());
        for (uint64_t dependency : dependencies) {
            visit(&nodes[dependency], out, cycle);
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
    // Keys are indexed by value; strings through their own hash.
    using Key = std::conditional_t<std::is_pointer_v<T>, T, uint64_t>;
    static Key key(const T &value)
    {
        if constexpr (std::is_pointer_v<T>)
            return value;
        else
            return keyHash(value);
    }

    // Takes the entries appended since the last call into the index.
    void sync()
    {
        for (; m_indexed < nodes.size(); ++m_indexed) {
            m_nextSame.push_back(-1);
            auto [found, added] = m_index.try_emplace(key(nodes[m_indexed].key),
                                                      int64_t(m_indexed), int64_t(m_indexed));
            if (!added) {
                m_nextSame[uint64_t(found->second.second)] = int64_t(m_indexed);
                found->second.second = int64_t(m_indexed);
            }
        }
    }

    int64_t firstPosition(const T &value)
    {
        sync();
        const auto found = m_index.find(key(value));
        if (found == m_index.end())
            return -1;
        // Strings are indexed by hash: walk the entries of that hash for the equal key.
        for (int64_t at = found->second.first; at >= 0; at = m_nextSame[uint64_t(at)])
            if (nodes[uint64_t(at)].key == value)
                return at;
        return -1;
    }

    // Whether the edges of the entry at position name to. Short lists are searched; a long
    // one gets a set, rebuilt whenever the list changed outside addEdge.
    bool hasEdge(uint64_t position, const Vector<T> &edges, const T &to)
    {
        constexpr uint64_t SearchLimit = 16;
        if (edges.size() < SearchLimit)
            return edges.find(to) >= 0;
        std::unordered_set<T, Hasher> &set = m_edgeSets[position];
        if (set.size() != edges.size()) {
            set.clear();
            for (const T &edge : edges)
                set.insert(edge);
        }
        if (set.count(to))
            return true;
        set.insert(to);
        return false;
    }

    void append(const T &value)
    {
        Node node;
        node.key = value;
        nodes.push_back(node);
    }

    struct Hasher {
        size_t operator()(const T &value) const
        {
            if constexpr (std::is_pointer_v<T>)
                return std::hash<T>()(value);
            else
                return size_t(keyHash(value));
        }
    };

    // First and last position of each key (of each string hash), later ones chained through
    // m_nextSame in list order.
    std::unordered_map<Key, std::pair<int64_t, int64_t>> m_index;
    std::vector<int64_t> m_nextSame;
    uint64_t m_indexed = 0;
    std::unordered_map<uint64_t, std::unordered_set<T, Hasher>> m_edgeSets;
};

} // namespace qx::ds
