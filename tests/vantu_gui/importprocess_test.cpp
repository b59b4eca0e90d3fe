#include "vantu_gui/importprocess.h"

#include "modelfiles.h"
#include "foundation/os.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include "vantu_gui/import.h"
#include "vantu_gui/windows/defaultscene.h"
#include "vantu_gui/windows/progressdlg.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qx;
using gui::ImportLimits;
using gui::test::ModelDir;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// The reader's injected failure while it exists.
struct Fault : qx::test::EnvGuard {
    explicit Fault(const char *fault) : EnvGuard("VANTU_IMPORT_FAULT", fault) {}
};

class Limits {
public:
    explicit Limits(ImportLimits limits) : m_saved(gui::importLimits())
    {
        gui::importLimits() = limits;
    }
    ~Limits() { gui::importLimits() = m_saved; }

private:
    ImportLimits m_saved;
};

StringVector stringList(const std::vector<std::string> &texts)
{
    StringVector list;
    for (const std::string &text : texts)
        list.push_back(String(text.c_str()));
    return list;
}

std::string sceneText(const Scene &scene)
{
    std::string text;
    for (const Node &node : scene.nodes(String(), true))
        text += node->serialize(false, true).buf();
    return text;
}

// The default scene with undo on, and what it holds before an import.
struct EditedScene {
    EditedScene()
    {
        qx::test::LogCapture quiet;
        EXPECT_TRUE(scene.loadDefs(String()));
        EXPECT_TRUE(scene.parse(String(gui::defaultSceneText())));
        scene->enableUndo();
        nodes = scene->nodeCount();
        text = sceneText(scene);
    }
    void expectUnchanged() const
    {
        EXPECT_EQ(scene->nodeCount(), nodes);
        EXPECT_EQ(sceneText(scene), text);
        EXPECT_EQ(scene->undoList().count(), 0u);
    }
    Scene scene;
    uint64_t nodes = 0;
    std::string text;
};

std::string failure(const std::string &path, const std::string &cause)
{
    return "Assimp failed to read '" + path + "': " + cause;
}

// An import of two files whose reader fails with fault ends each with its cause in the log;
// the scene and its undo history stay as they were, and the next import works.
void expectOnlyTheImportEnds(const char *fault, ImportLimits limits, const char *cause)
{
    ModelDir files;
    const std::vector<std::string> paths = {files.path("box.obj"), files.path("inst.dae")};
    EditedScene edited;
    {
        const Fault injected(fault);
        const Limits bounds(limits);
        qx::test::LogCapture log;
        String dir;
        const StringVector failed = gui::importFiles(edited.scene, stringList(paths), nullptr, dir);
        EXPECT_EQ(failed.count(), 2u);
        EXPECT_EQ(log.texts(LogType::Error),
                  (std::vector<std::string>{failure(paths[0], cause), failure(paths[1], cause)}));
        edited.expectUnchanged();
    }
    String dir;
    EXPECT_EQ(gui::importFiles(edited.scene, stringList({paths[0]}), nullptr, dir).count(), 0u);
    EXPECT_GT(edited.scene->nodeCount(), edited.nodes);
}

// A reader that crashes or hangs past its time ends only the import.
TEST(ImportIsolation, ACrashOrHangEndsOnlyTheImport)
{
    const struct {
        const char *fault;
        ImportLimits limits;
        const char *cause;
    } cases[] = {
        {"crash", {0, 60.0}, "the model reader crashed (Aborted)."},
        {"hang", {0, 0.5}, "the model reader did not finish within 0.5 s."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        expectOnlyTheImportEnds(c.fault, c.limits, c.cause);
    }
}

// The C library's texts inside our messages are English whatever the user's language is, as
// the rest of the message is.
TEST(ImportIsolation, SystemTextsAreEnglishUnderAnotherLanguage)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale here";
    expectOnlyTheImportEnds("crash", {0, 60.0}, "the model reader crashed (Aborted).");
    const std::string saved = gui::importHelperPath();
    gui::setImportHelperPath("/nonexistent/vantu_import");
    const gui::ModelReadResult missing =
        gui::readModelIsolated("/nonexistent/model.obj", 0, {0, 60.0}, [] { return true; });
    gui::setImportHelperPath(saved);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(missing.error, "the model reader '/nonexistent/vantu_import' cannot be run: No such "
                             "file or directory");
}

