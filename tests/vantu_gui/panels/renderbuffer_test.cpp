/*
 * Drives the render view through passes, render buttons, region picks, saves, copies and
 * re-renders, and checks both its widgets and its underscore members. Two tests use a bare view on
 * a fake context with a small two-pass scene; the others use a fixture that adds a window and an
 * engine, and some of them render the box first. A pick or a dialog blocks its caller in an event
 * loop of its own, so the drag, click or answer has to be scheduled before the call that waits for
 * it. The checks follow once that call has returned.
 */
#include "vantu_gui/panels/renderbuffer.h"

#include "fakeappctx.h"
#include "modalanswer.h"
#include "support/logcapture.h"
#include "windows/rendertestsupport.h"

#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/controls/renderprogress.h"
#include "vantu_gui/controls/settings.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace qx;
using gui::ImageViewer;
using gui::RenderBuffer;
using gui::test::eventually;
using gui::test::FakeAppCtx;
using gui::test::ModalAnswer;
using gui::test::RenderFixture;
using gui::test::toolbarEntries;

// What the toolbar holds while there is no pass. Pass buttons are expected between "file" and
// "progress", so the order of these names is part of the check.
const QStringList FixedEntries{"exit", "file", "progress", "render", "ipr"};

// Gives a scene with one node of each of two pass types, so that the view finds a type for
// "beauty" and "depth" but none for a name such as "ghost". The checks are EXPECT because a fatal
// ASSERT returns without a value, which does not compile in a function with a result.
vantu_sdk::Scene passScene()
{
    vantu_sdk::Scene scene;
    EXPECT_TRUE(scene.loadDefs(String()));
    EXPECT_TRUE(scene.parse("# vantu scene\nbeautyPass beauty:\nzPass depth:\n"));
    return scene;
}

QImage filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

vantu_sdk::Progress progress(const char *text, double value)
{
    return vantu_sdk::Progress(String(text), value);
}

// Reads the text of the progress on show. Without a record the result is empty, so a cleared strip
// and a record with no text look alike here.
QString stripText(const RenderBuffer &view)
{
    const vantu_sdk::impl::Progress *record = view._progress->progress.record();
    return record ? QString::fromUtf8(record->text.buf()) : QString();
}

// Finds the button by the pass name kept in the action's data, because its text is just a type
// initial and may be blank. Null when the pass has no button, so a test must have given the view
// the pass before it uses the result.
QAction *passAction(RenderBuffer &view, const QString &pass)
{
    for (QAction *action : view.findChild<QToolBar *>("PassesToolbar")->actions())
        if (action->data().toString() == pass)
            return action;
    return nullptr;
}

// The menu hangs on the tool button that the toolbar made for the action, not on the action
// itself, hence the step through widgetForAction(). Null if that widget is not a QToolButton.
QMenu *passMenu(RenderBuffer &view, const QString &pass)
{
    auto *bar = view.findChild<QToolBar *>("PassesToolbar");
    auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(passAction(view, pass)));
    return button ? button->menu() : nullptr;
}

