// The colour widget: display conversion, picking and dropping colours as undo steps, the
// colour dialog's cancel, and the input space.
#include "vantu_gui/autoui/rgbaui.h"

#include "attrwidgettest.h"
#include "modalanswer.h"
#include "darkstylescope.h"
#include "qtprint.h"
#include "vantu_gui/controls/colorbutton.h"

#include <QApplication>
#include <QColorDialog>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;
using Rgbad = math::RgbaT<double>;

class RgbaWidget : public test::AttrWidgetTest {
protected:
    static Rgbad stored(const Input &input)
    {
        Rgbad colour{};
        input->get(colour, false, nullptr);
        return colour;
    }
    static ColorButton *button(QWidget *ui) { return ui->findChild<ColorButton *>(); }
    static QPushButton *spaceButton(QWidget *ui)
    {
        return ui->findChild<QPushButton *>(QStringLiteral("InputSpaceButton"));
    }
};

TEST_F(RgbaWidget, ConvertsBetweenStoredAndShownColours)
{
    struct Case {
        Rgbad stored;
        const char *inputSpace;
        QColor shown;
    };
    const Case cases[] = {
        {{0.2, 0.2, 0.2, 1.0}, "", QColor(124, 124, 124, 255)},
        {{0.2, 0.2, 0.2, 1.0}, "linear", QColor(51, 51, 51, 255)},
        {{3.0, 0.0, 0.0, 1.0}, "linear", QColor(255, 0, 0, 255)},
        {{std::nan(""), 0.0, 0.0, 1.0}, "linear", QColor(0, 0, 0, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inputSpace);
        const Rgbad shown = attrColorToUI(c.stored, false, String(c.inputSpace), String("sRGB"), String(""));
        EXPECT_EQ(QColor(int(std::lround(shown.r * 255)), int(std::lround(shown.g * 255)),
                         int(std::lround(shown.b * 255)), int(std::lround(shown.a * 255))),
                  c.shown);
    }
    Rgbad written{};
    ASSERT_TRUE(processColorChange(QColor(128, 128, 128), Rgbad{0, 0, 0, 1}, written, false, String(""),
                                   String("sRGB"), String("")));
    EXPECT_NEAR(written.r, 0.2159, 1e-4);
    EXPECT_NEAR(written.b, 0.2159, 1e-4);
    EXPECT_EQ(written.a, 1.0);
    // The same colour again, or an invalid one, writes nothing.
    EXPECT_FALSE(processColorChange(QColor(128, 128, 128), written, written, false, String(""),
                                    String("sRGB"), String("")));
    EXPECT_FALSE(processColorChange(QColor(), Rgbad{}, written, false, String(""), String("sRGB"), String("")));
}

TEST_F(RgbaWidget, ButtonShowsTheColourAndTheInputSpaceTip)
{
    Input colour = in(make("grid"), "color");
    colour->setRgba(Rgbad{0.2, 0.2, 0.2, 1.0});
    RgbaUI ui(nullptr, colour, &ctx, nullptr, &form);
    EXPECT_EQ(button(&ui)->color, QColor(124, 124, 124, 255));
    EXPECT_EQ(button(&ui)->toolTip(), QStringLiteral("Input space: sRGB (display)"));
    EXPECT_EQ(spaceButton(&ui)->statusTip(), QStringLiteral("Input space: sRGB (display)"));
    EXPECT_FALSE(spaceButton(&ui)->isHidden());

    // A texture's border colour (any letter case) has no input space.
    Node texture = make("fileTexture");
    Input border = in(texture, "borderColor");
    ASSERT_TRUE(border);
    RgbaUI borderUi(nullptr, border, &ctx, nullptr, &form);
    EXPECT_TRUE(spaceButton(&borderUi)->isHidden());
    EXPECT_TRUE(button(&borderUi)->toolTip().isEmpty());
}

TEST_F(RgbaWidget, DialogWritesAsItMovesAndCancelTakesItAllBack)
{
    struct Case {
        bool accept;
        bool moveThrough;
    };
    const Case cases[] = {{false, true}, {true, true}, {true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "accept " << c.accept << " move " << c.moveThrough);
        Input colour = in(make("grid"), "color");
        colour->setRgba(Rgbad{0.2, 0.2, 0.2, 1.0});
        RgbaUI ui(nullptr, colour, &ctx, nullptr, &form);
        const size_t before = undoSteps();
        std::vector<Rgbad> seen;
        test::ModalAnswer<QColorDialog> answer([&](QColorDialog &dialog) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose Color"));
            EXPECT_EQ(dialog.currentColor(), QColor(124, 124, 124));
            if (c.moveThrough) {
                dialog.setCurrentColor(QColor(255, 0, 0));
                seen.push_back(stored(colour));
                dialog.setCurrentColor(QColor(0, 0, 255));
                seen.push_back(stored(colour));
            }
            dialog.move(321, 123);
            if (c.accept)
                dialog.accept();
            else
                dialog.reject();
        });
        QTest::mouseClick(button(&ui), Qt::LeftButton);
        ASSERT_TRUE(answer.answered());
        if (c.moveThrough) {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].r, 1.0);
            EXPECT_EQ(seen[1].b, 1.0);
            EXPECT_EQ(seen[1].r, 0.0);
        }
        EXPECT_FALSE(scene->inUndoGroup());
        const Rgbad after = stored(colour);
        if (c.accept && c.moveThrough) {
            EXPECT_EQ(after.b, 1.0);
            EXPECT_EQ(undoSteps(), before + 1);
        } else {
            EXPECT_NEAR(after.r, 0.2, 1e-12);
            EXPECT_EQ(undoSteps(), before);
        }
        EXPECT_EQ(s_dialogPos, QPoint(321, 123));
    }
}

