#pragma once

#include "foundation/refcounted.h"
#include "vantu_sdk/interfaces/inode.h"

namespace qx::vantu_sdk {

// Counted handle of a node; empty when it wraps no node.
class Node : public RefersTo<interfaces::INode> {
public:
    Node() = default;
    explicit Node(interfaces::INode *node) : RefersTo(node) {}
    Node(const Node &other) = default;
    Node &operator=(const Node &other) = default;
    ~Node() override = default;
};

} // namespace qx::vantu_sdk
