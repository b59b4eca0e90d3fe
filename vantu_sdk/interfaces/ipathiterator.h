#pragma once

#include "foundation/refcounted.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

class INode;
class IPath;

// A snapshot list of instance paths with a cursor.
class IPathIterator : public qx::IRefCounted {
public:
    ~IPathIterator() override = default;

    virtual uint64_t count() const = 0;
    // Whether that very path object is listed.
    virtual bool contains(const IPath *path) const = 0;
    // Whether any listed path passes through the node.
    virtual bool contains(const INode *node) const = 0;
    virtual IPath *first() = 0;
    // Null after the last path, and the next call starts again with the first.
    virtual IPath *next() = 0;
};

} // namespace qx::vantu_sdk::interfaces
