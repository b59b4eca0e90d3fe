/*
 * Checks which SVG text IconManager picks for a name or a node type, that one name keeps one icon,
 * and that SvgIconEngine draws such text at the size asked for. Helpers reduce both an icon and a
 * piece of SVG text to plain images, so the tests compare what is drawn, and cacheKey() tells
 * whether two icons are the same one. The manager's cache lasts for the whole run and is shared by
 * the tests, so the first lookup of a name settles its icon for those that follow. A last test
 * draws the program's icons as one sheet.
 */
#include "vantu_gui/iconmanager.h"

#include "vantu_gui/svgiconengine.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/vantusvg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace qx::gui {
namespace {

// The fault mended: a reference into the cache dangles once a later lookup grows it.
static_assert(!std::is_reference_v<decltype(IconManager::findIcon(String()))>);
static_assert(!std::is_reference_v<decltype(IconManager::findIcon(vantu_sdk::Node()))>);

// QImage's comparison also looks at the pixel format, so both this and drawn() convert to the same
// one.
QImage picture(const QIcon &icon, int size, QIcon::Mode mode = QIcon::Normal,
               QIcon::State state = QIcon::Off)
{
    return icon.pixmap(QSize(size, size), mode, state)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Draws the text without the manager or its cache, which makes it the independent expectation for
// what findIcon() returns.
QImage drawn(const String &svg, int size)
{
    SvgIconEngine engine(svg);
    return engine.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Gives an empty text when the file cannot be opened. The bytes are passed on as a C string, so
// the result ends at the first NUL, just as the lookup test expects of the manager.
String resource(const char *path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return String();
    return String(file.readAll().constData());
}

int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

TEST(IconManager, NamesAreLookedUpEmbeddedThenResourceThenGreyThenMissing)
{
    // Make sure the program's resources are registered before they are read here.
    IconManager::findIcon(String("camera"));
    struct Case {
        const char *name;
        String source;
    };
    const Case cases[] = {
        {"camera", vantu_sdk::findVantuSvg(String("camera"))},
        {"pan", resource(":/res/pan.svg")},
        {"x-menu", resource(":/res/grey/x-menu.svg")},
        {"redo-normal", resource(":/res/grey/redo-normal.svg")},
        // An empty resource counts as absent; a resource's text ends at its first NUL byte.
        {"testEmptyThenGrey", resource(":/res/grey/testEmptyThenGrey.svg")},
        {"testCutAtNul", resource(":/res/testCutAtNul.svg")},
        {"noSuchIconAnywhere", vantu_sdk::findVantuSvg(String("missing"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = drawn(c.source, 48);
        // Guards against a hollow pass: a source that was not found draws nothing, and would equal
        // an icon that draws nothing either.
        ASSERT_GT(opaquePixels(expected), 0);
        EXPECT_EQ(picture(IconManager::findIcon(String(c.name)), 48), expected);
    }
    // The grey red square and the cut-off blue one really differ from what was expected.
    EXPECT_NE(drawn(resource(":/res/grey/testCutAtNul.svg"), 48),
              picture(IconManager::findIcon(String("testCutAtNul")), 48));
}

// Copies of one QIcon share their cacheKey() while a newly built icon gets another, so equal keys
// prove that the second lookup built nothing. The unknown name shows that a miss is remembered as
// well.
TEST(IconManager, EachNameGetsOneIconForTheRun)
{
    for (const char *name : {"sun", "zoom", "noIconOfThisName"}) {
        SCOPED_TRACE(name);
        const QIcon first = IconManager::findIcon(String(name));
        EXPECT_EQ(IconManager::findIcon(String(name)).cacheKey(), first.cacheKey());
    }
}

TEST(IconManager, AnIconHeldByTheCallerOutlivesTheCachesGrowth)
{
    // findIcon() returns by value, so this reference extends the life of a temporary that belongs
    // to the test. The 3000 new names below make the cache grow while that copy is in use.
    const QIcon &held = IconManager::findIcon(String("xform"));
    const qint64 key = IconManager::findIcon(String("xform")).cacheKey();
    for (int i = 0; i < 3000; ++i)
        IconManager::findIcon(String::format("growTheCache%d", i));
    EXPECT_EQ(held.cacheKey(), key);
    EXPECT_EQ(picture(held, 32), drawn(vantu_sdk::findVantuSvg(String("xform")), 32));
}

TEST(IconManager, NodesShowTheIconOfTheirTypeSharedWithTheLookupByName)
{
    vantu_sdk::Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    struct Case {
        const char *type;
        const char *icon;
    };
    // Types without an icon of their own show their nearest base's.
    const Case cases[] = {{"sphere", "sphere"}, {"box", "geometry"}, {"beautyPass", "renderPass"}};
    // The table has to run before these types are looked up by name: a type's icon is kept under
    // the type's name, so an earlier lookup of "beautyPass" by name would have fixed the "missing"
    // icon for it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const vantu_sdk::Node def = scene.findDef(String(c.type));
        ASSERT_TRUE(def);
        EXPECT_EQ(picture(IconManager::findIcon(def), 32),
                  drawn(vantu_sdk::findVantuSvg(String(c.icon)), 32));
    }
    // Whichever lookup comes first makes the icon of the name: here the one by name, which has
    // no resource for this type and so gives the "missing" icon.
    const qint64 byName = IconManager::findIcon(String("thinLens")).cacheKey();
    const vantu_sdk::Node thinLens = scene.findDef(String("thinLens"));
    ASSERT_TRUE(thinLens);
    EXPECT_EQ(IconManager::findIcon(thinLens).cacheKey(), byName);
    // The reverse of the case above: the table already asked for this type by node, so the lookup
    // by name now gives the base type's icon too.
    EXPECT_EQ(IconManager::findIcon(scene.findDef(String("beautyPass"))).cacheKey(),
              IconManager::findIcon(String("beautyPass")).cacheKey());

    // No node: the icon of the empty name, which draws nothing.
    const QIcon none = IconManager::findIcon(vantu_sdk::Node());
    EXPECT_EQ(opaquePixels(picture(none, 32)), 0);
    EXPECT_EQ(IconManager::findIcon(String("")).cacheKey(), none.cacheKey());
}

TEST(SvgIconEngine, DrawsTheWholeDocumentAtTheSizeAskedForWhateverTheMode)
{
    const String camera = vantu_sdk::findVantuSvg(String("camera"));
    SvgIconEngine engine(camera);
    for (int size : {16, 22, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage normal = engine.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off)
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(normal.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0);
        // Together with the clear corner this shows the drawing scaled to the pixmap, not cut off.
        // The point lies at half the width and five ninths of the height: (8, 8) at 16 px, (24,
        // 26) at 48 px.
        EXPECT_EQ(qAlpha(normal.pixel(size / 2, size * 5 / 9)), 255);
        for (QIcon::Mode mode : {QIcon::Disabled, QIcon::Active, QIcon::Selected})
            EXPECT_EQ(engine.pixmap(QSize(size, size), mode, QIcon::On)
                          .toImage()
                          .convertToFormat(QImage::Format_ARGB32),
                      normal);
    }
    // clone() hands over a raw pointer that the caller must delete, and the copy has to draw the
    // same picture by itself.
    std::unique_ptr<QIconEngine> copy(engine.clone());
    EXPECT_EQ(copy->pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage(),
              engine.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage());
    EXPECT_TRUE(engine.pixmap(QSize(0, 0), QIcon::Normal, QIcon::Off).isNull());
}

// Qt leaves the content of a new pixmap undefined, so the engine has to clear it even when there
// is nothing to draw. The third text is a start tag that breaks off.
TEST(SvgIconEngine, TextThatIsNoSvgDrawsATransparentPixmap)
{
    for (const char *text : {"", "not svg", "<svg xmlns=\"http://www.w3.org/2000/svg\""}) {
        SCOPED_TRACE(text);
        const QImage image = drawn(String(text), 20);
        EXPECT_EQ(image.size(), QSize(20, 20));
        EXPECT_EQ(opaquePixels(image), 0);
    }
}

// Every icon of the program drawn at 16, 22 and 48 px on the interface's dark grey: each draws
// something at each size. Under a real X server (QT_QPA_PLATFORM=xcb) the sheet is also saved
// as the server's pixels, for review.
TEST(IconSheet, EveryIconDrawsAtEachSize)
{
    IconManager::findIcon(String("camera"));
    std::vector<QString> names;
    for (const QString &file : QDir(PROJECT_ICONS_DIR).entryList({"*.svg"}, QDir::Files))
        names.push_back(file.chopped(4));
    // A fixed count, to be changed along with the icon folder. It notices files that went missing,
    // which the loop below could not.
    EXPECT_EQ(names.size(), 93u);
    // Names starting with "test" belong to the lookup test above. Cutting four characters removes
    // ".svg", so "pan.svg" becomes "pan".
    for (const char *folder : {":/res", ":/res/grey"})
        for (const QString &file : QDir(folder).entryList({"*.svg"}, QDir::Files))
            if (!file.startsWith("test") && file != "blank.svg" && file != "splashscreen.svg")
                names.push_back(file.chopped(4));

    const int sizes[] = {16, 22, 48};
    const int columns = 8;
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::WindowText, QColor(0xC8, 0xC8, 0xC8));
    sheet.setPalette(palette);
    auto *grid = new QGridLayout(&sheet);
    grid->setSpacing(4);
    for (size_t i = 0; i < names.size(); ++i) {
        const QIcon icon = IconManager::findIcon(String(names[i].toUtf8().constData()));
        // Each icon takes a block of two rows by three columns: icon 10 starts at row 10 / 8 * 2 =
        // 2 and column 10 % 8 * 3 = 6, with its three sizes side by side and the caption across
        // them in row 3.
        const int row = int(i / columns) * 2;
        const int column = int(i % columns) * 3;
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(names[i].toStdString() + " at " + std::to_string(sizes[s]));
            const QPixmap pixmap = icon.pixmap(sizes[s], sizes[s]);
            EXPECT_GT(opaquePixels(pixmap.toImage()), 0);
            auto *label = new QLabel(&sheet);
            label->setPixmap(pixmap);
            label->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
            grid->addWidget(label, row, column + s);
        }
        auto *caption = new QLabel(names[i], &sheet);
        QFont font = caption->font();
        font.setPixelSize(9);
        caption->setFont(font);
        grid->addWidget(caption, row + 1, column, 1, 3);
    }
    // The checks on the icons are finished here; what follows only makes the picture.
    if (QGuiApplication::platformName() != "xcb")
        return;
    sheet.move(0, 0);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Exposed means only that the window may paint, so the contents get a moment to reach the
    // screen before it is grabbed.
    QTest::qWait(200);
    const QRect frame = sheet.geometry();
    // Window 0 stands for the whole screen, hence the sheet's own rectangle to cut it out.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    QDir().mkpath(VANTU_SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(VANTU_SCREENSHOT_DIR "/icons.png"));
}

} // namespace
} // namespace qx::gui
