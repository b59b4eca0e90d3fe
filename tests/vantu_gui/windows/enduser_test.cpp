// The application as a user meets it: one session on the example box from the interactive
// render to an import undone, and a walk through every menu and dock of the window.
#include "vantu_gui/windows/renderwindow.h"

#include "darkstylescope.h"
#include "menutext.h"
#include "modalanswer.h"
#include "qtprint.h"
#include "qtwarnings.h"
#include "rendertestsupport.h"
#include "scenefilessupport.h"
#include "screenshot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/autoui/xformmath.h"
#include "vantu_gui/autoui/xformui.h"
#include "vantu_gui/controls/colorbutton.h"
#include "vantu_gui/controls/doublespin.h"
#include "vantu_gui/controls/numericlineedit.h"
#include "vantu_gui/controls/numericslider.h"
#include "vantu_gui/panels/nodeeditor.h"
#include "vantu_gui/panels/nodelist.h"
#include "vantu_gui/panels/nodelisteditor.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::menuNamed;
using gui::test::eventually;

QAction *entry(QMainWindow &window, const char *menu, const char *text)
{
    if (QMenu *found = menuNamed(window, menu))
        for (QAction *action : found->actions())
            if (action->text() == QLatin1String(text))
                return action;
    ADD_FAILURE() << menu << " > " << text << " is missing";
    static QAction none;
    return &none;
}

// Any message box that nobody expected is recorded and dismissed, so that a question the
// session did not foresee fails the test instead of hanging it.
class UnexpectedBoxes {
public:
    UnexpectedBoxes()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts << box->windowTitle() + QStringLiteral(": ") + box->text();
            box->reject();
        });
        m_timer.start(50);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

// The blue-minus-red balance of the image's left edge (where the box's coloured wall is), as
// the mean over bands of rows and the standard error of that mean.
struct Balance {
    double mean = 0;
    double error = 0;
};

Balance leftWallBalance(const QImage &image)
{
    const int bands = 8;
    const int x1 = image.width() / 8;
    const int y0 = image.height() / 4;
    const int rows = image.height() / 2 / bands;
    std::vector<double> means;
    for (int b = 0; b < bands; ++b) {
        double sum = 0;
        for (int y = y0 + b * rows; y < y0 + (b + 1) * rows; ++y)
            for (int x = 0; x < x1; ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += c.blueF() - c.redF();
            }
        means.push_back(sum / (rows * x1));
    }
    Balance out;
    for (double m : means)
        out.mean += m / bands;
    double spread = 0;
    for (double m : means)
        spread += (m - out.mean) * (m - out.mean);
    out.error = std::sqrt(spread / (bands - 1) / bands);
    return out;
}

// True when the second balance lies above the first by more than five standard errors.
bool shiftedToBlue(const Balance &before, const Balance &after)
{
    const double error = std::hypot(before.error, after.error);
    return after.mean - before.mean > 5 * error && after.mean - before.mean > 0;
}

uint64_t worldChildCount(const vantu_sdk::Scene &scene)
{
    const auto *world = scene->world(false);
    const auto *children = world ? world->findInput(String("children")) : nullptr;
    return children ? children->inputCount() : 0;
}

vantu_sdk::Rgbad reflectance(const vantu_sdk::Scene &scene, const char *material)
{
    vantu_sdk::Rgbad colour{};
    if (const vantu_sdk::Node node = scene.findNode(String(material)))
        if (const auto *input = node->findInput(String("reflectance")))
            input->get(colour, false, nullptr);
    return colour;
}

// The pixels the X server shows under the widget against the widget painted on its own: where
// they differ, something other than the widget (stale pixels of another tab, a stray child of
// another parent) shows through.
int pixelsUnlikeOwnPainting(QWidget &widget, const QImage &screen, const QWidget &window)
{
    const QImage own = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = widget.mapTo(&window, QPoint(0, 0)) +
                          (window.geometry().topLeft() - window.frameGeometry().topLeft());
    const QImage shown = screen.copy(QRect(origin, widget.size())).convertToFormat(QImage::Format_RGB32);
    int unlike = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            unlike += own.pixel(x, y) != shown.pixel(x, y);
    return unlike;
}

