#include "vantu_sdk/impl/backcompat.h"

#include "foundation/vector.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;

class BackCompatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene->loadDefs(String()));
        impl()->setFileVersion(20181004u);
    }
    impl::Scene *impl() { return static_cast<impl::Scene *>(scene.get()); }
    INode *make(const char *type, const char *name)
    {
        INode *node = scene->createNode(String(type), String(name), String());
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    static double real(INode *node, const char *name)
    {
        double value = -1.0;
        const INode *constNode = node;
        const IInput *input = constNode->input(String(name));
        EXPECT_TRUE(input && input->get(value, false, nullptr)) << name;
        return value;
    }
    static String text(INode *node, const char *name)
    {
        return vantu_sdk::Input(node->input(String(name))).asString(false, nullptr);
    }
    static bool has(INode *node, const char *name)
    {
        return node->hasInput(String(name), AttrType::Null);
    }

    Scene scene;
};

TEST_F(BackCompatTest, FirstFormatMovesLayerListsSurfaceAndMediumObjects)
{
    INode *target = make("layer", "target");
    INode *kept = make("layer", "kept");

    INode *refers = make("material", "refers");
    IInput *list = refers->createArray(String("layers"), AttrType::Node);
    list->appendElement()->setNode(target);
    list->appendElement()->setNode(kept);
    INode *empty = make("material", "empty");
    empty->input(String("layer"))->setNode(kept);
    empty->createArray(String("layers"), AttrType::Node);
    INode *nothing = make("material", "nothing");
    nothing->input(String("layer"))->setNode(kept);
    nothing->createArray(String("layers"), AttrType::Node)->appendElement();

    INode *layer = make("layer", "old");
    IInput *surface = layer->createInput(String("surface"), AttrType::Object);
    surface->createInput(String("opacity"), AttrType::Real)->setReal(0.25);
    surface->createInput(String("roughness"), AttrType::Real)->setReal(0.5);
    surface->createInput(String("coating"), AttrType::Node)->setNode(target);
    IInput *medium = layer->createInput(String("medium"), AttrType::Object);
    medium->createInput(String("transmittance"), AttrType::Rgba)
        ->setRgba(Rgbad{0.5, 0.25, 0.125, 1});

    INode *sheet = make("sheet", "oldSheet");
    sheet->createInput(String("surface"), AttrType::Object)
        ->createInput(String("opacity"), AttrType::Real)
        ->setReal(0.125);

    impl::backCompat(scene);

    struct Case {
        INode *material;
        INode *layer;
    };
    for (const Case &c : {Case{refers, target}, Case{empty, kept}, Case{nothing, kept}}) {
        SCOPED_TRACE(c.material->name().buf());
        INode *value = nullptr;
        EXPECT_TRUE(c.material->input(String("layer"))->get(value, false, nullptr));
        EXPECT_EQ(value, c.layer);
        EXPECT_FALSE(has(c.material, "layers"));
    }

    EXPECT_FALSE(has(layer, "surface"));
    EXPECT_FALSE(has(layer, "medium"));
    EXPECT_FALSE(layer->hasInput(String("opacity"), AttrType::Real));
    EXPECT_EQ(real(layer, "surfaceOpacity"), 0.25);
    EXPECT_EQ(real(layer, "roughness"), 0.5);
    Rgbad transmittance;
    EXPECT_TRUE(layer->input(String("transmittance"))->get(transmittance, false, nullptr));
    EXPECT_EQ(transmittance.g, 0.25);
    INode *thinFilm = nullptr;
    EXPECT_TRUE(layer->input(String("thinFilm"))->get(thinFilm, false, nullptr));
    EXPECT_EQ(thinFilm, target);

    EXPECT_FALSE(has(sheet, "surface"));
    EXPECT_EQ(real(sheet, "opacity"), 0.125);
}

