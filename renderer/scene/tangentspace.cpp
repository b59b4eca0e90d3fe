#include "renderer/scene/tangentspace.h"

#include "foundation/handoff.h"
#include "renderer/core/basictypes.h"
#include "renderer/scene/tangentframe.h"
#include "renderer/scene/vectormath.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qx::vantu {

using namespace vecmath;

namespace {

// One corner of a face, kept small: meshes have millions of them.
struct Corner {
    // The exact bits of position, normal and UV (-0 taken as +0), which weld corners; once
    // welded, the normal is replaced by the unit normal the corner uses.
    uint32_t bits[8];
    int32_t face;
    int8_t corner;
    // Orientation of the first triangle that holds the corner: +1, -1, or 0 when that
    // triangle gave no tangent.
    int8_t sign;

    double value(int i) const
    {
        float f;
        std::memcpy(&f, &bits[i], sizeof(f));
        return f;
    }
    double3 position() const { return {value(0), value(1), value(2)}; }
    double3 normal() const { return {value(3), value(4), value(5)}; }
    double2 uv() const { return {value(6), value(7)}; }
    void setNormal(const double3 &n)
    {
        const float f[3] = {float(n.x), float(n.y), float(n.z)};
        std::memcpy(&bits[3], f, sizeof(f));
    }
};

uint32_t floatBits(float value)
{
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Angle between the edges a - p and b - p; 0 for a degenerate edge.
double cornerAngle(const double3 &p, const double3 &a, const double3 &b)
{
    const double3 u = normalize(sub(a, p));
    const double3 v = normalize(sub(b, p));
    if (dot(u, u) == 0.0 || dot(v, v) == 0.0)
        return 0.0;
    const double c = dot(u, v);
    return std::acos(c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c));
}

double3 projectOut(const double3 &v, const double3 &n)
{
    return sub(v, mul(n, dot(n, v)));
}

uint64_t keyHash(const Corner &corner)
{
    uint64_t hash = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 8; i += 2) {
        hash ^= (uint64_t(corner.bits[i]) << 32) | corner.bits[i + 1];
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
    }
    return hash;
}

// The corner's final tangent from the sums of its vertex for both orientations: written over
// its position, with its sign settled.
void finishCorner(Corner &corner, const double3 sums[2])
{
    int sign = corner.sign;
    double3 sum;
    if (sign != 0) {
        sum = sums[sign > 0 ? 1 : 0];
    } else {
        // A corner of a degenerate face borrows the tangent its vertex has elsewhere.
        sign = 1;
        sum = sums[1];
        if (dot(sum, sum) == 0.0) {
            sign = -1;
            sum = sums[0];
        }
    }
    double3 tangent = normalize(projectOut(sum, corner.normal()));
    if (!(dot(tangent, tangent) > 0.5)) {
        const TangentFrame frame = TangentFrame::fromNormal(toFloat(corner.normal()));
        tangent = toDouble(frame.tangent);
        if (sign == 0)
            sign = 1;
    }
    const float out[3] = {float(tangent.x), float(tangent.y), float(tangent.z)};
    std::memcpy(corner.bits, out, sizeof(out));
    corner.sign = int8_t(sign);
}

} // namespace

