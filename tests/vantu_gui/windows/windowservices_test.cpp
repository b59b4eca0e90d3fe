// What the main window does for its panels: selections, keys, the undo buttons, the camera that
// the settings choose; and the whole window on screen.
#include "vantu_gui/windows/renderwindow.h"

#include "darkstylescope.h"
#include "rendertestsupport.h"
#include "scenefilessupport.h"
#include "screenshot.h"

#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/panels/materialeditor.h"
#include "vantu_gui/panels/nodeeditor.h"
#include "vantu_gui/panels/nodelist.h"
#include "vantu_gui/panels/nodelisteditor.h"
#include "vantu_gui/panels/renderbuffer.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QDockWidget>
#include <QLocale>
#include <QListWidgetItem>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::WindowFixture;

// A missing dock and a panel of another class both give null. The two helpers below use the result
// unchecked, so they need the name of a dock that exists and holds the expected panel.
template <class Panel> Panel *panelIn(RenderWindow &window, const char *dockName)
{
    auto *dock = window.findChild<QDockWidget *>(QString::fromLatin1(dockName));
    return dock ? qobject_cast<Panel *>(dock->widget()) : nullptr;
}

QStringList selectedIn(RenderWindow &window, const char *dockName)
{
    QStringList names;
    for (QListWidgetItem *item :
         panelIn<gui::NodeListEditor>(window, dockName)->list()->selectedItems())
        names << item->text();
    return names;
}

// An editor that shows no node gives an empty name. The same helper serves the node, camera and
// settings docks, since all three hold a NodeEditor.
String editorNode(RenderWindow &window, const char *dockName)
{
    const vantu_sdk::Node node = panelIn<gui::NodeEditor>(window, dockName)->selNode();
    return node ? node->name() : String();
}

TEST(WindowServices, SelectNodeReachesThePanelsOfItsKind)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    vantu_sdk::Scene scene = w.scene();
    scene.createNode("lambert", "paint", "");
    scene.createNode("checker", "tiles", "");
    scene.createNode("sphere", "ball", "");
    // The camera's name is read from the scene, so the test does not depend on what the start
    // scene calls it.
    const String camera = scene->camera()->name();

    w.selectNode(String("paint"));
    EXPECT_EQ(editorNode(w, "_nodeEditor"), String("paint"));
    // One call has to reach three panels for a material: the general editor, the material list and
    // the material editor.
    EXPECT_EQ(selectedIn(w, "_materialList"), QStringList{"paint"});
    EXPECT_EQ(panelIn<gui::MaterialEditor>(w, "_materialEditor")->selNode()->name(),
              String("paint"));

    w.selectNode(String("tiles"));
    EXPECT_EQ(editorNode(w, "_nodeEditor"), String("tiles"));
    EXPECT_EQ(selectedIn(w, "_textureList"), QStringList{"tiles"});
    // Each list keeps its own selection: choosing a texture does not clear the material chosen
    // before.
    EXPECT_EQ(selectedIn(w, "_materialList"), QStringList{"paint"});

    w.selectNode(camera);
    EXPECT_EQ(selectedIn(w, "_cameraList"), QStringList{QString::fromUtf8(camera.buf())});

    // A sphere is neither texture, material nor camera, so the editor changes while the texture
    // list stays as it was.
    w.selectNode(String("ball"));
    EXPECT_EQ(editorNode(w, "_nodeEditor"), String("ball"));
    EXPECT_EQ(selectedIn(w, "_textureList"), QStringList{"tiles"});

    // An unknown name changes nothing.
    w.selectNode(String("nothing"));
    EXPECT_EQ(editorNode(w, "_nodeEditor"), String("ball"));
}