// A refusal whose message goes on with pages of the file's text reaches the user with what
// went wrong: its beginning and its end, cut between words, with a mark where it was cut.
TEST(ImportIsolation, ALongRefusalKeepsItsBeginningAndEnd)
{
    ModelDir files;
    const std::string stl = files.path("damaged.stl");
    {
        std::ofstream out(stl);
        out << "solid damaged\n";
        for (int i = 0; i < 600; ++i)
            out << " facet normal 0 0 1\n  outer loop\n   vertex " << (i == 300 ? "x" : "0")
                << " 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\n";
        out << "endsolid damaged\n";
    }
    const gui::ModelReadResult result =
        gui::readModelIsolated(stl, 0, {0, 60.0}, [] { return true; });
    EXPECT_FALSE(result.model);
    const std::string &error = result.error;
    EXPECT_TRUE(error.starts_with("Cannot parse string \"x 0 0")) << error;
    EXPECT_TRUE(error.ends_with("as a real number: does not start with digit or decimal point "
                                "followed by digit."))
        << error;
    const size_t mark = error.find(" bytes left out ...] ");
    ASSERT_NE(mark, std::string::npos) << error;
    EXPECT_LT(error.size(), 1200u);
    // Cut where words end: the mark has a whole word on each side.
    const size_t open = error.rfind(" [... ", mark);
    ASSERT_NE(open, std::string::npos);
    EXPECT_NE(error[open - 1], ' ');
    const uint64_t leftOut = std::stoull(error.substr(open + 6, mark - open - 6));
    EXPECT_GT(leftOut, 25000u);

    // A short one is given whole.
    const std::string cut = files.path("cut.stl");
    std::ofstream(cut) << "solid cut\n facet normal 0 0 1\n  outer loop\n   vertex y 0 0\n";
    const gui::ModelReadResult shortOne =
        gui::readModelIsolated(cut, 0, {0, 60.0}, [] { return true; });
    EXPECT_TRUE(shortOne.error.starts_with("Cannot parse string \"y 0 0")) << shortOne.error;
    EXPECT_EQ(shortOne.error.find("left out"), std::string::npos) << shortOne.error;
}

// A model deeper than the import takes is refused with what it is and how deep, not as a
// damaged result.
TEST(ImportIsolation, AModelTooDeepSaysHowDeep)
{
    ModelDir files;
    const std::string dae = files.path("deep.dae");
    {
        std::ofstream out(dae);
        out << R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_visual_scenes><visual_scene id="scene" name="scene">)";
        for (int i = 0; i < 5000; ++i)
            out << "<node id=\"n" << i << "\" name=\"n" << i << "\">";
        for (int i = 0; i < 5000; ++i)
            out << "</node>";
        out << R"(</visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";
    }
    const gui::ModelReadResult result =
        gui::readModelIsolated(dae, 0, {0, 60.0}, [] { return true; });
    EXPECT_FALSE(result.model);
    EXPECT_EQ(result.error, "the model's node tree is 5001 levels deep, deeper than the import "
                            "takes (4096 levels).");
}

// The model's copy that the reader hands over has a bound of its own: memory that no
// address-space bound counts. A larger one ends the read with a message.
TEST(ImportIsolation, AResultLargerThanItsBoundEndsTheRead)
{
    ModelDir files;
    const gui::ModelReadResult whole =
        gui::readModelIsolated(files.path("box.obj"), 0, {0, 60.0}, [] { return true; });
    ASSERT_TRUE(whole.model) << whole.error;
    const gui::ModelReadResult bounded =
        gui::readModelIsolated(files.path("box.obj"), 0, {0, 60.0, 1000}, [] { return true; });
    EXPECT_FALSE(bounded.model);
    EXPECT_EQ(bounded.error,
              "the model reader's result is larger than the import takes (bound 1000 bytes).");

    // The window holds the bound whatever the reader does.
    const Fault flood("flood");
    const gui::ModelReadResult flooded = gui::readModelIsolated(
        files.path("box.obj"), 0, {0, 60.0, uint64_t(8) << 20}, [] { return true; });
    EXPECT_FALSE(flooded.model);
    EXPECT_EQ(flooded.error,
              "the model reader's result is larger than the import takes (bound 8 MB).");
}

// A reader that runs out of memory at its bound ends only the import.
TEST(ImportIsolation, AnAllocationFailureEndsOnlyTheImport)
{
    if (os::s_sanitized)
        GTEST_SKIP() << "the sanitizer runtime ends a reader out of memory with its own report";
    expectOnlyTheImportEnds("allocate", {uint64_t(512) << 20, 60.0},
                            "the model reader ran out of memory (bound 512 MB).");
}

// A reader that has handed over the whole model is not waited for: the import takes the model
// while the reader still exists.
TEST(ImportIsolation, TheModelIsTakenOnceTheReaderHasHandedItOver)
{
    ModelDir files;
    EditedScene edited;
    const Fault fault("linger");
    const Limits limits({0, 5.0});
    qx::test::LogCapture log;
    String dir;
    EXPECT_EQ(gui::importFiles(edited.scene, stringList({files.path("box.obj")}), nullptr, dir)
                  .count(),
              0u);
    EXPECT_TRUE(log.texts(LogType::Error).empty());
    EXPECT_GT(edited.scene->nodeCount(), edited.nodes);
}