TEST_F(BackCompatTest, FirstFormatMovesCoatingsAndMatchingDiaphragmMembers)
{
    INode *film = make("layer", "film");
    INode *layer = make("layer", "coated");
    layer->createInput(String("coating"), AttrType::Node)->setNode(film);

    INode *lens = make("lens", "lens");
    IInput *aperture = lens->input(String("aperture"));
    IInput *diaphragm = lens->createInput(String("diaphragm"), AttrType::Object);
    diaphragm->createInput(String("blades"), AttrType::UInt)->setUInt(7);
    // Differs in type from the aperture's rotation, so it is dropped.
    diaphragm->createInput(String("rotation"), AttrType::String)->setString(String("45"));

    impl::backCompat(scene);

    EXPECT_FALSE(has(layer, "coating"));
    INode *thinFilm = nullptr;
    EXPECT_TRUE(layer->input(String("thinFilm"))->get(thinFilm, false, nullptr));
    EXPECT_EQ(thinFilm, film);

    EXPECT_FALSE(has(lens, "diaphragm"));
    unsigned long long blades = 0;
    EXPECT_TRUE(aperture->input(String("blades"))->get(blades, false, nullptr));
    EXPECT_EQ(blades, 7);
    double rotation = -1.0;
    EXPECT_TRUE(aperture->input(String("rotation"))->get(rotation, false, nullptr));
    EXPECT_EQ(rotation, 0.0);
}

TEST_F(BackCompatTest, OtherVersionsSkipTheFirstFormatStep)
{
    for (uint64_t version : {20181003u, 20181005u, 20210319u}) {
        SCOPED_TRACE(version);
        impl()->setFileVersion(version);
        INode *material = make("material", "");
        material->createArray(String("layers"), AttrType::Node);
        impl::backCompat(scene);
        EXPECT_TRUE(has(material, "layers"));
    }
    impl::backCompat(Scene(nullptr)); // a handle without a scene does nothing
}

class DomeUpgradeTest : public BackCompatTest {
protected:
    void SetUp() override
    {
        BackCompatTest::SetUp();
        impl()->setFileVersion(20191122u);
    }
    void setAxis(const Mat4d &axis)
    {
        INode *world = scene->world(true);
        ASSERT_NE(world, nullptr);
        IInput *steps = world->input(String("steps"));
        IInput *first = steps->inputCount() ? steps->input(uint64_t(0)) : steps->appendElement();
        ASSERT_TRUE(first->input(String("xform"))->setMat4(axis));
    }
    INode *dome(const char *name, const Mat3d &xform)
    {
        INode *node = make("imageDome", name);
        EXPECT_TRUE(node->input(String("xform"))->setMat3(xform));
        return node;
    }
    static void setReal(INode *node, const char *name, double value)
    {
        node->createInput(String(name), AttrType::Real)->setReal(value);
    }
    static void expectXform(INode *node, std::initializer_list<double> expected)
    {
        Mat3d m;
        ASSERT_TRUE(node->input(String("xform"))->get(m, false, nullptr));
        int k = 0;
        for (double v : expected) {
            EXPECT_NEAR(m.m[k], v, 1e-12) << "element " << k;
            ++k;
        }
    }
    static Mat3d diag(double a, double b, double c)
    {
        Mat3d m;
        m.m[0] = a;
        m.m[4] = b;
        m.m[8] = c;
        return m;
    }
};