// Flattens a menu into one list, with "-" for a separator, so that a single comparison covers
// texts, order and grouping. Mnemonic ampersands stay in the texts.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST(RenderBuffer, PassesAppearInOrderOfFirstSightAndTheNewestComesToTheFront)
{
    FakeAppCtx context(passScene());
    RenderBuffer view(&context, nullptr);
    EXPECT_EQ(toolbarEntries(view), FixedEntries);

    // Progress before any image: each pass gets its button, empty viewer, and the front.
    view.setProgress("beauty", progress("Beauty", 0.25));
    view.setProgress("depth", progress("Depth", 0.5));
    EXPECT_EQ(toolbarEntries(view),
              (QStringList{"exit", "file", "beauty", "depth", "progress", "render", "ipr"}));
    // Fatal, because the at() lookups below need both viewers to exist.
    ASSERT_EQ(view._viewers.size(), 2u);
    EXPECT_TRUE(view._viewers.at("beauty")->image.isNull());
    EXPECT_EQ(view._currentPass, String("depth"));
    EXPECT_TRUE(passAction(view, "depth")->isChecked());
    EXPECT_FALSE(passAction(view, "beauty")->isChecked());
    EXPECT_EQ(stripText(view), QStringLiteral("Depth"));
    EXPECT_EQ(view._progress->pass, QStringLiteral("depth"));
    EXPECT_FALSE(view._progress->starting);

    // Buttons are labelled by the pass type's initial; production passes can be re-rendered.
    EXPECT_EQ(passAction(view, "beauty")->text(), QStringLiteral("B"));
    EXPECT_EQ(passAction(view, "depth")->text(), QStringLiteral("Z"));
    EXPECT_EQ(passAction(view, "beauty")->toolTip(), QStringLiteral("beauty"));
    EXPECT_EQ(menuTexts(passMenu(view, "beauty")),
              (QStringList{"Save Image &As", "&Copy to clipboard", "-", "Re-render"}));

    // A later image of a known pass only replaces that viewer's image.
    view.setPass("beauty", filled(8, 6, Qt::red));
    EXPECT_EQ(view._viewers.at("beauty")->image.size(), QSize(8, 6));
    EXPECT_EQ(view._currentPass, String("depth"));
    // The view itself is never shown in this test, so isVisible() would be false for both viewers.
    // isVisibleTo() tells whether a viewer would appear if the view did.
    EXPECT_TRUE(view._viewers.at("depth")->isVisibleTo(&view));
    EXPECT_FALSE(view._viewers.at("beauty")->isVisibleTo(&view));

    // Progress of a hidden pass waits for its pass to be shown.
    view.setProgress("beauty", progress("Beauty", 0.75));
    EXPECT_EQ(stripText(view), QStringLiteral("Depth"));
    passAction(view, "beauty")->trigger();
    EXPECT_EQ(view._currentPass, String("beauty"));
    EXPECT_EQ(stripText(view), QStringLiteral("Beauty"));
    // The strip gets the latest value, which arrived while the pass was hidden: 0.75, not the 0.25
    // from the time it was in front.
    EXPECT_DOUBLE_EQ(view._progress->progress.record()->value, 0.75);
    EXPECT_TRUE(view._viewers.at("beauty")->isVisibleTo(&view));
    EXPECT_TRUE(passAction(view, "beauty")->isChecked());
    EXPECT_FALSE(passAction(view, "depth")->isChecked());

    // No name: progress is only shown, an image gets a viewer but no button of its own. A
    // pass the scene does not know gets a blank button.
    view.setProgress("", progress("Loading", 0.1));
    EXPECT_EQ(stripText(view), QStringLiteral("Loading"));
    EXPECT_EQ(view._viewers.size(), 2u);
    view.setPass("", filled(4, 4, Qt::blue));
    // The nameless image makes the third viewer, after beauty and depth. The toolbar list below
    // has no entry for it.
    EXPECT_EQ(view._viewers.size(), 3u);
    view.setPass("ghost", filled(4, 4, Qt::blue));
    EXPECT_EQ(toolbarEntries(view), (QStringList{"exit", "file", "beauty", "depth", "ghost",
                                                 "progress", "render", "ipr"}));
    EXPECT_EQ(passAction(view, "ghost")->text(), QString());

    // Clearing leaves the fixed actions; the next pass's button follows the file button.
    view.clear();
    EXPECT_EQ(toolbarEntries(view), FixedEntries);
    EXPECT_TRUE(view._viewers.empty());
    EXPECT_TRUE(view._currentPass.isEmpty());
    EXPECT_EQ(stripText(view), QString());
    view.setPass("depth", filled(4, 4, Qt::green));
    EXPECT_EQ(toolbarEntries(view),
              (QStringList{"exit", "file", "depth", "progress", "render", "ipr"}));
    EXPECT_EQ(view._currentPass, String("depth"));

    view.shutDown();
    view.setPass("beauty", filled(4, 4, Qt::green));
    view.setProgress("beauty", progress("Beauty", 0.5));
    // The depth viewer still existed before shutDown(). An empty map therefore shows two things:
    // shutDown() dropped that viewer, and the image and progress that came afterwards made no new
    // one.
    EXPECT_TRUE(view._viewers.empty());
}

