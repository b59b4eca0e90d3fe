/*
 * Checks the network that the "pbr" material builds from a folder of texture maps. The node is
 * pointed at one file of a set, and nodePrep finds its companions by the keywords in their names,
 * makes texture nodes for them and wires these into conductor, plastic, coat and blend nodes.
 * Which maps are present decides the wiring, so the tests write small image sets, build, and read
 * connections and values back. The last tests edit or repoint a built node and compare its network
 * with that of a fresh one.
 */
#include "smarttestsupport.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qx::nodes::test {
namespace {

// Every internal node the build may make, in build order.
const char *const s_suffixes[] = {"_opacityTex",       "_colorTex",        "_roughnessTex",
                                  "_metallicTex",      "_metallicInvTex",  "_specularTex",
                                  "_glossinessInvTex", "_anisoTex",        "_anisoRotationTex",
                                  "_bumpTex",          "_normalTex",       "_displacementTex",
                                  "_scatteringTex",    "_aoTex",           "_metallicMat",
                                  "_subsurfaceMat",    "_plasticMat",      "_specularLayer",
                                  "_blendColorAO",     "_blendSpecularAO", "_blendMat"};

// The folder and the scene live as long as the test. A test that needs a second set takes another
// ScratchDir, since maps with the same "wood_" stem in one folder would count as one set.
class PbrTest : public ::testing::Test {
protected:
    // Writes one small image per keyword ("wood_col.png", ...) and returns a pbr node named
    // "m" that points at the first of them.
    INode *pbrSet(const std::vector<std::string> &keywords, const char *name = "m")
    {
        for (const std::string &keyword : keywords)
            writeMap(m_dir.path("wood_" + keyword + ".png"));
        INode *node = m_scene.create("pbr", name);
        if (!keywords.empty()) {
            // EXPECT and not ASSERT, because the fatal form returns without a value and does not
            // compile in a function that returns a pointer.
            EXPECT_TRUE(node->setPath(String(m_dir.path("wood_" + keywords[0] + ".png").c_str())));
        }
        return node;
    }

    static void writeMap(const std::string &path)
    {
        std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        const OIIO::ImageSpec spec(1, 1, 4, OIIO::TypeDesc::UINT8);
        const unsigned char pixel[4] = {128, 128, 255, 255};
        ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, pixel) &&
                    out->close());
    }

    // The suffixes of the internal nodes that exist.
    static std::vector<std::string> built(INode *smart)
    {
        // The result follows the order of s_suffixes, which the expected lists in the tests must
        // keep too.
        std::vector<std::string> found;
        for (const char *suffix : s_suffixes)
            if (internal(smart, suffix))
                found.push_back(suffix);
        return found;
    }

    qx::test::ScratchDir m_dir;
    NodeScene m_scene;
};

bool connectedTo(INode *node, const char *path, INode *from, const char *outputName)
{
    // A missing node or output counts as not connected; without the null checks two absent ones
    // would compare equal. The local variable hides the helper of the same name, hence
    // test::output.
    IOutput *output = source(node, path);
    return from && output && output == test::output(from, outputName);
}

