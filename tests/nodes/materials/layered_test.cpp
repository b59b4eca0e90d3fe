/*
 * Checks the network of internal nodes that the "principled" and "uber" materials build from their
 * inputs. A test creates such a node, sets or connects inputs and calls nodePrep, which makes or
 * updates nodes named after the material plus a suffix; the checks then read values, connections
 * and node references back. The parts _blendC, _blendS, _blendD and _blendO have places in the
 * materials array of the _blend node and may carry a coating node as their layer. An input change
 * shows in the network after the next nodePrep, so that order of calls matters.
 */
#include "smarttestsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::nodes::test {
namespace {

// GoogleTest makes a new fixture object for each test, so a test has a scene of its own. Tests
// that loop over cases create a scene per case instead, which lets them reuse the name "m" and
// makes each case a first build.
class LayeredTest : public ::testing::Test {
protected:
    NodeScene m_scene;
};

// The material of each stack element, null for an empty one.
std::vector<INode *> stack(INode *blend, int count)
{
    std::vector<INode *> materials;
    for (int i = 0; i < count; ++i)
        materials.push_back(
            nodeRef(blend, ("materials[" + std::to_string(i) + "].material").c_str()));
    return materials;
}

// Opacity of one stack element in percent; at 100 nothing is left for the elements after it.
double stackOpacity(INode *blend, int index)
{
    return real(blend, ("materials[" + std::to_string(index) + "].opacity").c_str());
}

TEST_F(LayeredTest, PrincipledDefaultsBuildTheDiffuseStackUnderTheCoat)
{
    INode *smart = m_scene.create("principled", "m");
    const uint64_t before = smart->scene()->nodeCount();
    ASSERT_TRUE(smart->nodePrep());
    // Six nodes: the blend, the coat and four parts. Parts without a weight are built too,
    // although the stack below takes in just one of them.
    EXPECT_EQ(smart->scene()->nodeCount(), before + 6);
    INode *blend = internal(smart, "_blend");
    INode *coat = internal(smart, "_layer");
    INode *diffuse = internal(smart, "_blendO");
    INode *metal = internal(smart, "_blendC");
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(outNode(smart), "m_blend");
    EXPECT_EQ(text(blend, "mixing"), "ordered");
    for (INode *part : {diffuse, metal}) {
        EXPECT_TRUE(sameColor(rgba(part, "reflectance"), Rgbad{0.5, 0.5, 0.5, 1}));
        EXPECT_EQ(source(part, "reflectance"), nullptr);
    }
    for (const char *suffix : {"_blendO", "_blendS", "_blendD", "_blendC"})
        EXPECT_EQ(nodeRef(internal(smart, suffix), "layer"), coat) << suffix;
    EXPECT_EQ(real(coat, "surfaceOpacity"), 100);
    EXPECT_EQ(real(coat, "roughness"), 10);
    EXPECT_EQ(real(coat, "ior"), 1.5);
    EXPECT_EQ(text(coat, "mediumOpacity"), "ignore");
    // A part has a fixed element, so an unused one leaves a gap instead of moving the next part
    // up: three nulls, then the diffuse part at index 3.
    EXPECT_EQ(stack(blend, 4), (std::vector<INode *>{nullptr, nullptr, nullptr, diffuse}));
    EXPECT_EQ(stackOpacity(blend, 3), 100);
}

// The stack's entries and full marks, which principled and uber share at shifted elements.
TEST_F(LayeredTest, WeightsEnterPartsUntilOneCoversTheRest)
{
    struct Case {
        double metallic, subsurface, transmission;
        // Per part C, S, D, O: entered, and its opacity when entered.
        bool entered[4];
        double opacity[3];
    };
    // A weight becomes an opacity of weight x 100, capped at 100: 0.25 gives 25 and 1.5 gives 100.
    // A weight as small as 1e-06 does not bring its part in. A part close enough to 1 ends the
    // stack: 0.9999995 drops _blendO, while 0.999999 still lets it in. In the last row subsurface
    // 0.5 enters at 50 and transmission 2 at 100, which leaves nothing for _blendO.
    const Case cases[] = {
        {1, 0, 0, {true, false, false, false}, {100, 0, 0}},
        {0.9999995, 0, 0, {true, false, false, false}, {99.99995, 0, 0}},
        {0.999999, 0, 0, {true, false, false, true}, {99.9999, 0, 0}},
        {0.25, 1, 0, {true, true, false, false}, {25, 100, 0}},
        {0, 0, 1e-06, {false, false, false, true}, {0, 0, 0}},
        {1.5, 0, 0, {true, false, false, false}, {100, 0, 0}},
        {0, 0.5, 2, {false, true, true, false}, {0, 50, 100}},
    };
    struct Type {
        const char *name;
        int elements[4];
    };
    // Array index of C, S, D and O, in that order. In uber they start at 1 because index 0 is the
    // place of the bare sheet, used when the substrate is disabled, and O sits at 5.
    const Type types[] = {{"principled", {0, 1, 2, 3}}, {"uber", {1, 2, 3, 5}}};
    for (const Type &type : types) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(type.name) + " " + std::to_string(c.metallic));
            NodeScene scene;
            INode *smart = scene.create(type.name, "m");
            setReal(smart, "base.metallic", c.metallic);
            setReal(smart, "subsurface.weight", c.subsurface);
            setReal(smart, "transmission.weight", c.transmission);
            ASSERT_TRUE(smart->nodePrep());
            INode *blend = internal(smart, "_blend");
            const char *suffixes[] = {"_blendC", "_blendS", "_blendD", "_blendO"};
            const std::vector<INode *> materials = stack(blend, type.elements[3] + 1);
            for (int part = 0; part < 4; ++part) {
                SCOPED_TRACE(suffixes[part]);
                const int index = type.elements[part];
                EXPECT_EQ(materials[size_t(index)],
                          c.entered[part] ? internal(smart, suffixes[part]) : nullptr);
                if (c.entered[part] && part < 3) {
                    EXPECT_DOUBLE_EQ(stackOpacity(blend, index), c.opacity[part]);
                }
            }
        }
    }
}