TEST(WindowServices, APanelsSelectionRaisesTheMaterialOrTheEditorDock)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    w.scene().createNode("lambert", "paint", "");
    auto *help = w.findChild<QDockWidget *>(QStringLiteral("_helpViewer"));
    // Another dock is brought to the front first, so that the docks under test do not owe their
    // place to the start-up layout.
    help->raise();
    auto *materialDock = w.findChild<QDockWidget *>(QStringLiteral("_materialEditor"));
    auto *editorDock = w.findChild<QDockWidget *>(QStringLiteral("_nodeEditor"));
    // A dock hidden behind another tab still counts as part of the layout, but its visible region
    // is empty. In a window that is not visible every region is empty, which is why the checks
    // below also accept that case.
    const auto raised = [&](QDockWidget *d) { return !d->visibleRegion().isEmpty(); };

    // An empty selection comes first: it has to be accepted and must not get in the way of the
    // real one that follows.
    w.onNodesSelected(StringVector{}, String("nodelist"));
    w.onNodesSelected(
        [] {
            StringVector names;
            names.push_back(String("paint"));
            return names;
        }(),
        String("nodelist"));
    EXPECT_EQ(editorNode(w, "_nodeEditor"), String("paint"));
    EXPECT_TRUE(materialDock->isVisible());
    EXPECT_TRUE(raised(materialDock) || !w.isVisible());

    // The world node is no material, so this time the general editor's dock has to come forward.
    StringVector world;
    world.push_back(w.scene()->world(false)->name());
    w.onNodesSelected(world, String("nodelist"));
    EXPECT_TRUE(raised(editorDock) || !w.isVisible());
}

TEST(WindowServices, TheListsOfAnOpenedSceneShowTheirNodes)
{
    // Declaration order matters, since destruction runs backwards: the window goes first, then its
    // command line, then the environment variable is restored, and the directory is removed last.
    qx::test::ScratchDir user;
    const gui::test::EnvScope userDir("VANTU_USER_DIR", user.dir());
    // The scene to open comes in as an argument, so the test builds its own window instead of
    // using the fixture.
    const gui::test::CommandLine line({"vantu", "-i:" VANTU_EXAMPLES_DIR "/cornellbox.vsa"});
    RenderWindow window(*line.args);
    ASSERT_TRUE(gui::test::showAndStartUp(window));
    // The window holds its updates off while the panels take the scene; the lists must paint
    // again afterwards.
    for (const char *dockName : {"_nodeList", "_materialList", "_cameraList"}) {
        SCOPED_TRACE(dockName);
        gui::NodeList *list = panelIn<gui::NodeListEditor>(window, dockName)->list();
        // The count is checked as well, because an empty list with its updates on would otherwise
        // pass.
        EXPECT_GT(list->count(), 0);
        EXPECT_TRUE(list->updatesEnabled());
    }
}

TEST(WindowServices, KeysOfTheRenderView)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    // Keys that leave the docks and the full-screen state alone. D and F act as toggles and are
    // pressed in pairs below.
    const struct {
        int key;
        bool accepted;
    } cases[] = {{Qt::Key_C, true},
                 {Qt::Key_Escape, true},
                 {Qt::Key_A, false},
                 {Qt::Key_1, false},
                 {Qt::Key_Space, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Reset for each key, so that a true value can come from the window alone and not from the
        // key before.
        bool accepted = false;
        w.keyPressed(c.key, false, false, false, accepted);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_FALSE(w.isFullScreen());
    }
    bool accepted = false;
    w.keyPressed(Qt::Key_D, false, false, false, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(w.docksAreHidden());
    // The second press of the same key takes the first one back, so the window ends as it began.
    w.keyPressed(Qt::Key_D, false, false, false, accepted);
    EXPECT_FALSE(w.docksAreHidden());
    w.keyPressed(Qt::Key_F, false, false, false, accepted);
    EXPECT_TRUE(w.isFullScreen());
    w.keyPressed(Qt::Key_F, false, false, false, accepted);
    EXPECT_FALSE(w.isFullScreen());
}

TEST(WindowServices, TheCameraDockFollowsTheSettingsCamera)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    vantu_sdk::Scene scene = w.scene();
    const String first = scene->camera()->name();
    // The Camera dock shows the camera that the settings point to, which at the start is the
    // scene's current one.
    EXPECT_EQ(editorNode(w, "_cameraEditor"), first);
    EXPECT_EQ(editorNode(w, "_settingsEditor"), scene->settings(false)->name());

    // A panel's selection does not move the Camera and Settings docks.
    StringVector world;
    world.push_back(scene->world(false)->name());
    w.onNodesSelected(world, String("nodelist"));
    EXPECT_EQ(editorNode(w, "_cameraEditor"), first);

    const vantu_sdk::Node second = scene.createNode("camera", "second", "");
    // The link is changed on the settings node itself and no panel takes part, so the dock has to
    // react to the scene's own change.
    vantu_sdk::interfaces::IInput *link = scene->settings(false)->findInput(String("camera"));
    ASSERT_TRUE(link->set(second.get()));
    EXPECT_EQ(editorNode(w, "_cameraEditor"), String("second"));
    // Linking back to the first camera shows that the dock follows each change and not just the
    // first.
    ASSERT_TRUE(link->set(scene.findNode(first).get()));
    EXPECT_EQ(editorNode(w, "_cameraEditor"), first);
}