// A form rebuilt while the dialog runs deletes the row: the dialog ends with it, keeping the
// colour picked so far as one step, and nothing of the row is touched afterwards.
TEST_F(RgbaWidget, ARowDeletedWhileItsDialogRunsEndsTheDialog)
{
    Input colour = in(make("grid"), "color");
    colour->setRgba(Rgbad{0.2, 0.2, 0.2, 1.0});
    auto *ui = new RgbaUI(nullptr, colour, &ctx, nullptr, &form);
    const size_t before = undoSteps();
    bool stillOpen = false;
    test::ModalAnswer<QColorDialog> answer([&](QColorDialog &dialog) {
        dialog.setCurrentColor(QColor(255, 0, 0));
        delete ui;
        // Answered once more in a moment should it still be up, so that a fault fails here
        // instead of waiting for ever.
        QTimer::singleShot(500, [&stillOpen] {
            if (auto *open = qobject_cast<QColorDialog *>(QApplication::activeModalWidget())) {
                stillOpen = true;
                open->reject();
            }
        });
    });
    QTest::mouseClick(button(ui), Qt::LeftButton);
    ASSERT_TRUE(answer.answered());
    QTest::qWait(600);
    EXPECT_FALSE(stillOpen);
    EXPECT_FALSE(scene->inUndoGroup());
    EXPECT_EQ(stored(colour).r, 1.0);
    EXPECT_EQ(undoSteps(), before + 1);
}

TEST_F(RgbaWidget, PickingTheStartingColourAgainWritesItBack)
{
    Input colour = in(make("grid"), "color");
    colour->setRgba(Rgbad{0.0, 0.0, 0.0, 1.0});
    RgbaUI ui(nullptr, colour, &ctx, nullptr, &form);
    const QColor start = button(&ui)->color;
    ASSERT_EQ(start, QColor(0, 0, 0));
    test::ModalAnswer<QColorDialog> answer([&](QColorDialog &dialog) {
        dialog.setCurrentColor(QColor(255, 0, 0));
        dialog.setCurrentColor(start);
        dialog.accept();
    });
    QTest::mouseClick(button(&ui), Qt::LeftButton);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(button(&ui)->color, start);
    EXPECT_EQ(stored(colour).r, 0.0);
    EXPECT_EQ(stored(colour).a, 1.0);
}

TEST_F(RgbaWidget, DroppedColourIsOneUndoStepInTheInputSpace)
{
    Input colour = in(make("grid"), "color");
    RgbaUI ui(nullptr, colour, &ctx, nullptr, &form);
    const size_t before = undoSteps();
    Q_EMIT button(&ui)->colorDrop(QColor(128, 128, 128));
    EXPECT_NEAR(stored(colour).g, 0.2159, 1e-4);
    EXPECT_EQ(undoSteps(), before + 1);
}