TEST_F(LayeredTest, BaseColourIsScaledByTheWeight)
{
    struct Case {
        Rgbad color;
        double weight;
        Rgbad reflectance;
    };
    // The weight is applied first and the range looked at afterwards. 0.8 x 2 = 1.6 exceeds 1, so
    // the whole colour is divided by 255: 1.6 / 255 = 0.00627, and the alpha of 1 becomes 1 / 255
    // = 0.00392. The first row does the same with 2 / 255. A colour that stays within 1 is not
    // divided and gets alpha 1, even from 0.3. A weight of 1e-06 is still multiplied in and not
    // taken for zero.
    const Case cases[] = {
        {{2, 0.5, 0.5, 1},
         1,
         {0.00784313725490196, 0.00196078431372549, 0.00196078431372549, 0.00392156862745098}},
        {{0.8, 0.8, 0.8, 1},
         2,
         {0.006274509803921569, 0.006274509803921569, 0.006274509803921569,
          0.00392156862745098}},
        {{0.8, 0.8, 0.8, 0.3}, 1, {0.8, 0.8, 0.8, 1}},
        {{0.8, 0.8, 0.8, 1}, 1e-06, {0.8e-06, 0.8e-06, 0.8e-06, 1}},
        {{0.8, 0.8, 0.8, 1}, 0, {0, 0, 0, 1}},
    };
    for (const char *type : {"principled", "uber"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(c.weight));
            NodeScene scene;
            INode *smart = scene.create(type, "m");
            setRgba(smart, "base.color", c.color);
            setReal(smart, "base.weight", c.weight);
            ASSERT_TRUE(smart->nodePrep());
            for (const char *suffix : {"_blendO", "_blendC"}) {
                const Rgbad got = rgba(internal(smart, suffix), "reflectance");
                EXPECT_DOUBLE_EQ(got.r, c.reflectance.r);
                EXPECT_DOUBLE_EQ(got.g, c.reflectance.g);
                EXPECT_DOUBLE_EQ(got.b, c.reflectance.b);
                EXPECT_DOUBLE_EQ(got.a, c.reflectance.a);
            }
        }
    }
}

