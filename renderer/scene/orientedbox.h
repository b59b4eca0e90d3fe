#pragma once

#include "foundation/bufref.h"
#include "renderer/core/basictypes.h"
#include "renderer/scene/matrix4d.h"

#include <cstdint>

namespace qx::vantu {

// A box with its own unit axes (right-handed) and half extents along them.
struct OrientedBox {
    float3 center;
    float3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    float3 extents;
};

// The box of least volume around the points (among boxes of equal volume, the one of least
// surface): the best box with a face on a face of the points' convex hull, polished by small
// rotations, whose axes are then ordered to lie as close as possible to x, y and z. For
// small point sets; the cost grows with the fourth power of the count.
OrientedBox minimumVolumeBox(const float3 *points, uint64_t count);

// The box whose axes are the eigenvectors of the points' covariance, centred on their mean,
// then shrunk to the points. False when there are no points or the fit is not finite.
bool gaussianBox(const float3 *points, uint64_t count, OrientedBox &box);

// The oriented box of a buffer of Vec3f or Pos3f points, as a frame in the SDK's row order
// (rows 0 to 2 the unit axes with 0, row 3 the centre with 1) and half extents: the minimum
// volume box up to 128 points, the Gaussian fit above. An empty or mistyped buffer is logged
// and gives the identity frame and zero extents; a failed fit the unit box at the origin.
void computeObb(const BufRef &points, Matrix4d &frame, double3 &halfExtents);

} // namespace qx::vantu
