/*
 * Runs the help commands and reads back what they hand to the desktop and write to disk. Each test
 * sets up its surroundings as scoped objects before the command runs: OpenedUrls takes the place
 * of the URL opener, EnvScope moves the user folder, and GuideFolderScope chooses where the guides
 * are looked for. The commands then leave two kinds of result, an address in OpenedUrls and a page
 * in the user folder, and the tests compare the two. The last test goes through the slots of a
 * RenderWindow and also simplifies its world.
 */
#include "vantu_gui/windows/helpcommands.h"

#include "modalanswer.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_gui/controls/openurl.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/windows/renderwindow.h"
#include "vantu_sdk/input.h"
#include "windows/windowtestsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace qx::gui {
namespace {

// Catches every address handed to the desktop, so no browser starts.
struct OpenedUrls {
    // The installed function keeps the address of this object, so the object must stay where it
    // was built, neither copied nor moved, until the destructor takes the function out again.
    OpenedUrls()
    {
        util::setUrlOpener([this](const QUrl &url) {
            urls.push_back(url);
            return true;
        });
    }
    ~OpenedUrls() { util::setUrlOpener(nullptr); }
    std::vector<QUrl> urls;
};

struct ConfigScope {
    // QSettings::setPath applies to the whole process and affects settings objects created
    // afterwards, so the scope has to stand before a test first reads or writes settings. The
    // member dir is built before this body runs, so its path can be used here.
    ConfigScope()
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(dir.dir()));
    }
    qx::test::ScratchDir dir;
};

// The guides the build puts beside the program.
QString builtGuides()
{
    // dir() drops the program's file name: an executable /build/bin/vantu gives /build/bin/docs.
    return QFileInfo(QStringLiteral(VANTU_EXECUTABLE)).dir().filePath(QStringLiteral("docs"));
}

// Leaving the scope sets an empty folder, not the one that was set before. An inner scope
// therefore does not bring back the folder of an outer one, and two may be nested only where
// nothing needs the outer folder afterwards.
struct GuideFolderScope {
    explicit GuideFolderScope(const QString &folder) { setGuideFolder(folder); }
    ~GuideFolderScope() { setGuideFolder(QString()); }
};

TEST(HelpCommands, DocumentationAddressesComeFromTheSettings)
{
    ConfigScope config;
    // The guide folder has a gui.html to offer as well, so the result shows that an address in the
    // settings wins over the guide.
    const GuideFolderScope guides(builtGuides());
    OpenedUrls opened;
    util::renderWindowSettings([](QSettings &settings) {
        settings.setValue(QStringLiteral("guiDocsUrl"), QStringLiteral("https://docs.test/gui"));
    });
    openDocs(QStringLiteral("guiDocsUrl"), QStringLiteral("gui.html"));
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], QUrl(QStringLiteral("https://docs.test/gui")));
}

// The way the fault was met: Help > GUI Docs and Core Docs opened nothing and asked the user
// to edit a settings file. Without an address the guides that come with the program open.
TEST(HelpCommands, WithoutAnAddressTheGuidesBesideTheProgramOpen)
{
    ConfigScope config;
    qx::test::ScratchDir user;
    const test::EnvScope userDir("VANTU_USER_DIR", user.dir());
    const GuideFolderScope guides(builtGuides());
    OpenedUrls opened;
    qx::test::LogCapture log;
    openDocs(QStringLiteral("guiDocsUrl"), QStringLiteral("gui.html"));
    ASSERT_EQ(opened.urls.size(), 1u);
    // Canonical paths are compared because one file can be reached through links or dot segments.
    // For a missing file both sides would be empty and equal; opening the file below rules that
    // out.
    EXPECT_EQ(QFileInfo(opened.urls[0].toLocalFile()).canonicalFilePath(),
              QFileInfo(QDir(builtGuides()).filePath("gui.html")).canonicalFilePath())
        << opened.urls[0].toString().toStdString();
    QFile gui(opened.urls[0].toLocalFile());
    ASSERT_TRUE(gui.open(QIODevice::ReadOnly));
    const QByteArray guiText = gui.readAll();
    for (const char *topic : {"id=\"window\"", "id=\"render\"", "id=\"headless\"", "id=\"files\"",
                              "File \xe2\x80\xba Import"})
        EXPECT_TRUE(guiText.contains(topic)) << topic;

    // The core guide opens beside the node definitions of the scene, which it links to.
    vantu_sdk::Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    openDocs(QStringLiteral("coreDocsUrl"), QStringLiteral("core.html"), scene);
    ASSERT_EQ(opened.urls.size(), 2u);
    const QString core = opened.urls[1].toLocalFile();
    // The page is expected in the user folder, not in the guide folder. Its link to nodehelp.html
    // names no folder, so it leads to the node definitions only if both pages lie side by side.
    EXPECT_EQ(core, QString::fromStdString(user.path("core.html")));
    QFile page(core);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray coreText = page.readAll();
    EXPECT_TRUE(coreText.contains("href=\"nodehelp.html\""));
    for (const char *mode : {"ptdl", "ptmis", "ppt", "lt", "bpt", "photon", "interactive"})
        EXPECT_TRUE(coreText.contains(mode)) << mode;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(user.path("nodehelp.html"))));
    // The log runs through the whole test. Finding it without warnings here means that the single
    // warning counted below comes from the missing guide.
    EXPECT_TRUE(log.texts(LogType::Warning).empty()) << log.lines();

    // No guide and no address: nothing opens, and the warning says what is missing.
    const GuideFolderScope nowhere(QString::fromStdString(user.path("no-such-folder")));
    // The core.html of the call before is still in the user folder, so this also shows that a
    // leftover page does not stand in for a missing guide.
    openDocs(QStringLiteral("coreDocsUrl"), QStringLiteral("core.html"), scene);
    EXPECT_EQ(opened.urls.size(), 2u);
    const auto warnings = log.texts(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("core.html"), std::string::npos);
    EXPECT_NE(warnings[0].find("'coreDocsUrl'"), std::string::npos);
}

