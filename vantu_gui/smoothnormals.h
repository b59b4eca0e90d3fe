#pragma once

struct aiMesh;

namespace qx::gui {

// Gives a mesh without normals smooth vertex normals, the same bits as Assimp's own
// smooth-normals step with its default angle limit computes, with the neighbour searches spread
// over threads. Meshes that already have normals, and meshes of points and lines only, are left
// as they are; returns whether normals were made.
bool generateSmoothNormals(aiMesh &mesh);

} // namespace qx::gui