// The import's dialog cancels a read: the reader is stopped, the files after it are not
// imported, nothing counts as failed and the scene is unchanged.
TEST(ImportIsolation, TheProgressDialogCancelsARead)
{
    ModelDir files;
    EditedScene edited;
    const Fault fault("hang");
    gui::ProgressDlg progress(QStringLiteral("Import"), nullptr);
    progress.maximum = 100;
    progress.allowCancel(QStringLiteral("Cancel"));
    progress.show();
    const QList<QPushButton *> buttons = progress.dialog.findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Cancel"));
    QTimer::singleShot(300, buttons[0], [button = buttons[0]] {
        QTest::mouseClick(button, Qt::LeftButton);
    });

    qx::test::LogCapture log;
    String dir;
    const std::string box = files.path("box.obj"), instances = files.path("inst.dae");
    EXPECT_EQ(gui::importFiles(edited.scene, stringList({box, instances}), &progress, dir).count(),
              0u);
    EXPECT_TRUE(progress.cancelled);
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
    EXPECT_EQ(log.texts(LogType::Info),
              (std::vector<std::string>{"Import: " + box, "Import of '" + box + "' cancelled."}));
    edited.expectUnchanged();
}

// Without its reader program the import fails with a message that names it.
TEST(ImportIsolation, AMissingReaderIsReported)
{
    ModelDir files;
    EditedScene edited;
    const std::string saved = gui::importHelperPath();
    gui::setImportHelperPath("/nonexistent/vantu_import");
    qx::test::LogCapture log;
    String dir;
    const std::string box = files.path("box.obj");
    EXPECT_EQ(gui::importFiles(edited.scene, stringList({box}), nullptr, dir).count(), 1u);
    gui::setImportHelperPath(saved);
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{failure(
                  box, "the model reader '/nonexistent/vantu_import' cannot be run: No such file "
                       "or directory")});
    edited.expectUnchanged();
}

// The build puts the reader beside the program, where the program looks for it.
TEST(ImportIsolation, TheReaderIsBesideTheProgram)
{
    const std::filesystem::path program(VANTU_EXECUTABLE);
    EXPECT_TRUE(std::filesystem::exists(program.parent_path() / "vantu_import"));
    EXPECT_EQ(std::filesystem::path(gui::importHelperPath()).filename(), "vantu_import");
}

// The model files that crash, hang or exhaust the model library: each import fails with its
// cause and leaves the scene as it was; the one that the library reads imports.
TEST(ImportIsolation, HostileModelFiles)
{
    const std::filesystem::path dir(VANTU_BAD_MODELS_DIR);
    // Only the hanging file meets the short time bound; the others end by the memory bound or a
    // crash, which on a loaded machine may take longer than that. What the allocator does (a
    // double free, an allocation past the bound) is glibc's: a sanitizer runtime's allocator
    // reports it its own way or lets it pass.
    const struct {
        const char *file;
        const char *cause; // null: imports
        double seconds;
        bool allocator;
    } cases[] = {
        {"double-free.fbx", "the model reader crashed (Aborted", 60.0, true},
        {"runaway-allocation.dae", "the model reader ran out of memory (bound 1024 MB).", 60.0,
         true},
        {"huge-request.3ds", "the model reader ran out of memory (bound 1024 MB).", 60.0, true},
        {"assert-abort.ply", "the model reader crashed (Aborted", 60.0, false},
        {"hang.ply", "the model reader did not finish within 3 s.", 3.0, false},
        {"name-0xff.obj", nullptr, 60.0, false},
    };
    for (const auto &c : cases) {
        const std::string path = (dir / c.file).string();
        SCOPED_TRACE(path);
        const Limits limits({uint64_t(1) << 30, c.seconds});
        // A missing fixture is a broken checkout, not a passing test.
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "the fixture is missing";
            continue;
        }
        if (os::s_sanitized && c.allocator)
            continue;
        EditedScene edited;
        qx::test::LogCapture log;
        String importDir;
        const StringVector failed =
            gui::importFiles(edited.scene, stringList({path}), nullptr, importDir);
        if (!c.cause) {
            EXPECT_EQ(failed.count(), 0u) << log.lines();
            EXPECT_GT(edited.scene->nodeCount(), edited.nodes);
            continue;
        }
        EXPECT_EQ(failed.count(), 1u);
        ASSERT_EQ(log.texts(LogType::Error).size(), 1u) << log.lines();
        EXPECT_TRUE(log.texts(LogType::Error)[0].starts_with(failure(path, c.cause)))
            << log.lines();
        edited.expectUnchanged();
    }
}

} // namespace
