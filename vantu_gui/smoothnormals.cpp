#include "vantu_gui/smoothnormals.h"

#include "foundation/handoff.h"

#include <assimp/SpatialSort.h>
#include <assimp/mesh.h>
#include <assimp/qnan.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace qx::gui {

namespace {

// Assimp's spatial sort, opened up: its sorted entries show which vertices share a position.
class VertexSort : public Assimp::SpatialSort {
public:
    using SpatialSort::Entry;
    const std::vector<Entry> &entries() const { return mPositions; }
};

// Assimp's position epsilon of a mesh: 1e-4 of its bounds' diagonal, the bounds found with its
// own start values and std::min/std::max order (which decides what a NaN coordinate does).
ai_real positionEpsilon(const aiMesh &mesh)
{
    aiVector3D lower(1e10f, 1e10f, 1e10f), upper(-1e10f, -1e10f, -1e10f);
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        const aiVector3D &v = mesh.mVertices[i];
        lower = aiVector3D(std::min(v.x, lower.x), std::min(v.y, lower.y), std::min(v.z, lower.z));
        upper = aiVector3D(std::max(v.x, upper.x), std::max(v.y, upper.y), std::max(v.z, upper.z));
    }
    return (upper - lower).Length() * ai_real(1e-4);
}

bool samePosition(const aiVector3D &a, const aiVector3D &b)
{
    return std::memcmp(&a, &b, sizeof(aiVector3D)) == 0;
}

// The neighbour lists of a run of position groups, filled by one task.
struct NeighbourBlock {
    std::vector<unsigned> members;
    std::vector<uint32_t> start{0};
};

constexpr unsigned GroupsPerBlock = 1024;

} // namespace

