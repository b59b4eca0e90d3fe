/*
 * Exercises how a scene finds, lists, checks and gathers the files that its path nodes name. Each
 * test puts files into a scratch project folder, makes nodes whose dir, file and ext inputs point
 * at them or at places that do not exist, and then compares results, inputs and log lines. The
 * scene's location decides where a moved file is looked for: first the scene folder, then "res"
 * inside it. Whether a node is referenced from the settings decides if it counts as read by the
 * current state, which several lists and the gathering depend on.
 */
#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "testsupport.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::INode;
using Strings = std::vector<std::string>;

// A scene with the built-in node definitions saved as s.vsx in a project folder of its own.
class SceneResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_project.ok());
        {
            qx::test::LogCapture quiet; // the test program lacks the library's enum functions
            ASSERT_TRUE(scene->loadDefs(String()));
        }
        // The location alone gives the search its folder; no test puts a scene file there. Tests
        // that need an unsaved scene set it back to an empty string.
        scene->setLocation(String(path("s.vsx").c_str()));
    }

    std::string path(const std::string &name) const { return m_project.path(name); }
    // Writes a file below the project folder, making its folders.
    void put(const std::string &name, const std::string &data = "data")
    {
        // Names such as "res/textures/wood.png" need their folders first. Folders that already
        // exist are no error.
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        m_project.put(name, data);
    }

    // A file-path node; with referenced, one the current state reads.
    INode *texture(const char *name, const std::string &dir, const char *file, const char *ext,
                   bool referenced = true, const char *type = "inputImagePath")
    {
        INode *node = scene->createNode(String(type), String(name), String());
        EXPECT_NE(node, nullptr);
        setPath(node, dir, file, ext);
        if (referenced) {
            qx::test::LogCapture quiet; // the settings get an ad hoc input for it
            // The settings input named after the node holds the reference and so makes the node
            // part of the current state. Without it the node is in the scene but unread.
            Node settings(scene->settings(true));
            EXPECT_TRUE(settings[String(name)]->setNode(node));
        }
        return node;
    }
    static void setPath(INode *node, const std::string &dir, const char *file, const char *ext)
    {
        EXPECT_TRUE(node->input(String("dir"))->setString(String(dir.c_str())));
        EXPECT_TRUE(node->input(String("file"))->setString(String(file)));
        EXPECT_TRUE(node->input(String("ext"))->setString(String(ext)));
    }
    // Reads an input back as text, to show whether resolving has rewritten it.
    static std::string input(INode *node, const char *name)
    {
        return text(Node(node).input(String(name)).asString(false, nullptr));
    }

    Scene scene;
    qx::test::ScratchDir m_project;
};

