/*
 * Checks how named UV channels are resolved, by building small node graphs in a scene with the
 * default definitions loaded. The fixture makes the nodes, and channelsOf hands out the per-node
 * channel maps, which live in one map shared by the tests. That accessor reaches the code under
 * test either as an argument of connectNamedUVs or installed globally for the tangent lookup. The
 * tests then read back the links made, the map entries, the warnings and the channel a shape is
 * asked for.
 */
#include "renderer/scene/uvsources.h"

#include "renderer/materials/materialaperture.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/spheresurface.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::vantu_sdk;
using interfaces::IInput;
using interfaces::INode;

namespace {

// Stands in for the node library's data records of "namedUV" nodes.
std::map<const INode *, NamedUVChannelMap> s_maps;

// Asking for a node's map creates an empty one on first use. A std::map does not move its
// elements, so a returned pointer stays valid while other nodes are added, until s_maps is
// cleared. A null node gives null and adds no entry.
NamedUVChannelMap *channelsOf(INode *node)
{
    return node ? &s_maps[node] : nullptr;
}

class UVSourcesTest : public ::testing::Test {
protected:
    UVSourcesTest()
    {
        // The keys are node addresses, which a later test's scene may get again, so entries left
        // from an earlier test could pass for those of a new node.
        s_maps.clear();
        qx::test::LogCapture quiet;
        EXPECT_TRUE(m_scene.loadDefs(String()));
    }

    INode *create(const char *type, const char *name)
    {
        INode *node = m_scene.createNode(String(type), String(name), String()).get();
        EXPECT_NE(node, nullptr) << type;
        return node;
    }

    // Returns void because ASSERT_TRUE needs that. A failed connection leaves only this helper,
    // and the calling test runs on with the failure recorded.
    static void connect(INode *from, const char *output, INode *to, const char *input)
    {
        ASSERT_TRUE(to->input(String(input))->connect(from->output(String(output))))
            << output << " -> " << input;
    }

    // Gives null both when the input does not exist and when nothing is plugged into it.
    static INode *source(INode *input, const char *name = "uvCoord")
    {
        IInput *in = input->input(String(name));
        return in && in->connected() ? in->output()->node() : nullptr;
    }

    // A mesh listing channel names, placed by a transform that binds the texture to name.
    INode *place(const char *xformName, const std::vector<std::string> &names, INode *texture,
                 const char *name)
    {
        // The mesh is named after its transform, so "late" gets "lateMesh", the name the clamping
        // warning is checked for.
        INode *mesh = create("mesh", (std::string(xformName) + "Mesh").c_str());
        // A name's position in the list is its channel number: with {"a", "b", "c"}, "c" is
        // channel 2.
        for (size_t i = 0; i < names.size(); ++i)
            mesh->parseInputPath(String(("channels[" + std::to_string(i) + "]").c_str()))
                ->setString(String(names[i].c_str()));
        INode *xform = create("xform", xformName);
        EXPECT_TRUE(mesh->parentTo(xform));
        xform->parseInputPath(String("channels[0].texture"))->setNode(texture);
        xform->parseInputPath(String("channels[0].channel"))->setString(String(name));
        return xform;
    }

    NodeVector all() const { return m_scene.nodes(String(), false); }

    void cleanAll()
    {
        for (const Node &node : all())
            node.get()->setDirty(false);
    }

    // Asks the scene afresh on each call, since connectNamedUVs both adds and removes these nodes.
    std::vector<INode *> namedUVs() const
    {
        std::vector<INode *> out;
        for (const Node &node : m_scene.nodes(String("namedUV"), false))
            out.push_back(node.get());
        return out;
    }

