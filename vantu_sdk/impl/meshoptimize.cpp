/*
 * Removes repeated and unused vertices from a mesh node. The node's buffers are viewed, its faces
 * are turned into triangles, and the points are sorted so that equal positions become neighbours
 * and get one index. Each face corner then looks through the chain of vertices at its position for
 * one with the same normal and texture coordinates, and adds a vertex when there is none. Only
 * after all of this has succeeded are the new buffers written back, because the views still point
 * into the old ones.
 */
#include "vantu_sdk/impl/meshoptimize.h"

#include "foundation/datatype.h"
#include "foundation/logging.h"
#include "foundation/sort.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::IInputContainer;
using interfaces::INode;

namespace {

using Triangle = MeshOptimize::Triangle;
using Position = MeshOptimize::Position;
using Normal = MeshOptimize::Normal;
using Uv = MeshOptimize::Uv;

// Marks the last slot of a chain; a free slot's link is 0 (slot 0 heads a chain, so no link
// ever points at it).
constexpr uint32_t s_chainEnd = std::numeric_limits<uint32_t>::max();

// One vertex to be written, in a pool as large as the number of points. next is 0 while the slot
// is free and otherwise links the vertices that share a position; output is the vertex's index in
// the result, given in the order in which face corners first need it.
struct Slot {
    Position position;
    Normal normal;
    Uv uvs[MeshOptimize::s_maxUvSets];
    uint32_t next;
    uint32_t output;
};

// a comes before b by x, then y, then z, each compared with a's tolerance in single
// precision.
bool before(const MeshOptimize::RemoveRepeated &a, const MeshOptimize::RemoveRepeated &b)
{
    // The tolerance travels in each record because the comparison gets nothing but the two
    // records. It matters only close to zero: x values of 0 and 3e-12 tie under 5e-12 and leave
    // the decision to y, while neighbouring floats near 1.0 are already about 1e-7 apart, so there
    // only equal values tie.
    const float e = a.tolerance;
    if (a.x < b.x - e)
        return true;
    // Reached when a.x is not clearly smaller: within the tolerance y decides, otherwise a does
    // not come first.
    if (!(std::fabs(a.x - b.x) <= e))
        return false;
    if (a.y < b.y - e)
        return true;
    if (!(std::fabs(a.y - b.y) <= e))
        return false;
    return a.z < b.z - e;
}

// Written so that NaN coordinates never merge with anything.
bool samePosition(const MeshOptimize::RemoveRepeated &a, const MeshOptimize::RemoveRepeated &b)
{
    const float e = a.tolerance;
    return std::fabs(a.x - b.x) <= e && std::fabs(a.y - b.y) <= e && std::fabs(a.z - b.z) <= e;
}

// Exactly equal components (infinities, NaNs) match too, so a corner always matches the slot
// its own point filled and there are never more vertices than points.
bool sameComponent(float a, float b)
{
    // Tested before subtracting, since infinity minus infinity is NaN and would fail the tolerance
    // test.
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return true;
    const float difference = a - b;
    return std::fabs(double(difference)) <= MeshOptimize::s_attributeTolerance;
}

// Compares no positions, since a chain holds slots of one distinct position only. Entries of
// slot.uvs from uvSets on are not filled and must not be read.
bool matches(const Slot &slot, const Normal &normal, const Uv *uvs, uint64_t uvSets)
{
    if (!sameComponent(slot.normal.x, normal.x) || !sameComponent(slot.normal.y, normal.y) ||
        !sameComponent(slot.normal.z, normal.z))
        return false;
    for (uint64_t i = 0; i < uvSets; ++i)
        if (!sameComponent(slot.uvs[i].x, uvs[i].x) || !sameComponent(slot.uvs[i].y, uvs[i].y))
            return false;
    return true;
}

String text(uint64_t value)
{
    return String(value);
}

// Why the mesh cannot be optimised, or the empty text when it can.
String checkMesh(const std::vector<Triangle> &faces, const MeshOptimize::Vertices &vertices)
{
    const uint64_t pointCount = vertices.points.count;
    // Slot links are 32 bits wide and all ones ends a chain.
    if (pointCount >= s_chainEnd)
        return String::format("%s points are more than 32-bit indices address",
                              text(pointCount).buf());
    if (vertices.normals.count != 0 && vertices.normals.count != pointCount)
        return String::format("%s normals for %s points", text(vertices.normals.count).buf(),
                              text(pointCount).buf());
    const uint64_t uvCount = vertices.uvs.count;
    // The count need not be a multiple of the points: 25 pairs for 10 points pass as 25 / 10 = 2
    // sets, and the last 5 pairs are not read.
    if (uvCount != 0 && uvCount < pointCount)
        return String::format("%s texture coordinates for %s points", text(uvCount).buf(),
                              text(pointCount).buf());
    // Keeps the fixed arrays of s_maxUvSets entries in Slot and run from overflowing; the test for
    // zero points guards the division.
    if (pointCount != 0 && uvCount / pointCount > MeshOptimize::s_maxUvSets)
        return String::format("%s texture-coordinate sets per point, at most %s are possible",
                              text(uvCount / pointCount).buf(),
                              text(MeshOptimize::s_maxUvSets).buf());
    // run uses face corners as indices without further tests and relies on this loop. A mesh
    // without points passes only if it has no faces either.
    for (uint64_t f = 0; f < faces.size(); ++f) {
        const uint32_t corners[3] = {faces[f].x, faces[f].y, faces[f].z};
        for (uint32_t corner : corners)
            if (corner >= pointCount)
                return String::format("triangle %s refers to point %s of %s", text(f).buf(),
                                      text(corner).buf(), text(pointCount).buf());
    }
    return String();
}

} // namespace