TEST(RenderBuffer, BothPairsOfRenderButtonsFollowTheRenderState)
{
    RenderFixture f(false);
    ASSERT_TRUE(f.started);
    // Expected wherever a row's render field is null, which saves repeating the long text in the
    // table.
    const QString stop = QStringLiteral("Stop Rendering (hold CTRL to abort immediately)");
    struct Row {
        gui::AppCtx::RenderState state;
        const char *render;
        bool renderEnabled;
        const char *ipr;
        bool iprEnabled;
        const char *viewRenderStyle;
        const char *viewIprStyle;
    };
    // In order: the starting and stopping states keep the words of the state before them.
    const Row rows[] = {
        {gui::AppCtx::Idle, "Start Rendering", true, "Start IPR", true, "render-start",
         "ipr-start"},
        {gui::AppCtx::IprRunning, "Start Rendering", false, "Stop IPR", true, "render-disabled",
         "ipr-stop"},
        {gui::AppCtx::IprStarting, "Start Rendering", false, "Stop IPR", false, "render-disabled",
         "ipr-disabled"},
        {gui::AppCtx::Rendering, nullptr, true, "Start IPR", false, "render-stop", "ipr-disabled"},
        {gui::AppCtx::RenderingTransition, nullptr, false, "Start IPR", false, "render-disabled",
         "ipr-disabled"},
    };
    RenderBuffer &view = f.view();
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.state));
        // One call on the window has to reach its own actions and the view's as well. The rows
        // share that window, so moving one changes what a transition row inherits: IprStarting
        // takes "Stop IPR" from IprRunning, and RenderingTransition takes the stop text from
        // Rendering.
        f.window->updateRenderButtons(row.state);
        const QString render = row.render ? QString::fromLatin1(row.render) : stop;
        for (const QString &text :
             {f.window->renderAction()->iconText(), f.window->renderAction()->toolTip(),
              f.window->renderAction()->statusTip()})
            EXPECT_EQ(text, render);
        EXPECT_EQ(f.window->iprAction()->toolTip(), QString::fromLatin1(row.ipr));
        EXPECT_EQ(f.window->renderAction()->isEnabled(), row.renderEnabled);
        EXPECT_EQ(f.window->iprAction()->isEnabled(), row.iprEnabled);
        EXPECT_EQ(view._renderAction->isEnabled(), row.renderEnabled);
        EXPECT_EQ(view._iprAction->isEnabled(), row.iprEnabled);
        // The picture is set through the style sheet, so the sheet's text is compared. In the
        // table a disabled button has its "-disabled" picture, even while the window's action
        // keeps the words of the running state.
        EXPECT_EQ(view._renderButton->styleSheet(),
                  QStringLiteral("image:url(\":res/%1.svg\")").arg(row.viewRenderStyle));
        EXPECT_EQ(view._iprButton->styleSheet(),
                  QStringLiteral("image:url(\":res/%1.svg\")").arg(row.viewIprStyle));
        // The view's own actions have no words: the transitions leave empty status tips.
        const bool transition =
            row.state == gui::AppCtx::IprStarting || row.state == gui::AppCtx::RenderingTransition;
        EXPECT_EQ(view._renderAction->statusTip(), transition ? QString() : render);
    }
}

// Every pass viewer shows the scene and its navigation scheme ("NAV:") in IPR and in production
// renders alike; only the IPR beauty pass moves the camera.
TEST(RenderBuffer, TheIprBeautyViewerShowsItsFirstImageAndNavigatesTheSceneCamera)
{
    RenderFixture f;
    ASSERT_TRUE(f.started);
    struct Row {
        bool ipr;
        const char *pass;
        bool navigates;
    };
    for (const Row row :
         {Row{true, "beauty", true}, Row{true, "depth", false}, Row{false, "beauty", false}}) {
        SCOPED_TRACE(std::string(row.pass) + (row.ipr ? " in IPR" : " in production"));
        if (row.ipr)
            f.engine().enableInteractiveMode();
        else
            f.engine().disableInteractiveMode();
        // Removes the viewer of the row before. Without this the third row would hand its image to
        // the beauty viewer made in IPR, as setPass() on a known pass just replaces the image, and
        // the row would not test a viewer made in production mode.
        f.view().clear();
        f.view().setPass(row.pass, filled(24, 12, Qt::red));
        ImageViewer *viewer = f.viewer(row.pass);
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->image.size(), QSize(24, 12));
        EXPECT_EQ(viewer->modelNavigationEnabled, row.navigates);
        EXPECT_EQ(viewer->scene.get(), f.window->scene().get());
        EXPECT_TRUE(viewer->overlayLine().contains(QStringLiteral("|  NAV: MAYA  ")))
            << viewer->overlayLine().toStdString();
    }
}

