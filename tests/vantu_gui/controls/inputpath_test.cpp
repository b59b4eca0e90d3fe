/*
 * Exercises util::browseInputPath and util::getFileTextureColorSpace against a scene built from
 * the loaded definitions. The fixture replaces the open-file dialog with a lambda that logs its
 * arguments in calls and returns what the test put in answer and answerFilter. Window settings go
 * to a scratch folder, so a test can seed them, browse, and read them back through setting(). The
 * dialog hook and the settings path outlive a single test, so TearDown resets both. The colour
 * space cases need neither and build a scene of their own.
 */
#include "vantu_gui/controls/inputpath.h"

#include "qtprint.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::Node;
using vantu_sdk::Scene;

// Compared as one string, so the order of the entries and the ";;" between them matter as much as
// the extensions.
const char *const ImageFilters =
    ".PNG files (*.png);;.JPG files (*.jpg);;.JPEG files (*.jpeg);;.BMP files (*.bmp);;"
    ".TGA files (*.tga);;.TIF files (*.tif);;.TIFF files (*.tiff);;.IFF files (*.iff);;"
    ".DPX files (*.dpx);;.EXR files (*.exr);;.HDR files (*.hdr);;"
    "All types (*.png *.jpg *.jpeg *.bmp *.tga *.tif *.tiff *.iff *.dpx *.exr *.hdr)";
// Has to stay identical to the last entry of ImageFilters, because the dialog preselects a filter
// by its full text.
const char *const ImageCatchAll =
    "All types (*.png *.jpg *.jpeg *.bmp *.tga *.tif *.tiff *.iff *.dpx *.exr *.hdr)";

// What the dialog was shown with, and what the fake user answers.
struct DialogCall {
    QString caption, start, filter, selected;
};

class BrowseInputPath : public testing::Test {
protected:
    void SetUp() override
    {
        // Affects only QSettings objects created afterwards, so it comes before anything in the
        // test opens the settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.dir()));
        // A failure here leaves SetUp and skips the test body, but TearDown still runs and copes
        // with a hook that was not set.
        ASSERT_TRUE(scene.loadDefs(String("")));
        util::setOpenFileDialog([this](QWidget *, const QString &caption, const QString &start,
                                       const QString &filter, QString *selected) {
            // Copies the preselected filter before the next statement overwrites it with the
            // user's choice.
            calls.push_back({caption, start, filter, selected ? *selected : QString()});
            // An empty answerFilter plays a user who leaves the filter alone.
            if (selected && !answerFilter.isEmpty())
                *selected = answerFilter;
            // An empty answer plays Cancel, for which Qt's own dialog also returns an empty
            // string.
            return answer;
        });
    }
    void TearDown() override
    {
        // The lambda holds this fixture's pointer, so it must be gone before the fixture is
        // destroyed.
        util::setOpenFileDialog(nullptr);
        // QSettings offers no way to read the earlier path, so the standard configuration folder
        // is set instead.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    QString setting(const QString &key)
    {
        // Filled by the callback before renderWindowSettings returns. A missing key yields a null
        // string, which compares equal to the QString() the tests expect for "nothing remembered".
        QString value;
        util::renderWindowSettings(
            [&](QSettings &settings) { value = settings.value(key).toString(); });
        return value;
    }

    qx::test::ScratchDir settingsDir;
    qx::test::ScratchDir files;
    Scene scene;
    std::vector<DialogCall> calls;
    // Both answers stay in force for later calls until the test changes them.
    QString answer;
    QString answerFilter;
};

// The three calls share one settings store and depend on their order: the first writes the
// fileTexture keys, the second reads them, the third shows that imageDome has its own.
TEST_F(BrowseInputPath, OffersTheExtensionChoicesAndRemembersFolderAndFilterPerType)
{
    files.put("wood.png", "x");
    files.put("marble.exr", "x");
    Node first = scene.createNode(String("fileTexture"), String(""), String(""));
    Node second = scene.createNode(String("fileTexture"), String(""), String(""));
    Node dome = scene.createNode(String("imageDome"), String(""), String(""));

    // Nothing remembered, no file: the dialog's own start and the catch-all filter.
    answer = QString::fromStdString(files.path("wood.png"));
    answerFilter = QStringLiteral(".PNG files (*.png)");
    const fs::Path chosen = util::browseInputPath(first, nullptr);
    EXPECT_STREQ(chosen.canonicalText().buf(), files.path("wood.png").c_str());
    // Fatal, since the lines below index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, QStringLiteral("Choose File"));
    EXPECT_EQ(calls[0].start, QString());
    EXPECT_EQ(calls[0].filter, QString::fromLatin1(ImageFilters));
    EXPECT_EQ(calls[0].selected, QString::fromLatin1(ImageCatchAll));
    EXPECT_EQ(setting("fileTextureRecentBrowseDir"), QString::fromStdString(files.dir()));
    EXPECT_EQ(setting("fileTextureRecentBrowseType"), answerFilter);
    // The node is the caller's to change.
    EXPECT_TRUE(first->asPath().isEmpty() || !first->asPath().contains(String("wood")));

    // Another node of the type starts where the first left off, even with a file of its own.
    second.setPath(String(files.path("marble.exr").c_str()));
    // Were the node's own file preferred, start would be the path of marble.exr instead of the
    // folder remembered from wood.png.
    util::browseInputPath(second, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].start, QString::fromStdString(files.dir()));
    EXPECT_EQ(calls[1].selected, QStringLiteral(".PNG files (*.png)"));

