/*
 * Drives the node editor panel against a live scene and checks what it shows, which page buttons
 * it offers, how its history moves and when its form is rebuilt. A shared fixture owns scene,
 * context and panel; tests create and link nodes through it, select them by name and read the
 * result back from the panel's child widgets. The rise of updateId() counts updates, so an
 * unchanged value shows that a change was handled in place. Some work is deferred, and then the
 * event loop has to run before the result is checked.
 */
#include "vantu_gui/panels/nodeeditor.h"

#include "darkstylescope.h"
#include "fakeappctx.h"
#include "modalanswer.h"
#include "screenshot.h"
#include "sdktext.h"
#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/controls/expando.h"
#include "vantu_gui/windows/defaultscene.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/valuetypes.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::gui {
namespace {

using test::names;
using test::qs;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// The main window's context with a render view that answers region picks as told.
class PickCtx : public test::FakeAppCtx {
public:
    using FakeAppCtx::FakeAppCtx;
    // With false here the panel is expected to show a message box and leave pickRegion() uncalled,
    // which picks proves by staying 0.
    bool canPickRegion() const override { return canPick; }
    // Fills the out parameters even when the answer is false, so a caller has to go by the return
    // value before it uses them.
    bool pickRegion(int &x, int &y, int &width, int &height) override
    {
        ++picks;
        x = rect.x();
        y = rect.y();
        width = rect.width();
        height = rect.height();
        return picked;
    }

    bool canPick = true;
    bool picked = true;
    QRect rect;
    int picks = 0;
};

class NodeEditorPanel : public testing::Test {
protected:
    void SetUp() override
    {
        // Types must be loaded before make() can create nodes of them, and undo must be on before
        // a test counts or reverts steps.
        ASSERT_TRUE(scene.loadDefs(String("")));
        scene->enableUndo();
        editor.setScene(scene);
        // Shown, so that buttons have their size and clicks land on them.
        editor.resize(400, 700);
        editor.show();
    }

    Node make(const char *type, const char *name)
    {
        return scene.createNode(String(type), String(name), String(""));
    }
    static void link(Node from, const char *input, const Node &to)
    {
        from[String(input)]->setNode(to.get());
    }
    // Takes the application's route, so nothing changes while _acceptSelection is off;
    // undoSelection() and redoSelection() still work then.
    void show(const char *name) { editor.selectNode(String(name), String("nodelist")); }
    // An empty string stands for no shown node, which is also what selecting an unknown name
    // gives.
    QString shown() const { return editor.selNode() ? qs(editor.selNode()->name()) : QString(); }
    QPushButton *back() const { return editor.findChild<QPushButton *>(QStringLiteral("UndoSelection")); }
    QPushButton *forward() const { return editor.findChild<QPushButton *>(QStringLiteral("RedoSelection")); }
    QLineEdit *nameEdit() const { return editor.nameEdit(); }
    QScrollBar *scrollBar() const { return editor.findChild<QScrollArea *>()->verticalScrollBar(); }

    // The page buttons in order, as "tool tip" with "*" on the checked one.
    QStringList pages() const
    {
        QStringList list;
        for (QPushButton *button : pageButtons())
            list.append(button->toolTip() + (button->isChecked() ? QStringLiteral("*") : QString()));
        return list;
    }
    // The row is a horizontal layout in cell (0, 0) of the form's grid. With an empty cell, or
    // something else in it, the casts give null and the list stays empty, which is how a node
    // without pages reads. Items without a widget are skipped, so indexes count buttons.
    QList<QPushButton *> pageButtons() const
    {
        QList<QPushButton *> buttons;
        QLayoutItem *item = editor.attrsLayout()->itemAtPosition(0, 0);
        auto *row = item ? qobject_cast<QHBoxLayout *>(item->layout()) : nullptr;
        for (int i = 0; row && i < row->count(); ++i)
            if (auto *button = qobject_cast<QPushButton *>(row->itemAt(i)->widget()))
                buttons.append(button);
        return buttons;
    }
    // Clicks a page button and lets the selection it leaves for later run.
    void clickPage(int index)
    {
        const QList<QPushButton *> buttons = pageButtons();
        // A failed ASSERT returns from this helper alone; the calling test goes on with the
        // failure recorded.
        ASSERT_LT(index, buttons.size());
        QTest::mouseClick(buttons[index], Qt::LeftButton);
        QTest::qWait(10);
    }
    // Matches the visible text, since the command buttons share one object name. Null means that
    // the form has no such command.
    QPushButton *command(const QString &text) const
    {
        for (QPushButton *button : editor.findChildren<QPushButton *>(QStringLiteral("NodeCmdButton")))
            if (button->text() == text)
                return button;
        return nullptr;
    }
    void releaseMouse(Qt::MouseButton button)
    {
        // No press goes before it, as the panel acts on the release. The held-buttons argument is
        // NoButton because the button is already up.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&editor, &release);
    }
    StringVector undoList() const { return scene->undoList(); }

