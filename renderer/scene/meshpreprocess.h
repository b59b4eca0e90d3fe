#pragma once

#include "vantu_sdk/node.h"

namespace qx::vantu_sdk {

// Checks a "mesh" node before it is rendered and completes its data in place: quads and
// polygons become "triangles", every motion step's points, normals and UVs are checked
// against the indices and the UV channel count, and every step gets a "tangents" buffer (one
// tangent with its handedness per vertex and channel, vertex-major). False, after logging the
// reason, when the mesh cannot be rendered. Calls for different meshes may run concurrently.
bool preprocessMesh(Node mesh);

} // namespace qx::vantu_sdk