// The way the fault was met: the undo list said 115,115,107 where the button said
// 179 179 173 for one stored value. Both show the colour in the input's space.
TEST_F(RgbaWidget, TheUndoListShowsTheNumbersOfTheButton)
{
    struct Case {
        const char *space;
        QColor dropped;
    };
    const Case cases[] = {{"", QColor(179, 179, 173)},
                          {"linear", QColor(115, 115, 107)},
                          {"Rec709", QColor(200, 40, 90)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.space);
        Node grid = make("grid");
        Input colour = in(grid, "color");
        // The input space the widget's space button chooses, which it keeps in the metadata.
        if (*c.space) {
            ASSERT_TRUE(colour.meta(String("inputSpace"), vantu_sdk::AttrType::String)
                            ->setString(String(c.space)));
        }
        RgbaUI chosen(nullptr, colour, &ctx, nullptr, &form);
        const auto bytes = [](const QColor &shown) {
            return QStringLiteral(" = %1,%2,%3").arg(shown.red()).arg(shown.green()).arg(shown.blue());
        };
        // The undo step names the value it brings back, the redo step the new one.
        const QColor before = button(&chosen)->color;
        Q_EMIT button(&chosen)->colorDrop(c.dropped);
        const QColor after = button(&chosen)->color;
        EXPECT_EQ(after.rgb(), c.dropped.rgb());
        ASSERT_FALSE(scene->undoList().isEmpty());
        const QString undo = QString::fromUtf8(scene->undoList()[0].buf());
        EXPECT_TRUE(undo.endsWith(bytes(before))) << undo.toStdString();
        ASSERT_TRUE(scene->undo(1));
        const QString redo = QString::fromUtf8(scene->redoList()[0].buf());
        EXPECT_TRUE(redo.endsWith(bytes(after))) << redo.toStdString();
    }
}

// The way the fault was met: "179 179 173" ran under the input-space button that lies over
// the colour button's right end. The numbers keep clear of it.
TEST_F(RgbaWidget, TheColourNumbersKeepClearOfTheSpaceButton)
{
    const test::DarkStyleScope style;
    Input colour = in(make("grid"), "color");
    colour->setRgba(Rgbad{0.45, 0.45, 0.42, 1.0});
    RgbaUI ui(nullptr, colour, &ctx, nullptr, nullptr);
    ui.resize(230, 30);
    ui.show();
    QApplication::processEvents();
    ColorButton *swatch = button(&ui);
    QPushButton *space = spaceButton(&ui);
    ASSERT_TRUE(space->isVisible());
    const QRect spaceInSwatch(swatch->mapFrom(&ui, space->geometry().topLeft()), space->size());
    const QFontMetrics metrics(swatch->captionFont);
    const QRect room = swatch->rect().adjusted(0, 0, -swatch->captionInset, 0);
    // As the button draws it: in the room left of the inset, elided when it must be.
    const QString drawn =
        metrics.elidedText(swatch->caption, Qt::ElideMiddle, std::max(0, room.width() - 4));
    const QRect caption = QStyle::alignedRect(
        Qt::LeftToRight, Qt::AlignCenter, QSize(metrics.horizontalAdvance(drawn), metrics.height()), room);
    EXPECT_FALSE(caption.intersects(spaceInSwatch))
        << caption.right() << " reaches " << spaceInSwatch.left();
    // The border colour of a file texture has no space button and keeps the whole width.
    Input border = in(make("fileTexture"), "borderColor");
    RgbaUI borderUi(nullptr, border, &ctx, nullptr, nullptr);
    EXPECT_EQ(button(&borderUi)->captionInset, 0);
}

TEST_F(RgbaWidget, ChoosingAnInputSpaceChangesOnlyTheDisplay)
{
    Input colour = in(make("grid"), "color");
    colour->setRgba(Rgbad{0.2, 0.2, 0.2, 1.0});
    RgbaUI ui(nullptr, colour, &ctx, nullptr, &form);
    const size_t before = undoSteps();
    QStringList entries;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                entries << action->text() + (action->isChecked() ? QStringLiteral("*") : QString());
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("linear"))
                menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start(5);
    QTest::mouseClick(spaceButton(&ui), Qt::LeftButton);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.front(), QStringLiteral("display (sRGB)*"));
    ASSERT_TRUE(entries.contains(QStringLiteral("linear"))) << entries.join(',').toStdString();

    EXPECT_EQ(button(&ui)->color, QColor(51, 51, 51));
    EXPECT_EQ(button(&ui)->toolTip(), QStringLiteral("Input space: linear"));
    EXPECT_NEAR(stored(colour).r, 0.2, 1e-12);
    EXPECT_EQ(undoSteps(), before);
    // Kept in the scene beside the input: a new widget starts from it.
    RgbaUI later(nullptr, colour, &ctx, nullptr, &form);
    EXPECT_EQ(button(&later)->color, QColor(51, 51, 51));
}

} // namespace
} // namespace qx::gui
