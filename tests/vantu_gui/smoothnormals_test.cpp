#include "vantu_gui/smoothnormals.h"

#include "modelfiles.h"
#include "support/scratchdir.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qx::gui::test::writeFile;

// The import's post-processing flags.
constexpr unsigned Flags = aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                           aiProcess_RemoveRedundantMaterials | aiProcess_SortByPType |
                           aiProcess_FindDegenerates | aiProcess_FindInvalidData |
                           aiProcess_OptimizeMeshes;

struct Comparison {
    size_t meshes = 0;
    size_t made = 0;      // meshes whose normals our step made
    size_t differing = 0; // normals whose bits differ from Assimp's
    bool sameLayout = true;
};

// The model read with Assimp's smooth normals and read without them, then given ours.
Comparison compareWithAssimp(const std::string &path, unsigned flags)
{
    Comparison c;
    Assimp::Importer theirs, ours;
    const aiScene *expected = theirs.ReadFile(path.c_str(), flags);
    aiScene *actual = const_cast<aiScene *>(
        ours.ReadFile(path.c_str(), flags & ~unsigned(aiProcess_GenSmoothNormals)));
    if (!expected || !actual) {
        c.sameLayout = !expected && !actual;
        return c;
    }
    for (unsigned m = 0; m < actual->mNumMeshes; ++m)
        c.made += qx::gui::generateSmoothNormals(*actual->mMeshes[m]);
    c.meshes = expected->mNumMeshes;
    if (expected->mNumMeshes != actual->mNumMeshes) {
        c.sameLayout = false;
        return c;
    }
    for (unsigned m = 0; m < expected->mNumMeshes; ++m) {
        const aiMesh &a = *expected->mMeshes[m], &b = *actual->mMeshes[m];
        if (a.mNumVertices != b.mNumVertices || !a.mNormals != !b.mNormals) {
            c.sameLayout = false;
            continue;
        }
        for (unsigned v = 0; a.mNormals && v < a.mNumVertices; ++v)
            c.differing += std::memcmp(&a.mNormals[v], &b.mNormals[v], sizeof(aiVector3D)) != 0;
    }
    return c;
}

std::string vertex(double x, double y, double z)
{
    char line[128];
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", x, y, z);
    return line;
}

// A bumpy grid of shared vertices, which the OBJ reader gives each face its own copy of.
std::string bumpyGrid(int cells)
{
    std::string text;
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x)
            text += vertex(x, y, ((x * 7 + y * 13) % 5) * 0.1);
    const auto index = [cells](int x, int y) { return std::to_string(y * (cells + 1) + x + 1); };
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            text += "f " + index(x, y) + " " + index(x + 1, y) + " " + index(x + 1, y + 1) +
                    " " + index(x, y + 1) + "\n";
    return text;
}

// Triangles whose corners lie a fraction of the position epsilon from each other: look-ups
// find vertices of other positions, and overlapping neighbourhoods make the order of visits
// matter.
std::string nearlyShared(double spacing)
{
    std::string text;
    uint32_t state = 7;
    const auto noise = [&state] { return double((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0; };
    int count = 0;
    for (int t = 0; t < 300; ++t) {
        const double cx = (t % 10) * 0.5, cy = (t / 10 % 10) * 0.5, cz = (t / 100) * 0.5;
        for (int k = 0; k < 3; ++k) {
            const double jitter = spacing * (t % 7);
            text += vertex(cx + (k == 1 ? 0.5 : 0.0) + jitter * noise(),
                           cy + (k == 2 ? 0.5 : 0.0) + jitter * noise(), cz + 0.3 * noise());
        }
        text += "f " + std::to_string(count + 1) + " " + std::to_string(count + 2) + " " +
                std::to_string(count + 3) + "\n";
        count += 3;
    }
    return text;
}

// Every triangle at one point, with degenerate faces and lines beside real triangles.
const char *const Degenerate = R"(v 1 1 1
v 1 1 1
v 1 1 1
v 0 0 0
v 1 0 0
v 0 1 0
f 1 2 3
f 4 5 6
f 4 4 5
f 4 5 6 6
l 4 5
)";

// Along a line, vertices a little less than the epsilon apart: each look-up finds its two
// neighbours, and a later look-up overwrites what an earlier one gave.
std::string chain()
{
    std::string text;
    const int links = 200;
    // The model is about 10 long, so the epsilon is about 1e-3.
    for (int i = 0; i < links; ++i) {
        const double x = i * 0.0007;
        text += vertex(x, 0, 0) + vertex(x + 10, 0.2, 0) + vertex(x, 1, 0.05 * (i % 3));
        text += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
                std::to_string(3 * i + 3) + "\n";
    }
    return text;
}

// Our smooth normals are Assimp's, bit for bit: on meshes that share positions exactly, nearly,
// in chains and not at all, on degenerate faces and lines, and on the model library's own test
// files of the five formats.
TEST(SmoothNormals, TheSameBitsAsAssimpsOwnStep)
{
    qx::test::ScratchDir dir;
    const struct {
        const char *name;
        std::string text;
    } files[] = {
        {"grid.obj", bumpyGrid(40)},
        {"near.obj", nearlyShared(1e-4)},
        {"overlapping.obj", nearlyShared(2e-3)},
        {"chain.obj", chain()},
        {"degenerate.obj", Degenerate},
        {"box.obj", qx::gui::test::BoxObj},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.path(file.name);
        writeFile(path, file.text);
        for (const unsigned flags : {Flags, Flags | unsigned(aiProcess_FlipUVs)}) {
            const Comparison c = compareWithAssimp(path, flags);
            EXPECT_TRUE(c.sameLayout);
            EXPECT_GT(c.made, 0u);
            EXPECT_EQ(c.differing, 0u);
        }
    }

    const std::vector<std::string> models = qx::gui::test::assimpTestModels();
    // scripts/install-deps.sh installs the package: without it this test would check nothing.
    ASSERT_FALSE(models.empty()) << "assimp-testmodels is not installed (no "
                                 << qx::gui::test::AssimpTestModelDir << ")";
    size_t made = 0;
    for (const std::string &path : models) {
        SCOPED_TRACE(path);
        const Comparison c = compareWithAssimp(path, Flags);
        EXPECT_TRUE(c.sameLayout);
        EXPECT_EQ(c.differing, 0u);
        made += c.made;
    }
    EXPECT_GT(made, 20u);
}

// Meshes that have normals, or hold only points and lines, keep what they have.
TEST(SmoothNormals, LeavesMeshesWithNormalsAndWithoutTriangles)
{
    aiMesh withNormals;
    withNormals.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    withNormals.mNumVertices = 1;
    withNormals.mVertices = new aiVector3D[1];
    withNormals.mNormals = new aiVector3D[1]{aiVector3D(0, 0, 1)};
    const aiVector3D *before = withNormals.mNormals;
    EXPECT_FALSE(qx::gui::generateSmoothNormals(withNormals));
    EXPECT_EQ(withNormals.mNormals, before);

    aiMesh lines;
    lines.mPrimitiveTypes = aiPrimitiveType_LINE | aiPrimitiveType_POINT;
    lines.mNumVertices = 1;
    lines.mVertices = new aiVector3D[1];
    EXPECT_FALSE(qx::gui::generateSmoothNormals(lines));
    EXPECT_EQ(lines.mNormals, nullptr);
}

} // namespace