TEST_F(LayeredTest, DrivenBaseGoesThroughAColourBlend)
{
    INode *smart = m_scene.create("principled", "m");
    IOutput *weight = numberOutput(m_scene, "w", 0.5);
    ASSERT_TRUE(at(smart, "base.weight")->connect(weight));
    ASSERT_TRUE(smart->nodePrep());
    // A connected weight has no fixed value to multiply in during the build, so the product is
    // left to nodes: _baseWeightS2V turns the number into a vector, and _blendColorAO multiplies
    // it with the colour.
    INode *toVector = internal(smart, "_baseWeightS2V");
    INode *mix = internal(smart, "_blendColorAO");
    ASSERT_NE(toVector, nullptr);
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(source(toVector, "all"), weight);
    EXPECT_EQ(text(mix, "colors[0].blendMode"), "multiply");
    EXPECT_EQ(source(mix, "colors[0].color"), output(toVector, "outVec3"));
    EXPECT_EQ(source(internal(smart, "_blendO"), "reflectance"), output(mix, "outColor"));
    EXPECT_EQ(source(internal(smart, "_blendC"), "reflectance"), output(mix, "outColor"));

    // Disconnected again: plain reflectances, the blend nodes stay in the scene.
    at(smart, "base.weight")->disconnect();
    // The rebuild must take the old connections off the parts, or the leftover mix would keep
    // driving their reflectance.
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(source(internal(smart, "_blendO"), "reflectance"), nullptr);
    EXPECT_TRUE(sameColor(rgba(internal(smart, "_blendO"), "reflectance"), Rgbad{0.5, 0.5, 0.5, 1}));
    EXPECT_NE(internal(smart, "_blendColorAO"), nullptr);

    // Only the colour driven: no weight node, the weight layer holds the plain weight.
    NodeScene scene;
    INode *colored = scene.create("uber", "u");
    INode *texture = scene.create("temperature", "t");
    ASSERT_TRUE(at(colored, "base.color")->connect(output(texture, "outColor")));
    ASSERT_TRUE(colored->nodePrep());
    EXPECT_EQ(internal(colored, "_baseWeightS2V"), nullptr);
    INode *uberMix = internal(colored, "_blendColorAO");
    ASSERT_NE(uberMix, nullptr);
    // colors[0] is the weight layer and colors[1] the colour it is applied to. The undriven weight
    // of 1 is spread over the channels as white, which changes nothing when multiplied.
    EXPECT_TRUE(sameColor(rgba(uberMix, "colors[0].color"), Rgbad{1, 1, 1, 1}));
    EXPECT_EQ(source(uberMix, "colors[0].color"), nullptr);
    EXPECT_EQ(source(uberMix, "colors[1].color"), output(texture, "outColor"));
}

TEST_F(LayeredTest, ComplexIorColourFeedsBothReflectancesDirectly)
{
    INode *smart = m_scene.create("principled", "m");
    INode *complex = m_scene.create("complexIor", "c");
    // The type of the driving node decides here: the colour of a complexIor node goes straight to
    // the reflectances, while the temperature texture in the test before gets a mix node.
    ASSERT_TRUE(at(smart, "base.color")->connect(output(complex, "outColor")));
    setReal(smart, "base.metallic", 1);
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(internal(smart, "_blendColorAO"), nullptr);
    INode *metal = internal(smart, "_blendC");
    EXPECT_EQ(source(metal, "reflectance"), output(complex, "outColor"));
    EXPECT_EQ(source(internal(smart, "_blendO"), "reflectance"), output(complex, "outColor"));
    // Metallic 1: the conductor alone makes up the material.
    EXPECT_EQ(stack(internal(smart, "_blend"), 4),
              (std::vector<INode *>{metal, nullptr, nullptr, nullptr}));
}

TEST_F(LayeredTest, PrincipledCoatFollowsTheSpecularWeight)
{
    INode *smart = m_scene.create("principled", "m");
    // The specular weight is scaled by 100 without a cap, so 1.5 gives 150, unlike the part
    // weights, which stop at 100.
    setReal(smart, "specular.weight", 1.5);
    ASSERT_TRUE(smart->nodePrep());
    INode *coat = internal(smart, "_layer");
    EXPECT_EQ(real(coat, "surfaceOpacity"), 150);

    setReal(smart, "specular.weight", 0);
    ASSERT_TRUE(smart->nodePrep());
    // At weight 0 the coat is taken off the parts but its node remains, so the pointer fetched
    // above can be compared again below.
    for (const char *suffix : {"_blendO", "_blendS", "_blendD", "_blendC"})
        EXPECT_EQ(nodeRef(internal(smart, suffix), "layer"), nullptr) << suffix;

    // Connected while its stored value is 0, the coat applies and follows the connection.
    IOutput *weight = numberOutput(m_scene, "w", 0.7);
    ASSERT_TRUE(at(smart, "specular.weight")->connect(weight));
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(nodeRef(internal(smart, "_blendS"), "layer"), coat);
    // The stored number is still 0 beneath the connection. Whether the coat applies must therefore
    // be decided by the connection first and by the number second.
    EXPECT_EQ(real(coat, "surfaceOpacity"), 0);
    EXPECT_EQ(source(coat, "surfaceOpacity"), weight);
}

