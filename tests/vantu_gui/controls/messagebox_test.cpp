/*
 * Opens the message boxes of util and checks their texts, buttons, size, owner, position and
 * answers. The calls return only once the box is closed, so an Answer is created first; its
 * callback gets the open box, records what the test needs and then clicks or presses a key. The
 * checks follow after the call, on copies, because the box is no longer there to ask. The question
 * tests mostly go through ask(), which also reports whether a box appeared, since questionBox can
 * answer from memory. The final test looks at real pixels and is skipped without a real X server.
 */
#include "vantu_gui/controls/messagebox.h"

#include "modalanswer.h"
#include "screenshot.h"
#include "vantu_gui/controls/settings.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace qx::gui {
namespace {

using Answer = test::ModalAnswer<QMessageBox>;

// A copy of the box's visible state that outlives it. If no box appears the defaults stay, so the
// checks on texts and buttons fail rather than pass by accident.
struct Shown {
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QSize minimum;
    QSize size;
};

// Has to be called from inside an Answer callback, while the box is open. Button texts keep their
// "&" shortcut mark, hence "&OK" in the expectations.
Shown look(QMessageBox &box)
{
    Shown shown;
    shown.title = box.windowTitle();
    shown.text = box.text();
    shown.informative = box.informativeText();
    shown.icon = box.icon();
    for (QAbstractButton *button : box.buttons())
        shown.buttons << button->text();
    // A box may have no default button; the name then stays empty.
    if (box.defaultButton())
        shown.defaultButton = box.defaultButton()->text();
    shown.minimum = box.minimumSize();
    shown.size = box.size();
    return shown;
}

TEST(MessageBoxes, SplitAtTheFirstBlankLineAndShowOneOkButton)
{
    struct Case {
        const char *what;
        std::function<void()> show;
        QMessageBox::Icon icon;
        QString text;
        QString informative;
    };
    // The split takes only the first "\n\n": "Failed.\n\nFirst.\n\nSecond." gives the text
    // "Failed." and keeps the later blank line in the details. With a leading blank line the text
    // is empty. warningBox receives its details separately and splits nothing.
    const Case cases[] = {
        {"one line", [] { util::infoBox("Info", "Hi", nullptr); }, QMessageBox::Information, "Hi",
         ""},
        {"headline and two details",
         [] { util::errorBox("Error", "Failed.\n\nFirst.\n\nSecond.", nullptr); },
         QMessageBox::Critical, "Failed.", "First.\n\nSecond."},
        {"a leading blank line",
         [] { util::messageBox("Note", "\n\nOnly details.", QMessageBox::Warning, nullptr); },
         QMessageBox::Warning, "", "Only details."},
        {"a warning keeps its text whole",
         [] { util::warningBox("Warning", "One.\n\nTwo.", "Details.", nullptr); },
         QMessageBox::Warning, "One.\n\nTwo.", "Details."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Shown shown;
        // Must exist before c.show(), which does not return until something closes the box.
        Answer answer([&shown](QMessageBox &box) {
            shown = look(box);
            // Falls back to the first button when there is no standard Ok, so that the box still
            // closes and the test cannot hang on it.
            box.button(QMessageBox::Ok) ? box.button(QMessageBox::Ok)->click()
                                        : box.buttons().first()->click();
        });
        c.show();
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.informative, c.informative);
        EXPECT_EQ(shown.buttons, QStringList{"&OK"});
        EXPECT_EQ(shown.defaultButton, "&OK");
        // A short text does not shrink the box below its minimum.
        EXPECT_GE(shown.minimum.width(), 400);
        EXPECT_GE(shown.minimum.height(), 120);
        EXPECT_GE(shown.size.width(), 400);
        EXPECT_GE(shown.size.height(), 120);
    }
}

// Accept and Reject click a button by position, while Escape and Return go through the keyboard
// and so test the escape and default buttons.
enum class Reply { Accept, Reject, Escape, Return };

// Asks with the given texts, replying as told (checking "Don't ask next time." first when
// check is set); shown says whether a box appeared.
bool ask(const QString &title, Reply reply, bool dangerous, bool offerDontAsk, bool check,
         bool *shown = nullptr, Shown *seen = nullptr, const QString &acceptText = "&Overwrite")
{
    // Does not run when questionBox answers from memory; *seen is then left as it was.
    Answer answer([&](QMessageBox &box) {
        if (seen)
            *seen = look(box);
        if (check) {
            // Reports a missing check box but carries on, because the box still has to be answered
            // below.
            EXPECT_NE(box.checkBox(), nullptr);
            if (box.checkBox())
                box.checkBox()->setChecked(true);
        }
        // questionBox is expected to list the accepting button first and the rejecting one second.
        const QList<QAbstractButton *> buttons = box.buttons();
        switch (reply) {
        case Reply::Accept: buttons.at(0)->click(); break;
        case Reply::Reject: buttons.at(1)->click(); break;
        case Reply::Escape: QTest::keyClick(&box, Qt::Key_Escape); break;
        case Reply::Return: QTest::keyClick(&box, Qt::Key_Return); break;
        }
    });
    const bool result = util::questionBox(title, "Replace the file?", acceptText, "&Cancel",
                                          dangerous, nullptr, offerDontAsk);
    // Read after questionBox has returned; false means the answer came without a box.
    if (shown)
        *shown = answer.answered();
    return result;
}

TEST(QuestionBox, AnswersByButtonAndKey)
{
    struct Case {
        Reply reply;
        bool dangerous;
        bool result;
    };
    // Return presses the default button, so it accepts a harmless question and refuses a dangerous
    // one. Escape refuses both.
    const Case cases[] = {
        {Reply::Accept, false, true}, {Reply::Reject, false, false}, {Reply::Escape, false, false},
        {Reply::Escape, true, false}, {Reply::Return, false, true},  {Reply::Return, true, false},
        {Reply::Accept, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.reply) << " dangerous " << c.dangerous);
        Shown seen;
        // The title repeats in every row, which works because no check box is offered and so each
        // row is asked afresh.
        EXPECT_EQ(ask("Keys", c.reply, c.dangerous, false, false, nullptr, &seen), c.result);
        EXPECT_EQ(seen.icon, c.dangerous ? QMessageBox::Warning : QMessageBox::Question);
        EXPECT_EQ(seen.buttons, (QStringList{"&Overwrite", "&Cancel"}));
        EXPECT_EQ(seen.defaultButton, c.dangerous ? "&Cancel" : "&Overwrite");
    }
}

