// The choice and text widgets: yes/no toggle, enum drop-down, one-line and multi-line text,
// each writing once per commit and never writing back what it shows.
#include "vantu_gui/autoui/choiceui.h"

#include "attrwidgettest.h"
#include "qtprint.h"
#include "vantu_gui/controls/togglebutton.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <string>

namespace qx::gui {
namespace {

using vantu_sdk::Input;

class ChoiceWidgets : public test::AttrWidgetTest {
protected:
    std::string text(const Input &input) const { return input.asString(false, nullptr).buf(); }
    // Any scalar or text value as text, for comparing across types.
    static std::string value(const Input &input)
    {
        switch (input.type()) {
        case vantu_sdk::AttrType::Bool: {
            bool v = false;
            input->get(v, false, nullptr);
            return v ? "true" : "false";
        }
        case vantu_sdk::AttrType::Int:
        case vantu_sdk::AttrType::UInt: {
            long long v = 0;
            input->get(v, false, nullptr);
            return std::to_string(v);
        }
        default:
            return input.asString(false, nullptr).buf();
        }
    }
    static void store(Input &input, const char *text)
    {
        if (input.type() == vantu_sdk::AttrType::Int)
            ASSERT_TRUE(input->setInt(std::stoll(text)));
        else if (input.type() == vantu_sdk::AttrType::UInt)
            ASSERT_TRUE(input->setUInt(std::stoull(text)));
        else
            ASSERT_TRUE(input.setString(String(text)));
    }
};

TEST_F(ChoiceWidgets, ToggleWritesOncePerToggleAndFollowsTheScene)
{
    Input dst = in(make("dateTime"), "useDst");
    BoolUI ui(nullptr, dst, &ctx, nullptr, &form);
    auto *button = ui.findChild<ToggleButton *>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->onText, QStringLiteral("Yes"));
    QSignalSpy toggled(&ui, &BoolUI::toggleChanged);
    const bool start = button->isChecked();
    const size_t before = undoSteps();
    button->click();
    EXPECT_EQ(value(dst), start ? "false" : "true");
    EXPECT_EQ(undoSteps(), before + 1);
    EXPECT_EQ(toggled.count(), 1);
    // A change from the scene moves the button and writes nothing back.
    dst->setBool(start);
    EXPECT_EQ(button->isChecked(), start);
    EXPECT_EQ(undoSteps(), before + 2);
    EXPECT_EQ(toggled.count(), 1);
}

TEST_F(ChoiceWidgets, EnumShowsAndWritesItemValuesByType)
{
    struct Case {
        const char *type;
        const char *input;
        const char *stored;    // stored before the widget is built
        const char *shownText; // the combo's text afterwards
        int choose;
        const char *written;
    };
    const Case cases[] = {
        {"beautyPass", "saveImage", "99", "99 (not found)", 2, "1"},
        {"gratingFilter", "resolution", "2048", "2048", 3, "8192"},
        {"rampInOut", "unit", "METER", "m", 0, "nanometer"},
        {"rampInOut", "unit", "inch", "inch (not found)", 1, "micrometer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.stored);
        Input input = in(make(c.type), c.input);
        store(input, c.stored);
        const size_t before = undoSteps();
        EnumUI ui(nullptr, input, &ctx, nullptr, &form);
        auto *combo = ui.findChild<EnumComboBox *>();
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.shownText));
        EXPECT_EQ(undoSteps(), before); // showing writes nothing
        QSignalSpy chosen(&ui, &EnumUI::currentIndexChanged);
        combo->setCurrentIndex(c.choose);
        EXPECT_EQ(value(input), c.written);
        EXPECT_EQ(chosen.count(), 1);
    }
}

