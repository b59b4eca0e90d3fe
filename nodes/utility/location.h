#pragma once

#include "foundation/stringvector.h"
#include "vantu_sdk/nodeprocs.h"

namespace qx::vantu_sdk {
class EvalCtx;
namespace interfaces {
class IInput;
class INode;
} // namespace interfaces
} // namespace qx::vantu_sdk

namespace qx::nodes {

// Keeps a node's "city", "latitude" and "longitude" inputs consistent after one of them
// changed: a listed city sets the coordinates, typed coordinates name the city they match
// (within 0.001 degree) or "Custom". The change procedure of every type with these inputs.
void syncCityAndCoordinates(const vantu_sdk::interfaces::IInput *input);

} // namespace qx::nodes

// Procedures of the "location" node type: a place on Earth by city or coordinates, and its
// standard-time UTC offset (outUtcOffset). city_enumValues lists the cities of every "city"
// input.
extern "C" {
qx::vantu_sdk::NodeInitFunction locationInit;
qx::vantu_sdk::NodePrepFunction locationPrep;
qx::vantu_sdk::NodeEvalFunction locationEval;
qx::vantu_sdk::NodeFreeFunction locationFree;
qx::vantu_sdk::NodeChangedFunction locationChanged;
qx::vantu_sdk::EnumValuesFunction city_enumValues;
}
