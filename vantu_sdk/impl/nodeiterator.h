#pragma once

#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/interfaces/inodeiterator.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class INode;
}

namespace qx::vantu_sdk::impl {

// The one implementation of INodeIterator: a private snapshot of nodes, each counted, with a
// cursor. A new iterator holds one reference, its creator's.
class NodeIterator final : public interfaces::INodeIterator {
public:
    // Over a list: as given, or in dependency order when sorted. Sorting brings in the nodes
    // the listed ones read; unless keepAll they are dropped again.
    NodeIterator(const ds::Vector<interfaces::INode *> &nodes, bool sorted, bool keepAll);
    // Over all nodes of a scene, collected by the scene in its table order: in dependency
    // order when sorted, otherwise those of any of the types (all when types is empty).
    NodeIterator(const ds::Vector<interfaces::INode *> &nodes, const StringVector &types,
                 bool sorted);
    ~NodeIterator() override;
    NodeIterator(const NodeIterator &) = delete;
    NodeIterator &operator=(const NodeIterator &) = delete;

    void incRef() override;
    void decRef() override;
    int32_t refCount() const { return m_refCount.load(); }

    uint64_t count() const override { return m_nodes.count; }
    bool contains(const interfaces::INode *node) const override;
    interfaces::INode *first() override;
    interfaces::INode *next() override;

private:
    void hold();

    std::atomic<int32_t> m_refCount{1};
    ds::Vector<interfaces::INode *> m_nodes;
    int64_t m_cursor = -1;
};

// The nodes of the list in dependency order: every node after the nodes it reads through
// Node values and connections (which join the result when they were not listed); independent
// nodes keep the order in which they were met. With types, only listed nodes of those types
// are scanned and returned. On a dependency cycle logs an error and returns the list as given
// (of those types).
ds::Vector<interfaces::INode *> topoSortNodes(const ds::Vector<interfaces::INode *> &nodes,
                                              const StringVector &types);

// What start reads, directly or not, in the order topoSortNodes gives the list of those nodes
// (start left out), found in one walk rather than a gathering walk and the sort's own. False,
// with out unspecified, on a dependency cycle.
bool sortedDependencies(const interfaces::INode *start, ds::Vector<interfaces::INode *> &out);

} // namespace qx::vantu_sdk::impl
