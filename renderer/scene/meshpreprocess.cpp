/*
 * Prepares a mesh node in place: it settles the faces as one triangle buffer, checks that the
 * steps hold enough data for the indices used, and stores a tangent buffer in each step.
 * preprocessMesh drives this in the order triangles, vertex count, channel count, steps, since
 * each stage needs the result of the one before. For every step and UV channel it runs the tangent
 * generator, which reaches the mesh only through the mikkt callbacks and one shared MikktUserData.
 * Channels the generator refuses are filled afterwards by fallbackTangents.
 */
#include "renderer/scene/meshpreprocess.h"

#include "foundation/logging.h"
#include "renderer/scene/meshdata.h"
#include "renderer/scene/tangentspace.h"
#include "vantu_sdk/interfaces/inode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::vantu_sdk {

using namespace vantu::meshdata;
using interfaces::INode;

namespace {

// Inclusive limit: 16 channels pass and 17 make preprocessMesh fail. It also bounds the tangent
// array, which holds one entry per point and channel.
constexpr uint64_t MaxChannels = 16;

// What one tangent-space run reads and writes: one step, one UV channel.
struct MikktUserData {
    BufRefT<Vec3u> triangles;
    BufRefT<Pos3f> points;
    BufRefT<Vec3f> normals;
    BufRefT<Vec2f> uvs;
    // Not owned: it points into a vector local to the step loop of preprocessMesh, so it must not
    // be used after that step.
    Vec4f *tangents = nullptr;
    uint64_t channelCount = 0;
    // The only field that changes between the generator runs of one step. It must be set before
    // each run, because the UV and tangent callbacks index with it.
    uint64_t channel = 0;
};

const MikktUserData &userData(const vantu::TangentSpaceContext *context)
{
    return *static_cast<const MikktUserData *>(context->userData);
}

// Does no range check. preprocessMesh has already made sure that points, UVs and any normals reach
// past the largest index in the triangles.
uint32_t vertexOf(const MikktUserData &data, int face, int corner)
{
    const Vec3u &t = data.triangles[uint64_t(face)];
    return corner == 0 ? t.x : (corner == 1 ? t.y : t.z);
}

int mikktGetNumFaces(const vantu::TangentSpaceContext *context)
{
    return int(userData(context).triangles.count);
}

int mikktGetNumVerticesOfFace(const vantu::TangentSpaceContext *, int)
{
    return 3;
}

void mikktGetPosition(const vantu::TangentSpaceContext *context, float out[3], int face, int corner)
{
    const MikktUserData &data = userData(context);
    const Pos3f &p = data.points[vertexOf(data, face, corner)];
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

void mikktGetNormal(const vantu::TangentSpaceContext *context, float out[3], int face, int corner)
{
    const MikktUserData &data = userData(context);
    // Normals are optional, so without them each corner gets the flat normal of its face. For
    // points (0,0,0), (2,0,0), (0,3,0) the cross product is (0,0,6), its length 6, and the result
    // (0,0,1).
    if (data.normals.count) {
        const Vec3f &n = data.normals[vertexOf(data, face, corner)];
        out[0] = n.x;
        out[1] = n.y;
        out[2] = n.z;
        return;
    }
    const Vec3u &t = data.triangles[uint64_t(face)];
    const Pos3f &p0 = data.points[t.x], &p1 = data.points[t.y], &p2 = data.points[t.z];
    const double ax = double(p1.x) - p0.x, ay = double(p1.y) - p0.y, az = double(p1.z) - p0.z;
    const double bx = double(p2.x) - p0.x, by = double(p2.y) - p0.y, bz = double(p2.z) - p0.z;
    const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negated comparison so that a NaN length also lands here. A collapsed triangle
    // thus yields a unit vector instead of a division by zero.
    if (!(length >= 1e-64)) {
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
        return;
    }
    out[0] = float(nx / length);
    out[1] = float(ny / length);
    out[2] = float(nz / length);
}

void mikktGetTexCoord(const vantu::TangentSpaceContext *context, float out[2], int face, int corner)
{
    const MikktUserData &data = userData(context);
    // UVs are interleaved by vertex: with 2 channels, channel 1 of vertex 5 is item 5 * 2 + 1 =
    // 11. The tangents use the same layout.
    const Vec2f &uv = data.uvs[vertexOf(data, face, corner) * data.channelCount + data.channel];
    out[0] = uv.x;
    out[1] = uv.y;
}

void mikktSetTSpaceBasic(const vantu::TangentSpaceContext *context, const float tangent[3],
                         float sign, int face, int corner)
{
    const MikktUserData &data = userData(context);
    // Corners that share a vertex write to the same entry, so the last one written stays.
    data.tangents[vertexOf(data, face, corner) * data.channelCount + data.channel] = {
        tangent[0], tangent[1], tangent[2], sign};
}

// The initialisers are positional, so their order must match the members of TangentSpaceInterface.
const vantu::TangentSpaceInterface s_mikktInterface = {
    mikktGetNumFaces, mikktGetNumVerticesOfFace, mikktGetPosition,
    mikktGetNormal,   mikktGetTexCoord,          mikktSetTSpaceBasic,
};

// Plain per-vertex sums of the faces' dP/du, for channels the generator refused.
void fallbackTangents(const MikktUserData &data, const std::vector<uint64_t> &channels)
{
    const uint64_t pointCount = data.points.count;
    // Triangles per vertex, each triangle once per distinct vertex.
    std::vector<uint64_t> start(pointCount + 1, 0);
    // Both passes below go through this visitor, so the slots counted match the slots filled. A
    // triangle (5, 5, 7) visits 5 and 7 once each and so does not add its share to vertex 5 twice.
    auto forEachVertex = [&](uint64_t triangle, auto &&visit) {
        const Vec3u &t = data.triangles[triangle];
        visit(t.x);
        if (t.y != t.x)
            visit(t.y);
        if (t.z != t.x && t.z != t.y)
            visit(t.z);
    };
    for (uint64_t i = 0; i < data.triangles.count; ++i)
        forEachVertex(i, [&](uint32_t v) { ++start[v + 1]; });
    // Turns the counts into offsets. For triangles (0,1,2) and (0,2,3) the array goes from
    // 0,2,1,2,1 to 0,2,3,5,6, so the triangles of vertex 2 lie in slots 3 and 4.
    for (uint64_t v = 0; v < pointCount; ++v)
        start[v + 1] += start[v];
    // A copy serves as the write positions, since start itself must stay intact for the sums
    // below.
    std::vector<uint64_t> fill(start.begin(), start.end() - 1);
    std::vector<uint64_t> triangles(start[pointCount]);
    for (uint64_t i = 0; i < data.triangles.count; ++i)
        forEachVertex(i, [&](uint32_t v) { triangles[fill[v]++] = i; });

    for (uint64_t v = 0; v < pointCount; ++v) {
        // Every vertex gets a value in each listed channel, which replaces anything a failed
        // generator run left there. A vertex without triangles has a zero sum and takes the
        // default.
        for (uint64_t c : channels) {
            double sx = 0.0, sy = 0.0, sz = 0.0;
            for (uint64_t k = start[v]; k < start[v + 1]; ++k) {
                const Vec3u &t = data.triangles[triangles[k]];
                const Pos3f &p0 = data.points[t.x], &p1 = data.points[t.y], &p2 = data.points[t.z];
                const Vec2f &t0 = data.uvs[t.x * data.channelCount + c];
                const Vec2f &t1 = data.uvs[t.y * data.channelCount + c];
                const Vec2f &t2 = data.uvs[t.z * data.channelCount + c];
                // dP/du scaled by the triangle's UV area: (v2 - v0) e1 - (v1 - v0) e2, turned
                // with the orientation of the UV map.
                const double dv1 = double(t1.y) - t0.y, dv2 = double(t2.y) - t0.y;
                // Negative where the UV map is mirrored. With edges (1,0,0) and (0,1,0) and UV
                // edges (-1,0) and (0,1), det is -1 and the added vector is (-1,0,0), the
                // direction in which u grows.
                const double det = (double(t1.x) - t0.x) * dv2 - (double(t2.x) - t0.x) * dv1;
                const double orientation = det < 0.0 ? -1.0 : 1.0;
                sx += orientation * (dv2 * (double(p1.x) - p0.x) - dv1 * (double(p2.x) - p0.x));
                sy += orientation * (dv2 * (double(p1.y) - p0.y) - dv1 * (double(p2.y) - p0.y));
                sz += orientation * (dv2 * (double(p1.z) - p0.z) - dv1 * (double(p2.z) - p0.z));
            }
            const double length = std::sqrt(sx * sx + sy * sy + sz * sz);
            Vec4f &out = data.tangents[v * data.channelCount + c];
            // A NaN sum fails the comparison and takes the default too.
            if (length >= 1e-12)
                out = {float(sx / length), float(sy / length), float(sz / length), 1.0f};
            else
                out = {1.0f, 0.0f, 0.0f, 1.0f};
        }
    }
}

// Returns false when the container has no such input or the input refuses the buffer. Null items
// give an empty view of the given type, which is how preprocessMesh clears tangents.
bool setBuffer(IInputContainer *container, const char *name, DataType type, const void *items,
               uint64_t count)
{
    IInput *input = container->input(String(name));
    if (!input)
        return false;
    BufRef view;
    view.ptr = static_cast<uint8_t *>(const_cast<void *>(items));
    view.type = type;
    view.count = items ? count : 0;
    view.stride = typeSize(type);
    return input->setBuffer(view);
}

// A missing input or one that is not an array counts as zero elements.
uint64_t elementCount(const IInput *input)
{
    return input && input->type() == AttrType::Array ? input->inputCount() : 0;
}

enum class Faces { Found, None, Unstorable };

// The three index buffers made into triangles. Unstorable (logged) when the triangles made
// from quads or polygons cannot be stored: the mesh then has no faces to render, like one
// without any, and the render goes on without it.
Faces chooseTriangles(INode *mesh, const char *name, BufRefT<Vec3u> &triangles)
{
    // Existing triangles win over quads, and quads over polygons; the buffers are never merged.
    triangles = readBufferT<Vec3u>(child(mesh, "triangles"));
    if (triangles.count)
        return Faces::Found;
    const BufRefT<Vec4u> quads = readBufferT<Vec4u>(child(mesh, "quads"));
    const BufRefT<Vec4u> polygons = readBufferT<Vec4u>(child(mesh, "polygons"));
    std::vector<Vec3u> made;
    if (quads.count) {
        made.reserve(2 * quads.count);
        for (uint64_t i = 0; i < quads.count; ++i) {
            const Vec4u &q = quads[i];
            // Splits along the x-z diagonal and keeps the winding: (0,1,2,3) becomes (0,1,2) and
            // (0,2,3).
            made.push_back({q.x, q.y, q.z});
            made.push_back({q.x, q.z, q.w});
        }
    } else if (polygons.count) {
        for (uint64_t i = 0; i < polygons.count; ++i) {
            const Vec4u &q = polygons[i];
            made.push_back({q.x, q.y, q.z});
            // A repeated last index marks a triangle: (4,5,6,6) gives only (4,5,6), where a second
            // one would have no area.
            if (q.z != q.w)
                made.push_back({q.x, q.z, q.w});
        }
    } else {
        return Faces::None;
    }
    // The read-back is checked too: an input of another type may take the buffer and still
    // read back as no triangles.
    if (setBuffer(mesh, "triangles", DataType::Vec3u, made.data(), made.size()))
        triangles = readBufferT<Vec3u>(child(mesh, "triangles"));
    // made has at least one triangle here, so a failed store, which leaves the count at zero,
    // cannot pass as a match.
    if (triangles.count == made.size())
        return Faces::Found;
    logError("Mesh '%s' cannot store its triangles.", name);
    triangles = {};
    return Faces::Unstorable;
}

// Whether a mesh without faces stands for no shape at all: rendered as a mesh, with the
// default box data.
bool hasDefaultProxyData(const INode *mesh)
{
    if (readString(child(mesh, "renderAs")).compareNoCase(String("mesh")) != 0)
        return false;
    const Mat4d frame = readValue(child(mesh, "boxFrame"), Mat4d::identity);
    // The negated test makes a NaN entry count as not default.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(frame.m[i] - Mat4d::identity.m[i]) <= 1e-12))
            return false;
    const Vec3d size = readValue(child(mesh, "boxSize"), Vec3d{});
    return std::fabs(size.x) <= 1e-12 && std::fabs(size.y) <= 1e-12 && std::fabs(size.z) <= 1e-12;
}

} // namespace

// Returns false when the node is no mesh or its steps or UV channels do not fit the faces. A mesh
// without faces returns true before its individual steps are looked at. After a failure, triangles
// and the tangents of earlier steps that were already stored remain.
bool preprocessMesh(Node meshHandle)
{
    INode *mesh = meshHandle.get();
    if (!mesh || !mesh->isTypeOf(String("mesh"))) {
        logError("Node '%s' of type '%s' was expected to be a mesh.",
                 mesh ? mesh->name().buf() : "null", mesh ? mesh->type().buf() : "null");
        return false;
    }
    const String nameText = mesh->name();
    const char *name = nameText.buf();

    if (mesh->hasInput(String("optimize"), AttrType::Bool)) {
        IInput *optimize = mesh->input(String("optimize"));
        // Runs before any buffer is read, so the views below are taken from the mesh as optimize
        // leaves it. Clearing the flag keeps the next call from repeating the work.
        if (readValue(static_cast<const IInput *>(optimize), false)) {
            mesh->optimize();
            optimize->setBool(false);
        }
    }

    IInput *steps =
        mesh->hasInput(String("steps"), AttrType::Null) ? mesh->input(String("steps")) : nullptr;
    if (!steps) {
        logError("Mesh '%s' has no steps array.", name);
        return false;
    }
    if (steps->type() != AttrType::Array) {
        logError("Mesh '%s' steps input is not an array.", name);
        return false;
    }
    if (steps->inputCount() == 0) {
        logError("Mesh '%s' steps array has no elements.", name);
        return false;
    }

    BufRefT<Vec3u> triangles;
    const Faces faces = chooseTriangles(mesh, name, triangles);
    if (faces != Faces::Found) {
        // Only decides whether to warn: a mesh that has a proxy shape or box data may well have no
        // faces.
        if (faces == Faces::None && hasDefaultProxyData(mesh))
            logWarning("Mesh '%s' has empty polygons, quads, and triangles buffers.", name);
        return true;
    }

    uint64_t vertexCount = 0;
    for (uint64_t i = 0; i < triangles.count; ++i) {
        const Vec3u &t = triangles[i];
        // Widened to 64 bits before the 1 is added, so the largest 32-bit index does not wrap to
        // zero. Triangles (0,1,2) and (0,2,5) need 6 vertices. The result is at least 1, which the
        // division below relies on.
        const uint64_t largest = std::max({t.x, t.y, t.z});
        vertexCount = std::max(vertexCount, largest + 1);
    }

    uint64_t channels = elementCount(child(mesh, "channels"));
    for (uint64_t i = 0; i < steps->inputCount(); ++i) {
        const uint64_t uvCount = readBufferT<Vec2f>(child(steps->input(i), "uvs")).count;
        // The UV count can raise the declared number of channels: 8 UVs for 4 vertices make 2. A
        // remainder is ignored, so 3 UVs for 4 vertices count as no channel.
        channels = std::max(channels, uvCount / vertexCount);
        if (uvCount < channels * vertexCount) {
            logError("Mesh '%s': step %llu has too few UVs (need %llu).", name,
                     (unsigned long long)i, (unsigned long long)(channels * vertexCount));
            return false;
        }
    }
    if (channels > MaxChannels) {
        logError("Mesh '%s' has too many (%llu) UV channels (only %llu allowed).", name,
                 (unsigned long long)channels, (unsigned long long)MaxChannels);
        return false;
    }

    for (uint64_t i = 0; i < steps->inputCount(); ++i) {
        IInput *step = steps->input(i);
        if (!step || step->type() == AttrType::Null) {
            logError("Mesh '%s': step %llu is null.", name, (unsigned long long)i);
            return false;
        }
        if (step->type() != AttrType::Object) {
            logError("Mesh '%s': step %llu is not an object.", name, (unsigned long long)i);
            return false;
        }
        MikktUserData data;
        data.triangles = triangles;
        data.points = readBufferT<Pos3f>(child(step, "points"));
        data.normals = readBufferT<Vec3f>(child(step, "normals"));
        data.uvs = readBufferT<Vec2f>(child(step, "uvs"));
        data.channelCount = channels;
        if (data.points.count < vertexCount) {
            logError("Mesh '%s': step %llu has too few points: %llu (need %llu).", name,
                     (unsigned long long)i, (unsigned long long)data.points.count,
                     (unsigned long long)vertexCount);
            return false;
        }
        if (data.normals.count && data.normals.count < vertexCount) {
            logError("Mesh '%s': step %llu has too few normals: %llu (need %llu).", name,
                     (unsigned long long)i, (unsigned long long)data.normals.count,
                     (unsigned long long)vertexCount);
            return false;
        }
        // Needed although UVs were checked above: a later step may have raised channels after this
        // one passed. With 4 vertices, a first step of 4 UVs and a second of 8 fail here at the
        // first.
        if (data.uvs.count < channels * vertexCount) {
            logError("Mesh '%s': step %llu has too few UVs: %llu (need: %llu).", name,
                     (unsigned long long)i, (unsigned long long)data.uvs.count,
                     (unsigned long long)(channels * vertexCount));
            return false;
        }
        if (channels == 0) {
            // Without UVs there is no tangent direction, so tangents from an earlier run are
            // emptied rather than kept.
            setBuffer(step, "tangents", DataType::Vec4f, nullptr, 0);
            continue;
        }
        // Entries of vertices that no triangle uses stay zero.
        std::vector<Vec4f> tangents(data.points.count * channels);
        data.tangents = tangents.data();
        std::vector<uint64_t> failed;
        for (uint64_t c = 0; c < channels; ++c) {
            data.channel = c;
            vantu::TangentSpaceContext context;
            context.interface = &s_mikktInterface;
            context.userData = &data;
            if (!vantu::generateTangentSpace(context)) {
                logWarning("MikkTSpace failed for UV channel %llu on mesh '%s'.",
                           (unsigned long long)c, name);
                failed.push_back(c);
            }
        }
        // Done once after all channels, so the table of triangles per vertex is built a single
        // time per step.
        if (!failed.empty())
            fallbackTangents(data, failed);
        setBuffer(step, "tangents", DataType::Vec4f, tangents.data(), tangents.size());
    }
    return true;
}

} // namespace qx::vantu_sdk
