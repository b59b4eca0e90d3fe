// The rows that edit path and directory nodes: FileBrowse, DirBrowse and PathBrowse.
#include "vantu_gui/controls/dirbrowse.h"
#include "vantu_gui/controls/filebrowse.h"
#include "vantu_gui/controls/pathbrowse.h"

#include "qtprint.h"
#include "screenshot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>

namespace qx::gui {
namespace {

using vantu_sdk::Node;
using vantu_sdk::Scene;

// Copying into a std::string frees the caller from the lifetime of whatever asString returned, and
// lets the checks compare with plain literals.
std::string value(const Node &node, const char *input)
{
    return node[String(input)].asString(false, nullptr).buf();
}

// ASSERT_TRUE returns only from the function it stands in, which is why this helper is void. A
// failed save marks the test as failed but the caller carries on without the image.
void writeImage(const std::string &path, int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

// Gives each test a scene and replaces the open-file and directory dialogs with lambdas that
// return answer at once, so a click runs through without a window. A test sets answer before it
// clicks; an empty answer plays the part of a cancelled dialog.
class PathRows : public testing::Test {
protected:
    void SetUp() override
    {
        // Settings in INI format for the user scope go to the scratch directory, so the tests
        // neither read nor change the real ones. QSettings applies a new path only to objects
        // created later, so this comes first.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(files.path("")));
        // A fatal failure in SetUp skips the test body, so no test runs on a scene without its
        // definitions; TearDown still runs.
        ASSERT_TRUE(scene.loadDefs(String("")));
        scene->enableUndo();
        util::setOpenFileDialog([this](QWidget *, const QString &, const QString &, const QString &,
                                       QString *) { return answer; });
        util::setDirectoryDialog([this](QWidget *, const QString &caption, const QString &) {
            dirCaption = caption;
            return answer;
        });
    }
    void TearDown() override
    {
        // The lambdas hold a pointer to this fixture, which dies after the test. Left in place,
        // they would be called on a dead object by the next code in the process that opens a
        // dialog.
        util::setOpenFileDialog(nullptr);
        util::setDirectoryDialog(nullptr);
        // The path is shared by the whole process, so it is put back for the tests that follow.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    Node make(const char *type) { return scene.createNode(String(type), String(""), String("")); }

    // Declared before the scene and therefore destroyed after it: the files outlast the nodes that
    // name them.
    qx::test::ScratchDir files;
    Scene scene;
    QString answer;
    QString dirCaption;
};

TEST_F(PathRows, PathPreviewShowsTheThumbnailOrSaysWhyNot)
{
    qx::test::LogCapture quiet;
    std::filesystem::create_directories(files.path("scene/res"));
    // The two images have different proportions so that their thumbnails can be told apart. Scaled
    // to a width of 200, 400x100 becomes 200x50 and 50x100 becomes 200x400, which also shows that
    // small images are enlarged.
    writeImage(files.path("scene/res/onlyinres.png"), 400, 100, Qt::red);
    writeImage(files.path("here.png"), 50, 100, Qt::green);
    files.put("notes.txt", "not an image");
    // The scene's folder becomes scene/, which is where the res lookup starts. The location has to
    // be set before the rows are built, as they load their preview on construction.
    scene->setLocation(String(files.path("scene/my.vsa").c_str()));

    struct Case {
        const char *what;
        std::string path;
        const char *ext;
        QString text;
        int thumbnailHeight; // 0: none
    };
    // The res case names a folder that does not hold the image: only the file name onlyinres.png
    // matches, and the height of 50 proves which file was found. An empty path gives neither text
    // nor thumbnail, unlike a missing file.
    const Case cases[] = {
        {"empty path", "", nullptr, QString(), 0},
        {"missing file", files.path("gone.png"), nullptr, QStringLiteral("(file not found)"), 0},
        {"an image where the path says", files.path("here.png"), nullptr, QString(), 400},
        {"an image in the scene folder's res", "/elsewhere/onlyinres.png", nullptr, QString(), 50},
        {"not an image", files.path("notes.txt"), nullptr,
         QStringLiteral("(unable to load .txt preview)"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node = make("inputPath");
        if (!c.path.empty())
            node.setPath(String(c.path.c_str()));
        PathBrowse row(node, nullptr, nullptr);
        EXPECT_EQ(row.preview->text(), c.text);
        const QPixmap shown = row.preview->pixmap(Qt::ReturnByValue);
        const bool hasThumbnail = !shown.isNull();
        EXPECT_EQ(hasThumbnail, c.thumbnailHeight > 0);
        // The label's own height must match the picture, not just the pixmap's, or the layout
        // would crop or pad it.
        if (hasThumbnail) {
            EXPECT_EQ(shown.width(), 200);
            EXPECT_EQ(shown.height(), c.thumbnailHeight);
            EXPECT_EQ(row.preview->height(), c.thumbnailHeight);
        }
    }

    // The row follows the node: a path set later shows at once.
    Node node = make("inputPath");
    PathBrowse row(node, nullptr, nullptr);
    // No event loop runs between the edit and the check, so the row has to update within the
    // setPath call itself.
    node.setPath(String(files.path("gone.png").c_str()));
    EXPECT_EQ(row.preview->text(), QStringLiteral("(file not found)"));
    node.setPath(String(files.path("here.png").c_str()));
    EXPECT_TRUE(row.preview->text().isEmpty());
    EXPECT_FALSE(row.preview->pixmap(Qt::ReturnByValue).isNull());

    // Nodes with previews of their own get none here.
    for (const char *type : {"fileTexture", "imageDome", "pbr"}) {
        PathBrowse own(make(type), nullptr, nullptr);
        EXPECT_TRUE(own.preview->isHidden()) << type;
    }
}

TEST_F(PathRows, PathLinksBrowseIntoTheNodeAndClearKeepsTheExtension)
{
    // Two dots in the name, to pin down where it is split: only the last suffix counts as the
    // extension, giving picked.exr and .png.
    writeImage(files.path("picked.exr.png"), 4, 4, Qt::blue);
    Node node = make("inputPath");
    node.setPath(String("/old/dir"), String("name"), String(".exr"));
    PathBrowse row(node, nullptr, nullptr);
    EXPECT_EQ(row.browseLink->objectName(), QStringLiteral("BrowsePath"));
    EXPECT_EQ(row.clearLink->objectName(), QStringLiteral("ClearPath"));

    // A cancelled dialog must leave the node's path alone.
    answer.clear();
    Q_EMIT row.browseLink->linkActivated(QStringLiteral("browse-path"));
    EXPECT_EQ(value(node, "file"), "name");

    // Clearing empties the folder and the name only; .exr survives until a newly picked file
    // brings its own extension.
    Q_EMIT row.clearLink->linkActivated(QStringLiteral("clear-path"));
    EXPECT_EQ(value(node, "dir"), "");
    EXPECT_EQ(value(node, "file"), "");
    EXPECT_EQ(value(node, "ext"), ".exr");

    answer = QString::fromStdString(files.path("picked.exr.png"));
    Q_EMIT row.browseLink->linkActivated(QStringLiteral("browse-path"));
    EXPECT_EQ(value(node, "dir"), files.dir());
    EXPECT_EQ(value(node, "file"), "picked.exr");
    EXPECT_EQ(value(node, "ext"), ".png");
}

TEST_F(PathRows, DirLinksSetAndEmptyTheDirectory)
{
    Node node = make("dir");
    node[String("dir")].setString(String("/kept"));
    DirBrowse row(node, nullptr, nullptr);
    // Cancel comes first, while the node still holds /kept, so an overwrite with the empty answer
    // would show.
    answer.clear();
    Q_EMIT row.browseLink->linkActivated(QStringLiteral("browse-path"));
    // The caption is recorded by the dialog lambda even when it returns nothing.
    EXPECT_EQ(dirCaption, QStringLiteral("Choose Dir"));
    EXPECT_EQ(value(node, "dir"), "/kept");
    answer = QString::fromStdString(files.dir());
    Q_EMIT row.browseLink->linkActivated(QStringLiteral("browse-path"));
    EXPECT_EQ(value(node, "dir"), files.dir());
    Q_EMIT row.clearLink->linkActivated(QStringLiteral("clear-path"));
    EXPECT_EQ(value(node, "dir"), "");
}

TEST_F(PathRows, FileRowWritesTypedPathsOnceAndFollowsTheNode)
{
    Node node = make("fileTexture");
    node.setPath(String("/textures/wood.png"));
    FileBrowse row(node, nullptr, nullptr);
    QSignalSpy typed(&row, &FileBrowse::textChanged);
    EXPECT_EQ(row.label->text(), QStringLiteral("Path"));
    EXPECT_EQ(row.lineEdit->text(), QStringLiteral("/textures/wood.png"));

    // The same path again writes nothing.
    scene->clearUndo();
    // The undo list was emptied just before, so canUndo now reports only what this signal causes.
    // Leaving the field unchanged must not add an undo step.
    Q_EMIT row.lineEdit->editingFinished();
    EXPECT_EQ(typed.count(), 0);
    EXPECT_FALSE(scene->canUndo());

    // QLineEdit::setText does not emit editingFinished, so the test emits it to stand for Enter or
    // loss of focus. The typed path is then split into folder, name and extension on the node.
    row.lineEdit->setText(QStringLiteral("/textures/stone.jpg"));
    Q_EMIT row.lineEdit->editingFinished();
    ASSERT_EQ(typed.count(), 1);
    EXPECT_EQ(typed[0][0].toString(), QStringLiteral("/textures/stone.jpg"));
    EXPECT_EQ(value(node, "dir"), "/textures");
    EXPECT_EQ(value(node, "file"), "stone");
    EXPECT_EQ(value(node, "ext"), ".jpg");

    // An edit elsewhere shows in the row without counting as typing.
    node.setPath(String("/other/brick.exr"));
    // The count stays at 1: if updating the field from the node emitted textChanged, listeners
    // would take a change made elsewhere for user input.
    EXPECT_EQ(row.lineEdit->text(), QStringLiteral("/other/brick.exr"));
    EXPECT_EQ(typed.count(), 1);

    writeImage(files.path("chosen.png"), 4, 4, Qt::white);
    answer = QString::fromStdString(files.path("chosen.png"));
    row.browseButton->click();
    EXPECT_EQ(row.lineEdit->text(), QString::fromStdString(files.path("chosen.png")));
}

TEST_F(PathRows, FileRowOfAPbrSetCountsItsMaps)
{
    // Three files share the stem wood and differ in their suffix; picking one of them is enough
    // for the row to find the whole set.
    for (const char *map : {"wood_col.png", "wood_rough.png", "wood_nrm.png"})
        writeImage(files.path(map), 4, 4, Qt::gray);
    struct Case {
        const char *what;
        std::string path;
        QString label;
        QString style;
    };
    // With no path the label carries no count. A path without a set shows [0] in red, and a found
    // set shows its size in green.
    const Case cases[] = {
        {"no path", "", "Texture", "color: #aaffffff"},
        {"no set there", files.path("none.png"), "Texture [0]", "color: indianred"},
        {"three maps", files.path("wood_col.png"), "Texture [3]", "color: green"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node = make("pbr");
        if (!c.path.empty())
            node.setPath(String(c.path.c_str()));
        FileBrowse row(node, nullptr, nullptr);
        EXPECT_EQ(row.label->text(), c.label);
        EXPECT_EQ(row.label->styleSheet(), c.style);
        if (c.label == QStringLiteral("Texture [3]")) {
            const QString tip = row.toolTip();
            // Three maps on a line each are joined by two line breaks, with none at the end.
            EXPECT_EQ(tip.count('\n'), 2);
            EXPECT_TRUE(tip.contains(QStringLiteral("roughness:\t")));
            EXPECT_TRUE(tip.contains(QString::fromStdString(files.path("wood_nrm.png"))));
        } else {
            EXPECT_EQ(row.toolTip(), QStringLiteral("No textures found."));
        }
    }
}

TEST_F(PathRows, OnScreenRows)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    // Twice as wide as high, so the 200-pixel thumbnail is 100 high and covers 20000 pixels. The
    // check at the end asks for more than 18000, which leaves some room for differences in
    // drawing.
    writeImage(files.path("swatch.png"), 300, 150, QColor(200, 120, 40));
    Node path = make("inputPath");
    path.setPath(String(files.path("swatch.png").c_str()));
    Node texture = make("fileTexture");
    texture.setPath(String("/textures/wood.png"));
    Node dir = make("dir");

    // The form owns the rows and is declared after the nodes, so the rows are destroyed while
    // their nodes still exist.
    QWidget form;
    form.setStyleSheet(QStringLiteral("background:#333;color:#ddd"));
    form.resize(420, 260);
    auto *layout = new QVBoxLayout(&form);
    layout->addWidget(new FileBrowse(texture, nullptr, &form));
    layout->addWidget(new DirBrowse(dir, nullptr, &form));
    layout->addWidget(new PathBrowse(path, nullptr, &form));
    const QImage shot = test::showAndGrab(form, QStringLiteral("pathrows"));
    ASSERT_FALSE(shot.isNull());
    // The thumbnail's colour is on the screen.
    EXPECT_GT(test::pixelsNear(shot, QColor(200, 120, 40), 8), 200 * 90);
}

} // namespace
} // namespace qx::gui