TEST(QuestionBox, TheDangerousAnswerIsRed)
{
    QString acceptStyle, rejectStyle;
    // The style sheets are copied before the click, as the buttons go away with the box.
    Answer answer([&](QMessageBox &box) {
        acceptStyle = box.buttons().at(0)->styleSheet();
        rejectStyle = box.buttons().at(1)->styleSheet();
        box.buttons().at(1)->click();
    });
    util::questionBox("Red", "Discard?", "&Discard", "&Cancel", true, nullptr, false);
    EXPECT_EQ(acceptStyle, QString::fromLatin1(util::RedButtonStyle));
    EXPECT_EQ(rejectStyle, QString::fromLatin1(util::GreyButtonStyle));
    // Pins the length of both style strings, so an edit that changes it has to update the number
    // here.
    EXPECT_EQ(std::string(util::RedButtonStyle).size(), 219u);
    EXPECT_EQ(std::string(util::GreyButtonStyle).size(), 219u);
}

TEST(QuestionBox, RemembersAnAcceptedDontAskAnswerForTheRun)
{
    // The answers are remembered for the whole process: a title of its own for each run of this
    // test keeps a repeated run from finding the last run's answer.
    static int run = 0;
    // The counter survives repeated runs in one process: the first uses "Remember 1", the next
    // "Remember 2".
    const QString title = QStringLiteral("Remember %1").arg(++run);
    bool shown = false;
    // Checked but rejected: nothing is kept.
    EXPECT_FALSE(ask(title, Reply::Reject, true, true, true, &shown));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(ask(title, Reply::Accept, true, true, false, &shown));
    EXPECT_TRUE(shown);
    // Accepted unchecked: asked again; accepted checked: from then on answered without a box.
    EXPECT_TRUE(ask(title, Reply::Accept, true, true, true, &shown));
    EXPECT_TRUE(shown);
    // The reply is Reject, so a box would have returned false; true can only be the remembered
    // answer.
    EXPECT_TRUE(ask(title, Reply::Reject, true, true, false, &shown));
    EXPECT_FALSE(shown);

    // The answer lives in memory only: a settings reload neither loses nor stores it.
    QStringList keys;
    util::renderWindowSettings([&keys](QSettings &settings) {
        // Writes pending changes and rereads the file, so the keys listed next match what is
        // stored.
        settings.sync();
        keys = settings.allKeys();
    });
    // Every title of this test contains "Remember", so a key built from the title would be caught.
    for (const QString &key : keys)
        EXPECT_FALSE(key.contains("Remember")) << key.toStdString();
    EXPECT_TRUE(ask(title, Reply::Reject, true, true, false, &shown));
    EXPECT_FALSE(shown);

    // Other button texts, or a question that offers no check box, are asked again.
    EXPECT_FALSE(ask(title, Reply::Reject, true, true, false, &shown, nullptr, "&Replace"));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(ask(title, Reply::Reject, true, false, false, &shown));
    EXPECT_TRUE(shown);
}

