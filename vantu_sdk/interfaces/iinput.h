#pragma once

#include "foundation/refcounted.h"

namespace qx::vantu_sdk::interfaces {

// A named, typed value slot of a node. Array and Object value cells hold one counted
// reference to each of their element or child inputs.
class IInput : public qx::IRefCounted {};

} // namespace qx::vantu_sdk::interfaces