TEST_F(PbrTest, SpecularityDrivesTheLayerWithoutMaps)
{
    struct Case {
        double specularity;
        double surfaceOpacity, roughness, ior;
    };
    // A stored specularity beyond 1 clamps only the index of refraction.
    const Case cases[] = {
        {0.5, 62.5, 22.5, 1.5}, {0, 25, 45, 1}, {1, 100, 0, 2}, {1.5, 137.5, -22.5, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.specularity);
        INode *smart = m_scene.create("pbr", "");
        setReal(smart, "specularity", c.specularity);
        ASSERT_TRUE(smart->nodePrep());
        EXPECT_EQ(built(smart),
                  (std::vector<std::string>{"_plasticMat", "_specularLayer", "_blendMat"}));
        INode *layer = internal(smart, "_specularLayer");
        // The expected numbers lie on straight lines in the specularity s: opacity 25 + 75s,
        // roughness 45(1 - s) and index 1 + s, capped at 2. For s = 0.5 that gives 62.5, 22.5 and
        // 1.5; for s = 1.5 it gives 137.5, -22.5 and 2.
        EXPECT_EQ(real(layer, "surfaceOpacity"), c.surfaceOpacity);
        EXPECT_EQ(real(layer, "roughness"), c.roughness);
        EXPECT_EQ(real(layer, "ior"), c.ior);
        EXPECT_EQ(text(layer, "mediumOpacity"), "inherit");
        EXPECT_EQ(outNode(smart), smart->name().buf() + std::string("_blendMat"));
        INode *blend = internal(smart, "_blendMat");
        // Without maps there is no conductor: element 0 stays empty at opacity 0, and the plastic
        // in element 2 makes up the material at 100.
        EXPECT_EQ(nodeRef(blend, "materials[0].material"), nullptr);
        EXPECT_EQ(real(blend, "materials[0].opacity"), 0);
        EXPECT_EQ(nodeRef(blend, "materials[2].material"), internal(smart, "_plasticMat"));
        EXPECT_EQ(real(blend, "materials[2].opacity"), 100);
    }
}