TEST_F(DomeUpgradeTest, AnglesBecomeTheOrientationInAnOrdinaryAxisSystem)
{
    const Mat3d tilted = diag(1, 2, 3);
    INode *still = dome("still", tilted);
    for (const char *name : {"heading", "elevation", "bank"})
        setReal(still, name, 0.0);
    INode *turned = dome("turned", tilted);
    setReal(turned, "heading", 90.0);
    INode *raised = dome("raised", tilted);
    setReal(raised, "elevation", 30.0);
    INode *typed = dome("typed", tilted);
    typed->createInput(String("heading"), AttrType::String)->setString(String("90"));
    INode *grounded = make("imageDome", "grounded");
    grounded->createInput(String("ground"), AttrType::Bool)->setBool(true);

    impl::backCompat(scene);

    expectXform(still, {1, 0, 0, 0, 2, 0, 0, 0, 3});
    for (const char *name : {"heading", "elevation", "bank"})
        EXPECT_FALSE(has(still, name)) << name;
    // h = 270 degrees: cos h = 0, sin h = -1.
    expectXform(turned, {0, 0, 1, 0, 1, 0, -1, 0, 0});
    const double e = 30.0 * 0.017453292519943295;
    expectXform(raised, {-std::cos(e), -std::sin(e), 0, -std::sin(e), std::cos(e), 0, 0, 0, -1});
    expectXform(typed, {1, 0, 0, 0, 2, 0, 0, 0, 3});
    EXPECT_TRUE(typed->hasInput(String("heading"), AttrType::String));

    EXPECT_FALSE(has(grounded, "ground"));
    bool hemispherical = false;
    EXPECT_TRUE(grounded->input(String("hemispherical"))->get(hemispherical, false, nullptr));
    EXPECT_TRUE(hemispherical);
}

TEST_F(DomeUpgradeTest, FlippedZKeepsAMatchingMatrixAndRotatesOthers)
{
    Mat4d flipped = Mat4d::identity;
    flipped.m[10] = -1.0;
    setAxis(flipped);
    INode *matching = dome("matching", diag(2, -2, 2));
    INode *plain = dome("plain", Mat3d::identity);

    impl::backCompat(scene);

    expectXform(matching, {-2, 0, 0, 0, 2, 0, 0, 0, 2});
    expectXform(plain, {-1, 0, 0, 0, 1, 0, 0, 0, -1});
}

TEST_F(DomeUpgradeTest, ExchangedYAndZInvertTheHeightOnlyWhenItCanBeInverted)
{
    Mat4d exchanged = Mat4d::identity;
    exchanged.m[5] = 0.0;
    exchanged.m[6] = 2.0;
    exchanged.m[9] = 2.0;
    exchanged.m[10] = 0.0;
    exchanged.m[0] = 2.0;
    setAxis(exchanged);
    struct Case {
        double height, expected;
    };
    const Case cases[] = {{100.0, -100.0}, {-400.0, 25.0}, {0.0, 0.0}, {1e-320, 1e-320}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        INode *node = dome("", Mat3d::identity);
        ASSERT_TRUE(node->input(String("scale"))->setVec2(Vec2d{50.0, c.height}));
        impl()->setFileVersion(20191122u);
        impl::backCompat(scene);
        expectXform(node, {0, 1, 0, -1, 0, 0, 0, 0, -1});
        Vec2d scale;
        ASSERT_TRUE(node->input(String("scale"))->get(scale, false, nullptr));
        EXPECT_EQ(scale.x, 50.0);
        EXPECT_EQ(scale.y, c.expected);
        EXPECT_TRUE(std::isfinite(scale.y));
        impl()->setFileVersion(20210319u); // later domes of this loop only
    }
}

TEST_F(BackCompatTest, TextureTransformsAndMapStrengthsOf2020)
{
    impl()->setFileVersion(20200427u);
    INode *texform = make("texform", "plain");
    texform->createInput(String("repeatUV"), AttrType::Vec2)->setVec2(Vec2d{2, 3});
    texform->createInput(String("rotateUV"), AttrType::Real)->setReal(45);
    INode *maya = make("mayaTexform", "maya");

    struct Case {
        double strength, expected;
    };
    const Case cases[] = {{25, 0.25}, {1, 1}, {-1, -1}, {0.5, 0.5}, {-200, -2}};
    ds::Vector<INode *> maps;
    for (const Case &c : cases) {
        INode *map = make("bumpMap", "");
        map->input(String("strength"))->setReal(c.strength);
        maps.push_back(map);
    }

    impl::backCompat(scene);

    Vec2d repeat;
    EXPECT_TRUE(texform->input(String("repeat"))->get(repeat, false, nullptr));
    EXPECT_EQ(repeat.x, 2.0);
    EXPECT_EQ(repeat.y, 3.0);
    EXPECT_EQ(real(texform, "rotate"), 45.0);
    EXPECT_FALSE(has(texform, "repeatUV"));
    EXPECT_FALSE(has(texform, "rotateUV"));
    bool flipV = false;
    EXPECT_TRUE(maya->input(String("flipV"))->get(flipV, false, nullptr));
    EXPECT_TRUE(flipV);
    for (uint64_t i = 0; i < maps.size(); ++i) {
        SCOPED_TRACE(cases[i].strength);
        EXPECT_DOUBLE_EQ(real(maps[i], "strength"), cases[i].expected);
    }
}