    // Built in the order scene, ctx, editor and destroyed in reverse, so the panel goes before the
    // context it points to.
    Scene scene;
    PickCtx ctx{scene};
    NodeEditor editor{&ctx, nullptr};
};

TEST_F(NodeEditorPanel, HistoryButtonsWalkThePanelsOwnSelections)
{
    make("sphere", "a");
    make("plane", "b");
    // Creating nodes selects nothing, so the history is still empty and both tool tips say so.
    EXPECT_FALSE(back()->isEnabled());
    EXPECT_FALSE(forward()->isEnabled());
    EXPECT_EQ(back()->toolTip(), QStringLiteral("(none)"));
    EXPECT_EQ(forward()->toolTip(), QStringLiteral("(none)"));

    show("a");
    show("b");
    EXPECT_EQ(shown(), QStringLiteral("b"));
    // The history is now a, b with b current. A tool tip names the node that a click would lead
    // to.
    EXPECT_TRUE(back()->isEnabled());
    EXPECT_EQ(back()->toolTip(), QStringLiteral("a"));
    EXPECT_FALSE(forward()->isEnabled());

    QTest::mouseClick(back(), Qt::LeftButton);
    EXPECT_EQ(shown(), QStringLiteral("a"));
    // a was the first selection, and the empty state before it is no entry to go back to.
    EXPECT_FALSE(back()->isEnabled());
    EXPECT_EQ(forward()->toolTip(), QStringLiteral("b"));
    QTest::mouseClick(forward(), Qt::LeftButton);
    EXPECT_EQ(shown(), QStringLiteral("b"));

    // The mouse's own back and forward buttons walk the history too, even with nothing left
    // to walk to.
    releaseMouse(Qt::BackButton);
    EXPECT_EQ(shown(), QStringLiteral("a"));
    releaseMouse(Qt::ForwardButton);
    EXPECT_EQ(shown(), QStringLiteral("b"));
    releaseMouse(Qt::ForwardButton);
    EXPECT_EQ(shown(), QStringLiteral("b"));
}

TEST_F(NodeEditorPanel, SelectionsShowTheFirstKnownNameAndObeyAcceptSelection)
{
    make("sphere", "a");
    make("plane", "b");
    make("plane", "c");

    const qlonglong before = editor.updateId();
    // An empty list is ignored outright rather than clearing the panel, unlike the unknown name
    // further down.
    editor.selectNodes(StringVector(), String("nodelist"));
    EXPECT_EQ(editor.updateId(), before);

    editor.selectNodes(names({"b", "a", "c"}), String("nodelist"));
    EXPECT_EQ(shown(), QStringLiteral("b"));
    EXPECT_EQ(nameEdit()->text(), QStringLiteral("b"));
    EXPECT_EQ(editor.updateId(), before + 1);

    // An unknown name does count as a selection: the form loses its widgets and the entry joins
    // the history, as the undo below shows.
    show("missing");
    EXPECT_EQ(shown(), QString());
    EXPECT_TRUE(editor.findChild<QScrollArea *>()->widget()->findChildren<QWidget *>().isEmpty());

    // A Camera or Settings dock between its own selections: the application's selections pass
    // it by, its own history still moves it.
    show("a");
    editor._acceptSelection = false;
    show("c");
    editor.selectNodes(names({"b"}), String("nodelist"));
    EXPECT_EQ(shown(), QStringLiteral("a"));
    // The history reads b, missing, a. Had the refused c and b been recorded, this step would lead
    // to c instead of the empty entry.
    editor.undoSelection();
    EXPECT_EQ(shown(), QString()) << "back on the unknown name";
    editor.redoSelection();
    EXPECT_EQ(shown(), QStringLiteral("a"));
}

TEST_F(NodeEditorPanel, ARebuildOfTheSameNodeKeepsTheScrollPosition)
{
    Node a = make("camera", "a");
    make("sphere", "b");
    // Small enough for the camera's form to overflow the view by more than 40 pixels; with less
    // range setValue(40) would be clamped.
    editor.resize(260, 160);
    editor.show();
    show("a");
    ASSERT_GT(scrollBar()->maximum(), 40);
    scrollBar()->setValue(40);

    // A new link on a node input changes the rows: the form is rebuilt in place.
    const qlonglong before = editor.updateId();
    link(a, "region", make("region", "crop"));
    EXPECT_EQ(editor.updateId(), before + 1);
    EXPECT_EQ(scrollBar()->value(), 40);

    // Another node starts at the top; the kept position is for rebuilds of the same node.
    show("b");
    EXPECT_EQ(scrollBar()->value(), 0);

    // The deferred end of a rebuild: a stale one is dropped, the latest one scrolls.
    show("a");
    // The second argument is the updateId() this end belongs to. One that no longer matches is out
    // of date, so its scroll position of 20 must not be applied.
    editor.postNodesSelected(20, editor.updateId() - 1);
    EXPECT_EQ(scrollBar()->value(), 0);
    // Switched off by hand, because the matching call must also turn painting back on.
    editor.setUpdatesEnabled(false);
    editor.postNodesSelected(20, editor.updateId());
    EXPECT_EQ(scrollBar()->value(), 20);
    EXPECT_TRUE(editor.updatesEnabled());
}

TEST_F(NodeEditorPanel, InputChangesRebuildOnlyForLinks)
{
    Node world = make("xform", "root");
    Node child = make("xform", "kid");
    Node sphere = make("sphere", "ball");
    Node holder = make("xform", "holder");
    show("root");
    const qlonglong start = editor.updateId();

    // A plain value goes into the existing widgets: the header follows and the counter stays.
    world[String("name")]->setString(String("Top"));
    EXPECT_EQ(nameEdit()->text(), QStringLiteral("Top"));
    EXPECT_EQ(editor.updateId(), start);

    // No event loop runs before the check, and the rebuild for added array elements waits for it,
    // as the next test shows.
    child->parentTo(world.get());
    EXPECT_EQ(editor.updateId(), start) << "a new element of children";

    show("ball");
    const qlonglong shownBall = editor.updateId();
    sphere[String("radius")]->setReal(2.0);
    EXPECT_EQ(editor.updateId(), shownBall);
    show("holder");
    const qlonglong shownHolder = editor.updateId();
    // A new link does rebuild the form, at once and with the same node still shown.
    link(holder, "material", make("principled", "paint"));
    EXPECT_EQ(editor.updateId(), shownHolder + 1);
    EXPECT_EQ(shown(), QStringLiteral("holder"));
}

// Children added in one go (an import) or taken away (its undo) change the rows of the form
// of the node that holds them, which is rebuilt once for the whole change.
TEST_F(NodeEditorPanel, NewAndRemovedArrayElementsRebuildTheFormOnce)
{
    Node root = make("xform", "root");
    make("xform", "first")->parentTo(root.get());
    show("root");
    const auto rows = [&] { return editor.findChildren<NodeUI *>().size(); };
    const int before = rows();
    const qlonglong start = editor.updateId();
    {
        // Both scopes close at the inner brace, undo first because it was declared last. The three
        // additions thus form one change for the panel and one step for the undo(1) below.
        const Scene::EventScope events(scene);
        const Scene::UndoScope undo(scene, String("Import"), String("Undo Import"));
        for (const char *name : {"a", "b", "c"})
            make("xform", name)->parentTo(root.get());
    }
    // The rebuild is deferred, so the counter moves once the loop has run: one rise for three
    // children.
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.updateId(), start + 1);
    EXPECT_EQ(rows(), before + 3);
    EXPECT_EQ(shown(), QStringLiteral("root"));