std::vector<Triangle> MeshOptimize::faceList(BufRefT<Triangle> triangles, BufRefT<Quad> quads,
                                             BufRefT<Quad> polygons)
{
    std::vector<Triangle> faces;
    if (triangles.count > 0) {
        faces.reserve(triangles.count);
        for (uint64_t i = 0; i < triangles.count; ++i)
            faces.push_back(triangles[i]);
        return faces;
    }
    const BufRefT<Quad> &source = quads.count > 0 ? quads : polygons;
    // Room for the most triangles possible, two for each quad.
    faces.reserve(source.count * 2);
    for (uint64_t i = 0; i < source.count; ++i) {
        const Quad quad = source[i];
        faces.push_back(Triangle{quad.x, quad.y, quad.z});
        // The quad 4, 5, 6, 7 gives 4, 5, 6 and 4, 6, 7, whereas 4, 5, 6, 6 gives only the first,
        // as its second half would have no area.
        if (quad.z != quad.w)
            faces.push_back(Triangle{quad.x, quad.z, quad.w});
    }
    return faces;
}

// Sorts one record per point and starts a new distinct position wherever a record differs from the
// one before it. Points with x of 1, 0 and 1, and y and z of 0, sort to 0, 1, 1, which gives the
// distinct x values 0 and 1 and the index map 1, 0, 1.
void MeshOptimize::IndexateNotRepeatedPoints(BufRefT<Position> points,
                                             std::vector<uint32_t> &indexMap,
                                             std::vector<Position> &distinct)
{
    indexMap.assign(points.count, 0);
    distinct.clear();
    if (points.count == 0)
        return;

    std::vector<RemoveRepeated> records(points.count);
    for (uint64_t i = 0; i < points.count; ++i) {
        const Position &p = points[i];
        records[i] = RemoveRepeated{s_positionTolerance, p.x, p.y, p.z, uint32_t(i)};
    }
    ds::Sort(records.data(), records.size(), before);

    // The first record of each run supplies the run's coordinates.
    for (uint64_t i = 0; i < records.size(); ++i) {
        const RemoveRepeated &record = records[i];
        // The comparison is with the neighbour, not with the start of the run: x values of 0,
        // 4e-12 and 8e-12 in that order form one run, stored as 0.
        if (i == 0 || !samePosition(records[i - 1], record))
            distinct.push_back(Position{record.x, record.y, record.z});
        // The first record always adds a position, so the size is at least 1 here. record.point
        // leads back to the place before the sort.
        indexMap[record.point] = uint32_t(distinct.size() - 1);
    }
}