TEST_F(SceneResources, MovedFilesAreFoundAroundTheSceneFile)
{
    // The files are those on disk for the case, dir and ext what the node is given, and found the
    // expected hit relative to the project folder. The file input is "wood" throughout.
    struct Case {
        const char *what;
        Strings files;
        std::string dir;
        const char *ext;
        std::string found;
    };
    const std::string old = "/old/machine/tex";
    // The last case has both an .exr and a .jpg in the same folder and expects the .jpg, so a
    // wildcard follows a set order of extensions and not the alphabet.
    const Case cases[] = {
        {"resource folder", {"res/wood.png"}, old, ".png", "res/wood.png"},
        {"scene folder before resource folder",
         {"wood.png", "res/wood.png"},
         old,
         ".png",
         "wood.png"},
        {"relative folder below the scene folder",
         {"textures/wood.png"},
         "textures",
         ".png",
         "textures/wood.png"},
        {"relative folder below the resource folder",
         {"res/textures/wood.png"},
         "textures",
         ".png",
         "res/textures/wood.png"},
        {"wildcard extension", {"wood.jpg"}, old, "*", "wood.jpg"},
        {"wildcard in extension order", {"res/wood.exr", "res/wood.jpg"}, old, "*", "res/wood.jpg"},
    };
    INode *node = texture("wood", old, "wood", ".png");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one folder, so leftovers must go. The "wood.jpg" of the first wildcard
        // case would otherwise be found in the scene folder before the "res/wood.jpg" the next
        // case expects.
        std::filesystem::remove_all(path("res"));
        std::filesystem::remove_all(path("textures"));
        for (const char *stray : {"wood.png", "wood.jpg"})
            std::filesystem::remove(path(stray));
        for (const std::string &file : c.files)
            put(file);
        setPath(node, c.dir, "wood", c.ext);

        // Looking without applying changes nothing.
        EXPECT_EQ(text(scene->resolveInputPath(node, false)), path(c.found));
        EXPECT_EQ(input(node, "dir"), c.dir);

        qx::test::LogCapture log;
        EXPECT_EQ(text(scene->resolveInputPath(node, true)), path(c.found));
        // The message gives the path relative to the scene folder, while the returned path and the
        // dir input are absolute.
        EXPECT_EQ(log.texts(LogType::Info), Strings{"Resolved path: " + c.found});
        const std::filesystem::path found(path(c.found));
        EXPECT_EQ(input(node, "dir"), found.parent_path().string());
        EXPECT_EQ(input(node, "file"), "wood");
        // Applying also replaces a wildcard: after the last case "*" has become ".jpg".
        EXPECT_EQ(input(node, "ext"), found.extension().string());
    }
}

TEST_F(SceneResources, AnExistingPathIsKeptAndAMissingOneGivesNothing)
{
    put("other/wood.png");
    put("wood.png");
    // The returned path is tidied to "other/wood.png", but the dir input keeps its "./" because an
    // existing file gives no reason to rewrite it. The namesake in the scene folder is not chosen.
    INode *node = texture("wood", path("other/./"), "wood", ".png");
    qx::test::LogCapture log;
    EXPECT_EQ(text(scene->resolveInputPath(node, true)), path("other/wood.png"));
    EXPECT_EQ(input(node, "dir"), path("other/./"));

    // A file given with its extension is not looked for with it twice, moved or not.
    setPath(node, path("other"), "wood.png", ".png");
    EXPECT_EQ(text(scene->resolveInputPath(node, true)), path("other/wood.png"));
    EXPECT_EQ(input(node, "file"), "wood.png");
    setPath(node, "/old", "wood.png", ".png");
    EXPECT_EQ(text(scene->resolveInputPath(node, false)), path("wood.png"));

    setPath(node, "/old", "stone", ".png");
    EXPECT_EQ(text(scene->resolveInputPath(node, true)), "");
    EXPECT_EQ(text(scene->resolveInputPath(nullptr, true)), "");
    // The settings node has no file path to resolve and gives an empty result, like the null node
    // before it.
    EXPECT_EQ(text(scene->resolveInputPath(scene->settings(true), true)), "");
    // Covers every call so far: keeping an existing path, looking without applying and finding
    // nothing are all silent. Reporting a missing file is left to resolveInputPaths().
    EXPECT_TRUE(log.entries().empty()) << log.lines();

    // A scene never saved has no folder to search.
    scene->setLocation(String(""));
    setPath(node, "/old", "wood", ".png");
    EXPECT_EQ(text(scene->resolveInputPath(node, true)), "");
}

