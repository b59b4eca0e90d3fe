#pragma once

// A UV-mapped unit sphere as a triangle mesh, shared by the mesh tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qx::vantu::test {

struct UvSphere {
    std::vector<float> points;  // 3 per vertex
    std::vector<float> normals; // 3 per vertex
    std::vector<float> uvs;     // 2 per vertex: u east from -x, v north from the south pole
    std::vector<uint32_t> triangles;

    uint32_t vertexCount() const { return uint32_t(points.size() / 3); }

    // rings x segments grid of latitude and longitude, with a seam column of its own (u = 1)
    // and a vertex per segment at each pole.
    UvSphere(int rings, int segments)
    {
        constexpr double pi = std::numbers::pi;
        for (int r = 0; r <= rings; ++r) {
            const double v = double(r) / rings;
            const double theta = pi * v - pi / 2; // latitude
            for (int s = 0; s <= segments; ++s) {
                const double u = double(s) / segments;
                const double phi = 2 * pi * u;
                const double x = std::cos(theta) * std::cos(phi);
                const double y = std::cos(theta) * std::sin(phi);
                const double z = std::sin(theta);
                points.insert(points.end(), {float(x), float(y), float(z)});
                normals.insert(normals.end(), {float(x), float(y), float(z)});
                uvs.insert(uvs.end(), {float(u), float(v)});
            }
        }
        const uint32_t row = uint32_t(segments + 1);
        for (int r = 0; r < rings; ++r) {
            for (int s = 0; s < segments; ++s) {
                const uint32_t a = uint32_t(r) * row + uint32_t(s), b = a + 1, c = a + row,
                               d = c + 1;
                // Counter-clockwise seen from outside.
                if (r != 0)
                    triangles.insert(triangles.end(), {a, b, d});
                if (r != rings - 1)
                    triangles.insert(triangles.end(), {a, d, c});
            }
        }
    }
};

} // namespace qx::vantu::test