// Presses, drags and releases on the viewer from the pick's own event loop.
void dragLater(ImageViewer *viewer, QPoint from, QPoint to)
{
    // A zero timer fires when an event loop next runs, which is the one inside pickRegion(), so
    // this must be called before the pick starts. With the viewer as context, the drag is dropped
    // if the viewer is destroyed first.
    QTimer::singleShot(0, viewer, [viewer, from, to] {
        QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, from);
        // The left button is given as held in the buttons state, while the event's own button is
        // NoButton because a move changes no button. Without the held button this would be a hover
        // and not a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewer, &move);
        QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, to);
    });
}

TEST(RenderBuffer, APickedRegionIsGivenInRenderPixels)
{
    RenderFixture f(false);
    ASSERT_TRUE(f.started);
    f.view().setPass("beauty", filled(64, 64, Qt::gray));
    ImageViewer *viewer = f.viewer("beauty");
    ASSERT_NE(viewer, nullptr);
    // Switched off before the rows set zoom and viewMatrix by hand, because the screen positions
    // of the drag are worked out from those values.
    viewer->centreOnPaint = false;
    vantu_sdk::Node settings(f.window->scene()->settings(true));

    struct Row {
        const char *name;
        bool ipr;
        double scale;
        double zoom;
        QPoint from, to; // image pixels
        QRect expected;
    };
    // The expected region is the picked one divided by the scale in percent, in IPR mode. A drag
    // from 10,10 to 30,20 is 20 by 10 at 10,10; at 50 percent that becomes 40 by 20 at 20,20, and
    // at 25 percent 80 by 40 at 40,40. The zoom of 2 must cancel out. A backward drag gives the
    // same rectangle as a forward one, and a click still counts as a pick, with zero size.
    const Row rows[] = {
        {"IPR at half scale", true, 50, 1, {10, 10}, {30, 20}, {20, 20, 40, 20}},
        {"IPR at a quarter, zoomed", true, 25, 2, {10, 10}, {30, 20}, {40, 40, 80, 40}},
        // No scale to divide by: the region stays as picked.
        {"IPR scale 0", true, 0, 1, {10, 10}, {30, 20}, {10, 10, 20, 10}},
        {"production ignores the scale", false, 50, 1, {10, 10}, {30, 20}, {10, 10, 20, 10}},
        {"dragged up and to the left", false, 50, 1, {30, 20}, {10, 10}, {10, 10, 20, 10}},
        {"a click", true, 50, 1, {10, 10}, {10, 10}, {20, 20, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.ipr)
            f.engine().enableInteractiveMode();
        else
            f.engine().disableInteractiveMode();
        ASSERT_TRUE(settings[String("iprScale")]->set(row.scale));
        viewer->zoom = row.zoom;
        // Scales by the zoom and then shifts by 7,5. The odd shift makes a pick that forgets the
        // offset come out wrong.
        viewer->viewMatrix = QTransform(row.zoom, 0, 0, row.zoom, 7, 5);
        // The same mapping for the mouse: at zoom 2 image pixel 10,10 lies at 27,25 and 30,20 at
        // 67,45. The pick has to undo this before it applies the render scale.
        const auto onScreen = [&](QPoint p) { return p * row.zoom + QPoint(7, 5); };
        dragLater(viewer, onScreen(row.from), onScreen(row.to));
        // Values that no row expects, so the comparison fails if the pick leaves an output
        // unwritten.
        int x = -1, y = -1, w = -1, h = -1;
        ASSERT_TRUE(f.window->canPickRegion());
        EXPECT_TRUE(f.window->pickRegion(x, y, w, h));
        EXPECT_EQ(QRect(x, y, w, h), row.expected);
        EXPECT_FALSE(viewer->pickingRegion);
    }
}

TEST(RenderBuffer, APickEndsWithoutARegionWhenItsViewerGoes)
{
    FakeAppCtx context(passScene());
    RenderBuffer view(&context, nullptr);
    int x = -1, y = -1, w = -1, h = -1;
    // With no pass there is no viewer to pick on: the call returns false at once and still sets
    // the four outputs to zero.
    EXPECT_FALSE(view.pickRegion(x, y, w, h));
    EXPECT_EQ(QRect(x, y, w, h), QRect(0, 0, 0, 0));

    // A scene opened or a render started while the user has not dragged yet.
    for (const char *how : {"clear", "shutDown"}) {
        SCOPED_TRACE(how);
        // The pass is set anew in each round because clear() removes its viewer. The shutDown
        // round has to be the last, since the view ignores setPass() from then on and there would
        // be nothing to pick on.
        view.setPass("beauty", filled(16, 16, Qt::gray));
        // Runs inside the pick's event loop, so the viewer goes away while pickRegion() is still
        // waiting on it. If the pick did not notice, the call below would never return.
        QTimer::singleShot(0, &view, [&view, how] {
            if (std::string(how) == "clear")
                view.clear();
            else
                view.shutDown();
        });
        x = y = w = h = -1;
        EXPECT_FALSE(view.pickRegion(x, y, w, h));
        EXPECT_EQ(QRect(x, y, w, h), QRect(0, 0, 0, 0));
    }
}

// The renderer's solvers for the box, run to their end from the window's Render action.
bool renderBox(RenderFixture &f)
{
    f.window->performRenderAction();
    // The end of the render is not taken as proof that the images have reached the view, so both
    // passes are polled until their viewers hold one. Tests that save or copy depend on this.
    return f.renderEnds() && eventually([&] {
               return f.viewer("beauty") && !f.viewer("beauty")->image.isNull() &&
                      f.viewer("depth") && !f.viewer("depth")->image.isNull();
           });
}

// Answers the file dialog: the path to give and the filter the user picks, recording what it
// was offered.
struct SaveDialogScript {
    // Installs a hook that holds this object's address, so the object must stay in place while the
    // hook is set. The hook is shared by the program, so use one script at a time.
    SaveDialogScript()
    {
        gui::util::setSaveFileDialog([this](QWidget *, const QString &caption, const QString &start,
                                            const QString &filters, QString *selected) {
            asked.caption = caption;
            asked.start = start;
            asked.filters = filters.split(QStringLiteral(";;"));
            // Taken before the pick overwrites it, so this is the filter that the caller proposed.
            // A caller without a filter argument is recorded as an empty string.
            asked.selected = selected ? *selected : QString();
            // An empty pick leaves the proposed filter standing, as if the user had not touched
            // the filter list.
            if (selected && !pick.isEmpty())
                *selected = pick;
            return answer;
        });
    }
    // Clears the hook, which would otherwise call into a destroyed object.
    ~SaveDialogScript() { gui::util::setSaveFileDialog({}); }
    QString answer;
    QString pick;
    struct {
        QString caption, start, selected;
        QStringList filters;
    } asked;
};

QString setting(const char *key)
{
    QString value;
    // A key that was never written gives an invalid QVariant and so an empty string, which the
    // failed-save test relies on.
    gui::util::renderWindowSettings(
        [&](QSettings &s) { value = s.value(QLatin1String(key)).toString(); });
    return value;
}

// Runs the save dialog of the pass, choosing a depth when given, and presses "&Save".
bool saveThroughDialog(RenderBuffer &view, const char *pass, const char *depth = nullptr)
{
    // Has to exist before savePass(), which does not return until its dialog has been dealt with.
    ModalAnswer<QDialog> answer([depth](QDialog &dialog) {
        const QList<QComboBox *> combos = dialog.findChildren<QComboBox *>();
        // The depth is taken to be the second of exactly two combo boxes. With another number of
        // boxes, or without a requested depth, the dialog keeps its own choice.
        if (depth && combos.size() == 2)
            combos[1]->setCurrentText(QString::fromLatin1(depth));
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->text() == QLatin1String("&Save"))
                button->click();
    });
    view.savePass(pass);
    // True means that the dialog appeared and was answered, not that a file was written. The
    // failed saves below return true as well, so check the file separately.
    return answer.answered();
}