TEST_F(SceneResources, CheckingASceneReportsTheMissingFilesItReads)
{
    put("res/wood.png");
    INode *wood = texture("wood", "/old", "wood", ".png");
    INode *stone = texture("stone", "/old", "stone", ".png");
    texture("loose", "/old", "loose", ".png", false);
    texture("unnamed", "", "", ".png");

    qx::test::LogCapture log;
    // One file is missing for good, so the result is false. "wood" is not reported because it can
    // be found in "res", "loose" because the state does not read it, and "unnamed" because it
    // names no file.
    EXPECT_FALSE(scene->resolveInputPaths(false));
    EXPECT_EQ(log.texts(LogType::Error), Strings{"Path not found for stone: '/old/stone.png'"});
    EXPECT_EQ(input(wood, "dir"), "/old");

    log.clear();
    // The missing stone still makes the result false, but it does not keep the wood path from
    // being updated.
    EXPECT_FALSE(scene->resolveInputPaths(true));
    EXPECT_EQ(input(wood, "dir"), path("res"));
    EXPECT_EQ(log.texts(LogType::Info), Strings{"Resolved path: res/wood.png"});

    put("stone.png");
    EXPECT_TRUE(scene->resolveInputPaths(true));
    // The file lies directly in the scene folder, so dir becomes the project folder itself.
    EXPECT_EQ(input(stone, "dir"), m_project.dir());
}