TEST_F(BackCompatTest, ExposureModeAndSolverOf2020)
{
    impl()->setFileVersion(20200620u);
    struct Case {
        const char *mode;
        double iso;
        bool hasSensor;
        const char *expected;
    };
    const Case cases[] = {
        {"both", 100, true, "both"},        {"both", 100.9, true, "both"},
        {"both", 200, true, "aperture"},    {"both", 99.9, true, "aperture"},
        {"both", 0, false, "aperture"},     {"shutter", 200, true, "shutter"},
        {"Both", 200, true, "Both"},        {"both", 1e300, true, "aperture"},
        {"both", -1e300, true, "aperture"},
    };
    ds::Vector<INode *> cameras;
    for (const Case &c : cases) {
        INode *camera = make("camera", "");
        camera->input(String("exposureMode"))->setString(String(c.mode));
        if (c.hasSensor) {
            INode *sensor = make("sensor", "");
            sensor->createInput(String("iso"), AttrType::Real)->setReal(c.iso);
            camera->input(String("sensor"))->setNode(sensor);
        } else {
            camera->input(String("sensor"))->setNode(nullptr);
        }
        cameras.push_back(camera);
    }
    INode *reredo = make("beautyPass", "");
    reredo->input(String("solver"))->setString(String("reredo"));
    INode *capital = make("beautyPass", "");
    capital->input(String("solver"))->setString(String("Reredo"));

    impl::backCompat(scene);

    for (uint64_t i = 0; i < cameras.size(); ++i) {
        SCOPED_TRACE(cases[i].iso);
        EXPECT_EQ(text(cameras[i], "exposureMode"), String(cases[i].expected));
    }
    EXPECT_EQ(text(reredo, "solver"), String("atlas"));
    EXPECT_EQ(text(capital, "solver"), String("Reredo"));
}

TEST_F(BackCompatTest, MeshTextureCoordinatesFlipVInEveryStep)
{
    impl()->setFileVersion(20200427u);
    INode *mesh = make("mesh", "mesh");
    IInput *steps = mesh->input(String("steps"));
    while (steps->inputCount() < 2)
        steps->appendElement();
    float first[4] = {0.25f, 0.0f, 0.5f, 1.0f};
    float second[2] = {0.75f, 0.25f};
    struct Step {
        float *data;
        uint64_t count;
    };
    const Step stepData[] = {{first, 2}, {second, 1}};
    for (uint64_t k = 0; k < 2; ++k) {
        BufRef view;
        view.ptr = reinterpret_cast<uint8_t *>(stepData[k].data);
        view.type = DataType::Vec2f;
        view.count = stepData[k].count;
        ASSERT_TRUE(steps->input(k)->input(String("uvs"))->setBuffer(view));
    }

    impl::backCompat(scene);

    const std::vector<std::vector<float>> expected = {{0.25f, 1.0f, 0.5f, 0.0f}, {0.75f, 0.75f}};
    for (uint64_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto uvs = vantu_sdk::Input(steps->input(k)->input(String("uvs")))
                             .asBufferT<math::VecT<2, float>>(false, nullptr);
        ASSERT_EQ(uvs.count * 2, expected[k].size());
        for (uint64_t n = 0; n < uvs.count; ++n) {
            EXPECT_EQ(uvs[n].x, expected[k][2 * n]);
            EXPECT_EQ(uvs[n].y, expected[k][2 * n + 1]);
        }
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
