#pragma once

namespace qx::vantu {

struct TangentSpaceContext;

// What the tangent-space generator asks of a mesh, face by face and corner by corner. Faces
// have three or four corners; a quad is taken as the triangles (0, 1, 2) and (0, 2, 3). The
// position, normal and UV callbacks are called from several threads at once; setTSpaceBasic
// from one thread, corner by corner in face order.
struct TangentSpaceInterface {
    int (*getNumFaces)(const TangentSpaceContext *context);
    int (*getNumVerticesOfFace)(const TangentSpaceContext *context, int face);
    void (*getPosition)(const TangentSpaceContext *context, float position[3], int face,
                        int corner);
    void (*getNormal)(const TangentSpaceContext *context, float normal[3], int face, int corner);
    void (*getTexCoord)(const TangentSpaceContext *context, float uv[2], int face, int corner);
    // Receives the unit tangent of a corner and the sign of its bitangent:
    // bitangent = sign * (normal x tangent).
    void (*setTSpaceBasic)(const TangentSpaceContext *context, const float tangent[3], float sign,
                           int face, int corner);
};

struct TangentSpaceContext {
    const TangentSpaceInterface *interface = nullptr;
    void *userData = nullptr;
};

// Per-corner tangents of a mesh: corners that share position, normal and UV (compared
// exactly) and whose faces map UV space with the same orientation share one tangent, the
// corner-angle-weighted average of their faces' dP/du projected into the plane of the
// normal. Faces whose UVs or positions are degenerate contribute nothing; a corner that
// receives no contribution gets a tangent perpendicular to its normal. The result does not
// depend on the number of threads, bit for bit. Returns false, and
// writes nothing, for a context without callbacks, a face count below one, faces of other
// than three or four corners, more corners than 32-bit numbers count, or a position, normal or UV
// that is not finite.
bool generateTangentSpace(const TangentSpaceContext &context);

} // namespace qx::vantu