int pngBitDepth(const std::string &path)
{
    // A PNG starts with an 8-byte signature, then the header chunk's length and type at 4 bytes
    // each, then width and height at 4 each. That makes 24 bytes, so the bit depth per channel is
    // byte 24, the last one read. A missing or shorter file fails the read and gives -1.
    std::ifstream in(path, std::ios::binary);
    char header[25] = {};
    in.read(header, sizeof header);
    return in ? int(static_cast<unsigned char>(header[24])) : -1;
}

TEST(RenderBuffer, APassIsSavedInEveryOfferedFormat)
{
    RenderFixture f;
    ASSERT_TRUE(f.started);
    ASSERT_TRUE(renderBox(f));
    SaveDialogScript script;
    const std::string folder = f.user.path("saved");
    std::filesystem::create_directory(folder);

    // The first time: the pass's output path and all types.
    script.answer = QString::fromStdString(folder + "/first.png");
    script.pick = QStringLiteral(".PNG files (*.png)");
    ASSERT_TRUE(saveThroughDialog(f.view(), "beauty"));
    EXPECT_EQ(script.asked.caption, QStringLiteral("Choose File"));
    EXPECT_EQ(script.asked.start,
              QString::fromUtf8(
                  f.window->scene()->outputPath(f.window->scene().findNode("beauty").get()).buf()));
    // One filter for each of the nine types, then the one that combines them.
    ASSERT_EQ(script.asked.filters.size(), 10);
    EXPECT_EQ(script.asked.filters.front(), QStringLiteral(".PNG files (*.png)"));
    EXPECT_EQ(script.asked.filters.back(),
              QStringLiteral("All types (*.png *.jpg *.bmp *.tga *.tif *.iff *.dpx *.exr *.hdr)"));
    EXPECT_EQ(script.asked.selected, script.asked.filters.back());
    // No depth was asked for, so 8 bits is what the dialog offers by itself for this pass.
    EXPECT_EQ(pngBitDepth(folder + "/first.png"), 8);
    EXPECT_EQ(setting("renderPassRecentSaveDir"), QString::fromStdString(folder));

    struct Row {
        const char *pass;
        const char *ext;
        const char *depth;
    };
    // A null depth leaves the dialog's choice alone. The hdr row uses the depth pass, the other
    // high-depth rows the beauty pass.
    const Row rows[] = {{"beauty", "png", "16"},    {"beauty", "jpg", nullptr},
                        {"beauty", "bmp", nullptr}, {"beauty", "tga", nullptr},
                        {"beauty", "tif", "16"},    {"beauty", "iff", nullptr},
                        {"beauty", "dpx", nullptr}, {"beauty", "exr", "32"},
                        {"depth", "hdr", "32"},     {"depth", "png", nullptr}};
    for (const Row &row : rows) {
        const std::string file = folder + "/" + row.pass + "." + row.ext;
        SCOPED_TRACE(file);
        script.answer = QString::fromStdString(file);
        // With no pick the remembered filter stays in place from row to row. That is why the PNG
        // filter is expected below even after a jpg or exr file was saved.
        script.pick.clear();
        ASSERT_TRUE(saveThroughDialog(f.view(), row.pass, row.depth));
        // From the second save on: the folder and filter of the one before.
        EXPECT_EQ(script.asked.start, QString::fromStdString(folder));
        EXPECT_EQ(script.asked.selected, QStringLiteral(".PNG files (*.png)"));
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_GT(std::filesystem::file_size(file), 0u);
    }
    // Comes from the first row, which asked for 16. The 8-bit file from the first save has another
    // name, so the two cannot be mixed up.
    EXPECT_EQ(pngBitDepth(folder + "/beauty.png"), 16);
}