TEST_F(LayeredTest, ExtraStackElementsAreKept)
{
    INode *smart = m_scene.create("principled", "m");
    // The blend is created beforehand under the name the build uses, so nodePrep meets it instead
    // of making one. Principled fills elements 0 to 3; 4 and 5 belong to the user, and a build
    // that cut the array to four would lose them.
    INode *blend = m_scene.create("blendMaterial", "m_blend");
    IInput *materials = at(blend, "materials");
    ASSERT_TRUE(smart::growArray(materials, 6));
    INode *extra = m_scene.create("conductor", "extra");
    ASSERT_TRUE(at(blend, "materials[5].material")->setNode(extra));
    ASSERT_TRUE(at(blend, "materials[4].opacity")->setReal(42));
    ASSERT_TRUE(smart->nodePrep());
    EXPECT_EQ(materials->inputCount(), 6u);
    EXPECT_EQ(nodeRef(blend, "materials[5].material"), extra);
    EXPECT_EQ(stackOpacity(blend, 4), 42);
}

// A texture that drives an entered part is prepared before that part, which comes before
// the blend.
TEST_F(LayeredTest, DrivingTexturesArePreparedBeforeTheParts)
{
    INode *smart = m_scene.create("principled", "m");
    INode *texture = m_scene.create("temperature", "t");
    ASSERT_TRUE(at(smart, "subsurface.color")->connect(output(texture, "outColor")));
    setReal(smart, "subsurface.weight", 0.5);
    ASSERT_TRUE(smart->nodePrep());
    const std::vector<INode *> order = smart::dependenciesOf(internal(smart, "_blend"));
    const auto position = [&order](const INode *node) {
        // A node missing from the list gets the position order.size(). The two checks below thus
        // form a chain: the part lies before the end and the texture before the part, so both are
        // present.
        return std::find(order.begin(), order.end(), node) - order.begin();
    };
    ASSERT_LT(position(texture), position(internal(smart, "_blendS")));
    EXPECT_LT(position(internal(smart, "_blendS")), ptrdiff_t(order.size()));
}

TEST_F(LayeredTest, UberDefaultsCoatEveryPartWithTheSheet)
{
    INode *smart = m_scene.create("uber", "m");
    setReal(smart, "opacity", 50);
    const uint64_t before = smart->scene()->nodeCount();
    ASSERT_TRUE(smart->nodePrep());
    // The six are the sheet, the blend and four parts; no tint, scattering or film node is made at
    // the defaults.
    EXPECT_EQ(smart->scene()->nodeCount(), before + 6);
    INode *sheet = internal(smart, "_sheet");
    INode *blend = internal(smart, "_blend");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(outNode(smart), "m_blend");
    for (const char *suffix : {"_blendO", "_blendS", "_blendD", "_blendC"})
        EXPECT_EQ(nodeRef(internal(smart, suffix), "layer"), sheet) << suffix;
    EXPECT_EQ(real(sheet, "surfaceOpacity"), 100);
    EXPECT_EQ(real(sheet, "roughness"), 10);
    EXPECT_EQ(real(sheet, "ior"), 1.5);
    EXPECT_TRUE(sameColor(rgba(sheet, "transmittance"), Rgbad{1, 1, 1, 1}));
    EXPECT_EQ(source(sheet, "transmittance"), nullptr);
    EXPECT_EQ(nodeRef(sheet, "scattering"), nullptr);
    EXPECT_EQ(nodeRef(sheet, "thinFilm"), nullptr);
    EXPECT_EQ(stack(blend, 6), (std::vector<INode *>{nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     internal(smart, "_blendO")}));
    EXPECT_EQ(real(blend, "opacity"), 50);

    // Without a coat weight no sheet is used; the node stays.
    setReal(smart, "specular.weight", 0);
    ASSERT_TRUE(smart->nodePrep());
    for (const char *suffix : {"_blendO", "_blendS", "_blendD", "_blendC"})
        EXPECT_EQ(nodeRef(internal(smart, suffix), "layer"), nullptr) << suffix;
    EXPECT_NE(internal(smart, "_sheet"), nullptr);

    NodeScene scene;
    INode *bare = scene.create("uber", "b");
    setReal(bare, "specular.weight", 0);
    // A material first built without the specular weight gets no sheet at all, in contrast to the
    // one above, which had been built with it.
    ASSERT_TRUE(bare->nodePrep());
    EXPECT_EQ(internal(bare, "_sheet"), nullptr);
}

