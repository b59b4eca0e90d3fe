#include "vantu_sdk/impl/vndparser.h"

#include "support/logcapture.h"
#include "testsupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace qx::vantu_sdk;
using namespace qx::vantu_sdk::test;
using impl::VndParser;
using qx::String;
using json = nlohmann::json;
using Labels = qx::ds::HashMap<String, String>;

namespace {

TEST(VndParserLayout, ArrayHeaderReadsLanguageTexts)
{
    struct Case {
        const char *header;
        bool ok;
        const char *english;
        const char *logged;
    };
    const Case cases[] = {
        {R"({"en": "Transform", "es": "Transformar"})", true, "Transform", ""},
        {R"({"es": "Nombre"})", true, "Nombre", ""},
        {R"({})", false, "", "[ERROR] VND: 'header' cannot be empty at 'mesh'.\n"},
        {R"("Transform")", false, "",
         "[ERROR] VND: expected 'header' to be an object at 'mesh', found string.\n"},
        {R"({"en": 3})", false, "",
         "[ERROR] VND: expected string in header at 'mesh', found number.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        Labels labels;
        labels.set(String("de"), String("Alt")); // replaced, not kept
        qx::test::LogCapture log;
        EXPECT_EQ(VndParser::parseArrayHeader(json::parse(c.header), String("mesh"), labels), c.ok);
        EXPECT_EQ(log.lines(), c.logged);
        if (c.ok) {
            EXPECT_EQ(text(labels.at(String("en"))), c.english);
            EXPECT_FALSE(labels.contains(String("de")));
        }
    }
}

// A base layout with a header nested in another group and a top-level object group.
const char *const s_baseLayout = R"([
    "name",
    {"header": {"en": "Main"}, "layout": [
        "a",
        {"header": {"en": "Transform", "es": "Transformar"}, "expand": false,
         "layout": ["repeat", "offset"]}
    ]},
    {"object": "steps", "layout": ["w", "----"]},
    {"header": {"en": "Open"}, "layout": ["b"]}
])";

TEST(VndParserLayout, HeaderReferenceFindsNestedHeaders)
{
    const json base = json::parse(s_baseLayout);
    struct Case {
        const char *header;
        bool expandBefore;
        bool found;
        bool expandAfter;
        const char *items;
    };
    const Case cases[] = {
        {"Transform", true, true, false, R"(["repeat","offset"])"}, // the base's expand wins
        {"Open", false, true, false, R"(["b"])"}, // without expand the caller's value holds
        {"Main", true, true, true,
         R"(["a",{"expand":false,"header":{"en":"Transform","es":"Transformar"},"layout":["repeat","offset"]}])"},
        {"Transformar", true, false, true, "null"}, // matched by English text only
        {"steps", true, false, true, "null"},       // object groups are no headers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        Labels labels;
        bool expand = c.expandBefore;
        json items;
        qx::test::LogCapture log;
        EXPECT_EQ(VndParser::parseHeaderReference(String("texform"), String(c.header), base,
                                                  String("noise"), labels, expand, items),
                  c.found);
        EXPECT_EQ(log.lines(), "");
        EXPECT_EQ(expand, c.expandAfter);
        EXPECT_EQ(items.dump(), c.items);
        if (c.found) {
            EXPECT_EQ(text(labels.at(String("en"))), c.header);
        }
    }
    Labels labels;
    bool expand = true;
    json items;
    ASSERT_TRUE(VndParser::parseHeaderReference(String("texform"), String("Transform"), base,
                                                String("noise"), labels, expand, items));
    EXPECT_EQ(text(labels.at(String("es"))), "Transformar");
}

TEST(VndParserLayout, ObjectReferenceSearchesTheTopLevelOnly)
{
    const json base = json::parse(s_baseLayout);
    json items;
    EXPECT_TRUE(VndParser::parseObjectReference(String("texform"), String("steps"), base,
                                                String("noise"), items));
    EXPECT_EQ(items.dump(), R"(["w","----"])");

    const json nested = json::parse(R"([{"header": {"en": "G"}, "layout": [
        {"object": "steps", "layout": ["w"]}]}])");
    json none;
    EXPECT_FALSE(VndParser::parseObjectReference(String("texform"), String("steps"), nested,
                                                 String("noise"), none));
    EXPECT_TRUE(none.is_null());
}

TEST(VndParserLayout, ReferenceSearchErrorsNameTheBase)
{
    struct Case {
        const char *label;
        bool header;
        const char *layout;
        const char *logged;
    };
    const Case cases[] = {
        {"header: layout not an array", true, R"({"a": 1})",
         "[ERROR] VND: expected 'layout' to be array, found object in 'texform' header 'T', "
         "referenced from 'noise'.\n"},
        {"header: item without object or header", true, R"([{"expand": true}])",
         "[ERROR] VND: missing 'object' or 'header' element in layout for 'texform' header 'T', "
         "referenced from 'noise'.\n"},
        {"header: matched without layout", true, R"([{"header": {"en": "T"}}])",
         "[ERROR] VND: missing 'layout' for 'texform' header 'T', referenced from 'noise'.\n"},
        {"header: matched with a string layout", true,
         R"([{"header": {"en": "T"}, "layout": "x"}])",
         "[ERROR] VND: expected 'layout' to be array, found string in 'texform' header 'T', "
         "referenced from 'noise'.\n"},
        {"object: layout not an array", false, "null",
         "[ERROR] VND: expected 'layout' to be array, found null in 'texform' object 'T', "
         "referenced from 'noise'.\n"},
        {"object: group without layout", false, R"([{"object": "x", "base": "b"}])",
         "[ERROR] VND: missing 'layout' for 'texform' header 'T', referenced from 'noise'.\n"},
        {"object: item without object or header", false, R"(["a", {"layout": []}])",
         "[ERROR] VND: missing 'object' or 'header' element in layout for 'texform' header 'T', "
         "referenced from 'noise'.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const json layout = json::parse(c.layout);
        Labels labels;
        bool expand = true;
        json items;
        qx::test::LogCapture log;
        if (c.header)
            EXPECT_FALSE(VndParser::parseHeaderReference(String("texform"), String("T"), layout,
                                                         String("noise"), labels, expand, items));
        else
            EXPECT_FALSE(VndParser::parseObjectReference(String("texform"), String("T"), layout,
                                                         String("noise"), items));
        EXPECT_EQ(log.lines(), c.logged);
    }
}

} // namespace