// Assimp's step visits the vertices in order; each vertex not yet given a normal looks up every
// vertex within the epsilon of its position, sums their face normals in the sort's order and
// gives the normalised sum to all of them, overwriting what an earlier look-up gave. The
// look-up is the cost and depends only on the position, so it runs once per distinct position,
// in parallel; the order of visits is then replayed, which is cheap, and the sums are formed in
// the sort's order as Assimp forms them.
bool generateSmoothNormals(aiMesh &mesh)
{
    if (mesh.mNormals)
        return false;
    if (!(mesh.mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)))
        return false;
    const unsigned vertexCount = mesh.mNumVertices;
    aiVector3D *faceNormals = new aiVector3D[vertexCount];
    mesh.mNormals = faceNormals;
    if (!mesh.mVertices) {
        // Nothing to smooth; the import reports the mesh for its missing vertices.
        return true;
    }

    // Each vertex takes the normal of the last face that uses it, points and lines a NaN.
    const ai_real qnan = std::numeric_limits<ai_real>::quiet_NaN();
    for (unsigned f = 0; mesh.mFaces && f < mesh.mNumFaces; ++f) {
        const aiFace &face = mesh.mFaces[f];
        if (!face.mIndices)
            continue;
        const bool inside = std::all_of(face.mIndices, face.mIndices + face.mNumIndices,
                                        [vertexCount](unsigned i) { return i < vertexCount; });
        if (!inside)
            continue;
        if (face.mNumIndices < 3) {
            for (unsigned i = 0; i < face.mNumIndices; ++i)
                faceNormals[face.mIndices[i]] = aiVector3D(qnan);
            continue;
        }
        const aiVector3D &v1 = mesh.mVertices[face.mIndices[0]];
        const aiVector3D &v2 = mesh.mVertices[face.mIndices[1]];
        const aiVector3D &v3 = mesh.mVertices[face.mIndices[face.mNumIndices - 1]];
        const aiVector3D normal = ((v2 - v1) ^ (v3 - v1)).NormalizeSafe();
        for (unsigned i = 0; i < face.mNumIndices; ++i)
            faceNormals[face.mIndices[i]] = normal;
    }

    VertexSort sort;
    sort.Fill(mesh.mVertices, vertexCount, sizeof(aiVector3D));
    const ai_real epsilon = positionEpsilon(mesh);

    // Position groups: vertices of bit-identical positions, which sort next to each other among
    // the entries of equal distance (a NaN distance may split a group, which costs a look-up
    // and changes nothing).
    const std::vector<VertexSort::Entry> &entries = sort.entries();
    std::vector<uint32_t> groupOf(vertexCount);
    std::vector<aiVector3D> groupPosition;
    std::vector<uint32_t> groupSize;
    std::vector<const VertexSort::Entry *> run;
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        bool onePosition = true;
        while (end < entries.size() && !(entries[begin].mDistance < entries[end].mDistance) &&
               !(entries[end].mDistance < entries[begin].mDistance)) {
            onePosition = onePosition && samePosition(entries[end].mPosition, entries[begin].mPosition);
            ++end;
        }
        run.clear();
        for (size_t e = begin; e < end; ++e)
            run.push_back(&entries[e]);
        if (!onePosition)
            std::stable_sort(run.begin(), run.end(), [](const auto *a, const auto *b) {
                return std::memcmp(&a->mPosition, &b->mPosition, sizeof(aiVector3D)) < 0;
            });
        for (size_t r = 0; r < run.size(); ++r) {
            if (r == 0 || !samePosition(run[r]->mPosition, run[r - 1]->mPosition)) {
                groupPosition.push_back(run[r]->mPosition);
                groupSize.push_back(0);
            }
            groupOf[run[r]->mIndex] = uint32_t(groupPosition.size() - 1);
            ++groupSize.back();
        }
        begin = end;
    }

    const size_t groupCount = groupPosition.size();
    std::vector<NeighbourBlock> blocks((groupCount + GroupsPerBlock - 1) / GroupsPerBlock);
    const HandOff handOff;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks.size(), 1),
                      handOff.parts([&](const tbb::blocked_range<size_t> &range) {
                          std::vector<unsigned> found;
                          for (size_t b = range.begin(); b != range.end(); ++b) {
                              NeighbourBlock &block = blocks[b];
                              const size_t last = std::min(groupCount, (b + 1) * GroupsPerBlock);
                              for (size_t g = b * GroupsPerBlock; g < last; ++g) {
                                  sort.FindPositions(groupPosition[g], epsilon, found);
                                  block.members.insert(block.members.end(), found.begin(),
                                                       found.end());
                                  block.start.push_back(uint32_t(block.members.size()));
                              }
                          }
                      }));
    handOff.join();
    const auto neighbours = [&blocks](uint32_t group) {
        const NeighbourBlock &block = blocks[group / GroupsPerBlock];
        const unsigned local = group % GroupsPerBlock;
        return std::pair(block.members.data() + block.start[local],
                         block.members.data() + block.start[local + 1]);
    };

    // The visits in vertex order: which look-up gives each vertex its normal last. When every
    // look-up finds exactly its own group, as where vertices are shared by position and kept
    // apart by more than the epsilon, each vertex's own group gives its normal.
    constexpr uint32_t None = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> giver(vertexCount, None);
    std::vector<char> used(groupCount, 1);
    std::atomic<bool> isolated = true;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, groupCount, 4096),
                      handOff.parts([&](const tbb::blocked_range<size_t> &range) {
                          for (size_t g = range.begin(); g != range.end() && isolated; ++g) {
                              const auto [first, last] = neighbours(uint32_t(g));
                              const bool own =
                                  size_t(last - first) == groupSize[g] &&
                                  std::all_of(first, last, [&](unsigned n) { return groupOf[n] == g; });
                              if (!own)
                                  isolated = false;
                          }
                      }));
    handOff.join();
    if (isolated) {
        tbb::parallel_for(tbb::blocked_range<unsigned>(0, vertexCount, 16384),
                          handOff.parts([&](const tbb::blocked_range<unsigned> &range) {
                              for (unsigned v = range.begin(); v != range.end(); ++v)
                                  giver[v] = groupOf[v];
                          }));
        handOff.join();
    } else {
        std::fill(used.begin(), used.end(), 0);
        std::vector<char> visited(vertexCount, 0);
        for (unsigned v = 0; v < vertexCount; ++v) {
            if (visited[v])
                continue;
            const uint32_t group = groupOf[v];
            used[group] = 1;
            const auto [first, last] = neighbours(group);
            for (const unsigned *n = first; n != last; ++n) {
                visited[*n] = 1;
                giver[*n] = group;
            }
        }
    }

    std::vector<aiVector3D> groupNormal(groupCount);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, groupCount, 4096),
                      handOff.parts([&](const tbb::blocked_range<size_t> &range) {
                          for (size_t g = range.begin(); g != range.end(); ++g) {
                              if (!used[g])
                                  continue;
                              aiVector3D sum;
                              const auto [first, last] = neighbours(uint32_t(g));
                              for (const unsigned *n = first; n != last; ++n) {
                                  const aiVector3D &normal = faceNormals[*n];
                                  if (is_not_qnan(normal.x))
                                      sum += normal;
                              }
                              groupNormal[g] = sum.NormalizeSafe();
                          }
                      }));
    handOff.join();

    aiVector3D *smooth = new aiVector3D[vertexCount];
    tbb::parallel_for(tbb::blocked_range<unsigned>(0, vertexCount, 16384),
                      handOff.parts([&](const tbb::blocked_range<unsigned> &range) {
                          for (unsigned v = range.begin(); v != range.end(); ++v)
                              if (giver[v] != None)
                                  smooth[v] = groupNormal[giver[v]];
                      }));
    handOff.join();
    mesh.mNormals = smooth;
    delete[] faceNormals;
    return true;
}

} // namespace qx::gui
