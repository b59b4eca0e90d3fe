#pragma once

#include "vantu_sdk/nodeprocs.h"

#include <cstdint>

// The geometry modifier "smoothNormals": removes a mesh's vertex normals ("flat") or
// recomputes them from the faces around each vertex position, weighting the face normals by
// corner angle, face area, both or neither. Vertices at the same position are welded.
extern "C" {
qx::vantu_sdk::NodeModifyFunction smoothNormalsModify;
}

namespace qx::nodes {

// Entry k - 1 is the smallest prime not below 2^k, for k = 1 to 31: the bucket counts of the
// table that finds the corners at a vertex position.
extern const uint32_t PrimesDistributionPower2[31];

// The bucket of a position, quantised to 32 bits per axis over the bounding box given by its
// minimum and its single-precision inverse extents (the spatial hash of Teschner et al. 2003,
// "Optimized Spatial Hashing for Collision Detection of Deformable Objects").
uint32_t positionBucket(const float (&position)[3], const float (&minimum)[3],
                        const float (&inverseExtent)[3], uint32_t bucketCount);

} // namespace qx::nodes