TEST(EndToEndOnScreen, FromTheInteractiveImageToAnUndoneImport)
{
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    const gui::test::DarkStyleScope style;
    qx::test::ScratchDir user;
    const gui::test::EnvScope userDir("VANTU_USER_DIR", user.dir());
    const qx::test::LogCapture log;
    const gui::test::QtWarnings warnings;
    UnexpectedBoxes boxes;
    const gui::test::CommandLine line({"vantu", "-i:" VANTU_EXAMPLES_DIR "/cornellbox.vsa"});
    RenderWindow window(*line.args);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1400, 900);
    ASSERT_TRUE(gui::test::showAndStartUp(window));

    // The interactive image of the example.
    ASSERT_FALSE(gui::test::grabIpr(window, QStringLiteral("e2e-1-ipr")).isNull());
    auto beauty = [&]() -> QImage {
        gui::ImageViewer *const *viewer =
            window.renderBuffer()->_viewers.tryGet(String("beauty"));
        return viewer ? (*viewer)->image : QImage();
    };
    const Balance red = leftWallBalance(beauty());
    EXPECT_LT(red.mean, 0) << "the left wall is red";

    // The red material picked in the Materials dock by a click on its row.
    auto *materials = window.findChild<QDockWidget *>(QStringLiteral("_materialList"));
    ASSERT_TRUE(materials);
    gui::NodeList *list = static_cast<gui::NodeListEditor *>(materials->widget())->list();
    QListWidgetItem *row = list->findItem(String("red"));
    ASSERT_TRUE(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(row).center());
    ASSERT_TRUE(row->isSelected());
    auto *editorDock = window.findChild<QDockWidget *>(QStringLiteral("_materialEditor"));
    ASSERT_TRUE(editorDock);
    // The Material dock shares its place with the node Editor: bring its tab to the front.
    editorDock->raise();
    gui::ColorButton *swatch = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (auto *button : editorDock->findChildren<gui::ColorButton *>())
            if (button->isVisible() && button->color.red() > 2 * button->color.green())
                swatch = button;
        return swatch != nullptr;
    }));
    const QImage selected = gui::test::showAndGrab(window, QStringLiteral("e2e-2-selected"));
    ASSERT_FALSE(selected.isNull());
    // The header and the bar under the preview, where the Editor tab showed its header and form
    // before, show nothing but what they paint themselves.
    for (QWidget *bar : editorDock->widget()->findChildren<QWidget *>(QStringLiteral("NodeEditorToolBar"),
                                                                       Qt::FindDirectChildrenOnly))
        EXPECT_EQ(pixelsUnlikeOwnPainting(*bar, selected, window), 0)
            << "under the bar at y " << bar->y();

    // Blue through the colour dialog: the interactive image follows.
    gui::test::ModalAnswer<QColorDialog> pick([](QColorDialog &dialog) {
        dialog.setCurrentColor(QColor(30, 60, 200));
        dialog.accept();
    });
    QTest::mouseClick(swatch, Qt::LeftButton);
    ASSERT_TRUE(pick.answered());
    const vantu_sdk::Rgbad picked = reflectance(window.scene(), "red");
    EXPECT_GT(picked.b, picked.r);
    EXPECT_TRUE(eventually([&] { return shiftedToBlue(red, leftWallBalance(beauty())); }, 30000))
        << "red wall " << red.mean << " +- " << red.error << ", now "
        << leftWallBalance(beauty()).mean;
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-3-colour")).isNull());

    // IPR stopped with its button.
    auto *engine = window.engine().engine();
    window.iprAction()->trigger();
    EXPECT_TRUE(eventually([&] { return engine->paused() || !engine->running(); }));
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-4-stopped")).isNull());

    // A production pass on a small budget, written to files.
    // An output folder that does not exist yet would send the files next to the example.
    const std::string output = user.path("output");
    std::filesystem::create_directory(output);
    {
        const vantu_sdk::Scene scene = window.scene();
        const vantu_sdk::Scene::UndoScope budget(scene, String("budget"), String("budget"));
        ASSERT_TRUE(scene.findNode(String("beauty"))->findInput(String("targetLevel"))->set(1ull));
        auto *settings = scene.findNode(String("settings")).get();
        ASSERT_TRUE(settings->findInput(String("outputDir"))->set(String(output.c_str())));
        ASSERT_TRUE(settings->findInput(String("outputName"))->set(String("e2e")));
    }
    auto written = [&] {
        std::vector<std::string> files;
        std::error_code missing;
        for (const auto &file : std::filesystem::directory_iterator(output, missing))
            if (file.path().filename().string().starts_with("e2e"))
                files.push_back(file.path().filename().string());
        return files;
    };
    const gui::test::EngineLog events(window.engine());
    window.renderAction()->trigger();
    ASSERT_TRUE(eventually(
        [&] {
            return events.events.contains(QStringLiteral("started:beauty")) &&
                   engine->vantu()->queueState() == vantu::RenderQueue::Done;
        },
        60000))
        << events.events.join(' ').toStdString() << "\n"
        << boxes.texts.join('\n').toStdString() << "\n"
        << window.console()->toPlainText().toStdString();
    EXPECT_FALSE(written().empty());
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-5-render")).isNull());

    // Saved as a scene file, and opened again from it.
    const std::string saved = user.path("box-blue.vsa");
    gui::test::DialogScript dialogs;
    dialogs.saveAnswer = QString::fromStdString(saved);
    entry(window, "&File", "Save &As")->trigger();
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(window.windowTitle(), gui::test::title(saved, false));
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-6-saved")).isNull());
    dialogs.openAnswer = dialogs.saveAnswer;
    entry(window, "&File", "&Open")->trigger();
    EXPECT_EQ(window.windowTitle(), gui::test::title(saved, false));
    const vantu_sdk::Rgbad reopened = reflectance(window.scene(), "red");
    EXPECT_NEAR(reopened.r, picked.r, 1e-6);
    EXPECT_NEAR(reopened.b, picked.b, 1e-6);
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-7-reopened")).isNull());

    // The node Editor, brought to the front of the Material dock it shares a place with.
    auto *nodeDock = window.findChild<QDockWidget *>(QStringLiteral("_nodeEditor"));
    ASSERT_TRUE(nodeDock);
    nodeDock->raise();
    const auto typeKeys = [](QWidget *field, QLineEdit *edit, const char *text) {
        edit->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
        QTest::keyClick(field, Qt::Key_Return);
    };
    const auto real = [&](const char *node, const char *input) {
        double value = 0.0;
        window.scene().findNode(String(node))->findInput(String(input))->get(value, false, nullptr);
        return value;
    };

    // A decimal comma typed into a slider of the light: 0.4, never 4.
    window.selectNode(String("light"));
    gui::NumericSlider *size = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (auto *slider : nodeDock->findChildren<gui::NumericSlider *>())
            if (slider->isVisible() && slider->lineEdit->text() == QStringLiteral("0.500"))
                return (size = slider) != nullptr;
        return false;
    }));
    typeKeys(size->lineEdit, size->lineEdit, "0,4");
    EXPECT_DOUBLE_EQ(std::min(real("light", "sizeX"), real("light", "sizeY")), 0.4);
    EXPECT_DOUBLE_EQ(std::max(real("light", "sizeX"), real("light", "sizeY")), 0.5);

    // The tall block's transform: a comma in its position, then a matrix set another way, which
    // the widget shows and keeps when one component is typed.
    window.selectNode(String("tallBlockXform"));
    gui::Xform4UI *xform = nullptr;
    ASSERT_TRUE(eventually([&] { return (xform = nodeDock->findChild<gui::Xform4UI *>()) != nullptr; }));
    const QList<gui::DoubleSpin *> spins = xform->findChildren<gui::DoubleSpin *>();
    ASSERT_EQ(spins.size(), 9);
    const vantu_sdk::Input steps = window.scene().findNode(String("tallBlockXform"))[String("steps")];
    const vantu_sdk::Input blockMatrix(
        vantu_sdk::Input(steps->input(uint64_t(0)))->input(String("xform")));
    ASSERT_TRUE(blockMatrix);
    const auto element = [&](int i) {
        vantu_sdk::Mat4d m{};
        blockMatrix->get(m, false, nullptr);
        return m.m[i];
    };
    typeKeys(spins[0], spins[0]->findChild<QLineEdit *>(), "-0,25");
    EXPECT_DOUBLE_EQ(element(12), -0.25);
    constexpr double degree = 0.017453292519943295;
    blockMatrix->setMat4(gui::composeXform(vantu_sdk::Pos3d{-0.3, 0.4, 0.6},
                                           vantu_sdk::Vec3d{0, 0, 30 * degree},
                                           vantu_sdk::Vec3d{0.6, 0.6, 1.2}));
    const double shown[] = {-0.3, 0.4, 0.6, 0, 0, 30, 0.6, 0.6, 1.2};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(spins[i]->value(), shown[i], 1e-6) << i;
    typeKeys(spins[6], spins[6]->findChild<QLineEdit *>(), "0,3");
    const vantu_sdk::Mat4d want = gui::composeXform(vantu_sdk::Pos3d{-0.3, 0.4, 0.6},
                                                    vantu_sdk::Vec3d{0, 0, 30 * degree},
                                                    vantu_sdk::Vec3d{0.3, 0.6, 1.2});
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(element(i), want.m[i], 1e-9) << i;
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-7b-transform")).isNull());

    // The Editor on world follows the import and its undo with its rows of children.
    window.selectNode(String("world"));
    ASSERT_TRUE(eventually([&] {
        return nodeDock->findChild<gui::NodeEditor *>()->selNode() &&
               nodeDock->findChild<gui::NodeEditor *>()->selNode()->name() == String("world");
    }));
    const auto childRows = [&] { return int(nodeDock->findChildren<gui::NodeUI *>().size()); };
    const int rowsBefore = childRows();

    // A small model imported, then taken back with Undo.
    const std::string obj = user.path("wedge.obj");
    std::ofstream(obj) << "o wedge\nv 0 0 0\nv 0.5 0 0\nv 0 0.5 0\nv 0 0 0.5\n"
                          "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    const uint64_t before = worldChildCount(window.scene());
    gui::test::FilesDialogScript importDialog;
    importDialog.answer = QStringList{QString::fromStdString(obj)};
    entry(window, "&File", "&Import")->trigger();
    EXPECT_EQ(worldChildCount(window.scene()), before + 1);
    EXPECT_TRUE(eventually([&] { return childRows() == rowsBefore + 1; }))
        << rowsBefore << " rows before, " << childRows() << " now";
    EXPECT_EQ(window.windowTitle(), gui::test::title(saved, true));
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-8-imported")).isNull());
    entry(window, "&Edit", "&Undo")->trigger();
    EXPECT_EQ(worldChildCount(window.scene()), before);
    EXPECT_TRUE(eventually([&] { return childRows() == rowsBefore; }));
    ASSERT_FALSE(gui::test::showAndGrab(window, QStringLiteral("e2e-9-undone")).isNull());

    EXPECT_EQ(boxes.texts, QStringList());
    EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>());
    // Without a window manager the X server refuses focus to a dialog that is not mapped yet.
    QStringList qtWarnings;
    for (const QString &warning : warnings.list())
        if (!warning.contains(QLatin1String("BadMatch")) ||
            !warning.contains(QLatin1String("SetInputFocus")))
            qtWarnings << warning;
    EXPECT_EQ(qtWarnings, QStringList());
}