    scene->undo(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.updateId(), start + 2);
    EXPECT_EQ(rows(), before);
}

TEST_F(NodeEditorPanel, AnotherSceneEmptiesTheHeader)
{
    make("sphere", "ball");
    show("ball");
    ASSERT_EQ(nameEdit()->text(), QStringLiteral("ball"));
    // The shown node belongs to the old scene, so the selection has to go along with it.
    editor.setScene(Scene());
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(nameEdit()->text(), QString());
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("TypeLabel"))->text(), QString());
}

TEST_F(NodeEditorPanel, RenameSetsTheDisplayNameOnlyWhenItChanged)
{
    make("sphere", "ball");
    show("ball");
    const size_t steps = undoList().count();
    nameEdit()->setText(QStringLiteral("ball"));
    // setText() does not emit editingFinished, so the signal is raised by hand. An unchanged text
    // must add no undo step.
    Q_EMIT nameEdit()->editingFinished();
    EXPECT_EQ(undoList().count(), steps);

    nameEdit()->setText(QStringLiteral("Kugel ü"));
    Q_EMIT nameEdit()->editingFinished();
    // The edit changes the display name; the name that selectNode() goes by stays ball. The umlaut
    // checks that the text survives the conversion both ways.
    EXPECT_EQ(qs(editor.selNode()->displayName()), QStringLiteral("Kugel ü"));
    EXPECT_EQ(qs(editor.selNode()->name()), QStringLiteral("ball"));
}

