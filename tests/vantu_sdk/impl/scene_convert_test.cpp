#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "testsupport.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nodeobserver.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;
using Strings = std::vector<std::string>;

class ConvertObserver : public NodeObserver {
public:
    void onConverted(Node node) override { replacement = node; }
    void onInputChanged(Input) override {}
    Node replacement;
};

class SceneConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::test::LogCapture quiet; // the test program lacks the library's enum functions
        ASSERT_TRUE(scene.loadDefs(String()));
        scene->enableUndo();
    }

    INode *create(const char *type, const char *name)
    {
        INode *node = scene->createNode(String(type), String(name), String());
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    // "node.output" feeding the input, "-" when unconnected.
    static std::string source(const INode *node, const char *input)
    {
        const IInput *in = node->findInput(String(input));
        if (!in)
            return "missing";
        const interfaces::IOutput *out = in->output();
        return out ? text(out->node()->name()) + "." + text(out->name()) : "-";
    }
    static double real(const INode *node, const char *input)
    {
        double value = -1;
        const IInput *in = node->findInput(String(input));
        EXPECT_TRUE(in && in->get(value, false, nullptr)) << input;
        return value;
    }
    static Rgbad rgba(const INode *node, const char *input)
    {
        Rgbad value{};
        const IInput *in = node->findInput(String(input));
        EXPECT_TRUE(in && in->get(value, false, nullptr)) << input;
        return value;
    }
    INode *convert(INode *node, const char *type)
    {
        return static_cast<impl::Scene *>(scene.get())->convertNode(node, String(type));
    }

    Scene scene;
};

TEST_F(SceneConvert, RefusalsChangeNothing)
{
    INode *plastic = create("plastic", "p");
    Scene other;
    other->enableUndo();
    INode *stranger = other->createNode(String("xform"), String("s"), String());
    const uint64_t steps = scene->undoList().count();

    qx::test::LogCapture log;
    EXPECT_EQ(convert(nullptr, "principled"), nullptr);
    EXPECT_EQ(convert(plastic, "nonesuch"), nullptr);
    EXPECT_EQ(convert(stranger, "xform2"), nullptr);
    EXPECT_EQ(convert(plastic, "plastic"), plastic);
    EXPECT_EQ(Node(plastic).convertTo(String("plastic")).get(), plastic);
    const auto *otherImpl = static_cast<impl::Scene *>(other.get());
    const auto *thisImpl = static_cast<impl::Scene *>(scene.get());
    EXPECT_EQ(log.texts(LogType::Error),
              (Strings{"Cannot convert null node to type 'principled'.",
                       "Cannot convert p to unknown node type 'nonesuch'.",
                       "Cannot convert s from scene " + std::to_string(otherImpl->sceneId()) +
                           " in scene " + std::to_string(thisImpl->sceneId()) + "."}));
    EXPECT_EQ(scene->undoList().count(), steps);
    EXPECT_EQ(scene->findNode(String("p")), plastic);
}

TEST_F(SceneConvert, SharedInputsConnectionsAndReferencesMoveAndUndoRestoresTheNode)
{
    INode *plastic = create("plastic", "p");
    INode *tint = create("color", "tint");
    Node(plastic).setDisplayName(String("Shiny"));
    ASSERT_TRUE(plastic->input(String("color"))->connect(tint->output(String("outColor"))));
    ASSERT_TRUE(plastic->input(String("opacity"))->setReal(40.0));
    ASSERT_TRUE(plastic->input(String("roughness"))->setReal(7.0));
    ASSERT_TRUE(plastic->createInput(String("note"), AttrType::String)->setString(String("ad hoc")));
    // References to the node: a Node value inside an array of objects, and a connection.
    INode *blend = create("blendMaterial", "b");
    IInput *element = blend->input(String("materials"))->appendElement();
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(element->input(String("material"))->setNode(plastic));
    INode *reader = create("xform", "r");
    ASSERT_TRUE(reader->createInput(String("feed"), AttrType::String)
                    ->connect(plastic->output(String("outNode"))));
    ConvertObserver observer;
    ASSERT_TRUE(plastic->subscribe(&observer));
    const Node keep(plastic);

    INode *converted = Node(plastic).convertTo(String("principled")).get();
    ASSERT_NE(converted, nullptr);
    plastic->unsubscribe(&observer);
    EXPECT_EQ(observer.replacement.get(), converted);
    EXPECT_EQ(text(converted->type()), "principled");
    EXPECT_EQ(text(converted->name()), "principled");
    EXPECT_EQ(text(converted->displayName()), "Shiny");
    EXPECT_EQ(scene->findNode(String("p")), nullptr);
    EXPECT_EQ(real(converted, "opacity"), 40.0);
    EXPECT_EQ(converted->findInput(String("roughness")), nullptr); // plastic's own
    EXPECT_EQ(converted->findInput(String("specularity")), nullptr);
    EXPECT_EQ(text(Node(converted).input(String("note")).asString(false, nullptr)), "ad hoc");
    EXPECT_EQ(source(converted, "base.color"), "tint.outColor");
    INode *held = nullptr;
    ASSERT_TRUE(element->input(String("material"))->get(held, false, nullptr));
    EXPECT_EQ(held, converted);
    EXPECT_NE(converted->output(String("outNode")), nullptr);
    EXPECT_EQ(source(reader, "feed"), "principled.outNode");
    EXPECT_EQ(strings(scene->undoList()).front(), "Convert Shiny to Plastic");

    ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(scene->findNode(String("p")), plastic);
    EXPECT_EQ(scene->findNode(String("principled")), nullptr);
    EXPECT_EQ(source(plastic, "color"), "tint.outColor");
    EXPECT_EQ(real(plastic, "roughness"), 7.0);
    EXPECT_EQ(source(reader, "feed"), "p.outNode");
    ASSERT_TRUE(element->input(String("material"))->get(held, false, nullptr));
    EXPECT_EQ(held, plastic);
    EXPECT_EQ(strings(scene->redoList()).front(), "Convert Shiny to Principled");
}