TEST(RenderBuffer, AFailedSaveIsReportedAndNotRemembered)
{
    RenderFixture f;
    ASSERT_TRUE(f.started);
    ASSERT_TRUE(renderBox(f));
    SaveDialogScript script;
    // An ordinary file where the first row's path needs a folder, so nothing can be created
    // beneath it. The second row has a usable folder and fails because of its pass.
    f.user.put("plainfile", "x");
    struct Row {
        const char *why;
        const char *pass;
        std::string path;
    };
    const Row rows[] = {
        {"a folder that is a file", "beauty", f.user.path("plainfile/beauty.png")},
        {"a pass the renderer does not have", "ghost", f.user.path("ghost.png")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        script.answer = QString::fromStdString(row.path);
        qx::test::LogCapture log;
        QString boxTitle;
        // Set up before the save, as the error box opens while savePass() is still running and
        // would wait for a click. The title is copied inside the handler, while the box still
        // exists.
        ModalAnswer<QMessageBox> box([&boxTitle](QMessageBox &message) {
            boxTitle = message.windowTitle();
            message.accept();
        });
        ASSERT_TRUE(saveThroughDialog(f.view(), row.pass));
        EXPECT_TRUE(box.answered());
        EXPECT_EQ(boxTitle, QStringLiteral("Save Error"));
        const std::string expected =
            std::string("Failed to save pass '") + row.pass + "' to '" + row.path + "'.";
        EXPECT_NE(log.lines().find(expected), std::string::npos) << log.lines();
        EXPECT_FALSE(std::filesystem::exists(row.path));
        // No save in this test has succeeded, so the folder must still be unset. A failed save
        // that stored its folder would show up here.
        EXPECT_TRUE(setting("renderPassRecentSaveDir").isEmpty());
    }
}

TEST(RenderBuffer, CopyAndReRenderAPassOfAFinishedRender)
{
    RenderFixture f;
    ASSERT_TRUE(f.started);
    ASSERT_TRUE(renderBox(f));
    RenderBuffer &view = f.view();

    // The copy is the image on screen; an empty image leaves the clipboard alone.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A marker: if copying the empty pass touched the clipboard, this text would be gone.
    clipboard->setText(QStringLiteral("before"));
    view.setPass("empty", QImage());
    view.copyPass("empty");
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    view.copyPass("depth");
    // Both sides are brought to one format first, since QImage counts images of different formats
    // as unequal and the clipboard may hand back another format.
    EXPECT_EQ(clipboard->image().convertToFormat(QImage::Format_RGBA8888),
              f.viewer("depth")->image.convertToFormat(QImage::Format_RGBA8888));

    // The beauty pass left a render-state file it can resume from; the depth pass did not.
    QMenu *beautyMenu = passMenu(view, "beauty");
    QMenu *depthMenu = passMenu(view, "depth");
    // Emitted by hand, as the menus are never opened here. The view sets the last entry on this
    // signal, so its text is not up to date before it.
    Q_EMIT beautyMenu->aboutToShow();
    Q_EMIT depthMenu->aboutToShow();
    EXPECT_EQ(beautyMenu->actions().last()->text(), QStringLiteral("Resume"));
    EXPECT_EQ(depthMenu->actions().last()->text(), QStringLiteral("Re-render"));
    EXPECT_TRUE(depthMenu->actions().last()->isEnabled());

    gui::test::EngineLog engineLog(f.window->engine());
    // Puts the other pass in front first, so that finding depth in front afterwards proves that
    // the trigger switched to it.
    view.showPass("beauty");
    depthMenu->actions().last()->trigger();
    EXPECT_EQ(view._currentPass, String("depth"));
    ASSERT_TRUE(f.renderEnds());
    // The stop event may be logged after the render's end was seen, hence the polling.
    ASSERT_TRUE(eventually([&] { return engineLog.events.contains("stopped:depth"); }));
    // Exactly one start, for depth: re-rendering a pass must not start the beauty pass too.
    EXPECT_EQ(engineLog.events.filter("started:"), QStringList{"started:depth"});

    // Nothing to re-render once the render was aborted: said, and the pass still shown.
    f.window->engine().abort();
    // Again the other pass is brought to the front first, so the last check shows that the switch
    // to beauty happens although the re-render is refused.
    view.showPass("depth");
    qx::test::LogCapture log;
    Q_EMIT beautyMenu->aboutToShow();
    beautyMenu->actions().last()->trigger();
    EXPECT_NE(log.lines().find("[ERROR] Cannot re-render: engine is not enabled."),
              std::string::npos)
        << log.lines();
    EXPECT_EQ(view._currentPass, String("beauty"));
}

} // namespace