TEST_F(NodeEditorPanel, RemovedNodeEmptiesThePanelAndComesBackOnUndo)
{
    // The second round shows the node and then turns selections off. Such a panel loses a removed
    // node too, but undo does not bring it back there.
    for (const char *name : {"accepting", "refusing"}) {
        SCOPED_TRACE(name);
        // Compares the text; two plain char pointers would be compared by address.
        const bool accept = name == std::string("accepting");
        make("sphere", name);
        // Must be on while show() runs, or the node would not be selected at all.
        editor._acceptSelection = true;
        show(name);
        editor._acceptSelection = accept;

        ASSERT_TRUE(scene.removeNode(String(name)));
        EXPECT_EQ(shown(), QString());
        EXPECT_EQ(nameEdit()->text(), QString());
        EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("TypeLabel"))->text(), QString());

        scene->undo(1);
        EXPECT_EQ(shown(), accept ? QString::fromLatin1(name) : QString());
    }
}

TEST_F(NodeEditorPanel, ConvertedNodeIsShownInItsNewType)
{
    make("principled", "paint");
    show("paint");
    // Converted while it is shown: the panel must move on to the node that convertTo() returns,
    // without a new selection by the test.
    const Node converted = editor.selNode().convertTo(String("glass"));
    ASSERT_TRUE(converted);
    EXPECT_TRUE(editor.selNode() == converted);
    EXPECT_TRUE(editor.selNode().isTypeOf(String("glass")));
}

// A current camera with lens, sensor and tone mapping, a second camera sharing the lens, the
// settings with an environment and a beauty pass, and an environment nobody uses.
class CameraPages : public NodeEditorPanel {
protected:
    // The base SetUp has to run first, as it loads the types and gives the panel its scene. The
    // links then form two groups, one from the settings through cam and one around other, with
    // lens hanging on both cameras.
    void SetUp() override
    {
        NodeEditorPanel::SetUp();
        Node settings(scene->settings(true));
        ASSERT_TRUE(settings);
        lens = make("thinLens", "lens");
        Node sensor = make("sensor", "sensor");
        link(sensor, "tonemapping", make("reinhard", "tones"));
        Node camera = make("camera", "cam");
        link(camera, "lens", lens);
        link(camera, "sensor", sensor);
        Node other = make("camera", "other");
        link(other, "lens", lens);
        link(other, "region", make("region", "otherRegion"));
        // This link makes cam the current camera. The settings do not link to other, so its pages
        // leave them out.
        link(settings, "camera", camera);
        link(settings, "environment", make("colorDome", "dome"));
        link(settings, "beautyPass", make("beautyPass", "beauty"));
        make("colorDome", "spareDome");
        make("region", "looseRegion");
        settingsName = qs(settings->name());
    }

    // Page buttons carry a node's label as their tool tip, so the expected lists are built from
    // labels and not from names.
    QString label(const char *name) const
    {
        return qs(scene.findNode(String(name)).label(String("auto")));
    }

