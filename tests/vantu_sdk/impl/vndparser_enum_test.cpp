#include "vantu_sdk/impl/vndparser.h"

#include "foundation/os.h"
#include "foundation/stringvector.h"
#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/ienumitem.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Enum-value functions as node libraries export them; the test program exports its symbols,
// so the parser finds them by name in the program's own image.
extern "C" qx::vantu_sdk::EnumValuesFunction vndTestCities_enumValues, vndTestNothing_enumValues;

extern "C" void vndTestCities_enumValues(qx::StringVector *out)
{
    out->push_back(qx::String("new york"));
    out->push_back(qx::String("São Paulo"));
}

extern "C" void vndTestNothing_enumValues(qx::StringVector *)
{
}

namespace qx::vantu_sdk::test {
namespace {

using impl::AttrInfo;
using impl::Input;
using impl::VndParser;
using json = nlohmann::json;

// One item as "index int real 'str' en-label/en-help", other languages appended.
std::string describe(const interfaces::IEnumItem *item, const char *other = nullptr)
{
    std::string text = std::to_string(item->index()) + " " + std::to_string(item->intValue()) +
                       " " + str(String(item->realValue())) + " '" + str(item->strValue()) + "' " +
                       str(item->label(String("en"))) + "/" + str(item->help(String("en")));
    if (other)
        text += " " + str(item->label(String(other))) + "/" + str(item->help(String(other)));
    return text;
}

class VndEnum : public ::testing::Test {
protected:
    // A fresh "mode" input of the type with the enum applied; its items described.
    bool parse(const char *type, const char *enumValue, void *library = nullptr,
               const char *other = nullptr)
    {
        proto = makeNode(nullptr, "cam", "cam");
        const json definition = {{"mode", {{"type", type}}}};
        if (!VndParser::parseInputs(proto.get(), definition, nullptr))
            return false;
        const bool ok = VndParser::parseEnum(input(), json::parse(enumValue), library);
        items.clear();
        for (uint64_t i = 0; i < info()->numEnumItems(); ++i)
            items.push_back(describe(info()->enumItemAt(i), other));
        return ok;
    }
    Input *input() const { return static_cast<Input *>(proto->findInput(String("mode"))); }
    AttrInfo *info() const { return static_cast<AttrInfo *>(input()->info()); }

    NodePtr proto = makeNode(nullptr, "cam", "cam");
    std::vector<std::string> items;
};

TEST_F(VndEnum, ItemsFromTheValuesList)
{
    struct Case {
        const char *type;
        const char *value;
        const char *other;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"string",
         R"({"values": ["inherit", "visible", "hidden"], "$comment": "x"})",
         nullptr,
         {"0 0 0 'inherit' Inherit/", "1 1 1 'visible' Visible/", "2 2 2 'hidden' Hidden/"}},
        {"int",
         R"({"values": [-1, 0, 1]})",
         nullptr,
         {"0 -1 -1 '-1' -1/", "1 0 0 '0' 0/", "2 1 1 '1' 1/"}},
        {"real",
         R"({"values": [2.5, -0.5, 8], "labels": {"en": ["Two"]}})",
         nullptr,
         {"0 2 2.5 '2.5' Two/", "1 0 -0.5 '-0.5' /", "2 8 8 '8' /"}},
        {"string",
         R"({"values": ["aperture", "both"], "labels": {"es": ["Apertura", "Ambos"]}})",
         "es",
         {"0 0 0 'aperture' Aperture/ Apertura/", "1 1 1 'both' Both/ Ambos/"}},
        {"string",
         R"({"values": ["a", "b"], "labels": {"en": "A"}})",
         nullptr,
         {"0 0 0 'a' A/", "1 1 1 'b' /"}},
        {"string",
         R"({"values": ["a", "b"], "labels": {"en": {"2": "Second", "1": "First"}}})",
         nullptr,
         {"0 0 0 'a' First/", "1 1 1 'b' Second/"}},
        {"string",
         R"({"values": ["low", "high"], "help": {"es": ["Bajo"]}})",
         "es",
         {"0 0 0 'low' Low/Low Low/Bajo", "1 1 1 'high' High/High High/High"}},
        {"string",
         R"({"values": ["low"], "help": {"en": ["Slow"]}})",
         nullptr,
         {"0 0 0 'low' Low/Slow"}},
        {"string", R"({"values": []})", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        qx::test::LogCapture log;
        EXPECT_TRUE(parse(c.type, c.value, nullptr, c.other));
        EXPECT_EQ(log.lines(), "");
        EXPECT_EQ(items, c.items);
    }

    // Fractions are kept in single precision; the text is that of the widened double.
    ASSERT_TRUE(parse("real", R"({"values": [0.01]})"));
    EXPECT_EQ(info()->enumItemAt(0)->realValue(), double(0.01f));
    EXPECT_EQ(str(info()->enumItemAt(0)->strValue()), str(String(double(0.01f))));
    EXPECT_EQ(info()->enumItemAt(0)->intValue(), 0);
}

TEST_F(VndEnum, ItemsFromAnExportedFunction)
{
    void *self = os::dlOpen(String(""));
    ASSERT_NE(self, nullptr);
    qx::test::LogCapture log;
    // Labels and help of the document are not read for such a list.
    EXPECT_TRUE(parse("string",
                      R"({"values": "vndTestCities_enumValues", "labels": {"en": ["X", "Y"]},
                          "help": {"en": 3}})",
                      self));
    EXPECT_EQ(log.lines(), "");
    EXPECT_EQ(items, (std::vector<std::string>{"0 0 0 'new york' new york/",
                                               "1 1 1 'São Paulo' São Paulo/"}));

