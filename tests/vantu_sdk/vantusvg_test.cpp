#include "vantu_sdk/vantusvg.h"

#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu_sdk {
namespace {

std::string str(const String &text)
{
    return std::string(text.buf(), text.length());
}

TEST(VantuSvg, NamesWithoutAnEmbeddedIconGiveAnEmptyText)
{
    for (const char *name : {"noSuchIcon", "", "_svg", "camera_svg", "Camera", "pan"}) {
        SCOPED_TRACE(name);
        const String svg = findVantuSvg(String(name));
        EXPECT_TRUE(svg.isEmpty());
        EXPECT_FALSE(hasVantuSvg(String(name)));
    }
    for (const char *name : {"camera", "vantu", "missing", "geometry"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(hasVantuSvg(String(name)));
        EXPECT_FALSE(findVantuSvg(String(name)).isEmpty());
    }
}

// The interface's own icons (not node types) and the documents whose canvas is not the usual
// 288 units: each is a whole SVG 1.1 document handed on byte for byte, byte-order mark first.
TEST(VantuSvg, EmbeddedDocumentsAreWholeSvgFilesOnTheirCanvas)
{
    struct Case {
        const char *name;
        const char *viewBox;
    };
    const Case cases[] = {
        {"vantu", "0 0 33.75 49.77"},
        {"cube", "0 0 288.00 288.00"},
        {"disableDome", "0 0 288.00 288.00"},
        {"hidden", "0 0 256.00 256.00"},
        {"inherit", "0 0 256.00 256.00"},
        {"layeredConductor", "0 0 288.00 288.00"},
        {"layeredDielectric", "0 0 288.00 288.00"},
        {"misc", "0 0 288.00 288.00"},
        {"missing", "0 0 288.00 288.00"},
        {"nodeHelp", "0 0 288.00 288.00"},
        {"nullMaterial", "0 0 288.00 288.00"},
        {"stackMaterial", "0 0 288.00 288.00"},
        {"visible", "0 0 256.00 256.00"},
        {"sheet", "0 0 244.67 251.03"},
        {"camera", "0 0 288.00 288.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = str(findVantuSvg(String(c.name)));
        EXPECT_EQ(svg.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
        EXPECT_NE(svg.find("<!DOCTYPE svg"), std::string::npos);
        EXPECT_NE(svg.find(std::string("viewBox=\"") + c.viewBox + "\""), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        EXPECT_EQ(svg.find('\0'), std::string::npos);
    }
}

// The first calls inflate each icon once; threads that race on them must all get the whole
// document.
TEST(VantuSvg, ConcurrentFirstLookupsAgree)
{
    const char *names[] = {"areaLight", "xform", "water", "sun", "sheet", "vantu", "spd"};
    std::vector<std::vector<std::string>> seen(6);
    std::vector<std::thread> threads;
    for (auto &texts : seen)
        threads.emplace_back([&texts, &names] {
            for (const char *name : names)
                texts.push_back(str(findVantuSvg(String(name))));
        });
    for (std::thread &thread : threads)
        thread.join();
    for (size_t t = 1; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (const std::string &text : seen[0])
        EXPECT_NE(text.find("</svg>"), std::string::npos);
}

// Every built-in type carries the icon of its own name, else that of its nearest base with an
// icon; only the types listed here have neither and show the generic "missing" icon.
TEST(VantuSvg, BuiltInTypesCarryTheirOwnOrTheirBasesIcon)
{
    const std::set<std::string> withoutIcon = {
        "node",         "smart",       "modifier",   "smoothNormals", "hair",       "scatter",
        "displacement", "subdivision", "instancer",  "surface",       "medium",     "ocioDisplay",
        "global",       "state",       "defaultUVs", "namedUV",       "impactInfo", "emitterGroup",
    };
    struct Inherited {
        const char *type;
        const char *icon;
    };
    const Inherited inherited[] = {
        {"box", "geometry"},         {"beautyPass", "renderPass"}, {"beautyPassDev2", "renderPass"},
        {"thinLens", "lens"},        {"inputImagePath", "path"},   {"colorDome", "environment"},
        {"reinhard", "tonemapping"}, {"scalarOp", "maths"}};
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    int own = 0;
    for (const Node &def : scene.defs(String())) {
        const std::string type = str(def->type());
        SCOPED_TRACE(type);
        const String embedded = findVantuSvg(def->type());
        if (!embedded.isEmpty()) {
            ++own;
            EXPECT_EQ(str(def->svgIcon(true)), str(embedded));
        } else if (withoutIcon.count(type)) {
            EXPECT_TRUE(def->svgIcon(true).isEmpty());
        } else {
            EXPECT_FALSE(def->svgIcon(true).isEmpty());
        }
    }
    // Eighty of the embedded icons are named after built-in types.
    EXPECT_EQ(own, 80);
    for (const Inherited &c : inherited) {
        SCOPED_TRACE(c.type);
        const Node def = scene.findDef(String(c.type));
        ASSERT_TRUE(def);
        EXPECT_EQ(str(def->svgIcon(true)), str(findVantuSvg(String(c.icon))));
    }
}

} // namespace
} // namespace qx::vantu_sdk