    Node lens;
    QString settingsName;
};

TEST_F(CameraPages, EachNodeOfAGroupShowsItsPages)
{
    const QString settings = qs(Node(scene->settings(false)).label(String("auto")));
    const QString camera = label("cam"), sensor = label("sensor"), lens = label("lens"),
                  tones = label("tones"), dome = label("dome"), beauty = label("beauty"),
                  region = label("otherRegion");
    struct Case {
        const char *node;
        QStringList pages;
    };
    // tones is reached through settings, cam and sensor, so it shows the same five pages as cam
    // with another one checked. other is not the settings' camera and gets no settings page, while
    // the shared lens is listed with cam. The spare dome and the loose region are linked from
    // nowhere and have no pages.
    const Case cases[] = {
        {"cam", {settings, camera + "*", sensor, lens, tones}},
        {"tones", {settings, camera, sensor, lens, tones + "*"}},
        {"lens", {settings, camera, sensor, lens + "*", tones}},
        {"other", {camera + "*", lens, region}},
        {"otherRegion", {camera, lens, region + "*"}},
        {"dome", {settings, camera, dome + "*", beauty}},
        {"beauty", {settings, camera, dome, beauty + "*"}},
        {"spareDome", {}},
        {"looseRegion", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        show(c.node);
        ASSERT_EQ(shown(), QString::fromLatin1(c.node));
        EXPECT_EQ(pages(), c.pages);
        // The region row belongs to a camera's region alone.
        EXPECT_EQ(command(QStringLiteral("Pick")) != nullptr, QLatin1String(c.node) == "otherRegion");
    }

    // Seen from the settings, the row holds the settings' own links, so the camera's sensor, lens
    // and tones are missing. The temporary byte array lives until the call ends, long enough for
    // show() to read it.
    show(settingsName.toUtf8().constData());
    EXPECT_EQ(pages(), (QStringList{settings + "*", camera, dome, beauty}));
}

TEST_F(CameraPages, PageButtonsMoveThePanelThroughItsHistory)
{
    // Selections are let in for the starting node and then shut out, so the moves that follow come
    // from the page buttons and the history.
    editor._acceptSelection = true;
    editor.selectNode(String(settingsName.toUtf8().constData()), String("renderwindow"));
    editor._acceptSelection = false;

    // An index refers to the row of the node shown at that moment: 1 is cam in the settings' row,
    // 3 is lens in cam's row (settings, cam, sensor, lens, tones), and 0 is the settings in lens's
    // row.
    clickPage(1);
    EXPECT_EQ(shown(), QStringLiteral("cam"));
    clickPage(3);
    EXPECT_EQ(shown(), QStringLiteral("lens"));
    clickPage(0);
    EXPECT_EQ(shown(), settingsName);

    // The history is settings, cam, lens, settings. Two steps back pass lens and stop at cam, and
    // a third reaches the start.
    editor.undoSelection();
    editor.undoSelection();
    EXPECT_EQ(shown(), QStringLiteral("cam"));
    editor.undoSelection();
    EXPECT_EQ(shown(), settingsName);

    // A lens two cameras share pages with the first camera in the scene's list.
    show("other");
    editor._acceptSelection = true;
    show("lens");
    // The lens row is settings, cam, sensor, lens, tones, so index 1 leads to cam although other
    // uses the lens too.
    clickPage(1);
    EXPECT_EQ(shown(), QStringLiteral("cam"));
}

TEST_F(CameraPages, PickAndClearWriteTheRegionInOneUndoStepEach)
{
    Node region = scene.findNode(String("otherRegion"));
    const auto size = [&region] { return region[String("size")]; };
    const auto offset = [&region] { return region[String("offset")]; };
    const auto vec = [](const Input &input) {
        // Seeded with -1 so that a get() which writes nothing cannot pass for the (0, 0) expected
        // after a clear.
        vantu_sdk::Vec2d value{-1, -1};
        input->get(value, false, nullptr);
        return QPointF(value.x, value.y);
    };
    show("otherRegion");
    ASSERT_NE(command(QStringLiteral("Pick")), nullptr);
    const size_t steps = undoList().count();

    // Without an image, and with a pick given up, nothing is written.
    ctx.canPick = false;
    // Has to be in place before the click, because the box opens and is answered while the click
    // is being handled.
    test::ModalAnswer<QMessageBox> box([](QMessageBox &message) {
        EXPECT_EQ(message.windowTitle(), QStringLiteral("Pick region"));
        EXPECT_EQ(message.text(),
                  QStringLiteral("Cannot pick a region because there is not yet any rendered image."));
        message.accept();
    });
    QTest::mouseClick(command(QStringLiteral("Pick")), Qt::LeftButton);
    EXPECT_TRUE(box.answered());
    EXPECT_EQ(ctx.picks, 0);
    ctx.canPick = true;
    ctx.picked = false;
    QTest::mouseClick(command(QStringLiteral("Pick")), Qt::LeftButton);
    // This time the pick ran and was given up: the count rises but no undo step appears.
    EXPECT_EQ(ctx.picks, 1);
    EXPECT_EQ(undoList().count(), steps);

    ctx.picked = true;
    ctx.rect = QRect(10, 20, 300, 200);
    QTest::mouseClick(command(QStringLiteral("Pick")), Qt::LeftButton);
    EXPECT_EQ(vec(offset()), QPointF(10, 20));
    EXPECT_EQ(vec(size()), QPointF(300, 200));
    // Offset and size are two inputs but share one step, so a single undo cannot leave half a
    // region behind.
    ASSERT_EQ(undoList().count(), steps + 1);
    EXPECT_EQ(qs(undoList()[0]), QStringLiteral("Set Region"));

    QTest::mouseClick(command(QStringLiteral("Clear")), Qt::LeftButton);
    EXPECT_EQ(vec(offset()), QPointF(0, 0));
    EXPECT_EQ(vec(size()), QPointF(0, 0));
    ASSERT_EQ(undoList().count(), steps + 2);
    EXPECT_EQ(qs(undoList()[0]), QStringLiteral("Set Region"));
    scene->undo(1);
    EXPECT_EQ(vec(offset()), QPointF(10, 20));
    EXPECT_EQ(vec(size()), QPointF(300, 200));
    EXPECT_EQ(qs(scene->redoList()[0]), QStringLiteral("Clear Region"));
    // The second undo takes back the pick, and the size returns to the zero it had at the start.
    scene->undo(1);
    EXPECT_EQ(vec(size()), QPointF(0, 0));
}

TEST_F(NodeEditorPanel, GratingFilterShowsItsImageBelowTheForm)
{
    Node filter = make("gratingFilter", "grating");
    show("grating");
    // The last section of the form.
    Expando *section = nullptr;
    QGridLayout *grid = editor.attrsLayout();
    // Each match overwrites section, so the last Expando in the grid's item order is the one kept.
    for (int i = 0; i < grid->count(); ++i)
        if (auto *expando = qobject_cast<Expando *>(grid->itemAt(i)->widget()))
            section = expando;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->title, QStringLiteral("Filter Preview"));
    ASSERT_EQ(section->widgets.size(), 1);
    auto *area = qobject_cast<QScrollArea *>(section->widgets[0]);
    ASSERT_NE(area, nullptr);
    auto *label = qobject_cast<QLabel *>(area->widget());
    ASSERT_NE(label, nullptr);
    const QImage star = label->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(star.size(), QSize(512, 512));

    const qlonglong id = editor.updateId();
    // The new type is drawn into the same label. No rebuild takes place, so the label pointer
    // taken above is still valid.
    filter[String("type")]->setString(String("parallel"));
    EXPECT_EQ(editor.updateId(), id);
    const QImage parallel = label->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(parallel.size(), QSize(512, 512));
    EXPECT_NE(parallel, star);
}