TEST_F(PbrTest, MetallicSetBuildsTheConductor)
{
    INode *smart = pbrSet({"col", "rough", "met"});
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(built(smart), (std::vector<std::string>{
                                "_colorTex", "_roughnessTex", "_metallicTex", "_metallicInvTex",
                                "_metallicMat", "_plasticMat", "_specularLayer", "_blendMat"}));
    INode *color = internal(smart, "_colorTex");
    INode *roughness = internal(smart, "_roughnessTex");
    INode *metallic = internal(smart, "_metallicTex");
    // The metallic map is loaded by two nodes, plain and inverted. The plain one sets how much
    // conductor shows, and the inverted one fades the coat: a metallic value of 1 gives a coat of
    // 0.
    INode *inverted = internal(smart, "_metallicInvTex");
    INode *conductor = internal(smart, "_metallicMat");
    INode *layer = internal(smart, "_specularLayer");
    INode *blend = internal(smart, "_blendMat");
    EXPECT_EQ(std::string(color->asPath().buf()), m_dir.path("wood_col.png"));
    EXPECT_EQ(std::string(inverted->asPath().buf()), m_dir.path("wood_met.png"));
    EXPECT_EQ(nodeRef(blend, "materials[0].material"), conductor);
    EXPECT_TRUE(connectedTo(blend, "materials[0].opacity", metallic, "outAlpha"));
    EXPECT_EQ(real(layer, "surfaceOpacity"), 100);
    EXPECT_TRUE(connectedTo(layer, "surfaceOpacity", inverted, "outAverage"));
    EXPECT_TRUE(connectedTo(layer, "roughness", roughness, "outAverage"));
    EXPECT_TRUE(connectedTo(conductor, "reflectance", color, "outColor"));
    EXPECT_TRUE(connectedTo(conductor, "roughness", roughness, "outAverage"));
    EXPECT_TRUE(connectedTo(internal(smart, "_plasticMat"), "reflectance", color, "outColor"));
    EXPECT_EQ(nodeRef(internal(smart, "_plasticMat"), "layer"), layer);
    bool invert = false;
    EXPECT_TRUE(at(inverted, "invert")->get(invert, false, nullptr));
    EXPECT_TRUE(invert);
    for (INode *grey : {roughness, metallic, inverted})
        EXPECT_TRUE(sameColor(rgba(grey, "borderColor"), Rgbad{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(eval<String>(smart, "outMetallicPath").buf(), m_dir.path("wood_met.png"));
    EXPECT_EQ(eval<String>(smart, "outNormalPath").buf(), std::string(""));
}

TEST_F(PbrTest, GlossinessWithoutMetallicIsTheSpecularWorkflow)
{
    INode *smart = pbrSet({"col", "spec", "glos"});
    ASSERT_TRUE(smart->nodePrep());
    // There is no metallic map, so the specular map takes its roles: its average sets the coat,
    // its colour the conductor's reflectance and its alpha the share of conductor. Gloss is the
    // opposite of roughness, which is why the glossiness map is inverted before it feeds the
    // roughness.
    INode *specular = internal(smart, "_specularTex");
    INode *glossiness = internal(smart, "_glossinessInvTex");
    INode *conductor = internal(smart, "_metallicMat");
    INode *layer = internal(smart, "_specularLayer");
    INode *blend = internal(smart, "_blendMat");
    ASSERT_NE(conductor, nullptr);
    EXPECT_EQ(real(layer, "surfaceOpacity"), 100);
    EXPECT_TRUE(connectedTo(layer, "surfaceOpacity", specular, "outAverage"));
    EXPECT_TRUE(connectedTo(layer, "roughness", glossiness, "outAverage"));
    EXPECT_TRUE(connectedTo(conductor, "reflectance", specular, "outColor"));
    EXPECT_EQ(nodeRef(blend, "materials[0].material"), conductor);
    EXPECT_TRUE(connectedTo(blend, "materials[0].opacity", specular, "outAlpha"));

    // With a metallic map as well the set is metallic: the glossiness map is built, inverted
    // and left unconnected.
    qx::test::ScratchDir other;
    INode *metallic = m_scene.create("pbr", "both");
    for (const char *keyword : {"col", "rough", "met", "glos"})
        writeMap(other.path(std::string("wood_") + keyword + ".png"));
    ASSERT_TRUE(metallic->setPath(String(other.path("wood_col.png").c_str())));
    ASSERT_TRUE(metallic->nodePrep());
    INode *unused = internal(metallic, "_glossinessInvTex");
    ASSERT_NE(unused, nullptr);
    EXPECT_FALSE(output(unused, "outAverage")->connected());
    EXPECT_TRUE(connectedTo(internal(metallic, "_specularLayer"), "roughness",
                            internal(metallic, "_roughnessTex"), "outAverage"));
}

TEST_F(PbrTest, AmbientOcclusionMixesIntoTheColour)
{
    INode *smart = pbrSet({"col", "ao"});
    ASSERT_TRUE(smart->nodePrep());
    INode *mix = internal(smart, "_blendColorAO");
    ASSERT_NE(mix, nullptr);
    // Element 0 is multiplied over element 1, so occlusion darkens the colour. The plastic must
    // then read the mix, as a direct link to the colour map would skip the occlusion.
    EXPECT_EQ(text(mix, "colors[0].blendMode"), "multiply");
    EXPECT_TRUE(connectedTo(mix, "colors[0].color", internal(smart, "_aoTex"), "outColor"));
    EXPECT_TRUE(connectedTo(mix, "colors[1].color", internal(smart, "_colorTex"), "outColor"));
    EXPECT_TRUE(connectedTo(internal(smart, "_plasticMat"), "reflectance", mix, "outColor"));
    EXPECT_EQ(internal(smart, "_blendSpecularAO"), nullptr);
}

TEST_F(PbrTest, NormalComesFromTheNormalMapBeforeTheBump)
{
    INode *bumpOnly = pbrSet({"bump"});
    setReal(bumpOnly, "normalStrength", 1.0);
    ASSERT_TRUE(bumpOnly->nodePrep());
    INode *bump = internal(bumpOnly, "_bumpTex");
    // A strength of 1.0 on the material arrives at the bump map as 0.5, whereas the normal map
    // below takes 0.75 unchanged.
    EXPECT_EQ(real(bump, "strength"), 0.5);
    EXPECT_TRUE(connectedTo(internal(bumpOnly, "_blendMat"), "normal", bump, "outNormal"));

    qx::test::ScratchDir other;
    for (const char *keyword : {"bump", "nrm"})
        writeMap(other.path(std::string("wood_") + keyword + ".png"));
    INode *both = m_scene.create("pbr", "both");
    ASSERT_TRUE(both->setPath(String(other.path("wood_nrm.png").c_str())));
    setReal(both, "normalStrength", 0.75);
    ASSERT_TRUE(both->nodePrep());
    INode *normal = internal(both, "_normalTex");
    EXPECT_EQ(real(normal, "strength"), 0.75);
    EXPECT_EQ(real(internal(both, "_bumpTex"), "strength"), 0.25) << "the bump map's default";
    EXPECT_TRUE(connectedTo(internal(both, "_blendMat"), "normal", normal, "outNormal"));
}

TEST_F(PbrTest, ConnectedOpacityWinsOverTheOpacityMap)
{
    INode *smart = pbrSet({"col", "opa"});
    ASSERT_TRUE(smart->nodePrep());
    INode *blend = internal(smart, "_blendMat");
    EXPECT_TRUE(connectedTo(blend, "opacity", internal(smart, "_opacityTex"), "outAlpha"));
    IOutput *number = numberOutput(m_scene, "n", 40);
    // The opacity map is still in the set. The rebuild must replace the texture's connection on
    // the same blend node with the user's source.
    ASSERT_TRUE(input(smart, "opacity")->connect(number));
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(source(blend, "opacity"), number);
}

TEST_F(PbrTest, EmissionIsOnlyReported)
{
    INode *smart = pbrSet({"emis"});
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(eval<String>(smart, "outEmissionPath").buf(), m_dir.path("wood_emis.png"));
    // Emission adds no internal node: the list equals that of a material without maps, and the
    // path output is where the file shows up.
    EXPECT_EQ(built(smart),
              (std::vector<std::string>{"_plasticMat", "_specularLayer", "_blendMat"}));
}

TEST_F(PbrTest, ResolvesOnlyWhenThePathChanges)
{
    INode *smart = pbrSet({"col", "rough"});
    ASSERT_TRUE(smart->nodePrep());
    // A map removed behind the node's back stays in the results until the path changes.
    std::filesystem::remove(m_dir.path("wood_rough.png"));
    // Changing another input leads to a new build but not to a new look at the folder, so the
    // deleted file's path is still reported.
    setReal(smart, "normalStrength", 0.5);
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(eval<String>(smart, "outRoughnessPath").buf(), m_dir.path("wood_rough.png"));
    ASSERT_TRUE(smart->setPath(String(m_dir.path("wood_col.png").c_str())));
    ASSERT_TRUE(smart->nodePrep());
    // A name that matches no map empties the earlier results; keeping them would report textures
    // of a set no longer chosen. Writing the input directly counts as a path change, just as
    // setPath does.
    ASSERT_TRUE(input(smart, "file")->set("nothing"));
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(eval<String>(smart, "outColorPath").buf(), std::string(""));
    EXPECT_EQ(eval<String>(smart, "outSummary").buf(), std::string(""));
}

TEST_F(PbrTest, OutputsBeforeTheFirstBuild)
{
    INode *smart = m_scene.create("pbr", "m");
    // Nothing has been prepared yet, so the outputs fall back to red for the colour and to empty
    // text for paths, summary and node name.
    const Rgbad color = eval<Rgbad>(smart, "outColor");
    EXPECT_TRUE(sameColor(color, Rgbad{1, 0, 0, 1}));
    EXPECT_EQ(eval<String>(smart, "outSummary").buf(), std::string(""));
    EXPECT_EQ(eval<String>(smart, "outAoPath").buf(), std::string(""));
    EXPECT_EQ(outNode(smart), "");
    TestCtx ctx(output(smart, "outNode"), smart->data());
    // Called directly, the evaluation of outNode reports failure, which the empty text from the
    // helper alone would not show.
    EXPECT_FALSE(pbrEval(&ctx, nullptr));
}

TEST_F(PbrTest, NodesOfAnotherTypeUnderTheInternalNamesStopNothing)
{
    // A colour node has no array to grow: the build neither loops nor fails.
    INode *smart = pbrSet({"col", "ao"});
    // The build finds its nodes by name, so it meets these two in place of the blends it expects.
    // A loop that waited for their element count to rise would not end.
    m_scene.create("color", "m_blendColorAO");
    m_scene.create("color", "m_blendMat");
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(outNode(smart), "m_blendMat");
}

TEST_F(PbrTest, ExtraArrayElementsAreKept)
{
    INode *smart = pbrSet({"col", "ao"});
    ASSERT_TRUE(smart->nodePrep());
    INode *blend = internal(smart, "_blendMat");
    IInput *materials = at(blend, "materials");
    // The build fills three elements, 0 to 2. The fourth is the user's and must keep its place and
    // its 42 through a rebuild.
    ASSERT_NE(materials->appendElement(), nullptr);
    setReal(blend, "materials[3].opacity", 42);
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(materials->inputCount(), 4u);
    EXPECT_EQ(real(blend, "materials[3].opacity"), 42);
}

TEST_F(PbrTest, NetworkAfterAnEditEqualsAFreshBuild)
{
    const std::vector<std::string> keywords = {"col", "rough", "met", "nrm", "ao", "scat"};
    INode *edited = pbrSet(keywords);
    ASSERT_TRUE(edited->nodePrep());
    // These edits reach a network that exists already, so nodePrep has to update its nodes in
    // place; the fresh material gets the same values before its first build.
    setReal(edited, "specularity", 0.2);
    setReal(edited, "normalStrength", -0.5);
    ASSERT_TRUE(input(edited, "interpolation")->set("bicubic"));
    ASSERT_TRUE(edited->nodePrep());

    NodeScene freshScene;
    INode *fresh = freshScene.create("pbr", "m");
    ASSERT_TRUE(fresh->setPath(String(m_dir.path("wood_col.png").c_str())));
    setReal(fresh, "specularity", 0.2);
    setReal(fresh, "normalStrength", -0.5);
    ASSERT_TRUE(input(fresh, "interpolation")->set("bicubic"));
    ASSERT_TRUE(fresh->nodePrep());
    // Guards the comparison below, since two empty networks would be equal too.
    EXPECT_FALSE(network(fresh).empty());
    EXPECT_EQ(network(edited), network(fresh));
}

// Pointing the node at another texture set rebuilds the network a fresh node with that set
// builds: maps of the old set leave it, and the workflow follows the new set.
TEST_F(PbrTest, NetworkAfterASetChangeEqualsAFreshBuild)
{
    struct Case {
        const char *label;
        std::vector<std::string> before, after;
    };
    // The rows make maps leave and arrive and switch the workflow both ways. From metallic to
    // specular, for example, rough and met must go while spec, glos and opa come in.
    const Case cases[] = {
        {"metallic to colour only", {"col", "rough", "met", "nrm", "ao"}, {"col"}},
        {"colour only to metallic", {"col"}, {"col", "rough", "met", "bump", "ao", "scat"}},
        {"metallic to specular", {"col", "rough", "met"}, {"col", "spec", "glos", "opa"}},
        {"specular to metallic", {"col", "spec", "glos", "ao"}, {"col", "rough", "met", "nrm"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Separate folders and file stems keep the two sets apart, so a map found for the second
        // cannot come from the first.
        qx::test::ScratchDir first;
        qx::test::ScratchDir second;
        for (const std::string &keyword : c.before)
            writeMap(first.path("oak_" + keyword + ".png"));
        for (const std::string &keyword : c.after)
            writeMap(second.path("pine_" + keyword + ".png"));
        const std::string before = first.path("oak_" + c.before[0] + ".png");
        const std::string after = second.path("pine_" + c.after[0] + ".png");

        NodeScene editedScene;
        INode *edited = editedScene.create("pbr", "m");
        ASSERT_TRUE(edited->setPath(String(before.c_str())));
        ASSERT_TRUE(edited->nodePrep());
        ASSERT_TRUE(edited->setPath(String(after.c_str())));
        ASSERT_TRUE(edited->nodePrep());

        NodeScene freshScene;
        INode *fresh = freshScene.create("pbr", "m");
        ASSERT_TRUE(fresh->setPath(String(after.c_str())));
        ASSERT_TRUE(fresh->nodePrep());
        EXPECT_FALSE(network(fresh).empty());
        EXPECT_EQ(network(edited), network(fresh));
    }
}

} // namespace
} // namespace qx::nodes::test
