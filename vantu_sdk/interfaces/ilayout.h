#pragma once

#include "foundation/refcounted.h"

namespace qx::vantu_sdk::interfaces {

// The input layout tree of a node type, built from the node definitions. Nodes only count
// it and hand it out.
class ILayout : public qx::IRefCounted {};

} // namespace qx::vantu_sdk::interfaces