// A box asked for without an owner (the preview's errors, the overwrite question from a
// panel) belongs to the main window and stands centred on it, never at the screen's corner.
TEST(MessageBoxes, BelongToTheWindowAndStandCentredOnIt)
{
    QMainWindow window;
    // Within the offscreen screen of 800 x 600, which the box keeps inside.
    window.setGeometry(150, 60, 560, 480);
    window.show();
    window.activateWindow();
    // The position is compared with the window's frame, which is dependable only once the window
    // is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A child widget rather than a window: the box is expected to belong to the window around it,
    // not to the panel.
    QWidget panel(&window);
    struct Case {
        const char *what;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"no owner", [] { util::errorBox("Error", "The Scene is null.", nullptr); }},
        {"a panel of the window", [&panel] { util::infoBox("Info", "Hi", &panel); }},
        {"a question",
         [] {
             util::questionBox("Overwrite?", "Overwrite existing output files?", "&Overwrite",
                               "&Cancel", true, nullptr, false);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *owner = nullptr;
        QPoint centre;
        // Parent and position are read while the box is still open.
        Answer answer([&](QMessageBox &box) {
            owner = box.parentWidget();
            centre = box.frameGeometry().center();
            // The only button of the OK boxes, and "&Cancel" in the question.
            box.buttons().last()->click();
        });
        c.show();
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(owner, &window);
        // Allows for rounding of odd sizes: one pixel off in each direction adds up to 2.
        EXPECT_LE((centre - window.frameGeometry().center()).manhattanLength(), 2)
            << centre.x() << "," << centre.y();
    }
}

} // namespace
} // namespace qx::gui

namespace qx::gui {
namespace {

TEST(QuestionBoxOnScreen, ShowsTheDangerousAnswerRed)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QImage image;
    // The picture has to be taken here, before the click closes the box.
    Answer answer([&image](QMessageBox &box) {
        image = test::showAndGrab(box, QStringLiteral("questionbox"));
        box.buttons().at(1)->click();
    });
    util::questionBox("Overwrite?", "The file 'out.png' exists.\n\nReplace it?", "&Overwrite",
                      "&Cancel", true, nullptr, true);
    // Also catches a box that did not appear, as image is then still null.
    ASSERT_FALSE(image.isNull());
    // The style draws the button's colour as a gradient around #722.
    int reddish = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Adds 1 for each pixel whose red exceeds both green and blue by more than 40. The
            // colour #722 is 119, 34, 34, a lead of 85, so it counts even where the gradient
            // shades it somewhat; greys have no lead and do not.
            reddish += pixel.red() > pixel.green() + 40 && pixel.red() > pixel.blue() + 40;
        }
    // 500 pixels is a patch of about 25 by 20, more than a few stray reddish pixels could make up.
    EXPECT_GT(reddish, 500);
}

} // namespace
} // namespace qx::gui
