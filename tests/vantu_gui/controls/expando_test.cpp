/*
 * Exercises the collapsible sections of a form. Each Expando puts a header and a content widget
 * into the form's grid, opens or closes on a click, and remembers the choice by title in the
 * static map s_expanded. That map outlives the forms, which is how a section comes up on the next
 * form as the user left it. The order that decides is: a title equal to the node type opens, then
 * the remembered state counts, then the default given to the constructor. The state is applied
 * when the form is shown, so the tests call show() before looking.
 */
#include "vantu_gui/controls/expando.h"

#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

// A form as the attribute editor builds one: a grid on a widget.
struct Form {
    Form()
    {
        widget.resize(300, 400);
        grid = new QGridLayout(&widget);
    }
    QWidget widget;
    // Owned by widget, which deletes it; sections added to the grid become children of the widget
    // as well.
    QGridLayout *grid;
};

class ExpandoTest : public ::testing::Test {
protected:
    // s_expanded is shared by the whole process, so it is emptied before and after each test;
    // otherwise the outcome would depend on which test ran first.
    void SetUp() override { Expando::s_expanded.clear(); }
    void TearDown() override { Expando::s_expanded.clear(); }
};

TEST_F(ExpandoTest, ASectionOpensAsTheUserLeftItOnAnyForm)
{
    {
        Form first;
        auto *section =
            new Expando(QStringLiteral("Surface"), QStringLiteral("glass"), true, first.grid);
        first.widget.show();
        EXPECT_TRUE(section->isExpanded);
        QSignalSpy collapsed(section, &Expando::collapsed);
        QTest::mouseClick(section, Qt::LeftButton);
        EXPECT_FALSE(section->isExpanded);
        // isHidden() asks whether the content itself was hidden, whatever the state of its
        // parents.
        EXPECT_TRUE(section->content->isHidden());
        EXPECT_EQ(collapsed.count(), 1);
    }
    struct Case {
        const char *nodeType;
        bool expanded;
    };
    // A section titled like its node type always opens.
    const Case cases[] = {{"metal", false}, {"SURFACE", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nodeType);
        Form next;
        auto *section = new Expando(QStringLiteral("Surface"), QString::fromLatin1(c.nodeType),
                                    true, next.grid);
        next.widget.show();
        // The default passed is true in both cases, so "metal" stays closed only because of the
        // click on the first form. "SURFACE" opens although the case of its letters differs from
        // the title.
        EXPECT_EQ(section->isExpanded, c.expanded);
        EXPECT_EQ(section->content->isVisible(), c.expanded);
    }

    // Opening it again is remembered as well.
    Form again;
    auto *section =
        new Expando(QStringLiteral("Surface"), QStringLiteral("metal"), true, again.grid);
    again.widget.show();
    QSignalSpy expanded(section, &Expando::expanded);
    // One click has to open the section, so it must have come up closed. The forced opening for
    // "SURFACE" therefore did not overwrite the remembered state.
    QTest::mouseClick(section, Qt::LeftButton);
    EXPECT_TRUE(section->isExpanded);
    EXPECT_TRUE(section->content->isVisible());
    EXPECT_EQ(expanded.count(), 1);
    EXPECT_TRUE(Expando::s_expanded.value(QStringLiteral("Surface")));
}

TEST_F(ExpandoTest, ClosedByDefaultUnlessTitledLikeTheNodeType)
{
    struct Case {
        const char *title;
        const char *nodeType;
        bool expanded;
    };
    // Both sections are closed by default and nothing is remembered; only the title decides.
    const Case cases[] = {{"Advanced", "glass", false}, {"Glass", "glass", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Form form;
        auto *section = new Expando(QString::fromLatin1(c.title), QString::fromLatin1(c.nodeType),
                                    false, form.grid);
        // Until shown, every section is open.
        EXPECT_TRUE(section->isExpanded);
        form.widget.show();
        EXPECT_EQ(section->isExpanded, c.expanded);
        EXPECT_EQ(section->content->isVisible(), c.expanded);
    }
}

TEST_F(ExpandoTest, HeadersAndContentsTakeTheNextRowsAcrossTheForm)
{
    Form form;
    auto *titled = new Expando(QStringLiteral("Base"), QStringLiteral("glass"), true, form.grid);
    auto *untitled = new Expando(QString(), QStringLiteral("glass"), true, form.grid);
    form.widget.show();
    struct Case {
        QWidget *widget;
        int row;
    };
    // Every section takes two rows, header then content, and the next section goes on below: rows
    // 0 and 1, then 2 and 3.
    const Case cases[] = {{titled, 0}, {titled->content, 1}, {untitled, 2}, {untitled->content, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // Starting values that no placed widget has, so one missing from the grid fails the checks
        // below.
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        form.grid->getItemPosition(form.grid->indexOf(c.widget), &row, &column, &rowSpan,
                                   &columnSpan);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(rowSpan, 1);
        EXPECT_EQ(columnSpan, 5);
    }
    EXPECT_EQ(titled->objectName(), QStringLiteral("Expando"));
    EXPECT_EQ(untitled->objectName(), QStringLiteral("DummyExpando"));
    // Without a title the header takes no height, but its content still shows.
    EXPECT_EQ(untitled->height(), 0);
    EXPECT_TRUE(untitled->content->isVisible());
    // The untitled header does not toggle.
    QTest::mouseClick(untitled, Qt::LeftButton);
    EXPECT_TRUE(untitled->isExpanded);
    // Nothing is stored for the empty title, and showing "Base" stored nothing either: only a
    // click on a titled header is remembered.
    EXPECT_TRUE(Expando::s_expanded.isEmpty());
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

#include <QLabel>

namespace qx::gui {
namespace {

TEST_F(ExpandoTest, OnScreenShowsOpenAndClosedSections)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    Form form;
    form.widget.setStyleSheet(QStringLiteral("background-color: #404040; color: #d0d0d0;"));
    // The map is empty and no title equals "uber", so these default flags decide which sections
    // open.
    for (const auto &[title, open] :
         {std::pair{"Base", true}, std::pair{"Coating", false}, std::pair{"Emission", true}}) {
        auto *section =
            new Expando(QString::fromLatin1(title), QStringLiteral("uber"), open, form.grid);
        section->setFixedHeight(24);
        section->contentLayout->addWidget(new QLabel(QStringLiteral("Colour"), section->content), 0,
                                          0);
        section->contentLayout->addWidget(new QLabel(QStringLiteral("Weight"), section->content), 1,
                                          0);
    }
    // rowCount() is the first row below the sections. Stretching it takes up the spare height and
    // keeps the sections together at the top.
    form.grid->setRowStretch(form.grid->rowCount(), 1);
    const QImage shot = test::showAndGrab(form.widget, QStringLiteral("expando"));
    ASSERT_FALSE(shot.isNull());
    // Header text is drawn in light grey.
    EXPECT_GT(test::pixelsNear(shot, QColor(200, 200, 200), 40), 20);
}

} // namespace
} // namespace qx::gui
