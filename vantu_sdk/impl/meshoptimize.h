#pragma once

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"

#include <cstdint>
#include <vector>

namespace qx::vantu_sdk::interfaces {
class INode;
}

namespace qx::vantu_sdk::impl {

// Rewrites a mesh so that each vertex is stored once: points at the same position are
// merged, then split again wherever the faces using them need different normals or texture
// coordinates, and points no face uses are dropped.
class MeshOptimize {
public:
    using Triangle = math::VecT<3, uint32_t>;
    using Quad = math::VecT<4, uint32_t>;
    using Position = math::PosT<3, float>;
    using Normal = math::VecT<3, float>;
    using Uv = math::VecT<2, float>;

    // The room for texture-coordinate sets in one vertex.
    static constexpr uint64_t s_maxUvSets = 16;
    // Points closer than this in x, y and z share their position.
    static constexpr float s_positionTolerance = 5e-12f;
    // Normals and texture coordinates closer than this in every component are equal.
    static constexpr double s_attributeTolerance = 1e-6;

    // One record per point while the distinct positions are sorted out.
    struct RemoveRepeated {
        float tolerance;
        float x, y, z;
        uint32_t point;
    };

    // The vertex data of a mesh: one position per point, no normals or one per point, and
    // uvs.count / points.count texture-coordinate pairs per point, stored point after point.
    struct Vertices {
        BufRefT<Position> points;
        BufRefT<Normal> normals;
        BufRefT<Uv> uvs;
    };

    struct Result {
        std::vector<Triangle> triangles;
        // False when every point is used and none repeats another: the vertex data stays as
        // it is and triangles keep their point indices.
        bool verticesChanged = false;
        std::vector<Position> points;
        // Empty when the mesh has no normals, or no texture coordinates.
        std::vector<Normal> normals;
        std::vector<Uv> uvs;
    };

    // The faces as triangles from the first non-empty source: the triangles as they are, else
    // the quads, else the polygons (a quad a, b, c, d gives a, b, c and, unless c equals d,
    // a, c, d).
    static std::vector<Triangle> faceList(BufRefT<Triangle> triangles, BufRefT<Quad> quads,
                                          BufRefT<Quad> polygons);

    // For each point the index of its distinct position (indexMap) and the distinct positions
    // themselves, in the order of a sort by x, then y, then z with the position tolerance.
    static void IndexateNotRepeatedPoints(BufRefT<Position> points, std::vector<uint32_t> &indexMap,
                                          std::vector<Position> &distinct);

    // Optimises faces over vertices into result. False, with the reason in error and result
    // untouched, when the mesh breaks what the algorithm relies on: a face index beyond the
    // points, normals that are not one per point, fewer texture coordinates than points or
    // more than 16 sets of them, or more points than 32-bit indices address.
    static bool run(const std::vector<Triangle> &faces, const Vertices &vertices, Result &result,
                    String &error);
};

// Optimises a node of type "mesh" in place through its buffer inputs: "triangles", "quads"
// and "polygons" on the node and "points", "normals" and "uvs" of its single motion step.
// Every buffer written is one reported change. False for a node of another type and, with a
// warning and nothing changed, for a broken mesh; true otherwise, also when a mesh with a
// number of motion steps other than one is left as it is.
bool optimizeMesh(interfaces::INode *node);

} // namespace qx::vantu_sdk::impl