    // Another type keeps its own: it starts at its own file.
    dome.setPath(String(files.path("marble.exr").c_str()));
    // Only the path is cleared. The fake still switches the filter to PNG, so the empty
    // imageDomeRecentBrowseType below shows that a cancelled dialog's filter is dropped too.
    answer.clear();
    util::browseInputPath(dome, nullptr);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].start, QString::fromStdString(files.path("marble.exr")));
    // Cancelled: nothing remembered.
    EXPECT_EQ(setting("imageDomeRecentBrowseDir"), QString());
    EXPECT_EQ(setting("imageDomeRecentBrowseType"), QString());
}

TEST_F(BrowseInputPath, CancelKeepsTheSettingsAndAVanishedFolderIsIgnored)
{
    files.put("wood.png", "x");
    Node texture = scene.createNode(String("fileTexture"), String(""), String(""));
    texture.setPath(String(files.path("wood.png").c_str()));
    // Seeds a folder that does not exist and a filter that is not among the offered ones, to see
    // how each is treated.
    util::renderWindowSettings([&](QSettings &settings) {
        settings.setValue("fileTextureRecentBrowseDir", "/no/such/folder");
        settings.setValue("fileTextureRecentBrowseType", "Made up (*.xyz)");
    });
    answer.clear();
    const fs::Path chosen = util::browseInputPath(texture, nullptr);
    EXPECT_TRUE(chosen.input().isEmpty());
    ASSERT_EQ(calls.size(), 1u);
    // With the remembered folder missing, the start falls back to the node's own file.
    EXPECT_EQ(calls[0].start, QString::fromStdString(files.path("wood.png")));
    // An unknown remembered filter is handed on as it is.
    EXPECT_EQ(calls[0].selected, QStringLiteral("Made up (*.xyz)"));
    EXPECT_EQ(setting("fileTextureRecentBrowseDir"), QStringLiteral("/no/such/folder"));
    EXPECT_EQ(setting("fileTextureRecentBrowseType"), QStringLiteral("Made up (*.xyz)"));
}

TEST_F(BrowseInputPath, OnlyInputPathNodesAskAndAWildcardOnlyChoiceGivesOneFilter)
{
    // Defines a type derived from inputPath whose only extension is "*". That leaves no
    // single-extension entries, so the filter expected below is the catch-all alone, without ";;".
    ASSERT_TRUE(scene->parseDefs(String(R"({
        "anyFile": {
            "bases": [ "inputPath" ],
            "inputs": { "ext": { "type": "string", "value": "*", "enum": { "values": [ "*" ] } } }
        }
    })")));
    Node output = scene.createNode(String("outputImagePath"), String(""), String(""));
    // An empty result could also mean Cancel, as answer is empty here; the check that calls is
    // empty proves the dialog was not opened.
    EXPECT_TRUE(util::browseInputPath(output, nullptr).input().isEmpty());
    EXPECT_TRUE(util::browseInputPath(Node(), nullptr).input().isEmpty());
    EXPECT_TRUE(calls.empty());

    Node any = scene.createNode(String("anyFile"), String(""), String(""));
    util::browseInputPath(any, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].filter, QStringLiteral("All types (*)"));
}

TEST(FileTextureColorSpace, NamedSpaceElseFileNameElseExtension)
{
    qx::test::LogCapture quiet;
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String("")));
    struct Case {
        const char *type;
        const char *colorSpace;
        const char *file;
        const char *space;
    };
    // The rows follow the order of precedence: a known name in colorSpace wins, then a space named
    // in the file name, then the extension. "nowhere" with wood.png therefore ends at sRGB, and
    // wood.JPG shows that the extension's case is ignored.
    const Case cases[] = {
        {"fileTexture", "Auto", "/t/wood.png", "sRGB"},
        {"fileTexture", "auto", "/t/wood.JPG", "sRGB"},
        {"fileTexture", "Auto", "/t/wood.tga", "sRGB"},
        {"fileTexture", "Auto", "/t/wood.bmp", "sRGB"},
        {"fileTexture", "Auto", "/t/wood.jpeg", "linear"},
        {"fileTexture", "Auto", "/t/wood.exr", "linear"},
        {"fileTexture", "Auto", "/t/wood.hdr", "linear"},
        {"fileTexture", "Auto", "/t/wood.tif", "linear"},
        // The file name names a space of the configuration.
        {"fileTexture", "Auto", "/t/wood_Rec709.exr", "Rec709"},
        {"fileTexture", "Auto", "/t/wood_sRGB.exr", "sRGB"},
        // A known name is kept as written; an unknown one leaves it to the extension.
        {"fileTexture", "SRGB", "/t/wood.exr", "SRGB"},
        {"fileTexture", "linear", "/t/wood.png", "linear"},
        {"fileTexture", "nowhere", "/t/wood.png", "sRGB"},
        {"fileTexture", "nowhere", "/t/wood.exr", "linear"},
        {"imageDome", "", "/t/sky.png", "linear"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.colorSpace) + " " + c.file);
        Node node = scene.createNode(String(c.type), String(""), String(""));
        node.setPath(String(c.file));
        // The imageDome row passes "" so that colorSpace is not set on that node at all.
        if (*c.colorSpace)
            node[String("colorSpace")].setString(String(c.colorSpace));
        EXPECT_STREQ(util::getFileTextureColorSpace(node).buf(), c.space);
    }
    // A null node must be accepted and gives the fallback.
    EXPECT_STREQ(util::getFileTextureColorSpace(Node()).buf(), "linear");
}

} // namespace
} // namespace qx::gui