// Each example's interactive render started, stopped and started again with the IPR action, as
// a user does: the second start prepares the scene again (the physical sky's sun once read a
// freed instance there, seen under AddressSanitizer). Each start shows a new image, and nothing
// logs an error or asks a question.
TEST(EndToEnd, EveryExampleStartsAndStopsItsInteractiveRenderTwice)
{
    for (const char *example :
         {"-i:" VANTU_EXAMPLES_DIR "/caustic.vsa", "-i:" VANTU_EXAMPLES_DIR "/cornellbox.vsa",
          "-i:" VANTU_EXAMPLES_DIR "/imagedome.vsa", "-i:" VANTU_EXAMPLES_DIR "/spheres.vsa"}) {
        SCOPED_TRACE(example);
        const qx::test::LogCapture log;
        UnexpectedBoxes boxes;
        gui::test::WindowFixture f({"vantu", example});
        ASSERT_TRUE(f.started);
        RenderWindow &window = *f.window;
        vantu_sdk::impl::Engine *engine = window.engine().engine();
        ASSERT_TRUE(engine);
        const auto shownKey = [&]() -> qint64 {
            gui::ImageViewer *const *viewer =
                window.renderBuffer()->_viewers.tryGet(String("beauty"));
            return viewer && !(*viewer)->image.isNull() ? (*viewer)->image.cacheKey() : 0;
        };
        for (int start = 0; start < 2; ++start) {
            const qint64 before = shownKey();
            window.performIprAction();
            EXPECT_TRUE(eventually([&] { return engine->running() && !engine->paused(); }))
                << "start " << start;
            EXPECT_TRUE(eventually([&] { return shownKey() != 0 && shownKey() != before; }, 30000))
                << "start " << start;
            window.iprAction()->trigger();
            EXPECT_TRUE(eventually([&] { return engine->paused() || !engine->running(); }))
                << "start " << start;
        }
        EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>());
        EXPECT_EQ(boxes.texts, QStringList());
    }
}