TEST_F(SceneResources, ListsHoldEachFileOnce)
{
    put("res/wood.png");
    put("pbr/metal.png");
    texture("wood", "/old", "wood", ".png");
    texture("wood2", path("res"), "wood", ".png");
    texture("metal", path("pbr"), "metal", ".png", true, "pbr");
    // The doubled slash and the trailing backslash must be tidied away: the lists show
    // "/old/maps/stone.png".
    texture("stone", "/old//maps\\", "stone", ".png");
    texture("looseWood", path("res"), "wood", ".png", false);
    texture("looseSand", "/old", "sand", ".png", false);
    texture("unnamed", "/old", "", ".png");

    // Order does not matter here, so the lists are sorted before comparing. The expected ones are
    // written in sorted order, with the paths under "/old" ahead of those in the scratch folder.
    const auto sorted = [](const StringVector &list) {
        Strings out = strings(list);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string wood = path("res/wood.png");
    const std::string metal = path("pbr/metal.png");
    // Three nodes lead to the same wood file, one of them only after a search, and it is listed
    // once. A file that cannot be found appears under the path its node gives.
    EXPECT_EQ(sorted(scene->allResources()),
              (Strings{"/old/maps/stone.png", "/old/sand.png", metal, wood}));
    EXPECT_EQ(sorted(scene->referencedResources(false)), (Strings{metal, wood}));
    // Here true adds the missing files. For missingResources() below, true means something else:
    // it narrows the list to files the state reads, which drops the sand.
    EXPECT_EQ(sorted(scene->referencedResources(true)),
              (Strings{"/old/maps/stone.png", metal, wood}));
    EXPECT_EQ(sorted(scene->missingResources(false)),
              (Strings{"/old/maps/stone.png", "/old/sand.png"}));
    EXPECT_EQ(sorted(scene->missingResources(true)), Strings{"/old/maps/stone.png"});

    put("stone.png");
    put("sand.png");
    // Putting the files into the scene folder is enough; the nodes still hold their old paths.
    EXPECT_EQ(strings(scene->missingResources(false)), Strings{});
}

TEST_F(SceneResources, APbrMaterialListsTheMapsOfItsSet)
{
    for (const char *map : {"brick_col.png", "brick_nrm.png", "brick_rough.png", "other.png"})
        put(std::string("maps/") + map);
    put("packed/brick.zip");
    // The node names only the "nrm" map, yet the other "brick" files in that folder are listed
    // with it. "other.png" does not share the name and stays out.
    texture("brick", path("maps"), "brick_nrm", ".png", true, "pbr");
    texture("packed", path("packed"), "brick", ".zip", true, "pbr");
    // The set's members first, in channel order; an archive carries its maps itself.
    EXPECT_EQ(strings(scene->referencedResources(false)),
              (Strings{path("maps/brick_col.png"), path("maps/brick_rough.png"),
                       path("maps/brick_nrm.png"), path("packed/brick.zip")}));
}

TEST_F(SceneResources, GatheringCopiesIntoTheResourceFolder)
{
    qx::test::LogCapture log;
    // Having nothing to gather counts as success, and the resource folder is not created for it.
    EXPECT_TRUE(scene->gatherResources(true));
    EXPECT_EQ(log.texts(LogType::Info), Strings{"There are no referenced resources to gather."});
    EXPECT_FALSE(std::filesystem::exists(path("res")));

    put("maps/wood.png", "wood");
    texture("wood", path("maps"), "wood", ".png");
    texture("missing", "/old", "missing", ".png");
    texture("loose", "/old", "loose", ".png", false);
    log.clear();
    EXPECT_TRUE(scene->gatherResources(true));
    // Only "wood" is counted: "missing" cannot be found and "loose" is not read by the state.
    EXPECT_EQ(log.texts(LogType::Info),
              (Strings{"Gathering 1 resource to: " + path("res"),
                       "  Copied: " + path("maps/wood.png"), "Gather done."}));
    EXPECT_EQ(m_project.contents("res/wood.png"), "wood");

    // Files already in place are not copied again.
    texture("inPlace", path("res"), "wood", ".png");
    // With its original gone, "wood" now resolves to the copy in "res", the same file "inPlace"
    // names. That leaves one resource, already where it belongs, so no "Copied" line appears.
    std::filesystem::remove(path("maps/wood.png"));
    log.clear();
    EXPECT_TRUE(scene->gatherResources(true));
    EXPECT_EQ(log.texts(LogType::Info),
              (Strings{"Gathering 1 resource to: " + path("res"), "Gather done."}));
    EXPECT_TRUE(log.texts(LogType::Error).empty());
}

TEST_F(SceneResources, GatheringFilesOfTheSameNameWarns)
{
    put("a/wood.png", "a");
    put("b/wood.png", "b");
    texture("woodA", path("a"), "wood", ".png");
    texture("woodB", path("b"), "wood", ".png");
    // Which file comes first is not laid down, so the expectations are built from the list itself:
    // the later file replaces the earlier one.
    const Strings listed = strings(scene->referencedResources(false));
    ASSERT_EQ(listed.size(), 2u);

    qx::test::LogCapture log;
    EXPECT_TRUE(scene->gatherResources(true));
    EXPECT_EQ(log.texts(LogType::Warning),
              Strings{"Gathering '" + listed[1] + "' replaces '" + listed[0] +
                      "', which has the same name, in: " + path("res")});
    // Four lines: the heading, one for each of the two copies, and the closing one.
    EXPECT_EQ(log.texts(LogType::Info).size(), 4u) << log.lines();
    // Cutting off the project folder and its slash turns the full path into the relative name
    // contents() takes.
    EXPECT_EQ(m_project.contents("res/wood.png"),
              m_project.contents(listed[1].substr(m_project.dir().size() + 1)));

    // A file the scene reads from the resource folder is never replaced by a namesake.
    put("res/wood.png", "kept");
    texture("woodRes", path("res"), "wood", ".png");
    log.clear();
    EXPECT_TRUE(scene->gatherResources(true));
    // The files from "a" and "b" both clash with the one already in "res".
    EXPECT_EQ(log.texts(LogType::Warning).size(), 2u) << log.lines();
    EXPECT_EQ(m_project.contents("res/wood.png"), "kept");
}

TEST_F(SceneResources, GatheringNeedsASceneFolder)
{
    put("maps/wood.png");
    texture("wood", path("maps"), "wood", ".png");
    scene->setLocation(String(""));
    qx::test::LogCapture log;
    EXPECT_FALSE(scene->gatherResources(false));
    EXPECT_EQ(log.texts(LogType::Error),
              Strings{"Cannot gather the resources of a scene that has not been saved."});

    // A file where the folder should be.
    scene->setLocation(String(path("s.vsx").c_str()));
    put("res", "not a folder");
    log.clear();
    EXPECT_FALSE(scene->gatherResources(false));
    EXPECT_EQ(log.texts(LogType::Error), Strings{"Failed to create 'res' dir: " + path("res")});
}

} // namespace
} // namespace qx::vantu_sdk::test