// Works in three stages: distinct positions, one slot per needed vertex, then the output arrays.
// For points A(0,0,0), B(1,0,0), C(0,1,0) and B again, without normals, and faces 0,1,2 and 0,2,3,
// the index map is 0, 2, 1, 2. The corners need three vertices in the order A, B, C, and the faces
// become 0,1,2 and 0,2,1.
bool MeshOptimize::run(const std::vector<Triangle> &faces, const Vertices &vertices, Result &result,
                       String &error)
{
    error = checkMesh(faces, vertices);
    if (!error.isEmpty())
        return false;

    const uint64_t pointCount = vertices.points.count;
    const bool hasNormals = vertices.normals.count > 0;
    const uint64_t uvSets = pointCount ? vertices.uvs.count / pointCount : 0;

    std::vector<uint32_t> indexMap;
    std::vector<Position> distinct;
    IndexateNotRepeatedPoints(vertices.points, indexMap, distinct);

    // Slot d heads the chain of distinct position d; further slots are handed out after
    // the heads, one per new combination of position, normal and coordinates.
    std::vector<Slot> slots(pointCount);
    uint64_t nextFree = distinct.size();
    uint32_t vertexCount = 0;
    std::vector<uint32_t> cornerSlots(faces.size() * 3);

    Uv uvs[s_maxUvSets];
    for (uint64_t f = 0; f < faces.size(); ++f) {
        const uint32_t corners[3] = {faces[f].x, faces[f].y, faces[f].z};
        for (int c = 0; c < 3; ++c) {
            const uint32_t point = corners[c];
            const uint32_t head = indexMap[point];
            // Without normals every corner gets the same constant, so normals never split a
            // vertex.
            const Normal normal = hasNormals ? vertices.normals[point] : Normal{0.0f, 0.0f, 1.0f};
            for (uint64_t i = 0; i < uvSets; ++i)
                uvs[i] = vertices.uvs[point * uvSets + i];

            // Takes the position from the distinct list, so that merged points get identical
            // coordinates even if theirs differed within the tolerance.
            const auto fill = [&](uint32_t index) {
                Slot &slot = slots[index];
                slot.position = distinct[head];
                slot.normal = normal;
                for (uint64_t i = 0; i < uvSets; ++i)
                    slot.uvs[i] = uvs[i];
                slot.next = s_chainEnd;
                slot.output = vertexCount++;
            };

            uint32_t chosen = s_chainEnd;
            // The vector zeroes its slots, so a head that no corner has used yet still has the
            // link 0.
            if (slots[head].next == 0) {
                fill(head);
                chosen = head;
            } else {
                // last trails the search and ends on the chain's final slot when nothing matches,
                // which is where a new slot is attached.
                uint32_t last = head;
                for (uint32_t s = head; s != s_chainEnd; s = slots[s].next) {
                    if (matches(slots[s], normal, uvs, uvSets)) {
                        chosen = s;
                        break;
                    }
                    last = s;
                }
                if (chosen == s_chainEnd) {
                    // Cannot happen while every point fills at most one slot; checked all the
                    // same, as a slot beyond the pool would be written out of bounds.
                    if (nextFree >= pointCount) {
                        error = String("more vertices than points");
                        return false;
                    }
                    // With 4 points of which two share a position, the heads take slots 0 to 2. If
                    // those two differ in their normals, the second takes slot 3 and the pool is
                    // full.
                    chosen = uint32_t(nextFree++);
                    fill(chosen);
                    slots[last].next = chosen;
                }
            }
            // Keeps the slot, not the vertex number, since the numbers are dropped when the points
            // turn out to need no change.
            cornerSlots[f * 3 + c] = chosen;
        }
    }

    // The first write to result; both failing returns lie above it.
    result = Result();
    result.triangles.resize(faces.size());
    if (vertexCount == pointCount) {
        // Every point is used and none repeats another: the points keep their order.
        for (uint64_t f = 0; f < faces.size(); ++f)
            result.triangles[f] = faces[f];
        return true;
    }

    // Also reached by a mesh with points but no faces: no slot was filled, so all its vertex
    // arrays come out empty.
    result.verticesChanged = true;
    result.points.resize(vertexCount);
    if (hasNormals)
        result.normals.resize(vertexCount);
    // The product is formed in 64 bits, as vertices times sets can exceed 32.
    result.uvs.resize(uint64_t(vertexCount) * uvSets);
    for (const Slot &slot : slots) {
        // Skips heads whose position no face uses and the unused end of the pool. Their output is
        // still 0, so copying them would overwrite vertex 0.
        if (slot.next == 0)
            continue;
        result.points[slot.output] = slot.position;
        if (hasNormals)
            result.normals[slot.output] = slot.normal;
        for (uint64_t i = 0; i < uvSets; ++i)
            result.uvs[slot.output * uvSets + i] = slot.uvs[i];
    }
    for (uint64_t f = 0; f < faces.size(); ++f)
        result.triangles[f] =
            Triangle{slots[cornerSlots[f * 3]].output, slots[cornerSlots[f * 3 + 1]].output,
                     slots[cornerSlots[f * 3 + 2]].output};
    return true;
}