TEST_F(LayeredTest, UberDisabledSubstrateLeavesTheSheetAlone)
{
    INode *smart = m_scene.create("uber", "m");
    ASSERT_TRUE(at(smart, "thinMedium.substrate")->setString("disabled"));
    setReal(smart, "base.metallic", 0.5);
    ASSERT_TRUE(smart->nodePrep());
    INode *sheet = internal(smart, "_sheet");
    INode *blend = internal(smart, "_blend");
    // The sheet itself becomes the first stack element at full opacity, so the metal part stays
    // out in spite of its weight of 0.5. That part is still built and still carries the sheet as
    // its layer.
    EXPECT_EQ(stack(blend, 6),
              (std::vector<INode *>{sheet, nullptr, nullptr, nullptr, nullptr, nullptr}));
    EXPECT_EQ(stackOpacity(blend, 0), 100);
    EXPECT_EQ(nodeRef(internal(smart, "_blendC"), "layer"), sheet);
}

TEST_F(LayeredTest, UberThinMediumTintsAndScattersTheSheet)
{
    INode *smart = m_scene.create("uber", "m");
    // With the specular weight at 0 the thin medium alone is the reason for a sheet, whose surface
    // opacity is then 0.
    setReal(smart, "specular.weight", 0);
    setReal(smart, "thinMedium.weight", 0.5);
    setRgba(smart, "thinMedium.color", Rgbad{1, 0, 0, 1});
    setReal(smart, "thinMedium.albedo", 0.2);
    ASSERT_TRUE(smart->nodePrep());
    INode *sheet = internal(smart, "_sheet");
    INode *tint = internal(smart, "_tcb");
    INode *lss = internal(smart, "_lss");
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(tint, nullptr);
    ASSERT_NE(lss, nullptr);
    EXPECT_EQ(real(sheet, "surfaceOpacity"), 0);
    EXPECT_EQ(real(tint, "colors[0].opacity"), 0.5);
    EXPECT_TRUE(sameColor(rgba(tint, "colors[0].color"), Rgbad{1, 0, 0, 1}));
    EXPECT_EQ(text(tint, "colors[1].blendMode"), "normal");
    EXPECT_EQ(source(sheet, "transmittance"), output(tint, "outColor"));
    EXPECT_EQ(nodeRef(sheet, "scattering"), lss);
    // Albedo times medium weight, 0.2 x 0.5 = 0.1, is worked out during the build, so no product
    // node is needed.
    EXPECT_DOUBLE_EQ(real(lss, "albedo"), 0.1);
    EXPECT_EQ(source(lss, "albedo"), nullptr);
    EXPECT_EQ(internal(smart, "_lssa"), nullptr);

    // A driven albedo goes through the product node.
    IOutput *albedo = numberOutput(m_scene, "a", 0.4);
    ASSERT_TRUE(at(smart, "thinMedium.albedo")->connect(albedo));
    ASSERT_TRUE(smart->nodePrep());
    // A connected albedo has no fixed value to multiply during the build; the product node takes
    // over, and the scattering node reads its output.
    INode *product = internal(smart, "_lssa");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(source(product, "valueA"), albedo);
    EXPECT_EQ(text(product, "operation"), "multiply");
    EXPECT_EQ(source(lss, "albedo"), output(product, "outValue"));
    EXPECT_DOUBLE_EQ(real(lss, "albedo"), 0.2);

    // Black scattering: no scattering node whatever the albedo.
    NodeScene scene;
    INode *dark = scene.create("uber", "d");
    setReal(dark, "thinMedium.weight", 0.5);
    setReal(dark, "thinMedium.albedo", 1);
    setRgba(dark, "thinMedium.scattering", Rgbad{0, 0, 0, 1});
    ASSERT_TRUE(dark->nodePrep());
    EXPECT_EQ(internal(dark, "_lss"), nullptr);
}