TEST_F(SceneConvert, APlainColourCarriesAcrossDifferentlyNamedInputs)
{
    INode *plastic = create("plastic", "p");
    const Rgbad red{0.9, 0.1, 0.0, 1.0};
    ASSERT_TRUE(plastic->input(String("color"))->setRgba(red));
    INode *converted = convert(plastic, "principled");
    ASSERT_NE(converted, nullptr);
    const Rgbad colour = rgba(converted, "base.color");
    EXPECT_EQ(colour.r, red.r);
    EXPECT_EQ(colour.g, red.g);
    EXPECT_EQ(source(converted, "base.color"), "-");
}

TEST_F(SceneConvert, NodesWithoutAColourConvertWithoutErrors)
{
    struct Case {
        const char *from, *to;
    };
    const Case cases[] = {{"beautyPass", "beautyPassDev2"}, {"plane", "box"}, {"xform", "xform"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        INode *node = create(c.from, "");
        qx::test::LogCapture log;
        INode *converted = convert(node, c.to);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(text(converted->type()), c.to);
        EXPECT_EQ(log.texts(LogType::Error), Strings{});
    }
}

TEST_F(SceneConvert, APbrMaterialBecomesAPrincipledNetworkAndBack)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char *map : {"wall_col.png", "wall_nrm.png", "wall_rough.png"})
        dir.put(map, "pixels");
    INode *pbr = create("pbr", "pbr1");
    INode *uv = create("texform", "uv");
    ASSERT_TRUE(pbr->setPath(String(dir.path("wall_col.png").c_str())));
    ASSERT_TRUE(pbr->input(String("uvCoord"))->connect(uv->output(String("outUV"))));
    ASSERT_TRUE(pbr->input(String("normalStrength"))->setReal(0.8));

    INode *mat = convert(pbr, "principled");
    ASSERT_NE(mat, nullptr);
    const std::string name = text(mat->name());
    EXPECT_EQ(real(mat, "specular.roughness"), 22.5);
    EXPECT_EQ(real(mat, "specular.ior"), 1.5);
    EXPECT_EQ(source(mat, "base.color"), name + "_colorTex.outColor");
    EXPECT_EQ(source(mat, "normal"), name + "_normalTex.outNormal");
    EXPECT_EQ(source(mat, "specular.roughness"), name + "_roughnessTex.outAverage");
    EXPECT_EQ(source(mat, "specular.weight"), "-");
    INode *normal = scene->findNode(String((name + "_normalTex").c_str()));
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(real(normal, "strength"), 0.8);
    EXPECT_EQ(source(normal, "uvCoord"), "uv.outUV");
    const Rgbad border = rgba(scene->findNode(String((name + "_roughnessTex").c_str())), "borderColor");
    EXPECT_EQ(border.r, 0.5);

    // Back to pbr: the colour map's file and UVs, the normal map's settings and the ior.
    ASSERT_TRUE(mat->findInput(String("specular.ior"))->setReal(1.25));
    INode *back = convert(mat, "pbr");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(text(back->asPath()), dir.path("wall_col.png"));
    EXPECT_EQ(source(back, "uvCoord"), "uv.outUV");
    EXPECT_EQ(real(back, "specularity"), 0.25);
    EXPECT_EQ(real(back, "normalStrength"), 0.8);
    EXPECT_EQ(source(back, "normal"), "-");

    ASSERT_TRUE(scene->undo(3)); // the conversions and the ior between them
    EXPECT_EQ(scene->findNode(String("pbr1")), pbr);
    EXPECT_EQ(scene->findNode(String((name + "_colorTex").c_str())), nullptr);
}

} // namespace
} // namespace qx::vantu_sdk::test