// Every menu of the menu bar and each of its submenus opened once with the mouse and the arrow
// key, every dock shown from the Layout menu and brought to the front, the panels and toolbars
// toggled away and back: nothing logs an error, Qt warns about nothing and no box comes up.
TEST(WindowWalk, EveryMenuOpensAndEveryDockShowsQuietly)
{
    const qx::test::LogCapture log;
    const gui::test::QtWarnings warnings;
    UnexpectedBoxes boxes;
    gui::test::WindowFixture f({"vantu", "-i:" VANTU_EXAMPLES_DIR "/cornellbox.vsa"});
    ASSERT_TRUE(f.started);
    RenderWindow &window = *f.window;
    window.resize(1400, 900);
    auto popupIs = [](QMenu *menu) {
        return eventually([menu] { return QApplication::activePopupWidget() == menu; }, 3000);
    };

    QMenuBar *bar = window.menuBar();
    QStringList opened;
    for (QAction *top : bar->actions()) {
        QMenu *menu = top->menu();
        if (!menu || !top->isVisible())
            continue;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(top).center());
        ASSERT_TRUE(popupIs(menu)) << top->text().toStdString();
        opened << top->text();
        for (QAction *inner : menu->actions()) {
            if (!inner->menu() || !inner->isVisible() || !inner->isEnabled())
                continue;
            menu->setActiveAction(inner);
            QTest::keyClick(menu, Qt::Key_Right);
            EXPECT_TRUE(popupIs(inner->menu())) << inner->text().toStdString();
            opened << inner->text();
            QTest::keyClick(inner->menu(), Qt::Key_Escape);
            EXPECT_TRUE(popupIs(menu));
        }
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_TRUE(popupIs(nullptr));
    }
    for (const char *title : {"&File", "&Edit", "&Create", "&Layout", "&Toolbars", "&Help"})
        EXPECT_TRUE(opened.contains(QLatin1String(title))) << title;

    int docks = 0;
    for (QAction *action : menuNamed(window, "&Layout")->actions()) {
        QDockWidget *dock = nullptr;
        for (QDockWidget *candidate : window.findChildren<QDockWidget *>())
            if (candidate->toggleViewAction() == action)
                dock = candidate;
        if (!dock)
            continue;
        ++docks;
        SCOPED_TRACE(dock->windowTitle().toStdString());
        if (!action->isChecked())
            action->trigger();
        dock->raise();
        ASSERT_TRUE(eventually([dock] { return dock->isVisible(); }, 3000));
        ASSERT_TRUE(dock->widget());
        EXPECT_TRUE(eventually([dock] { return dock->widget()->isVisible(); }, 3000));
        EXPECT_FALSE(dock->widget()->size().isEmpty());
    }
    EXPECT_GE(docks, 11);

    for (const char *toggle : {"Toggle All Panels", "Toggle Full-screen"}) {
        SCOPED_TRACE(toggle);
        QAction *action = entry(window, "&Layout", toggle);
        action->trigger();
        QTest::qWait(50);
        action->trigger();
        QTest::qWait(50);
        EXPECT_FALSE(window.docksAreHidden());
        EXPECT_FALSE(window.isFullScreen());
    }
    QMenu *toolbars = nullptr;
    for (QAction *action : menuNamed(window, "&Layout")->actions())
        if (action->menu() && action->text() == QLatin1String("&Toolbars"))
            toolbars = action->menu();
    ASSERT_TRUE(toolbars);
    for (QAction *action : toolbars->actions())
        if (action->text() == QLatin1String("&Hide All") ||
            action->text() == QLatin1String("&Show All"))
            action->trigger();
    EXPECT_TRUE(window.renderToolBar()->isVisible());

    EXPECT_EQ(boxes.texts, QStringList());
    EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>());
    // The offscreen platform says so for each popup: it cannot raise windows or grab keys.
    QStringList qtWarnings;
    for (const QString &warning : warnings.list())
        if (gui::test::onRealScreen() ||
            !warning.startsWith(QLatin1String("This plugin does not support")))
            qtWarnings << warning;
    EXPECT_EQ(qtWarnings, QStringList());
}

} // namespace