    EXPECT_TRUE(parse("string", R"({"values": "vndTestNothing_enumValues"})", self));
    EXPECT_TRUE(items.empty());

    // Without the function the name stands as the one choice, and the parse goes on.
    log.clear();
    EXPECT_TRUE(parse("string", R"({"values": "city_enumValues", "labels": {"es": ["Ciudad"]}})",
                      nullptr, "es"));
    EXPECT_EQ(log.lines(), "[WARN] no node lib module found, cannot use 'city_enumValues' to "
                           "define cam.mode.enum.values\n");
    EXPECT_EQ(items, (std::vector<std::string>{"0 0 0 'city_enumValues' City_enum Values/ "
                                               "Ciudad/"}));

    log.clear();
    EXPECT_TRUE(parse("string", R"({"values": "vndTestMissing_enumValues"})", self));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].type, LogType::Warning);
    EXPECT_EQ(log.entries()[0].text.rfind("no 'vndTestMissing_enumValues' function found in the "
                                          "node lib, cannot define cam.mode.enum.values [err: ",
                                          0),
              0u);
    EXPECT_NE(log.entries()[0].text.find("vndTestMissing_enumValues"), std::string::npos);
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(VndEnum, ReportsBadEnums)
{
    struct Case {
        const char *value;
        const char *logged;
        size_t items;
    };
    const Case cases[] = {
        {R"(["a"])", "VND: expected object at cam.mode.enum, found array.\n", 0},
        {R"({"labels": {}})", "VND: missing expected 'values' array at cam.mode.enum.\n", 0},
        {R"({"values": null})", "VND: missing expected 'values' array at cam.mode.enum.\n", 0},
        {R"({"values": 3})", "VND: expected array at cam.mode.enum.values, found number.\n", 0},
        {R"({"values": ["a", true, "c"]})",
         "VND: expected string or number at cam.mode.enum.values, found boolean.\n", 1},
        {R"({"values": ["a"], "labels": ["A"]})",
         "VND: expected object at cam.mode.enum.labels, found array.\n", 1},
        {R"({"values": ["a"], "labels": {"en": [1]}})",
         "VND: expected string at cam.mode.enum.labels[0], found number.\n", 1},
        {R"({"values": [], "labels": {"en": ["x"]}})",
         "VND: too many labels for language 'en' in enum cam.mode.\n", 0},
        {R"({"values": ["a"], "help": "A"})",
         "VND: expected object at cam.mode.enum.help, found string.\n", 1},
        {R"({"values": ["a", "b"], "help": {"en": ["A", null]}})",
         "VND: expected string at cam.mode.enum.help[1], found null.\n", 2},
        {R"({"values": ["a"], "help": {"de": ["A", "B"]}})",
         "VND: too many help items for language 'de' in enum cam.mode.\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        qx::test::LogCapture log;
        EXPECT_FALSE(parse("string", c.value));
        std::string logged;
        for (const std::string &line : log.texts(LogType::Error))
            logged += line + "\n";
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(items.size(), c.items);
    }
}

TEST_F(VndEnum, TheLastDefinitionDecidesTheList)
{
    ASSERT_TRUE(VndParser::parseInputs(
        proto.get(), json::parse(R"({"mode": {"type": "string", "enum": {"values": ["a", "b"]}}})"),
        nullptr));
    EXPECT_EQ(info()->numEnumItems(), 2u);
    // Without "enum" the list stays; with one it is replaced whole.
    ASSERT_TRUE(VndParser::parseInputs(
        proto.get(), json::parse(R"({"mode": {"type": "string", "value": "b"}})"), nullptr));
    EXPECT_EQ(info()->numEnumItems(), 2u);
    ASSERT_TRUE(VndParser::parseInputs(
        proto.get(), json::parse(R"({"mode": {"type": "string", "enum": {"values": ["c"]}}})"),
        nullptr));
    ASSERT_EQ(info()->numEnumItems(), 1u);
    EXPECT_EQ(str(info()->enumItemAt(0)->strValue()), "c");
    EXPECT_EQ(info()->enumItemAt(0)->index(), 0);
}

} // namespace
} // namespace qx::vantu_sdk::test
