#include "vantu_sdk/impl/scene.h"

#include "foundation/path.h"
#include "libraryevents.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/scene.h"

#include "vantu_sdk/vantusvg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qx::vantu_sdk {
namespace {

using Names = std::vector<std::string>;
using test::libraryEventCount;
using test::libraryEvents;

impl::Node *def(const Scene &scene, const char *type)
{
    return static_cast<impl::Node *>(scene->findDef(String(type)));
}

// The types an iterator lists; releases the iterator.
Names listed(interfaces::INodeIterator *iterator)
{
    Names out;
    for (interfaces::INode *node = iterator->first(); node; node = iterator->next())
        out.push_back(node->type().buf());
    iterator->decRef();
    return out;
}

// A node library in a scratch folder: "nodes.vnd" holding the given document, the test library
// beside it as "nodes.so" and, unless told otherwise, the icon folder "nodes" with an icon for
// "libTexture".
struct Library {
    explicit Library(const std::string &document, bool icons = true)
    {
        scratch.put("nodes.vnd", document);
        std::filesystem::copy_file(VANTU_TEST_NODE_LIB, scratch.path("nodes.so"));
        if (icons) {
            std::filesystem::create_directory(scratch.path("nodes"));
            scratch.put("nodes/libTexture.svg", "<svg id=\"libTexture\"/>");
        }
    }
    String vnd() const { return String(scratch.path("nodes.vnd").c_str()); }

    qx::test::ScratchDir scratch;
};

// Types whose procedures are in the test library, types without procedures of their own, and
// a type based on the built-in "color", whose procedures are in this program.
const char *const s_libraryDocument = R"({
    // Procedures Init, Eval, Free and Changed in the library.
    "libTexture": {"bases": ["colorTexture"], "inputs": {"gain": {"type": "real", "value": 2}}},
    "libChild": {"bases": ["libTexture"]},
    "colorChild": {"bases": ["color"]},
    /* Eval alone. */
    "evalOnly": {}
})";