namespace {

// A child of that name when it is a Buffer input; looked up without logging or creating.
IInput *bufferInput(IInputContainer *container, const char *name)
{
    const String key(name);
    if (!container || !container->hasInput(key, AttrType::Buffer))
        return nullptr;
    return static_cast<const IInputContainer *>(container)->input(key);
}

// The items of a buffer input; an empty view for no input.
BufRef itemsOf(const IInput *input, bool eval)
{
    BufRef view;
    if (input)
        input->get(view, eval, nullptr);
    return view;
}

// The view borrows the vector's memory, so the vector must neither be resized nor destroyed while
// the view is in use. The caller must pass the type that matches T.
template <class T> BufRef viewOf(const std::vector<T> &items, DataType type)
{
    BufRef view;
    view.ptr = items.empty() ? nullptr : reinterpret_cast<uint8_t *>(const_cast<T *>(items.data()));
    view.type = type;
    view.count = items.size();
    view.stride = sizeof(T);
    return view;
}

// A missing input counts as cleared, so meshes without quads or polygons do not report a failure.
bool clear(IInput *input)
{
    return !input || input->setBuffer(BufRef());
}

} // namespace

bool optimizeMesh(INode *node)
{
    if (!node || node->type() != String("mesh"))
        return false;

    const String stepsName("steps");
    if (!node->hasInput(stepsName, AttrType::Array))
        return true;
    const IInput *steps = static_cast<const INode *>(node)->input(stepsName);
    // The faces belong to the node but the points to a step, so new indices would fit only the
    // step they were computed from.
    if (!steps || steps->inputCount() != 1)
        return true;
    IInput *step = static_cast<const IInput *>(steps)->input(uint64_t(0));
    // A null step makes the three lookups below give null and the vertex views empty; run then
    // rejects the mesh if it has any face.
    if (step && !step->isObject())
        step = nullptr;

    IInput *triangles = bufferInput(node, "triangles");
    IInput *quads = bufferInput(node, "quads");
    IInput *polygons = bufferInput(node, "polygons");
    IInput *points = bufferInput(step, "points");
    IInput *normals = bufferInput(step, "normals");
    IInput *uvs = bufferInput(step, "uvs");

    const std::vector<MeshOptimize::Triangle> faces =
        MeshOptimize::faceList(itemsOf(triangles, false).as<MeshOptimize::Triangle>(),
                               itemsOf(quads, false).as<MeshOptimize::Quad>(),
                               itemsOf(polygons, false).as<MeshOptimize::Quad>());
    MeshOptimize::Vertices vertices;
    vertices.points = itemsOf(points, true).as<MeshOptimize::Position>();
    vertices.normals = itemsOf(normals, true).as<MeshOptimize::Normal>();
    vertices.uvs = itemsOf(uvs, true).as<MeshOptimize::Uv>();

    MeshOptimize::Result result;
    String error;
    if (!MeshOptimize::run(faces, vertices, result, error)) {
        logWarning("Cannot optimize mesh '%s': %s.", node->name().buf(), error.buf());
        return false;
    }
    // The faces would be lost with nowhere to write them.
    if (!triangles && !result.triangles.empty()) {
        logWarning("Cannot optimize mesh '%s': it has no buffer input 'triangles'.",
                   node->name().buf());
        return false;
    }

    // The views above point into the blocks these writes replace: everything is read by now.
    bool written = clear(polygons);
    // The call stands before "&& written" so that an earlier failure cannot skip it; the writes
    // below do the same.
    written = clear(quads) && written;
    // Written even if the vertices stay as they are, because the faces may come from the quads or
    // polygons just cleared.
    if (triangles)
        written = triangles->setBuffer(viewOf(result.triangles, DataType::Vec3u)) && written;
    if (result.verticesChanged) {
        // points cannot be null here: the vertices change only if there was at least one point,
        // and that came from this input.
        written = points->setBuffer(viewOf(result.points, DataType::Pos3f)) && written;
        // Only the count is read from the old view, which stays valid after the writes.
        if (vertices.normals.count > 0)
            written = normals->setBuffer(viewOf(result.normals, DataType::Vec3f)) && written;
        if (vertices.uvs.count > 0)
            written = uvs->setBuffer(viewOf(result.uvs, DataType::Vec2f)) && written;
    }
    return written;
}

} // namespace qx::vantu_sdk::impl