// The undo buttons and the title follow a command once, when its event group ends, however
// many nodes and inputs it touched.
TEST(WindowServices, ACommandMarksTheSceneModifiedWhenItEnds)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    vantu_sdk::Scene scene = w.scene();
    // The start scene must count as unmodified, or the checks after the group would prove nothing.
    ASSERT_FALSE(w.isSceneModified());
    {
        // The group stays open until the closing brace. Three nodes are created and renamed inside
        // it, and neither the flag nor the title may react before it ends.
        const vantu_sdk::Scene::EventScope group(scene);
        for (int i = 0; i < 3; ++i)
            scene.createNode(String("box"), String(), String()).setDisplayName(String("Crate"));
        EXPECT_FALSE(w.isSceneModified());
        EXPECT_FALSE(w.windowTitle().endsWith(QStringLiteral(" *")));
    }
    EXPECT_TRUE(w.isSceneModified());
    EXPECT_TRUE(w.windowTitle().endsWith(QStringLiteral(" *")));
}

TEST(WindowOnScreen, TheWholeWindowWithTheExampleBox)
{
    // The test reads pixels of a rendered window, so it is skipped where no real screen is
    // present.
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    gui::test::ExampleBoxWindow example(2000, 1280);
    ASSERT_TRUE(example.started);
    RenderWindow &window = example.window;
    const QImage shot = gui::test::grabIpr(window, QStringLiteral("mainwindow_default"));
    ASSERT_FALSE(shot.isNull());
    // The box's red wall is on screen among the panels.
    EXPECT_GT(gui::test::pixelsNear(shot, QColor(150, 20, 15), 60), 100);
}

// The window as a German user on a laptop meets it (the run on a 1600 x 1000 X server): the
// example box with its IPR image, the Camera dock in front, numbers with a decimal comma.
TEST(WindowOnSmallScreen, AsAGermanUserMeetsIt)
{
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    // A default-constructed QLocale is a copy of the current default, so it has to be made before
    // the next line replaces that default.
    const QLocale previous;
    // Widgets take up the default locale when they are constructed, so it is set before the window
    // exists.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        // The inner block destroys the window before the old locale is put back.
        gui::test::ExampleBoxWindow example(1600, 1000);
        ASSERT_TRUE(example.started);
        RenderWindow &window = example.window;
        window.showMaximized();
        QDockWidget *tree = window.findChild<QDockWidget *>(QStringLiteral("_worldTree"));
        QDockWidget *camera = window.findChild<QDockWidget *>(QStringLiteral("_cameraEditor"));
        ASSERT_TRUE(tree && camera);
        camera->raise();
        // The sizes are heights, because the direction is vertical. They ask for a low tree so
        // that the camera dock gets most of the column.
        window.resizeDocks({tree, camera}, {150, 800}, Qt::Vertical);
        const QImage shot = gui::test::grabIpr(window, QStringLiteral("mainwindow_small_german"));
        ASSERT_FALSE(shot.isNull());
        // The settings dock is optional here, whereas the tree and camera docks were asserted
        // above.
        if (QDockWidget *settings =
                window.findChild<QDockWidget *>(QStringLiteral("_settingsEditor")))
            settings->raise();
        // Raising a dock changes the layout, and the wait lets the event loop lay out and paint
        // before the picture is taken.
        QTest::qWait(300);
        gui::test::showAndGrab(window, QStringLiteral("mainwindow_small_german_settings"));
        camera->raise();
        QTest::qWait(300);
        // This picture is of the dock alone, rendered by the widget itself.
        camera->grab().save(QStringLiteral(VANTU_SCREENSHOT_DIR "/camera_dock_small_german.png"));
    }
    QLocale::setDefault(previous);
}

} // namespace
