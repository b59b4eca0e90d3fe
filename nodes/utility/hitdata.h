#pragma once

#include "foundation/hashmap.h"
#include "vantu_sdk/nodeprocs.h"

#include <cstdint>

// Procedures of the hit-data node types, which hand data of the shading point in the
// evaluation context to node networks: "defaultUVs" (the sixteen UV sets), "namedUV" (the UV
// set that a named channel occupies on the instance hit) and "impactInfo" (tangent frame,
// barycentric coordinates, world position, primitive and vertex indices).
extern "C" {
qx::vantu_sdk::NodeInitFunction defaultUVsInit;
qx::vantu_sdk::NodePrepFunction defaultUVsPrep;
qx::vantu_sdk::NodeEvalFunction defaultUVsEval;
qx::vantu_sdk::NodeFreeFunction defaultUVsFree;

qx::vantu_sdk::NodeInitFunction namedUVInit;
qx::vantu_sdk::NodePrepFunction namedUVPrep;
qx::vantu_sdk::NodeEvalFunction namedUVEval;
qx::vantu_sdk::NodeFreeFunction namedUVFree;

qx::vantu_sdk::NodeInitFunction impactInfoInit;
qx::vantu_sdk::NodePrepFunction impactInfoPrep;
qx::vantu_sdk::NodeEvalFunction impactInfoEval;
qx::vantu_sdk::NodeFreeFunction impactInfoFree;
}

namespace qx::nodes {

// Transform node placing a geometry -> index (0 to 15) of the geometry's UV set that a named
// channel resolves to.
using NamedUVChannels = ds::HashMap<const vantu_sdk::interfaces::INode *, uint64_t>;

// The channel map of a "namedUV" node's data record, which scene preparation fills before
// rendering; null for a null record.
NamedUVChannels *namedUVChannels(void *data);

} // namespace qx::nodes