// A label wider than a narrow box shows from its start ("A (Aperture..."), not its tail
// ("...erture Priority)"): the line edit shows the part around its cursor.
TEST_F(ChoiceWidgets, ALongEnumLabelShowsItsStart)
{
    Input mode = in(make("camera"), "exposureMode");
    EnumUI ui(nullptr, mode, &ctx, nullptr, &form);
    auto *combo = ui.findChild<EnumComboBox *>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), QStringLiteral("A (Aperture Priority)"));
    EXPECT_EQ(combo->lineEdit()->cursorPosition(), 0);
    combo->setCurrentIndex(1);
    EXPECT_EQ(combo->lineEdit()->cursorPosition(), 0);
    ASSERT_TRUE(mode.setString(String("both")));
    ui.update();
    EXPECT_EQ(combo->currentText(), QStringLiteral("A+S (Modulate ISO)"));
    EXPECT_EQ(combo->lineEdit()->cursorPosition(), 0);

    // The way the fault was met: the Camera dock at 1600 x 1000 read "A (Aperture Pri". Where
    // the row has room the box grows to the whole label; where not, the label is elided in the
    // middle, and the tool tip holds it whole.
    ASSERT_TRUE(mode.setString(String("aperture")));
    EnumUI row(nullptr, mode, &ctx, nullptr, nullptr);
    combo = row.findChild<EnumComboBox *>();
    const QString whole = QStringLiteral("A (Aperture Priority)");
    for (const int width : {600, 190, 150}) {
        SCOPED_TRACE(width);
        row.resize(width, 40);
        row.show();
        QApplication::processEvents();
        const QString shown = combo->lineEdit()->text();
        const int room = combo->lineEdit()->width() - 8;
        EXPECT_LE(combo->lineEdit()->fontMetrics().horizontalAdvance(shown), room)
            << shown.toStdString();
        const bool fits = combo->lineEdit()->fontMetrics().horizontalAdvance(whole) <= room;
        EXPECT_EQ(fits, width == 600);
        if (fits) {
            EXPECT_EQ(shown, whole);
        } else {
            EXPECT_TRUE(shown.startsWith(QStringLiteral("A (")) && shown.endsWith(QStringLiteral("ty)")))
                << shown.toStdString();
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        }
        EXPECT_EQ(combo->toolTip(), whole);
        EXPECT_EQ(combo->currentIndex(), 0);
    }
    EXPECT_EQ(combo->itemText(combo->currentIndex()), whole);
}

TEST_F(ChoiceWidgets, EnumEntriesWithoutHelpShowTheirLabelAsTip)
{
    EnumUI ui(nullptr, in(make("rampInOut"), "unit"), &ctx, nullptr, &form);
    auto *combo = ui.findChild<EnumComboBox *>();
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemText(1), QString::fromUtf8("µm"));
    EXPECT_EQ(combo->itemData(1, Qt::ToolTipRole).toString(), QString::fromUtf8("µm"));
    EXPECT_EQ(combo->itemData(1, Qt::StatusTipRole).toString(), QString::fromUtf8("µm"));
}

TEST_F(ChoiceWidgets, LineTextIsWrittenOnlyWhenEditingFinishesWithAChange)
{
    Input name = in(make("camera"), "name");
    name.setString(String("first"));
    StringUI ui(nullptr, name, &ctx, nullptr, &form);
    auto *line = ui.findChild<QLineEdit *>(QStringLiteral("StringUI"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("first"));
    QSignalSpy changed(&ui, &StringUI::textChanged);
    const size_t before = undoSteps();

    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(undoSteps(), before);
    EXPECT_EQ(changed.count(), 0);

    line->setText(QString::fromUtf8("zweite Änderung"));
    EXPECT_EQ(text(name), "first"); // typing alone writes nothing
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(text(name), "zweite Änderung");
    EXPECT_EQ(undoSteps(), before + 1);
    ASSERT_EQ(changed.count(), 1);

    // Uncommitted text gives way to a change from the scene.
    line->setText(QStringLiteral("draft"));
    name.setString(String("third"));
    EXPECT_EQ(line->text(), QStringLiteral("third"));
}

TEST_F(ChoiceWidgets, MultiLineTextIsWrittenWhenTheEditorLosesFocus)
{
    Input data = in(make("spd"), "data");
    TextUI ui(nullptr, data, &ctx, nullptr, &form);
    auto *edit = ui.findChild<PlainTextEdit *>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->objectName(), QStringLiteral("TextUI"));
    QSignalSpy changed(&ui, &TextUI::textChanged);
    const size_t before = undoSteps();

    Q_EMIT edit->focusChanged(true);
    Q_EMIT edit->focusChanged(false);
    EXPECT_EQ(undoSteps(), before);

    edit->setPlainText(QStringLiteral("400 0.1\n500 0.5\n600 0.9"));
    Q_EMIT edit->focusChanged(true);
    EXPECT_EQ(undoSteps(), before);
    Q_EMIT edit->focusChanged(false);
    EXPECT_EQ(text(data), "400 0.1\n500 0.5\n600 0.9");
    EXPECT_EQ(undoSteps(), before + 1);
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace qx::gui