TEST(SceneDefs, DefineNodeMakesAPlainTypeOrRefusesTheName)
{
    Scene scene;
    qx::test::LogCapture log;
    struct Case {
        const char *type;
        const char *error;
    };
    const Case cases[] = {
        {"", "Cannot define node with illegal (not valid C identifier) type name: ''."},
        {"1box", "Cannot define node with illegal (not valid C identifier) type name: '1box'."},
        {"my-box", "Cannot define node with illegal (not valid C identifier) type name: 'my-box'."},
        {"_box2D", nullptr},
        {"_box2D", "Cannot redefine existing node type '_box2D'."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        log.clear();
        const uint64_t before = scene->defCount();
        interfaces::INode *node = scene->defineNode(String(c.type));
        if (c.error) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(log.texts(LogType::Error), Names{c.error});
            EXPECT_EQ(scene->defCount(), before);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(log.entries().empty());
        EXPECT_EQ(scene->defCount(), before + 1);
        EXPECT_EQ(scene->findDef(String(c.type)), node);
        EXPECT_EQ(scene->findDefByID(int64_t(scene->defCount()) - 1), node);
        EXPECT_EQ(node->name(), String(c.type));
        EXPECT_EQ(node->scene(), scene.get());
        ASSERT_EQ(node->bases().count(), 1u);
        EXPECT_EQ(node->bases()[0], String("node"));
        EXPECT_FALSE(node->isAbstract() || node->isInternal());
        ASSERT_EQ(node->inputCount(), 1u);
        EXPECT_EQ(node->input(uint64_t(0))->name(), String("name"));
        EXPECT_EQ(node->input(uint64_t(0))->type(), AttrType::String);
        EXPECT_NE(node->input(uint64_t(0))->info(), nullptr);
        EXPECT_TRUE(node->nodeDefPath().isEmpty());
    }
    EXPECT_EQ(scene->findDefByID(-1), nullptr);
    EXPECT_EQ(scene->findDefByID(int64_t(scene->defCount())), nullptr);
    EXPECT_EQ(scene->findDef(String("unknown")), nullptr);
}

TEST(SceneDefs, DefinitionsFallInTheFirstCategoryOfTheirTypes)
{
    Scene empty;
    const Names all{"environment", "camera", "light", "geometry", "material",
                    "texture",     "math",   "path",  "pass",     "misc."};
    Names categories;
    for (const String &name : empty->defCategories())
        categories.push_back(name.buf());
    EXPECT_EQ(categories, all);

    Scene scene;
    ASSERT_TRUE(scene->parseDefs(String(R"({
        "node": {}, "camera": {}, "lens": {}, "thinLens": {"bases": ["lens"]},
        "light": {}, "material": {}, "glowingMaterial": {"bases": ["material", "light"]},
        "ab": {}, "a": {}, "B": {}
    })")));
    struct Case {
        const char *category;
        Names types;
    };
    const Case cases[] = {
        {"camera", {"camera", "lens", "thinLens"}},
        // Light comes before material in the category table.
        {"light", {"glowingMaterial", "light"}},
        {"material", {"material"}},
        // Byte order, a prefix first.
        {"misc.", {"B", "a", "ab", "node"}},
        {"no such category", {"B", "a", "ab", "node"}},
        // A category that nothing falls in lists nothing.
        {"pass", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(listed(scene->defs(String(c.category))), c.types);
    }
    // Every definition, bases before the types built on them.
    EXPECT_EQ(listed(scene->defs(String())),
              (Names{"node", "B", "a", "ab", "camera", "light", "material", "glowingMaterial",
                     "lens", "thinLens"}));
}

TEST(SceneDefs, ClearingForgetsTheDefinitionsButKeepsThePrototypesAlive)
{
    Scene scene;
    ASSERT_TRUE(scene->parseDefs(String(R"({"node": {}, "box": {}})")));
    interfaces::INode *box = scene->findDef(String("box"));
    EXPECT_EQ(scene->clearDefs(), 2u);
    EXPECT_EQ(scene->defCount(), 0u);
    EXPECT_EQ(scene->findDef(String("box")), nullptr);
    EXPECT_EQ(scene->nodeTypes().count(), 0u);
    EXPECT_EQ(box->type(), String("box"));
    // The names are free again.
    EXPECT_TRUE(scene->parseDefs(String(R"({"node": {}, "box": {}})")));
    EXPECT_NE(scene->findDef(String("box")), box);
}

TEST(SceneDefs, FailedLoadsSayWhyAndLeaveUndoAndEventsAsTheyWere)
{
    Library library(s_libraryDocument);
    struct Case {
        const char *what;
        bool withDefaults;
        std::string path;
        std::string error;
    };
    const std::string missing = library.scratch.path("missing.vnd");
    const Case cases[] = {
        {"defaults first", false, library.vnd().buf(),
         "You must load default nodes before attempting to load '" +
             std::string(library.vnd().buf()) + "'."},
        {"missing file", true, missing, "Node def file not found: " + missing + "."},
    };
    for (const Case &c : cases) {
        for (const bool eventsOff : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (eventsOff ? ", events off" : ""));
            Scene scene;
            if (c.withDefaults) {
                ASSERT_TRUE(scene->parseDefs(String(R"({"node": {}})")));
            }
            scene->enableUndo();
            if (eventsOff)
                scene->disableEvents();
            const uint64_t count = scene->defCount();
            qx::test::LogCapture log;
            EXPECT_FALSE(scene->loadDefs(String(c.path.c_str())));
            EXPECT_EQ(log.texts(LogType::Error), Names{c.error});
            EXPECT_EQ(scene->defCount(), count);
            EXPECT_TRUE(scene->undoEnabled());
            EXPECT_EQ(scene->eventsEnabled(), !eventsOff);
            if (eventsOff) {
                scene->enableEvents();
                EXPECT_TRUE(scene->eventsEnabled());
            }
        }
    }
}

TEST(SceneDefs, BuiltInTypesTakeTheProgramsProcedures)
{
    libraryEvents().clear();
    {
        Scene scene;
        qx::test::LogCapture log;
        ASSERT_TRUE(scene->loadDefs(String()));
        EXPECT_TRUE(log.entries().empty()) << log.lines();
        EXPECT_EQ(scene->defCount(), 135u);

        const impl::Node *color = def(scene, "color");
        EXPECT_TRUE(color->hasNodeInit() && color->hasNodeEval() && color->hasNodeFree());
        EXPECT_NE(color->data(), nullptr);
        EXPECT_EQ(color->nodeDefPath(), String("vantu_sdk.vnd"));
        EXPECT_EQ(color->iconSvg(), findVantuSvg(String("color")));
        const impl::Node *checker = def(scene, "checker");
        EXPECT_FALSE(checker->hasNodeInit() || checker->hasNodeEval() || checker->hasNodeModify());
        EXPECT_EQ(checker->nodeDefPath(), String("vantu_sdk.vnd"));
    }
    EXPECT_EQ(libraryEvents(), (Names{"programLibInit", "colorInit", "programLibFree"}));
}

TEST(SceneDefs, ALibraryBasedOnBuiltInTypesBindsItsOwnProcedures)
{
    Library library(s_libraryDocument);
    libraryEvents().clear();
    {
        Scene scene;
        ASSERT_TRUE(scene->loadDefs(String()));
        const impl::Node *color = def(scene, "color");
        const NodeProcs builtIn = color->procs();
        const uint64_t builtInCount = scene->defCount();

        qx::test::LogCapture log;
        ASSERT_TRUE(scene->loadDefs(library.vnd()));
        EXPECT_TRUE(log.entries().empty()) << log.lines();
        EXPECT_EQ(scene->defCount(), builtInCount + 4);

        const impl::Node *texture = def(scene, "libTexture");
        Names bases;
        for (const String &base : texture->bases())
            bases.push_back(base.buf());
        EXPECT_EQ(bases, (Names{"node", "texture", "colorTexture"}));
        // Inherited from the built-in definitions.
        EXPECT_TRUE(texture->hasInput(String("uvCoord"), AttrType::Vec2));
        EXPECT_TRUE(texture->hasInput(String("gain"), AttrType::Real));
        EXPECT_TRUE(texture->hasNodeInit() && texture->hasNodeEval() && texture->hasNodeFree());
        EXPECT_FALSE(texture->hasNodePrep() || texture->hasNodeModify());
        EXPECT_NE(texture->procs().changed, nullptr);
        EXPECT_NE(texture->data(), nullptr);
        EXPECT_EQ(texture->nodeDefPath(), library.vnd());
        EXPECT_EQ(texture->iconSvg(), String("<svg id=\"libTexture\"/>"));

        // No complete set of its own: the first base with one lends it.
        const impl::Node *child = def(scene, "libChild");
        EXPECT_EQ(child->procs().init, texture->procs().init);
        EXPECT_EQ(child->procs().eval, texture->procs().eval);
        EXPECT_TRUE(child->iconSvg().isEmpty());
        // ... also when that base is a built-in type with the program's procedures.
        const impl::Node *colorChild = def(scene, "colorChild");
        EXPECT_EQ(colorChild->procs().init, builtIn.init);
        EXPECT_EQ(colorChild->procs().free, builtIn.free);
        // None of its bases has a complete set: it keeps its own.
        const impl::Node *evalOnly = def(scene, "evalOnly");
        EXPECT_TRUE(evalOnly->hasNodeEval());
        EXPECT_FALSE(evalOnly->hasNodeInit() || evalOnly->hasNodeFree());

        // The built-in types keep their procedures and library, and their Init did not run
        // again: "colorInit" once for "color", once for "colorChild".
        EXPECT_EQ(color->procs().init, builtIn.init);
        EXPECT_EQ(color->nodeDefPath(), String("vantu_sdk.vnd"));
        EXPECT_EQ(libraryEventCount("colorInit"), 2);
        EXPECT_EQ(libraryEventCount("libTextureInit"), 2);
        EXPECT_EQ(libraryEventCount("libInit"), 1);

        // The same file again defines nothing new and leaves the library loaded once.
        log.clear();
        EXPECT_FALSE(scene->loadDefs(library.vnd()));
        EXPECT_EQ(libraryEventCount("libInit"), 1);
    }
    // The prototypes' Free ran while the library was still loaded; it went with them.
    EXPECT_EQ(libraryEventCount("libTextureFree"), 2);
    EXPECT_EQ(libraryEventCount("libFree"), 1);
    EXPECT_EQ(libraryEventCount("programLibFree"), 1);
}

TEST(SceneDefs, ScenesShareALibraryUntilTheLastOneGoes)
{
    Library library(s_libraryDocument);
    libraryEvents().clear();
    Scene first;
    Scene second;
    for (const Scene &scene : {first, second}) {
        ASSERT_TRUE(scene->loadDefs(String()));
        ASSERT_TRUE(scene->loadDefs(library.vnd()));
    }
    EXPECT_EQ(libraryEventCount("libInit"), 1);
    first = Scene(nullptr);
    EXPECT_EQ(libraryEventCount("libFree"), 0);
    second = Scene(nullptr);
    EXPECT_EQ(libraryEventCount("libFree"), 1);
}

TEST(SceneDefs, ALibraryWithoutIconFolderLoadsItsTypesAndReportsTheIcons)
{
    Library library(s_libraryDocument, false);
    Scene scene;
    ASSERT_TRUE(scene->loadDefs(String()));
    // A relative path names the file; messages name its canonical path.
    const std::string relative =
        std::filesystem::relative(std::string(library.vnd().buf())).string();
    qx::test::LogCapture log;
    EXPECT_FALSE(scene->loadDefs(String(relative.c_str())));
    EXPECT_EQ(log.texts(LogType::Error),
              Names{"Failed to load node icons for " + std::string(library.vnd().buf()) + "."});
    ASSERT_NE(def(scene, "libTexture"), nullptr);
    EXPECT_TRUE(def(scene, "libTexture")->hasNodeInit());
    EXPECT_TRUE(def(scene, "libTexture")->iconSvg().isEmpty());
}

TEST(SceneDefs, LoadsOfBrokenLibrariesAndDocuments)
{
    qx::test::ScratchDir scratch;
    scratch.put("broken.vnd", R"({"brokenType": {}})");
    scratch.put("broken.so", "not a library");
    scratch.put("bad.vnd", R"({"bad": {"bases": ["nowhere"]}})");
    Scene scene;
    ASSERT_TRUE(scene->parseDefs(String(R"({"node": {}})")));

    qx::test::LogCapture log;
    const std::string broken = scratch.path("broken.vnd");
    // Asked again, the library still cannot be opened, and its types are not let in.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        log.clear();
        EXPECT_FALSE(scene->loadDefs(String(broken.c_str())));
        Names errors = log.texts(LogType::Error);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1], "Failed to load node lib for: " + broken + ".");
        EXPECT_EQ(scene->defCount(), 1u);
    }

    log.clear();
    const std::string bad = scratch.path("bad.vnd");
    EXPECT_FALSE(scene->loadDefs(String(bad.c_str())));
    EXPECT_EQ(log.texts(LogType::Error),
              (Names{"VND: unknown base node type 'nowhere'.", "Failed to parse json.",
                     "Failed to parse node defs from " + bad + "."}));
    EXPECT_EQ(scene->defCount(), 1u);
}

} // namespace
} // namespace qx::vantu_sdk