TEST(HelpCommands, NodeDefinitionsAreWrittenAgainEachTimeAndOpenedByTheirPath)
{
    // A user folder whose name a URL must encode.
    qx::test::ScratchDir home;
    const std::string user = home.path("my #1 vantu");
    ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
    const test::EnvScope userDir("VANTU_USER_DIR", user);
    OpenedUrls opened;
    vantu_sdk::Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));

    showNodeDefinitions(scene, nullptr);
    ASSERT_EQ(opened.urls.size(), 1u);
    const QString file = opened.urls[0].toLocalFile();
    // Read as URL text, the path would end at the '#', which begins a fragment, and only ".../my "
    // would be left. The full path comes back because the address was made from a file path.
    EXPECT_EQ(file, QString::fromStdString(user + "/nodehelp.html"));
    QFile page(file);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // The type must be missing from the first page, or finding it in the second would not prove
    // that the page was written again.
    EXPECT_FALSE(page.readAll().contains("lateType"));
    // A QFile that is still open cannot be opened a second time, and the new content has to be
    // read from its start.
    page.close();

    ASSERT_TRUE(scene->parseDefs(String(R"({ "lateType": { "help": { "en": "Late." } } })")));
    showNodeDefinitions(scene, nullptr);
    ASSERT_EQ(opened.urls.size(), 2u);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("lateType"));
}

TEST(HelpCommands, AFileThatCannotBeWrittenShowsTheErrorAndOpensNothing)
{
    // A folder in the file's place cannot be opened for writing, not even by root.
    qx::test::ScratchDir home;
    ASSERT_EQ(::mkdir(home.path("nodehelp.html").c_str(), 0700), 0);
    const test::EnvScope userDir("VANTU_USER_DIR", home.dir());
    OpenedUrls opened;
    vantu_sdk::Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    qx::test::LogCapture quiet;

    QString title;
    QString text;
    // The answer has to be in place before the command runs, since a modal box holds up its caller
    // until it is closed. The words are copied out before accept() because the box may not outlive
    // the call.
    test::ModalAnswer<QMessageBox> answer([&](QMessageBox &box) {
        title = box.windowTitle();
        text = box.text();
        box.accept();
    });
    showNodeDefinitions(scene, nullptr);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text, QStringLiteral("Failed to open help file [%1/nodehelp.html] for writing.")
                        .arg(QString::fromStdString(home.dir())));
    EXPECT_TRUE(opened.urls.empty());
}

// The window's slots act on the scene it has open, so the menus can connect them as they are.
TEST(RenderWindowCommands, HelpAndSimplifyWorkOnTheCurrentScene)
{
    qx::test::ScratchDir user;
    const test::EnvScope userDir("VANTU_USER_DIR", user.dir());
    const test::CommandLine line({"vantu", "-ns"});
    RenderWindow window(*line.args);
    ASSERT_TRUE(test::showAndStartUp(window));
    OpenedUrls opened;

    // The address is written after the window has started up, so showCoreHelp must look it up when
    // it is called.
    util::renderWindowSettings([](QSettings &settings) {
        settings.setValue(QStringLiteral("coreDocsUrl"), QStringLiteral("file:///opt/docs/core"));
    });
    window.showCoreHelp();
    window.showNodeDefHelp();
    ASSERT_EQ(opened.urls.size(), 2u);
    EXPECT_EQ(opened.urls[0].toString(), QStringLiteral("file:///opt/docs/core"));
    EXPECT_EQ(opened.urls[1].toLocalFile(), QString::fromStdString(user.path("nodehelp.html")));
    EXPECT_TRUE(QFile::exists(user.path("config/renderwindow.ini").c_str()));

    // A transform between the world and the sphere's transform is merged away.
    vantu_sdk::Scene scene = window.scene();
    vantu_sdk::Node world(scene->world(false));
    vantu_sdk::Node sphereXform = scene.findNode(String("sphereXform"));
    vantu_sdk::Node extra = scene.createNode(String("xform"), String("extra"), String());
    // Slot 1 of the world's children now holds extra, which in turn gets sphereXform as a child:
    // world > extra > sphereXform. After simplifying, the same slot must point straight at
    // sphereXform.
    vantu_sdk::Input(world->input(String("children"))->input(uint64_t(1)))->setNode(extra.get());
    extra[String("children")]->appendElement()->setNode(sphereXform.get());
    window.simplifyWorld();
    vantu_sdk::INodePtr second = nullptr;
    world->input(String("children"))->input(uint64_t(1))->get(second, false, nullptr);
    EXPECT_EQ(second, sphereXform.get());
    EXPECT_STREQ(scene->undoList()[0].buf(), "Undo simplify nodes");
}

} // namespace
} // namespace qx::gui
