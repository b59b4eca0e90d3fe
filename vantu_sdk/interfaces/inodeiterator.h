#pragma once

#include "foundation/refcounted.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

class INode;

// A snapshot list of nodes with a cursor. The iterator holds a reference on every listed
// node, so they stay alive while it exists even when their scene removes them.
class INodeIterator : public qx::IRefCounted {
public:
    ~INodeIterator() override = default;

    virtual uint64_t count() const = 0;
    virtual bool contains(const INode *node) const = 0;
    // Null for an empty list (the cursor stays as it is).
    virtual INode *first() = 0;
    // From the start the first node; after the last node null, and then the first again.
    virtual INode *next() = 0;
};

} // namespace qx::vantu_sdk::interfaces