    Scene m_scene;
};

TEST_F(UVSourcesTest, FindUvSourceFollowsTheChain)
{
    INode *uvs = create("defaultUVs", "defaultUVs");
    INode *direct = create("checker", "direct");
    connect(uvs, "uv3", direct, "uvCoord");
    INode *transformed = create("checker", "transformed");
    INode *texform = create("texform", "texform");
    connect(texform, "outUV", transformed, "uvCoord");
    INode *named = create("namedUV", "named");
    INode *namedTexform = create("texform", "namedTexform");
    INode *viaNamed = create("checker", "viaNamed");
    connect(named, "uv", namedTexform, "uvCoord");
    connect(namedTexform, "outUV", viaNamed, "uvCoord");
    INode *maths = create("scalarToVector", "maths");
    INode *throughMaths = create("checker", "throughMaths");
    connect(maths, "outVec2", throughMaths, "uvCoord");
    INode *displacement = create("displacement", "displacement");
    connect(direct, "outAverage", displacement, "map");
    INode *split = create("vectorToScalar", "split");
    connect(transformed, "outColor", split, "vec3");
    INode *unplugged = create("displacement", "unplugged");

    struct Case {
        const char *name;
        INode *texture;
        INode *expected;
        UVIndex index;
    };
    // The expected node is the last one before the UVs, whose own uvCoord picks the channel: the
    // texture itself, or the texform in front of it. A displacement's map and a vectorToScalar's
    // vec3 are followed to the texture behind them first. The index is 3 for the uv3 output, -2
    // behind a namedUV node and -1 when no channel is given.
    const Case cases[] = {
        {"default UVs", direct, direct, 3},
        {"UV transform", transformed, texform, -1},
        {"named", viaNamed, namedTexform, -2},
        {"maths in the chain", throughMaths, nullptr, -1},
        {"through map", displacement, direct, 3},
        {"through vec3", split, texform, -1},
        {"nothing connected", unplugged, nullptr, -1},
        {"no node", nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 99, so the check also proves that the index is written when no source is
        // found.
        UVIndex index = 99;
        EXPECT_EQ(findUvSource(Node(c.texture), index).get(), c.expected);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(UVSourcesTest, BindingsGoThroughNamedUVNodes)
{
    create("defaultUVs", "defaultUVs");
    INode *texture = create("checker", "texture");
    INode *texform = create("texform", "texform");
    connect(texform, "outUV", texture, "uvCoord");
    INode *first = place("first", {"a", "b", "c"}, texture, "c");
    // Here "c" is channel 1, while under the first transform it is channel 2. Both bindings share
    // one texture, so the single namedUV node has to keep an entry for each transform.
    INode *second = place("second", {"x", "c"}, texture, "c");

    connectNamedUVs(m_scene, all(), channelsOf);
    ASSERT_EQ(namedUVs().size(), 1u);
    INode *named = namedUVs()[0];
    EXPECT_EQ(source(texform), named);
    ASSERT_EQ(s_maps[named].size(), 2u);
    EXPECT_EQ(s_maps[named].at(first), 2u);
    EXPECT_EQ(s_maps[named].at(second), 1u);

    // Clean transforms are not rebuilt, and their entries survive.
    cleanAll();
    // No three-name mesh can yield 7, so finding it afterwards shows the entry was left alone, and
    // finding 2 later shows it was rebuilt.
    s_maps[named].set(first, 7);
    connectNamedUVs(m_scene, all(), channelsOf);
    EXPECT_EQ(s_maps[named].at(first), 7u);

    // A dirty transform drops its entry and adds it afresh.
    first->setDirty(true);
    connectNamedUVs(m_scene, all(), channelsOf);
    EXPECT_EQ(s_maps[named].at(first), 2u);
    EXPECT_EQ(namedUVs().size(), 1u);

    // A node whose last entry goes is removed.
    cleanAll();
    // Neither mesh lists "none", so both entries go. The edits come after cleanAll, because
    // cleaning afterwards would hide the changed transforms from the next call.
    second->parseInputPath(String("channels[0].channel"))->setString(String("none"));
    first->parseInputPath(String("channels[0].channel"))->setString(String("none"));
    connectNamedUVs(m_scene, all(), channelsOf);
    EXPECT_TRUE(namedUVs().empty());
}

TEST_F(UVSourcesTest, DirectChannelsStayAndUnknownScenesAreLeftAlone)
{
    INode *texture = create("checker", "texture");
    INode *texform = create("texform", "texform");
    connect(texform, "outUV", texture, "uvCoord");
    place("first", {"a", "b", "c"}, texture, "c");
    // Without a defaultUVs node nothing happens.
    connectNamedUVs(m_scene, all(), channelsOf);
    EXPECT_TRUE(namedUVs().empty());
    EXPECT_FALSE(texform->input(String("uvCoord"))->connected());

    INode *uvs = create("defaultUVs", "defaultUVs");
    connect(uvs, "uv2", texform, "uvCoord");
    connectNamedUVs(m_scene, all(), channelsOf);
    EXPECT_TRUE(namedUVs().empty());
    // The transform still binds the texture to "c" by name, but a texform already linked to a
    // defaultUVs output keeps that link.
    EXPECT_EQ(source(texform), uvs);
}

TEST_F(UVSourcesTest, OnlySixteenChannelNamesAreMatched)
{
    create("defaultUVs", "defaultUVs");
    INode *texture = create("checker", "texture");
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("n" + std::to_string(i));
    // "n18" is channel 18, past the sixteen that are looked at, so it counts as not found although
    // the mesh lists it.
    INode *late = place("late", names, texture, "n18");
    qx::test::LogCapture log;
    connectNamedUVs(m_scene, all(), channelsOf);
    // Comparing the whole list also proves that the warning comes just once and alone.
    EXPECT_EQ(
        log.texts(LogType::Warning),
        std::vector<std::string>{"Too many UV channels on 'lateMesh', clamping to maximum of 16."});
    EXPECT_TRUE(namedUVs().empty());

    // Within the first sixteen the binding is made, even at channel 0.
    late->parseInputPath(String("channels[0].channel"))->setString(String("n0"));
    connectNamedUVs(m_scene, all(), channelsOf);
    ASSERT_EQ(namedUVs().size(), 1u);
    // With no texform in between, the namedUV node is plugged into the texture's own uvCoord.
    EXPECT_EQ(source(texture), namedUVs()[0]);
    EXPECT_EQ(s_maps[namedUVs()[0]].at(late), 0u);
}

// A shape whose tangent tells the channel it was asked for.
struct ChannelEcho : qx::vantu::SphereSurface {
    // Puts the requested channel in x, so the test can read it back from the result of
    // computeTangent.
    qx::vantu::float4 onComputeTangent(const qx::vantu::Impact &, const qx::vantu::Matrix4d &,
                                       unsigned channel) const override
    {
        return {float(channel), 0.0f, 0.0f, 1.0f};
    }
};

TEST_F(UVSourcesTest, TangentsOfNamedChannelsFollowTheInstance)
{
    INode *named = create("namedUV", "named");
    INode *texform = create("texform", "texform");
    connect(named, "uv", texform, "uvCoord");
    INode *mapped = create("xform", "mapped");
    INode *other = create("xform", "other");
    s_maps[named].set(mapped, 5);

    using qx::vantu::Intersector;
    // Without an accessor (a program without the node library) nothing is found.
    EXPECT_EQ(Intersector::namedChannel(texform, mapped), -1);
    setNamedUVChannelsOf(channelsOf);
    struct Case {
        const char *name;
        INode *source, *instance;
        int64_t channel;
    };
    // The source may be the namedUV node or a node fed by one through uvCoord. The result is
    // signed because -1 means not found, while 0 is a real channel.
    const Case cases[] = {
        {"through uvCoord", texform, mapped, 5},
        {"the node itself", named, mapped, 5},
        {"unknown instance", texform, other, -1},
        {"no source", nullptr, mapped, -1},
        {"source without a named node", other, mapped, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Intersector::namedChannel(c.source, c.instance), c.channel);
    }

    ChannelEcho shape;
    qx::vantu::MaterialAperture material;
    material.uvIndex = UVIndexNamed;
    material.uvSourceNode = Node(texform);
    // The instance carries the mapped transform as its node, the key under which s_maps holds
    // channel 5.
    qx::vantu::Instance instance(10, Node(mapped), 1, shape, qx::vantu::Matrix4d(), material,
                                 qx::vantu::FaceMaterials(), 256);
    EXPECT_EQ(shape.computeTangent(qx::vantu::Impact(), instance, material).x, 5.0f);
    // 40 is beyond the sixteen channels a mesh can bind, and the shape is asked for channel 0
    // instead.
    s_maps[named].set(mapped, 40);
    EXPECT_EQ(shape.computeTangent(qx::vantu::Impact(), instance, material).x, 0.0f);
    // The accessor is global, so it is taken out again for later tests. Without it the named
    // channel cannot be found, and the tangent falls back to channel 0.
    setNamedUVChannelsOf(nullptr);
    EXPECT_EQ(shape.computeTangent(qx::vantu::Impact(), instance, material).x, 0.0f);
}

} // namespace
