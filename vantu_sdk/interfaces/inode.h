#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"

namespace qx::vantu_sdk::interfaces {

// A node of a scene: a type prototype or a named instance. Value cells hold counted
// references to nodes and print their names; attribute metadata asks for their types.
class INode : public qx::IRefCounted {
public:
    // The node's name; for a type prototype, the type name.
    virtual String name() const = 0;
    // True when typeName is the node's own type or one of its ancestor types (exact match).
    virtual bool isTypeOf(const String &typeName) const = 0;
};

} // namespace qx::vantu_sdk::interfaces
