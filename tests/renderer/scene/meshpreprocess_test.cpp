/*
 * Feeds preprocessMesh small mesh nodes built around the unit square and checks its return value,
 * the buffers it leaves on the node and the exact lines it logs. Faces are turned into triangles,
 * the data of each step is measured against the indices and the channel count, and tangents are
 * written per step. A test must fill the node through MeshScene before the call, and reads the
 * results from that same node afterwards. Table-driven tests build a scene per case so that no
 * buffer carries over.
 */
#include "renderer/scene/meshpreprocess.h"

#include "meshscene.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::vantu::test;
using qx::test::LogCapture;

namespace {

// Three floats per point, counter-clockwise seen from +z, so the quad 0, 1, 2, 3 walks round the
// edge.
const std::vector<float> s_square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

class MeshPreprocessTest : public ::testing::Test {
protected:
    // A mesh "m" with one step of the unit square's four points.
    vantu_sdk::Node squareMesh()
    {
        vantu_sdk::Node mesh = m_scene.create("mesh", "m");
        MeshScene::setBuffer(mesh, "steps[0].points", DataType::Pos3f, s_square);
        return mesh;
    }

    // Preprocesses and returns the errors and warnings logged.
    std::vector<std::string> run(const vantu_sdk::Node &mesh, bool expected)
    {
        LogCapture log;
        EXPECT_EQ(vantu_sdk::preprocessMesh(mesh), expected);
        std::vector<std::string> lines = log.texts(LogType::Error);
        // Warnings follow the errors whatever order they were logged in, so a test that expects
        // one line need not know its kind.
        for (const std::string &w : log.texts(LogType::Warning))
            lines.push_back(w);
        return lines;
    }

