#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

class INode;

// One instance: the chain of nodes from the world transform down to a placed node, with the
// motion steps of every transform on the way. Navigation moves a cursor kept in the path.
class IPath : public qx::IRefCounted {
public:
    ~IPath() override = default;

    virtual uint64_t count() const = 0;
    virtual bool contains(const INode *node) const = 0;
    // The node names from the world down, joined by "|".
    virtual String path() const = 0;
    // Over the node names only; cached.
    virtual uint64_t hash() const = 0;
    // Whether a node below the world node is dirty.
    virtual bool dirty() const = 0;
    virtual INode *first() = 0;
    virtual INode *last() = 0;
    virtual INode *next() = 0;
    virtual INode *prev() = 0;
    virtual INode *root() const = 0;
    virtual INode *leaf() const = 0;
    // The node n + 1 places above the leaf; null beyond the root.
    virtual INode *parent(uint64_t n) const = 0;
    // The world transform of the instance at a time of the shutter interval (row vectors).
    virtual Mat4d xform(double time) const = 0;
    // The nearest transform with a definite "visibility" decides; visible by default.
    virtual bool visible() const = 0;
    // The nearest transform's material, not counted for the caller.
    virtual INode *material() const = 0;
};

} // namespace qx::vantu_sdk::interfaces