// Three single bytes without padding, so an array of them matches the stride of 3 that rgbView()
// reports.
struct Rgb {
    uint8_t r, g, b;
};

// The view points into the vector and owns nothing, so the vector has to outlive it and must not
// reallocate meanwhile. count is in pixels, stride in bytes.
BufRef rgbView(std::vector<Rgb> &pixels)
{
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(pixels.data());
    view.type = DataType::Rgb8;
    view.count = pixels.size();
    view.stride = 3;
    return view;
}

TEST(GratingPreviewImage, ReadsTheBufferAsTheSquareItHolds)
{
    struct Case {
        uint64_t side;
        uint64_t extra;
    };
    // The preview's own size; a star grating rounded up to its spacing; a short buffer; a
    // single pixel with a stray one after it.
    const Case cases[] = {{512, 0}, {1024, 0}, {100, 0}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.side);
        // The side has to be worked out from the count. In the last case 2 pixels are no square,
        // so the largest one inside, 1 by 1, is expected and the stray pixel ignored.
        std::vector<Rgb> pixels(c.side * c.side + c.extra);
        // Red grows with x, green with y and blue is fixed at 7, so a swapped axis or channel
        // shows up. The largest value, 1023 * 255 / 1024 = 254, still fits a byte.
        for (uint64_t y = 0; y < c.side; ++y)
            for (uint64_t x = 0; x < c.side; ++x)
                pixels[y * c.side + x] = Rgb{uint8_t(x * 255 / c.side), uint8_t(y * 255 / c.side), 7};
        const QImage image = gratingPreviewImage(rgbView(pixels));
        ASSERT_EQ(image.size(), QSize(512, 512));
        ASSERT_EQ(image.format(), QImage::Format_RGB32);
        for (const QPoint p : {QPoint(0, 0), QPoint(511, 0), QPoint(0, 511), QPoint(300, 77)}) {
            // Nearest sample, rounded down before the row is multiplied out. For side 100 and
            // point (300, 77) the row is 77 * 100 / 512 = 15 and the column 300 * 100 / 512 = 58,
            // which gives pixel 15 * 100 + 58 = 1558.
            const Rgb &expected = pixels[uint64_t(p.y()) * c.side / 512 * c.side +
                                         uint64_t(p.x()) * c.side / 512];
            EXPECT_EQ(image.pixel(p), qRgb(expected.r, expected.g, expected.b)) << p.x() << "," << p.y();
        }
    }
    // No pixels give a null image rather than a blank one of 512 by 512.
    std::vector<Rgb> none;
    EXPECT_TRUE(gratingPreviewImage(rgbView(none)).isNull());
}