    MeshScene m_scene;
};

TEST_F(MeshPreprocessTest, QuadsAndPolygonsBecomeTriangles)
{
    // An empty list means that the buffer is not set on the node; expected is the triangles buffer
    // after the call.
    struct Case {
        const char *name;
        std::vector<uint32_t> triangles, quads, polygons, expected;
    };
    // A quad a, b, c, d splits into a, b, c and a, c, d. A polygon that repeats its last index is
    // a triangle: 3, 2, 1, 1 gives just 3, 2, 1. The sources are not merged: in the last two cases
    // quads hide the polygons, and given triangles hide the quads.
    const Case cases[] = {
        {"quads", {}, {0, 1, 2, 3}, {}, {0, 1, 2, 0, 2, 3}},
        {"polygon triangle", {}, {}, {0, 1, 2, 2}, {0, 1, 2}},
        {"polygon quad and triangle",
         {},
         {},
         {0, 1, 2, 3, 3, 2, 1, 1},
         {0, 1, 2, 0, 2, 3, 3, 2, 1}},
        {"quads before polygons", {}, {0, 1, 2, 3}, {0, 1, 2, 2}, {0, 1, 2, 0, 2, 3}},
        {"triangles first", {0, 1, 3}, {0, 1, 2, 3}, {}, {0, 1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeshScene scene;
        vantu_sdk::Node mesh = scene.create("mesh", "m");
        MeshScene::setBuffer(mesh, "steps[0].points", DataType::Pos3f, s_square);
        if (!c.triangles.empty())
            MeshScene::setBuffer(mesh, "triangles", DataType::Vec3u, c.triangles);
        if (!c.quads.empty())
            MeshScene::setBuffer(mesh, "quads", DataType::Vec4u, c.quads);
        if (!c.polygons.empty())
            MeshScene::setBuffer(mesh, "polygons", DataType::Vec4u, c.polygons);
        EXPECT_TRUE(vantu_sdk::preprocessMesh(mesh));
        EXPECT_EQ(MeshScene::buffer<uint32_t>(mesh, "triangles"), c.expected);
        // The quads must survive unchanged, and must not appear when the triangles came from
        // polygons.
        EXPECT_EQ(MeshScene::buffer<uint32_t>(mesh, "quads"), c.quads);
    }
}

TEST_F(MeshPreprocessTest, ChecksStepsAgainstIndicesAndChannels)
{
    // uvCounts has one entry per step; when it is empty the mesh gets one step without UVs.
    // message is the single line expected when ok is false.
    struct Case {
        const char *name;
        int channelNames;
        std::vector<size_t> uvCounts; // UV pairs per step
        size_t points, normals;
        bool ok;
        std::string message;
    };
    // The quad's highest index is 3, so a step needs 4 points, 4 normals if it has any, and 4 UV
    // pairs per channel. Two names need 2 * 4 = 8 pairs. Without names the UVs decide: 8 / 4 = 2
    // channels, which the other steps must then supply too. The 17 channels get 17 * 4 = 68 pairs,
    // so that only the limit of 16 refuses them.
    const Case cases[] = {
        {"two named channels", 2, {8}, 4, 0, true, ""},
        {"channels from the UV count", 0, {8, 8}, 4, 4, true, ""},
        {"no channels", 0, {}, 4, 0, true, ""},
        {"too few UVs for the names",
         2,
         {6},
         4,
         0,
         false,
         "Mesh 'm': step 0 has too few UVs (need 8)."},
        {"later step has fewer",
         0,
         {8, 4},
         4,
         0,
         false,
         "Mesh 'm': step 1 has too few UVs (need 8)."},
        {"earlier step has fewer",
         0,
         {4, 8},
         4,
         0,
         false,
         "Mesh 'm': step 0 has too few UVs: 4 (need: 8)."},
        {"too many channels",
         17,
         {68},
         4,
         0,
         false,
         "Mesh 'm' has too many (17) UV channels (only 16 allowed)."},
        {"sixteen channels", 16, {64}, 4, 0, true, ""},
        {"too few points", 0, {}, 3, 0, false, "Mesh 'm': step 0 has too few points: 3 (need 4)."},
        {"too few normals",
         0,
         {},
         4,
         3,
         false,
         "Mesh 'm': step 0 has too few normals: 3 (need 4)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeshScene scene;
        vantu_sdk::Node mesh = scene.create("mesh", "m");
        MeshScene::setBuffer(mesh, "quads", DataType::Vec4u, std::vector<uint32_t>{0, 1, 2, 3});
        MeshScene::setChannels(mesh, c.channelNames);
        const size_t steps = std::max<size_t>(1, c.uvCounts.size());
        for (size_t s = 0; s < steps; ++s) {
            const std::string step = "steps[" + std::to_string(s) + "].";
            // Keeps the first c.points points of the square; a count above 4 would read past its
            // end.
            std::vector<float> points(s_square.begin(), s_square.begin() + long(3 * c.points));
            MeshScene::setBuffer(mesh, step + "points", DataType::Pos3f, points);
            if (c.normals)
                MeshScene::setBuffer(mesh, step + "normals", DataType::Vec3f,
                                     std::vector<float>(3 * c.normals, 0.0f));
            if (s < c.uvCounts.size())
                MeshScene::setBuffer(mesh, step + "uvs", DataType::Vec2f,
                                     std::vector<float>(2 * c.uvCounts[s], 0.5f));
        }
        const std::vector<std::string> lines = run(mesh, c.ok);
        if (c.ok) {
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // reached on an empty list.
            EXPECT_TRUE(lines.empty()) << lines.front();
            // Four floats for each vertex and channel: 8 UV pairs make 2 channels and 4 * 4 * 2 =
            // 32 floats. Without UVs the size must be 0.
            const size_t channels = c.uvCounts.empty() ? 0 : c.uvCounts[0] / 4;
            for (size_t s = 0; s < steps; ++s)
                EXPECT_EQ(
                    MeshScene::buffer<float>(mesh, "steps[" + std::to_string(s) + "].tangents")
                        .size(),
                    4 * 4 * channels);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.message);
        }
    }
}

TEST_F(MeshPreprocessTest, RefusesWhatIsNoMeshOrHasNoSteps)
{
    vantu_sdk::Node sphere = m_scene.create("sphere", "s");
    EXPECT_EQ(run(sphere, false),
              std::vector<std::string>{"Node 's' of type 'sphere' was expected to be a mesh."});
    EXPECT_EQ(run(vantu_sdk::Node(), false),
              std::vector<std::string>{"Node 'null' of type 'null' was expected to be a mesh."});
    // One mesh loses its steps in stages: the elements, then the array, then a Real input takes
    // its name. Each stage starts from what the last one left, so their order matters.
    vantu_sdk::Node mesh = m_scene.create("mesh", "m");
    MeshScene::setBuffer(mesh, "triangles", DataType::Vec3u, std::vector<uint32_t>{0, 1, 2});
    IInput *steps = MeshScene::at(mesh, "steps");
    // Taking out the first element until none is left works for whatever number a new mesh starts
    // with.
    while (steps->inputCount())
        steps->removeInput(uint64_t(0));
    EXPECT_EQ(run(mesh, false), std::vector<std::string>{"Mesh 'm' steps array has no elements."});
    mesh.get()->removeInput(String("steps"));
    EXPECT_EQ(run(mesh, false), std::vector<std::string>{"Mesh 'm' has no steps array."});
    ASSERT_TRUE(mesh.get()->createInput(String("steps"), vantu_sdk::AttrType::Real));
    EXPECT_EQ(run(mesh, false), std::vector<std::string>{"Mesh 'm' steps input is not an array."});
}

TEST_F(MeshPreprocessTest, MeshWithoutFacesWarnsOnlyWithoutProxyData)
{
    struct Case {
        const char *renderAs;
        bool defaultBox;
        bool warns;
    };
    // The warning needs both renderAs "mesh", in upper or lower case, and an untouched boxSize.
    // Another renderAs or a boxSize of 1, 0, 0 is enough to silence it, and the call succeeds
    // either way.
    const Case cases[] = {
        {"mesh", true, true}, {"MESH", true, true}, {"box", true, false}, {"mesh", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderAs);
        MeshScene scene;
        vantu_sdk::Node mesh = scene.create("mesh", "m");
        MeshScene::setBuffer(mesh, "steps[0].points", DataType::Pos3f, s_square);
        MeshScene::at(mesh, "renderAs")->setString(String(c.renderAs));
        if (!c.defaultBox)
            MeshScene::at(mesh, "boxSize")->setVec3(vantu_sdk::Vec3d{1, 0, 0});
        const std::vector<std::string> lines = run(mesh, true);
        EXPECT_EQ(lines.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(lines[0], "Mesh 'm' has empty polygons, quads, and triangles buffers.");
        }
    }
}

TEST_F(MeshPreprocessTest, TangentsPerStepAndChannel)
{
    vantu_sdk::Node mesh = squareMesh();
    // Counter-clockwise seen from -z: without normals the faces face -z.
    MeshScene::setBuffer(mesh, "quads", DataType::Vec4u, std::vector<uint32_t>{0, 3, 2, 1});
    MeshScene::setBuffer(mesh, "steps[1].points", DataType::Pos3f, s_square);
    MeshScene::setBuffer(mesh, "steps[1].normals", DataType::Vec3f,
                         std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    // Channel 0 follows x and y, channel 1 runs u against x.
    const std::vector<float> uvs = {0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1};
    // Pairs are interleaved by vertex: pair 2 * v + c is channel c of vertex v. Vertex 1 at x = 1
    // has (1, 0) in channel 0 and (0, 0) in channel 1, where u is 1 - x.
    MeshScene::setBuffer(mesh, "steps[0].uvs", DataType::Vec2f, uvs);
    MeshScene::setBuffer(mesh, "steps[1].uvs", DataType::Vec2f, uvs);
    EXPECT_TRUE(run(mesh, true).empty());
    // A tangent is x, y, z and a sign w, chosen so that w * (normal x tangent) points the way v
    // grows. That is +y in both channels, so reversing either the normal or u flips w.
    struct Case {
        int step;
        float expected[8]; // channels 0 and 1 of every vertex
    };
    // Step 0 is seen from below (normal -z): (normal x tangent) points along -y there.
    const Case cases[] = {{0, {1, 0, 0, -1, -1, 0, 0, 1}}, {1, {1, 0, 0, 1, -1, 0, 0, -1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        const std::vector<float> tangents =
            MeshScene::buffer<float>(mesh, "steps[" + std::to_string(c.step) + "].tangents");
        // Stops on a wrong size, because the loops below read up to index 31.
        ASSERT_EQ(tangents.size(), 4u * 2u * 4u);
        for (size_t v = 0; v < 4; ++v)
            for (size_t i = 0; i < 8; ++i)
                EXPECT_NEAR(tangents[8 * v + i], c.expected[i], 1e-6f) << v;
    }
}

// One bad point does not make the call fail: it costs a message for the channel, and the tangents
// stay usable.
TEST_F(MeshPreprocessTest, BadPointsTakeTheFallbackTangents)
{
    vantu_sdk::Node mesh = m_scene.create("mesh", "m");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Five points, the last unused; point 2 is not a number.
    MeshScene::setBuffer(mesh, "steps[0].points", DataType::Pos3f,
                         std::vector<float>{0, 0, 0, 1, 0, 0, nan, 1, 0, 0, 1, 0, 5, 5, 5});
    MeshScene::setBuffer(mesh, "steps[0].uvs", DataType::Vec2f,
                         std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1, 0, 0});
    MeshScene::setBuffer(mesh, "triangles", DataType::Vec3u,
                         std::vector<uint32_t>{0, 1, 3, 1, 2, 3});
    // The indices make V = 4, so the fifth UV pair is spare: one channel.
    EXPECT_EQ(run(mesh, true),
              std::vector<std::string>{"MikkTSpace failed for UV channel 0 on mesh 'm'."});
    const std::vector<float> tangents = MeshScene::buffer<float>(mesh, "steps[0].tangents");
    // Sized by the five points, not by the four vertices in use, so the spare point has an entry
    // too.
    ASSERT_EQ(tangents.size(), 5u * 4u);
    // The NaN must not spread to vertices 1 and 3, which the good and the bad triangle share.
    for (float value : tangents)
        EXPECT_TRUE(std::isfinite(value));
    // Vertex 0 only touches the good triangle, where u runs along x.
    EXPECT_EQ(std::vector<float>(tangents.begin(), tangents.begin() + 4),
              (std::vector<float>{1, 0, 0, 1}));
    // The unused vertex gets the default.
    EXPECT_EQ(std::vector<float>(tangents.begin() + 16, tangents.end()),
              (std::vector<float>{1, 0, 0, 1}));
}

} // namespace
