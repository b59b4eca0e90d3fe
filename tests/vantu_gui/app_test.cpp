#include "vantu_gui/app.h"
#include "vantu_gui/scalefactor.h"

#include "darkstylescope.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using qx::gui::test::DarkStyleScope;

const QPalette::ColorGroup AllGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

TEST(DarkStyle, PaletteSetsItsRolesInEveryGroupAndKeepsTheOthers)
{
    const QColor grey(33, 33, 33);
    const QColor white(255, 255, 255);
    QPalette palette(QColor(10, 20, 30));
    palette.setColor(QPalette::Button, QColor(1, 2, 3));
    palette.setColor(QPalette::HighlightedText, QColor(4, 5, 6));
    const QPalette before = palette;
    DarkStyle().polish(palette);

    struct Case {
        QPalette::ColorRole role;
        QColor enabled;
        QColor disabled;
    };
    const Case cases[] = {
        {QPalette::Window, grey.lighter(120), grey.lighter(120)},
        {QPalette::WindowText, white.darker(120), white.darker(150)},
        {QPalette::ToolTipBase, grey.lighter(120), grey.lighter(120)},
        {QPalette::ToolTipText, white.darker(125), white.darker(125)},
        {QPalette::Text, white.darker(140), white.darker(150)},
        {QPalette::Shadow, grey.darker(150), grey.darker(150)},
        {QPalette::Dark, grey.darker(110), grey.darker(110)},
        {QPalette::Base, grey.lighter(150), grey.lighter(150)},
        {QPalette::AlternateBase, grey.lighter(175), grey.lighter(175)},
        {QPalette::BrightText, QColor(Qt::red), QColor(Qt::red)},
        {QPalette::Link, QColor(42, 130, 218), QColor(42, 130, 218)},
        {QPalette::Highlight, QColor(0, 104, 180, 180), QColor(0, 104, 180, 180)},
        // Not the style's business: as they came.
        {QPalette::Button, before.color(QPalette::Button),
         before.color(QPalette::Disabled, QPalette::Button)},
        {QPalette::HighlightedText, before.color(QPalette::HighlightedText),
         before.color(QPalette::Disabled, QPalette::HighlightedText)},
        {QPalette::Mid, before.color(QPalette::Mid),
         before.color(QPalette::Disabled, QPalette::Mid)},
    };
    for (const Case &c : cases)
        for (QPalette::ColorGroup group : AllGroups) {
            SCOPED_TRACE(testing::Message() << "role " << c.role << " group " << group);
            const QColor expected = group == QPalette::Disabled ? c.disabled : c.enabled;
            EXPECT_EQ(palette.color(group, c.role), expected);
        }
}

TEST(DarkStyle, WidgetsGetTheSmallSizeUnlessMenusOrAlreadyNormal)
{
    DarkStyle style;
    QLineEdit edit;
    QMenu menu;
    QPushButton normal;
    normal.setAttribute(Qt::WA_MacNormalSize);
    style.polish(&edit);
    style.polish(&menu);
    style.polish(&normal);
    EXPECT_TRUE(edit.testAttribute(Qt::WA_MacSmallSize));
    EXPECT_FALSE(menu.testAttribute(Qt::WA_MacSmallSize));
    EXPECT_FALSE(normal.testAttribute(Qt::WA_MacSmallSize));
    EXPECT_TRUE(normal.testAttribute(Qt::WA_MacNormalSize));
}

TEST(DarkStyle, SmallIconsAre22PixelsAndOtherMetricsFusions)
{
    DarkStyle style;
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SmallIconSize), 22);
    for (QStyle::PixelMetric metric :
         {QStyle::PM_ButtonMargin, QStyle::PM_IndicatorWidth, QStyle::PM_ToolBarIconSize,
          QStyle::PM_ScrollBarExtent, QStyle::PM_LargeIconSize})
        EXPECT_EQ(style.pixelMetric(metric), fusion->pixelMetric(metric)) << metric;
}

TEST(DarkStyle, BecomingTheApplicationStyleSetsPaletteFontAndSheet)
{
    const DarkStyleScope dark;
    for (QPalette::ColorGroup group : AllGroups) {
        EXPECT_EQ(QApplication::palette().color(group, QPalette::Highlight),
                  QColor(0, 104, 180, 180));
        EXPECT_EQ(QApplication::palette().color(group, QPalette::Link), QColor(42, 130, 218));
        EXPECT_EQ(QApplication::palette().color(group, QPalette::BrightText), QColor(Qt::red));
    }
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), dark.previousFont().pointSizeF() - 1.0);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QTextEdit#Console")));

    QLineEdit shown;
    shown.show();
    EXPECT_TRUE(shown.testAttribute(Qt::WA_MacSmallSize));
}

std::vector<QString> lines;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform's note about size hints is no fault of the sheet.
    if (type != QtDebugMsg && type != QtInfoMsg &&
        !message.contains(QLatin1String("propagateSizeHints")))
        lines.push_back(message);
}

// A typing error in the sheet makes Qt drop the whole sheet with only a warning, and a wrong
// picture path leaves a widget without its picture without any: both are checked here.
TEST(DarkStyle, SheetParsesAndEveryPictureItNamesExists)
{
    QFile file(QStringLiteral(":/darkstyle/darkstyle.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString sheet = QString::fromLatin1(file.readAll());

    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    int pictures = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++pictures) {
        const QString path = it.next().captured(1);
        EXPECT_TRUE(path.startsWith(QStringLiteral(":/")) && QFile::exists(path))
            << path.toStdString();
    }
    EXPECT_GT(pictures, 0);

    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    {
        const DarkStyleScope dark;
        QMainWindow window;
        auto *dock = new QDockWidget(QStringLiteral("Dock"), &window);
        window.addDockWidget(Qt::LeftDockWidgetArea, dock);
        auto *tree = new QTreeWidget(&window);
        new QTreeWidgetItem(tree, {QStringLiteral("item")});
        window.setCentralWidget(tree);
        auto *check = new QCheckBox(QStringLiteral("check"), dock);
        auto *combo = new QComboBox(dock);
        auto *tool = new QToolButton(dock);
        tool->setObjectName(QStringLiteral("LockRatioButton"));
        tool->setCheckable(true);
        window.show();
        check->ensurePolished();
        combo->ensurePolished();
        window.grab();
    }
    qInstallMessageHandler(previous);
    for (const QString &line : lines)
        ADD_FAILURE() << line.toStdString();
}

TEST(DarkStyle, ScaleFactorIsFixedAtItsFirstCall)
{
    const double unit = qx::gui::scaleFactor();
    EXPECT_DOUBLE_EQ(unit, QFontMetrics(QApplication::font()).height() * 0.625);
    QFont bigger = QApplication::font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    const QFont previous = QApplication::font();
    QApplication::setFont(bigger);
    EXPECT_EQ(qx::gui::scaleFactor(), unit);
    QApplication::setFont(previous);
}

} // namespace
