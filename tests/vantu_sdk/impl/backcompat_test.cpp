#include "vantu_sdk/impl/backcompat.h"

#include "foundation/vector.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/impl/vsaparser.h"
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

Mat3d rows3(std::initializer_list<double> values)
{
    Mat3d m;
    int k = 0;
    for (double v : values)
        m.m[k++] = v;
    return m;
}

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

// A file of 20191122 also passes the step of 20200325, which re-expresses every dome
// orientation as a pure rotation in the exchanged axes; the expected matrices include it.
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

    // Kept as diag(1, 2, 3), which has no rotation; the angles' R would give diag(-1, -1, 1).
    expectXform(still, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (const char *name : {"heading", "elevation", "bank"})
        EXPECT_FALSE(has(still, name)) << name;
    // h = 270 degrees: cos h = 0, sin h = -1, R = rows (0, 0, 1), (0, 1, 0), (-1, 0, 0).
    expectXform(turned, {0, 1, 0, -1, 0, 0, 0, 0, 1});
    // R = rows (-cos e, -sin e, 0), (-sin e, cos e, 0), (0, 0, -1).
    const double e = 30.0 * 0.017453292519943295;
    expectXform(raised, {-std::cos(e), 0, std::sin(e), 0, -1, 0, std::sin(e), 0, std::cos(e)});
    expectXform(typed, {1, 0, 0, 0, 1, 0, 0, 0, 1});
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

    // diag(-2, 2, 2) and R = diag(-1, 1, -1) after the first step.
    expectXform(matching, {-1, 0, 0, 0, 1, 0, 0, 0, -1});
    expectXform(plain, {-1, 0, 0, 0, -1, 0, 0, 0, 1});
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
    ds::Vector<INode *> domes;
    for (const Case &c : cases) {
        domes.push_back(dome("", Mat3d::identity));
        ASSERT_TRUE(domes.back()->input(String("scale"))->setVec2(Vec2d{50.0, c.height}));
    }

    impl::backCompat(scene);

    for (uint64_t i = 0; i < domes.size(); ++i) {
        SCOPED_TRACE(cases[i].height);
        // Rows (0, 1, 0), (-1, 0, 0), (0, 0, -1) after the first step.
        expectXform(domes[i], {0, 0, -1, 0, -1, 0, -1, 0, 0});
        Vec2d scale;
        ASSERT_TRUE(domes[i]->input(String("scale"))->get(scale, false, nullptr));
        EXPECT_EQ(scale.x, 50.0);
        EXPECT_EQ(scale.y, cases[i].expected);
        EXPECT_TRUE(std::isfinite(scale.y));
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

    {
        // A camera without a sensor is no error.
        qx::test::LogCapture log;
        impl::backCompat(scene);
        EXPECT_EQ(log.lines(), "");
    }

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

class AxisUpgradeTest : public BackCompatTest {
protected:
    void SetUp() override
    {
        BackCompatTest::SetUp();
        impl()->setFileVersion(20200325u);
    }
    static IInput *stepXform(INode *node)
    {
        IInput *steps = node->input(String("steps"));
        IInput *first = steps->inputCount() ? steps->input(uint64_t(0)) : steps->appendElement();
        return first->input(String("xform"));
    }
    static void setMatrix(INode *node, const Mat4d &m) { ASSERT_TRUE(stepXform(node)->setMat4(m)); }
    INode *transform(const char *name, const Mat4d &m = Mat4d::identity)
    {
        INode *node = make("xform", name);
        setMatrix(node, m);
        return node;
    }
    static void place(INode *parent, INode *child)
    {
        parent->input(String("children"))->appendElement()->setNode(child);
    }
    static void expectMatrix(INode *node, std::initializer_list<double> expected)
    {
        SCOPED_TRACE(node->name().buf());
        Mat4d m;
        ASSERT_TRUE(stepXform(node)->get(m, false, nullptr));
        int k = 0;
        for (double v : expected) {
            EXPECT_NEAR(m.m[k], v, 1e-12) << "element " << k;
            ++k;
        }
    }
    static Mat4d matrix(std::initializer_list<double> values)
    {
        Mat4d m;
        int k = 0;
        for (double v : values)
            m.m[k++] = v;
        return m;
    }
};

TEST_F(AxisUpgradeTest, WorldAxisMovesIntoTopLevelTransformsWithYAndZExchanged)
{
    INode *world = scene->world(true);
    setMatrix(world, matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}));
    INode *top = transform("top");
    INode *moved = transform("moved", matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
    INode *inner = transform("inner");
    place(world, top);
    place(world, moved);
    place(world, top); // listed twice, converted once
    place(top, inner);

    impl::backCompat(scene);

    expectMatrix(world, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    expectMatrix(top, {2, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0, 0, 1});
    expectMatrix(moved, {2, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 2, 6, 4, 1});
    expectMatrix(inner, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST_F(AxisUpgradeTest, TransformsAboveCamerasObjectsAndSunDirectionsAreTurnedOnce)
{
    INode *world = scene->world(true);
    setMatrix(world, Mat4d::identity);
    INode *top = transform("top");
    INode *second = transform("second");
    INode *cameraParent = transform("cameraParent");
    INode *sphereParent = transform("sphereParent");
    INode *meshParent = transform("meshParent");
    INode *both = transform("both");
    place(world, top);
    place(world, second);
    place(top, make("camera", "direct"));
    place(world, make("camera", "underWorld"));
    place(world, make("sphere", "ballUnderWorld"));
    for (INode *parent : {cameraParent, sphereParent, meshParent, both})
        place(top, parent);
    place(second, cameraParent); // a second instance of the same transform
    place(cameraParent, make("camera", "cam"));
    place(sphereParent, make("sphere", "ball"));
    place(meshParent, make("mesh", "mesh"));
    place(both, make("camera", "bothCam"));
    place(both, make("sphere", "bothBall"));

    INode *direction = transform("direction");
    for (const char *name : {"sun", "otherSun"})
        make("sun", name)->input(String("direction"))->setNode(direction);

    impl::backCompat(scene);

    const std::initializer_list<double> cameraTurn = {1, 0, 0, 0, 0, -1, 0, 0,
                                                      0, 0, 1, 0, 0, 0,  0, 1};
    const std::initializer_list<double> objectTurn = {0, 0, -1, 0, -1, 0, 0, 0,
                                                      0, 1, 0,  0, 0,  0, 0, 1};
    expectMatrix(cameraParent, cameraTurn);
    expectMatrix(sphereParent, objectTurn);
    expectMatrix(meshParent, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // The camera is met first, so its correction wins.
    expectMatrix(both, cameraTurn);
    expectMatrix(direction, objectTurn);
    // A top-level transform holding a camera gets the exchange, then the camera correction.
    expectMatrix(top, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1});
    expectMatrix(second, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1});
    // The world above every instance is not turned for the leaves placed directly under it.
    expectMatrix(world, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST_F(AxisUpgradeTest, BrokenAxisSystemIsNotSpreadIntoTheTransforms)
{
    INode *world = scene->world(true);
    setMatrix(world, matrix({std::nan(""), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    INode *top = transform("top", matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}));
    place(world, top);

    impl::backCompat(scene);

    expectMatrix(world, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    expectMatrix(top, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1});
}

TEST_F(AxisUpgradeTest, DomesPreviewsTexturePathsAndPriority)
{
    INode *plainDome = make("imageDome", "plainDome");
    ASSERT_TRUE(plainDome->input(String("xform"))->setMat3(Mat3d::identity));
    INode *tiltedDome = make("imageDome", "tiltedDome");
    ASSERT_TRUE(tiltedDome->input(String("xform"))->setMat3(rows3({0, 0, -1, 0, 1, 0, 1, 0, 0})));

    INode *material = make("substrate", "material");
    IInput *preview = material->input(String("preview"));
    preview->createInput(String("xform"), AttrType::Mat4);
    preview->createInput(String("focusDist"), AttrType::Real);

    INode *source = make("inputImagePath", "source");
    source->input(String("dir"))->setString(String("/textures"));
    source->input(String("file"))->setString(String("wood"));
    source->input(String("ext"))->setString(String(".png"));
    struct Texture {
        const char *type;
        INode *path;
    };
    const Texture textures[] = {{"fileTexture", source},
                                {"bumpMap", source},
                                {"imageDome", source},
                                {"fileTexture", nullptr}};
    ds::Vector<INode *> made;
    for (const Texture &t : textures) {
        INode *node = make(t.type, "");
        node->input(String("file"))->setString(String("old"));
        node->createInput(String("path"), AttrType::Node)->setNode(t.path);
        made.push_back(node);
    }

    struct Priority {
        const char *before, *after;
    };
    const Priority priorities[] = {
        {"idle", "low"}, {"IDLE", "low"}, {"Idle", "low"}, {"normal", "normal"}};
    ds::Vector<INode *> settings;
    for (const Priority &p : priorities) {
        INode *node = make("settings", "");
        node->input(String("priority"))->setString(String(p.before));
        settings.push_back(node);
    }

    impl::backCompat(scene);

    Mat3d m;
    ASSERT_TRUE(plainDome->input(String("xform"))->get(m, false, nullptr));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(m.m[k], Mat3d::identity.m[k], 1e-12) << "element " << k;
    ASSERT_TRUE(tiltedDome->input(String("xform"))->get(m, false, nullptr));
    const double turned[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(m.m[k], turned[k], 1e-12) << "element " << k;

    EXPECT_FALSE(preview->hasInput(String("xform"), AttrType::Null));
    EXPECT_FALSE(preview->hasInput(String("focusDist"), AttrType::Null));
    EXPECT_TRUE(preview->hasInput(String("xres"), AttrType::UInt));

    for (uint64_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i]->name().buf());
        const bool referred = textures[i].path != nullptr;
        EXPECT_EQ(text(made[i], "dir"), String(referred ? "/textures" : ""));
        EXPECT_EQ(text(made[i], "file"), String(referred ? "wood" : ""));
        EXPECT_EQ(text(made[i], "ext"), String(referred ? ".png" : ""));
        EXPECT_FALSE(has(made[i], "path"));
    }
    for (uint64_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(priorities[i].before);
        EXPECT_EQ(text(settings[i], "priority"), String(priorities[i].after));
    }
}

// A scene text as the first format wrote it, without a version comment.
const char *const s_firstFormatScene = R"(global global:
  .states[*] = state;
state state:
  .world = world;
  .settings = settings;
settings settings:
  .priority = "idle";
xform world:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1);
  .children[*] = top;
xform top:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1);
  .children[*] = cameraParent;
xform cameraParent:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1);
  .children[*] = cam;
camera cam:
  .exposureMode = "both";
  .sensor = sensor;
sensor sensor:
  .iso = 200f;
layer coat:
  .surface.opacity = 0.5f;
  .surface.coating = film;
  .medium.opacity = "opaque";
layer film;
substrate material:
  .layers[*] = coat;
inputImagePath source:
  .dir = "/textures";
  .file = "wood";
  .ext = ".png";
bumpMap bump:
  .strength = 25f;
  .path = source;
mesh mesh:
  .steps[0].uvs = vec2f[2]{0.25 0 0.5 1};
texform texform:
  .repeatUV = vec2(2 3);
imageDome dome:
  .heading = 90f;
  .ground = true;
beautyPass pass:
  .solver = "reredo";
)";

std::string prefixed(const char *head, const char *text)
{
    std::string joined(head);
    joined += text;
    return joined;
}

TEST_F(AxisUpgradeTest, FileWithoutVersionPassesEveryStep)
{
    Scene old;
    qx::test::LogCapture log;
    ASSERT_TRUE(old->loadDefs(String()));
    // The scene's read sets the first format's version before it parses.
    static_cast<impl::Scene *>(old.get())->setFileVersion(20181004u);
    ASSERT_TRUE(impl::parseString(old.get(), String(s_firstFormatScene))) << log.lines();
    ASSERT_EQ(old->fileVersion(), 20181004u);

    impl::backCompat(old);

    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
    auto node = [&](const char *name) {
        INode *found = old->findNode(String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    INode *coat = node("coat");
    INode *layer = nullptr;
    EXPECT_TRUE(node("material")->input(String("layer"))->get(layer, false, nullptr));
    EXPECT_EQ(layer, coat);
    EXPECT_FALSE(has(node("material"), "layers"));
    // The reader has renamed the objects' "opacity" members; the values still land.
    EXPECT_EQ(real(coat, "surfaceOpacity"), 0.5);
    EXPECT_EQ(text(coat, "mediumOpacity"), String("opaque"));
    EXPECT_FALSE(coat->hasInput(String("opacity"), AttrType::Null));
    INode *thinFilm = nullptr;
    EXPECT_TRUE(coat->input(String("thinFilm"))->get(thinFilm, false, nullptr));
    EXPECT_EQ(thinFilm, node("film"));

    // The heading of 90 degrees, then re-expressed in the exchanged axes.
    Mat3d dome;
    ASSERT_TRUE(node("dome")->input(String("xform"))->get(dome, false, nullptr));
    const double domeExpected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(dome.m[k], domeExpected[k], 1e-12) << "element " << k;
    EXPECT_FALSE(has(node("dome"), "heading"));
    bool hemispherical = false;
    EXPECT_TRUE(node("dome")->input(String("hemispherical"))->get(hemispherical, false, nullptr));
    EXPECT_TRUE(hemispherical);

    expectMatrix(node("world"), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    expectMatrix(node("top"), {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1});
    expectMatrix(node("cameraParent"), {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(text(node("bump"), "dir"), String("/textures"));
    EXPECT_EQ(text(node("bump"), "file"), String("wood"));
    EXPECT_EQ(text(node("bump"), "ext"), String(".png"));
    EXPECT_FALSE(has(node("bump"), "path"));
    EXPECT_EQ(text(node("settings"), "priority"), String("low"));

    const auto uvs =
        vantu_sdk::Input(node("mesh")->input(String("steps"))->input(uint64_t(0)))[String("uvs")]
            .asBufferT<math::VecT<2, float>>(false, nullptr);
    ASSERT_EQ(uvs.count, 2u);
    EXPECT_EQ(uvs[0].y, 1.0f);
    EXPECT_EQ(uvs[1].y, 0.0f);
    Vec2d repeat;
    EXPECT_TRUE(node("texform")->input(String("repeat"))->get(repeat, false, nullptr));
    EXPECT_EQ(repeat.y, 3.0);
    EXPECT_DOUBLE_EQ(real(node("bump"), "strength"), 0.25);
    EXPECT_EQ(text(node("cam"), "exposureMode"), String("aperture"));
    EXPECT_EQ(text(node("pass"), "solver"), String("atlas"));
}

TEST_F(AxisUpgradeTest, CurrentFileIsLeftAlone)
{
    Scene current;
    qx::test::LogCapture log;
    ASSERT_TRUE(current->loadDefs(String()));
    const std::string text = prefixed("# version: 20210319\n", s_firstFormatScene);
    ASSERT_TRUE(impl::parseString(current.get(), String(text.c_str()))) << log.lines();
    ASSERT_EQ(current->fileVersion(), 20210319u);
    const uint64_t before = current.hash(StringVector());

    impl::backCompat(current);

    EXPECT_EQ(current.hash(StringVector()), before);
    INode *top = current->findNode(String("top"));
    ASSERT_NE(top, nullptr);
    expectMatrix(top, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    INode *bump = current->findNode(String("bump"));
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(real(bump, "strength"), 25.0);
    EXPECT_TRUE(has(bump, "path"));
}

} // namespace
} // namespace qx::vantu_sdk::test