TEST_F(LayeredTest, UberThinFilmGoesWhereItIsApplied)
{
    struct Case {
        const char *applyTo;
        double specular;
        bool onMetal, onSheet;
    };
    // The names are matched by exact case, so "Both" puts the film nowhere. With specular 0 there
    // is no sheet to carry it. The film node itself is built in these rows too, as a thickness is
    // set.
    const Case cases[] = {
        {"both", 1, true, true},
        {"metallic", 1, true, false},
        {"specular", 1, false, true},
        {"specular", 0, false, false},
        {"Both", 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.applyTo);
        NodeScene scene;
        INode *smart = scene.create("uber", "m");
        setReal(smart, "thinFilm.thickness", 400);
        setReal(smart, "specular.weight", c.specular);
        ASSERT_TRUE(at(smart, "thinFilm.applyTo")->setString(c.applyTo));
        ASSERT_TRUE(smart->nodePrep());
        INode *film = internal(smart, "_TF");
        ASSERT_NE(film, nullptr);
        EXPECT_EQ(real(film, "thickness"), 400);
        EXPECT_EQ(nodeRef(internal(smart, "_blendC"), "thinFilm"), c.onMetal ? film : nullptr);
        if (INode *sheet = internal(smart, "_sheet"))
            EXPECT_EQ(nodeRef(sheet, "thinFilm"), c.onSheet ? film : nullptr);
        else
            EXPECT_FALSE(c.onSheet);
    }
    INode *plain = m_scene.create("uber", "p");
    ASSERT_TRUE(plain->nodePrep());
    EXPECT_EQ(internal(plain, "_TF"), nullptr);
}

// The internal network after an input change equals the one built fresh with that input,
// also when the change takes a part or the coat out of a network built with it.
TEST_F(LayeredTest, RebuiltNetworksEqualFreshOnes)
{
    struct Case {
        const char *type, *input;
        double value;
        // The value of the first build; none (NaN) builds at the default.
        double before = std::nan("");
    };
    const Case cases[] = {
        {"principled", "base.metallic", 0.4},        {"principled", "specular.weight", 0},
        {"principled", "subsurface.weight", 1},      {"uber", "transmission.weight", 0.6},
        {"uber", "thinMedium.albedo", 0.3},          {"uber", "base.weight", 2},
        {"principled", "base.metallic", 0, 1},       {"principled", "specular.weight", 1, 0},
        {"principled", "transmission.weight", 0, 1}, {"uber", "specular.weight", 0, 1},
        {"uber", "subsurface.weight", 0, 1},         {"uber", "thinMedium.weight", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input + " from " + std::to_string(c.before));
        NodeScene changed;
        INode *edited = changed.create(c.type, "m");
        const bool uber = std::string(c.type) == "uber";
        // Set before the case's own input, so that a case on thinMedium.weight overrides it. The
        // medium needs a weight for the albedo case to show in the network.
        if (uber)
            setReal(edited, "thinMedium.weight", 0.5);
        // NaN marks a starting value that was not given, since 0 is a real one here. NaN compares
        // unequal even to itself, hence isnan.
        if (!std::isnan(c.before))
            setReal(edited, c.input, c.before);
        ASSERT_TRUE(edited->nodePrep());
        setReal(edited, c.input, c.value);
        ASSERT_TRUE(edited->nodePrep());
        NodeScene fresh;
        INode *built = fresh.create(c.type, "m");
        if (uber)
            setReal(built, "thinMedium.weight", 0.5);
        setReal(built, c.input, c.value);
        ASSERT_TRUE(built->nodePrep());
        // Nodes that an edit leaves unused may remain in the edited scene, so the networks are
        // compared and not the node counts. Both materials are called "m" to give equal internal
        // names.
        EXPECT_EQ(network(edited), network(built));
    }
}

} // namespace
} // namespace qx::nodes::test
