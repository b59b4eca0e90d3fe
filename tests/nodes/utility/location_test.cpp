#include "nodes/utility/location.h"

#include "foundation/stringvector.h"
#include "nodes/nodetestsupport.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "nodes/utility/solarcontext.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx::nodes::test {
namespace {

using vantu_sdk::interfaces::IAttrInfo;

constexpr double BarcelonaLatitude = 41.3870165;
constexpr double BarcelonaLongitude = 2.170094;

class LocationTest : public ::testing::Test {
protected:
    double real(INode *node, const char *name)
    {
        double value = 0.0;
        EXPECT_TRUE(input(node, name)->get(value, false, nullptr)) << name;
        return value;
    }
    String text(INode *node, const char *name)
    {
        String value;
        EXPECT_TRUE(input(node, name)->get(value, false, nullptr)) << name;
        return value;
    }

    NodeScene m_scene;
};

TEST(CityEnumValues, ReplacesTheListWithTheFourNames)
{
    city_enumValues(nullptr);
    StringVector values;
    values.push_back(String("Paris"));
    values.push_back(String("Custom"));
    city_enumValues(&values);
    ASSERT_EQ(values.count(), 4u);
    EXPECT_EQ(values.join(String(",")), String("Custom,Barcelona,Madrid,Minneapolis"));
}

TEST_F(LocationTest, OffsetOfThePlaceAfterPrep)
{
    INode *node = m_scene.create("location", "here");
    // Before the first Prep the record holds 0.
    EXPECT_EQ(eval<double>(node, "outUtcOffset"), 0.0);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(eval<double>(node, "outUtcOffset"), 1.0);

    ASSERT_TRUE(input(node, "city")->setString(String("Minneapolis")));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(eval<double>(node, "outUtcOffset"), -6.0);

    ASSERT_TRUE(input(node, "latitude")->setReal(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(eval<double>(node, "outUtcOffset"), 0.0);

    // The procedure answers only its own output and needs somewhere to write.
    double result = 0.0;
    TestCtx other(output(m_scene.create("location", "there"), "outUtcOffset"), node->data());
    EXPECT_FALSE(locationEval(&other, &result));
    TestCtx own(output(node, "outUtcOffset"), node->data());
    EXPECT_FALSE(locationEval(&own, nullptr));
}

TEST_F(LocationTest, ConnectedCoordinatesAreEvaluatedAtPrep)
{
    // (0, 100) is in the zone of 7 hours; with the longitude driven by a second location's
    // offset of -6 hours the place moves to the Gulf of Guinea, in the nautical zone of 0.
    INode *node = m_scene.create("location", "here");
    ASSERT_TRUE(input(node, "latitude")->setReal(0.0));
    ASSERT_TRUE(input(node, "longitude")->setReal(100.0));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(eval<double>(node, "outUtcOffset"), 7.0);

    INode *source = m_scene.create("location", "source");
    ASSERT_TRUE(input(source, "city")->setString(String("Minneapolis")));
    ASSERT_TRUE(source->nodePrep());
    ASSERT_TRUE(input(node, "longitude")->connect(output(source, "outUtcOffset")));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(eval<double>(node, "outUtcOffset"), 0.0);
}

TEST_F(LocationTest, ChoosingACitySetsTheCoordinatesInOneUndoStep)
{
    INode *node = m_scene.create("location", "here");
    node->scene()->enableUndo();
    ASSERT_TRUE(input(node, "city")->setString(String("Madrid")));
    EXPECT_EQ(text(node, "city"), String("Madrid"));
    EXPECT_EQ(real(node, "latitude"), 40.41539);
    EXPECT_EQ(real(node, "longitude"), -3.707425);
    EXPECT_EQ(node->scene()->undoList().count(), 1u);

    ASSERT_TRUE(node->scene()->undo(1));
    EXPECT_EQ(text(node, "city"), String("Barcelona"));
    EXPECT_EQ(real(node, "latitude"), BarcelonaLatitude);
    EXPECT_EQ(real(node, "longitude"), BarcelonaLongitude);
}

TEST_F(LocationTest, CityChoicesThatLeaveTheCoordinates)
{
    INode *node = m_scene.create("location", "here");
    // "Custom" and names outside the table change nothing.
    ASSERT_TRUE(input(node, "city")->setString(String("Custom")));
    EXPECT_EQ(real(node, "latitude"), BarcelonaLatitude);
    ASSERT_TRUE(input(node, "city")->setString(String("Atlantis")));
    EXPECT_EQ(text(node, "city"), String("Atlantis"));
    EXPECT_EQ(real(node, "latitude"), BarcelonaLatitude);

    // Coordinates within 0.001 of the chosen city's are not rewritten.
    ASSERT_TRUE(input(node, "latitude")->setReal(BarcelonaLatitude + 0.0005));
    EXPECT_EQ(text(node, "city"), String("Barcelona")) << "editing named the matching city";
    ASSERT_TRUE(input(node, "city")->setString(String("Custom")));
    ASSERT_TRUE(input(node, "city")->setString(String("Barcelona")));
    EXPECT_EQ(real(node, "latitude"), BarcelonaLatitude + 0.0005);
}

TEST_F(LocationTest, TypedCoordinatesNameTheCityTheyMatch)
{
    struct Case {
        double latitude, longitude;
        const char *city;
    };
    const Case cases[] = {
        {BarcelonaLatitude + 0.0009, BarcelonaLongitude, "Barcelona"},
        {BarcelonaLatitude + 0.0011, BarcelonaLongitude, "Custom"},
        {BarcelonaLatitude, BarcelonaLongitude - 0.0011, "Custom"},
        {44.9778, -93.265, "Minneapolis"},
        {40.41539, -3.707425, "Madrid"},
        {0.0, 0.0, "Custom"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.city);
        INode *node = m_scene.create("location", "here");
        ASSERT_TRUE(input(node, "city")->setString(String("Atlantis")));
        ASSERT_TRUE(input(node, "longitude")->setReal(c.longitude));
        ASSERT_TRUE(input(node, "latitude")->setReal(c.latitude));
        EXPECT_EQ(text(node, "city"), String(c.city));
    }
}

TEST_F(LocationTest, ACityReplacesCoordinatesThatAreNotANumber)
{
    INode *node = m_scene.create("location", "here");
    ASSERT_TRUE(input(node, "latitude")->setReal(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(text(node, "city"), String("Custom"));
    ASSERT_TRUE(input(node, "city")->setString(String("Barcelona")));
    EXPECT_EQ(real(node, "latitude"), BarcelonaLatitude);
    EXPECT_EQ(text(node, "city"), String("Barcelona"));
}

TEST_F(LocationTest, SunAndSkyKeepCityAndCoordinatesTheSameWay)
{
    for (const char *type : {"sun", "skyDome"}) {
        SCOPED_TRACE(type);
        INode *node = m_scene.create(type, type);
        ASSERT_TRUE(input(node, "city")->setString(String("Minneapolis")));
        EXPECT_EQ(real(node, "latitude"), 44.9778);
        EXPECT_EQ(real(node, "longitude"), -93.265);
        ASSERT_TRUE(input(node, "longitude")->setReal(10.0));
        EXPECT_EQ(text(node, "city"), String("Custom"));
    }
    // Null inputs and inputs without a node are ignored.
    locationChanged(nullptr);
    solarContextChanged(nullptr);
}

TEST_F(LocationTest, CityEnumsOfTheDefinitionsListTheCities)
{
    for (const char *type : {"location", "sun", "skyDome"}) {
        SCOPED_TRACE(type);
        const IAttrInfo *info = input(m_scene.create(type, type), "city")->info();
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(info->numEnumItems(), 4u);
        const char *names[] = {"Custom", "Barcelona", "Madrid", "Minneapolis"};
        for (uint64_t i = 0; i < 4; ++i)
            EXPECT_EQ(info->enumItemAt(i)->strValue(), String(names[i]));
    }
}

// A sky saved with only its latitude keeps its city from either file form: the binary reader
// set the latitude through the input, and the sky's reaction made the city "Custom".
TEST(LocationFromFiles, ReadAsSavedFromEitherForm)
{
    const BothForms forms = readBothForms("skyDome sky:\n  .latitude = 10f;\n");
    for (const vantu_sdk::Scene &scene : {forms.text, forms.binary}) {
        SCOPED_TRACE(scene == forms.text ? "from text" : "from binary");
        INode *sky = scene->findNode(String("sky"));
        ASSERT_NE(sky, nullptr);
        String city;
        double latitude = 0.0;
        ASSERT_TRUE(input(sky, "city")->get(city, false, nullptr));
        ASSERT_TRUE(input(sky, "latitude")->get(latitude, false, nullptr));
        EXPECT_EQ(std::string(city.buf()), "Barcelona");
        EXPECT_EQ(latitude, 10.0);
    }
}

} // namespace
} // namespace qx::nodes::test