// The Editor, Camera and Settings docks on the default scene, side by side as the main window
// shows them: screenshots/nodeeditor-docks.png.
TEST(NodeEditorOnScreen, EditorCameraAndSettingsOnTheDefaultScene)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    const test::DarkStyleScope dark;
    // This state is static, so sections opened by earlier tests in the same run could otherwise
    // change the picture.
    Expando::s_expanded.clear();
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String("")));
    ASSERT_TRUE(scene.parse(String(defaultSceneText())));
    // If the scene has no default material, one is made here and linked to the sphere's xform, so
    // that the first panel has a node to show.
    Node material(scene->defaultMaterial());
    if (!material) {
        material = scene.createNode(String("principled"), String("paint"), String("Paint"));
        Node(scene.findNode(String("sphereXform")))[String("material")]->setNode(material.get());
    }
    test::FakeAppCtx ctx(scene);

    QWidget window;
    window.setWindowTitle(QStringLiteral("nodeeditor-docks"));
    auto *layout = new QHBoxLayout(&window);
    NodeEditor *panels[3];
    const Node targets[] = {material, Node(scene->camera()), Node(scene->settings(false))};
    for (int i = 0; i < 3; ++i) {
        panels[i] = new NodeEditor(&ctx, &window);
        panels[i]->setScene(scene);
        // Let in for the one selection that sets the target; afterwards just the first panel goes
        // on accepting them.
        panels[i]->_acceptSelection = true;
        panels[i]->selectNode(targets[i]->name(), String("renderwindow"));
        panels[i]->_acceptSelection = i == 0;
        layout->addWidget(panels[i]);
    }
    window.resize(1380, 900);
    const QImage shot = test::showAndGrab(window, QStringLiteral("nodeeditor-docks"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(panels[0]->selNode() == material);
    EXPECT_EQ(panels[1]->findChildren<QPushButton *>(QStringLiteral("NodeEditorTabButton")).size(), 4);
    EXPECT_EQ(panels[2]->findChildren<QPushButton *>(QStringLiteral("NodeEditorTabButton")).size(), 4);
}

} // namespace
} // namespace qx::gui