bool generateTangentSpace(const TangentSpaceContext &context)
{
    const TangentSpaceInterface *api = context.interface;
    if (!api || !api->getNumFaces || !api->getNumVerticesOfFace || !api->getPosition ||
        !api->getNormal || !api->getTexCoord || !api->setTSpaceBasic)
        return false;
    const int faceCount = api->getNumFaces(&context);
    if (faceCount < 1)
        return false;

    std::vector<size_t> faceStart(size_t(faceCount) + 1, 0);
    for (int face = 0; face < faceCount; ++face) {
        const int count = api->getNumVerticesOfFace(&context, face);
        if (count != 3 && count != 4)
            return false;
        faceStart[size_t(face) + 1] = faceStart[size_t(face)] + size_t(count);
    }
    const size_t cornerCount = faceStart[size_t(faceCount)];
    if (cornerCount > UINT32_MAX)
        return false;
    const tbb::blocked_range<size_t> faces(0, size_t(faceCount));
    const tbb::blocked_range<size_t> all(0, cornerCount);

    // A quad is the triangles (0, 1, 2) and (0, 2, 3). Triangle t of a face is number
    // faceStart - 2 face + t (a face of n corners has n - 2 triangles), and corner k of
    // triangle i gives its vertex term 3 i + k.
    static constexpr int s_triangleCorners[2][3] = {{0, 1, 2}, {0, 2, 3}};

    // Every step below writes only what its own face, vertex or corner owns, and sums run in
    // the order of the faces, so that any number of threads gives the same bits as one.
    // Corners with equal keys share a vertex: sorting groups them (a hash map of millions of
    // corners is far slower and larger). Each sorts by the hash of its key and then by its
    // place, so that a vertex's corners come in face order; the record also names the
    // corner's terms (a quad's corners 0 and 2 have two).
    // The large arrays are left unset here: the parallel passes that fill them touch their
    // pages first.
    const auto corners = std::make_unique_for_overwrite<Corner[]>(cornerCount);
    struct Keyed {
        uint64_t hash;
        uint64_t term;
        uint32_t corner;
        uint8_t nextTerm; // the distance to the second term; 0 when there is none
    };
    const auto keyed = std::make_unique_for_overwrite<Keyed[]>(cornerCount);
    std::atomic<bool> refused{false};
    const HandOff handOff;
    tbb::parallel_for(faces, handOff.parts([&](const tbb::blocked_range<size_t> &range) {
        for (size_t face = range.begin(); face != range.end() && !refused; ++face) {
            const size_t start = faceStart[face];
            const bool quad = faceStart[face + 1] - start == 4;
            for (size_t i = start; i < faceStart[face + 1]; ++i) {
                const int corner = int(i - start);
                float position[3], normal[3], uv[2];
                api->getPosition(&context, position, int(face), corner);
                api->getNormal(&context, normal, int(face), corner);
                api->getTexCoord(&context, uv, int(face), corner);
                if (!finite3(position) || !finite3(normal) || !std::isfinite(uv[0]) ||
                    !std::isfinite(uv[1])) {
                    refused = true;
                    return;
                }
                const float values[8] = {position[0], position[1], position[2], normal[0],
                                         normal[1],   normal[2],   uv[0],       uv[1]};
                Corner &c = corners[i];
                for (int k = 0; k < 8; ++k)
                    c.bits[k] = floatBits(values[k]);
                c.face = int32_t(face);
                c.corner = int8_t(corner);
                c.sign = 0;
                const uint64_t firstTriangle = start - 2 * face;
                Keyed &key = keyed[i];
                key.hash = keyHash(c);
                key.corner = uint32_t(i);
                key.term = corner == 3 ? 3 * (firstTriangle + 1) + 2 : 3 * firstTriangle + corner;
                key.nextTerm = quad && corner == 0 ? 3 : (quad && corner == 2 ? 2 : 0);
            }
        }
    }));
    handOff.join();
    if (refused)
        return false;
    // Ordered by hash, and by place where hashes are equal: two stable passes over the top 22
    // bits of the hash (a radix sort, which keeps the places in order), then each run of
    // equal top bits, a few records at most, by its whole hash.
    {
        constexpr int DigitBits = 11;
        constexpr size_t Buckets = size_t(1) << DigitBits;
        auto other = std::make_unique_for_overwrite<Keyed[]>(cornerCount);
        Keyed *from = keyed.get(), *to = other.get();
        for (const int shift : {64 - 2 * DigitBits, 64 - DigitBits}) {
            std::vector<size_t> offsets(Buckets + 1, 0);
            for (size_t i = 0; i < cornerCount; ++i)
                ++offsets[((from[i].hash >> shift) & (Buckets - 1)) + 1];
            for (size_t b = 0; b < Buckets; ++b)
                offsets[b + 1] += offsets[b];
            for (size_t i = 0; i < cornerCount; ++i)
                to[offsets[(from[i].hash >> shift) & (Buckets - 1)]++] = from[i];
            std::swap(from, to);
        }
        // Two passes: the records are back in keyed.
        const auto top = [](const Keyed &k) { return k.hash >> (64 - 2 * DigitBits); };
        for (size_t i = 0, end = 0; i < cornerCount; i = end) {
            for (end = i + 1; end < cornerCount && top(keyed[end]) == top(keyed[i]);)
                ++end;
            if (end - i > 1)
                std::stable_sort(keyed.get() + i, keyed.get() + end,
                                 [](const Keyed &a, const Keyed &b) { return a.hash < b.hash; });
        }
    }

    // Group starts: where the hash changes, and, in the rare run of one hash over several
    // keys, where the key changes once the run is sorted by key.
    auto keyOrder = [&](const Keyed &a, const Keyed &b) {
        return std::memcmp(corners[a.corner].bits, corners[b.corner].bits, sizeof(Corner::bits));
    };
    // runs marks where a hash begins and stays as it is; opens, where a group begins.
    std::vector<uint8_t> runs(cornerCount), opens(cornerCount);
    tbb::parallel_for(all, handOff.parts([&](const tbb::blocked_range<size_t> &range) {
        for (size_t i = range.begin(); i != range.end(); ++i)
            runs[i] = opens[i] = i == 0 || keyed[i].hash != keyed[i - 1].hash;
    }));
    handOff.join();
    tbb::parallel_for(all, handOff.parts([&](const tbb::blocked_range<size_t> &range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
            if (!runs[i])
                continue;
            size_t end = i + 1;
            while (end < cornerCount && !runs[end])
                ++end;
            bool mixed = false;
            for (size_t j = i + 1; j < end && !mixed; ++j)
                mixed = keyOrder(keyed[j], keyed[i]) != 0;
            if (!mixed)
                continue;
            std::sort(keyed.get() + i, keyed.get() + end, [&](const Keyed &a, const Keyed &b) {
                const int order = keyOrder(a, b);
                return order != 0 ? order < 0 : a.corner < b.corner;
            });
            for (size_t j = i + 1; j < end; ++j)
                opens[j] = keyOrder(keyed[j], keyed[j - 1]) != 0;
        }
    }));
    handOff.join();
    std::vector<size_t> groupStart;
    for (size_t i = 0; i < cornerCount; ++i)
        if (opens[i])
            groupStart.push_back(i);
    const size_t weldCount = groupStart.size();
    groupStart.push_back(cornerCount);
    runs = std::vector<uint8_t>();
    opens = std::vector<uint8_t>();

    // Corners without a usable normal take their face's geometric normal, else +z. Then each
    // corner of each triangle gives a term: the triangle's dP/du projected into the plane of
    // the corner's normal, weighted by the corner's angle.
    struct Term {
        double3 value;
        int8_t slot; // 1 or 0 by the triangle's orientation; -1 without a tangent
    };
    auto terms = std::make_unique_for_overwrite<Term[]>(3 * (cornerCount - 2 * size_t(faceCount)));
    tbb::parallel_for(faces, handOff.parts([&](const tbb::blocked_range<size_t> &range) {
        for (size_t face = range.begin(); face != range.end(); ++face) {
            const size_t start = faceStart[face];
            const size_t count = faceStart[face + 1] - start;
            const double3 p0 = corners[start].position();
            const double3 faceNormal = normalize(cross(sub(corners[start + 1].position(), p0),
                                                       sub(corners[start + 2].position(), p0)));
            for (size_t i = start; i < start + count; ++i) {
                const double3 n = normalize(corners[i].normal());
                if (dot(n, n) > 0.0)
                    corners[i].setNormal(n);
                else
                    corners[i].setNormal(
                        dot(faceNormal, faceNormal) > 0.0 ? faceNormal : double3{0.0, 0.0, 1.0});
            }
            for (size_t t = 0; t + 2 < count; ++t) {
                Corner *c[3] = {&corners[start + size_t(s_triangleCorners[t][0])],
                                &corners[start + size_t(s_triangleCorners[t][1])],
                                &corners[start + size_t(s_triangleCorners[t][2])]};
                Term *out = &terms[3 * (start - 2 * face + t)];
                for (int k = 0; k < 3; ++k)
                    out[k].slot = -1;
                const double3 p[3] = {c[0]->position(), c[1]->position(), c[2]->position()};
                const double3 n[3] = {c[0]->normal(), c[1]->normal(), c[2]->normal()};
                const double2 t0 = c[0]->uv(), t1 = c[1]->uv(), t2 = c[2]->uv();
                const double3 e1 = sub(p[1], p[0]);
                const double3 e2 = sub(p[2], p[0]);
                const double du1 = t1.x - t0.x, dv1 = t1.y - t0.y;
                const double du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
                const double det = du1 * dv2 - du2 * dv1;
                if (det == 0.0 || !std::isfinite(1.0 / det))
                    continue;
                // dP/du and dP/dv of the triangle's linear UV map.
                const double3 dpdu = mul(sub(mul(e1, dv2), mul(e2, dv1)), 1.0 / det);
                const double3 dpdv = mul(sub(mul(e2, du1), mul(e1, du2)), 1.0 / det);
                if (!std::isfinite(dot(dpdu, dpdu)) || dot(dpdu, dpdu) == 0.0)
                    continue;
                const double3 normalSum = add(add(n[0], n[1]), n[2]);
                const int sign = dot(cross(normalSum, dpdu), dpdv) >= 0.0 ? 1 : -1;
                for (int k = 0; k < 3; ++k) {
                    // A corner's orientation is that of the first triangle holding it.
                    if (c[k]->sign == 0)
                        c[k]->sign = int8_t(sign);
                    const double angle = cornerAngle(p[k], p[(k + 1) % 3], p[(k + 2) % 3]);
                    const double3 tangent = normalize(projectOut(dpdu, n[k]));
                    out[k] = {mul(tangent, angle), int8_t(sign > 0 ? 1 : 0)};
                }
            }
        }
    }));
    handOff.join();

    // Per vertex the sums of its terms for either orientation, added in the order of the
    // faces, their triangles and corners; then the tangents of its corners, each written in
    // the place of the corner's position, which is no longer read.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, weldCount),
                      handOff.parts([&](const tbb::blocked_range<size_t> &range) {
                          std::vector<uint64_t> order;
                          for (size_t weld = range.begin(); weld != range.end(); ++weld) {
                              order.clear();
                              for (size_t g = groupStart[weld]; g < groupStart[weld + 1]; ++g) {
                                  order.push_back(keyed[g].term);
                                  if (keyed[g].nextTerm)
                                      order.push_back(keyed[g].term + keyed[g].nextTerm);
                              }
                              // Already in order unless a vertex has two corners in one quad.
                              std::sort(order.begin(), order.end());
                              double3 sums[2];
                              for (const uint64_t i : order) {
                                  const Term &term = terms[i];
                                  if (term.slot >= 0)
                                      sums[term.slot] = add(sums[term.slot], term.value);
                              }
                              for (size_t g = groupStart[weld]; g < groupStart[weld + 1]; ++g)
                                  finishCorner(corners[keyed[g].corner], sums);
                          }
                      }));
    handOff.join();
    for (size_t i = 0; i < cornerCount; ++i) {
        const Corner &corner = corners[i];
        float out[3];
        std::memcpy(out, corner.bits, sizeof(out));
        api->setTSpaceBasic(&context, out, float(corner.sign), corner.face, corner.corner);
    }
    return true;
}

} // namespace qx::vantu
