#include "vantu_sdk/impl/backcompat.h"

#include "support/logcapture.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace qx::vantu_sdk::test
