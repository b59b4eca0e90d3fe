#include "vantu_gui/controls/texturepreview.h"

#include "fakeappctx.h"
#include "screenshot.h"
#include "support/logcapture.h"
#include "support/nodechain.h"
#include "support/scratchdir.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::Node;
using vantu_sdk::Scene;

// The sRGB encoding of a linear value as a byte, written out here rather than taken from the
// colour configuration the preview uses.
int srgbByte(double linear)
{
    const double encoded =
        linear > 0.0031308 ? 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055 : 12.92 * linear;
    return int(std::lround(std::clamp(encoded, 0.0, 1.0) * 255.0));
}

QImage shown(const TexturePreview &preview)
{
    return preview.label->pixmap(Qt::ReturnByValue).toImage();
}

class TexturePreviewTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scene.loadDefs(String("")));
        Node settings(scene->settings(true));
        ASSERT_TRUE(settings);
        settings.createInput(String("colorSpace"), vantu_sdk::AttrType::String)
            ->setString(String("sRGB"));
    }

    void setDisplay(const char *space)
    {
        Node(scene->settings(true))[String("colorSpace")].setString(String(space));
    }

    Node make(const char *type) { return scene.createNode(String(type), String(""), String("")); }

    Scene scene;
    test::FakeAppCtx context{scene};
};

TEST_F(TexturePreviewTest, CheckerCellsInTheDisplaySpace)
{
    Node checker = make("checker");
    struct Case {
        const char *display;
        int dark, light;
    };
    // The checker's colours are linear 0.2 and 0.8.
    const Case cases[] = {{"sRGB", srgbByte(0.2), srgbByte(0.8)}, {"linear", 51, 204}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display);
        setDisplay(c.display);
        TexturePreview preview(checker, &context, nullptr);
        const QImage image = shown(preview);
        ASSERT_EQ(image.size(), QSize(200, 200));
        // Two cells by two per unit: the corners of the four 100-pixel quadrants.
        const QColor first = image.pixelColor(10, 10);
        const QColor second = image.pixelColor(110, 10);
        EXPECT_EQ(image.pixelColor(110, 110), first);
        EXPECT_EQ(image.pixelColor(10, 110), second);
        EXPECT_EQ(first.alpha(), 255);
        const int low = std::min(first.red(), second.red());
        const int high = std::max(first.red(), second.red());
        EXPECT_EQ(low, c.dark);
        EXPECT_EQ(high, c.light);
        EXPECT_EQ(first.green(), first.red());
        EXPECT_EQ(first.blue(), first.red());
    }
}

TEST_F(TexturePreviewTest, FileTextureShowsItsFileThroughItsColourSpace)
{
    qx::test::ScratchDir files;
    // Left half grey 128, right half red; rows alike, so only U matters.
    QImage file(2, 2, QImage::Format_RGB32);
    file.setPixelColor(0, 0, QColor(128, 128, 128));
    file.setPixelColor(0, 1, QColor(128, 128, 128));
    file.setPixelColor(1, 0, QColor(255, 0, 0));
    file.setPixelColor(1, 1, QColor(255, 0, 0));
    ASSERT_TRUE(file.save(QString::fromStdString(files.path("half.png"))));
    Node texture = make("fileTexture");
    texture.setPath(String(files.path("half.png").c_str()));

    struct Case {
        const char *colorSpace;
        int grey;
    };
    // A PNG is read as sRGB and shown as it is; read as linear data, its values are encoded
    // for the sRGB display.
    const Case cases[] = {{"Auto", 128}, {"linear", srgbByte(128 / 255.0)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colorSpace);
        texture[String("colorSpace")].setString(String(c.colorSpace));
        TexturePreview preview(texture, &context, nullptr);
        const QImage image = shown(preview);
        ASSERT_EQ(image.size(), QSize(200, 200));
        for (int y : {20, 180}) {
            const QColor grey = image.pixelColor(50, y);
            EXPECT_NEAR(grey.red(), c.grey, 1);
            EXPECT_NEAR(grey.green(), c.grey, 1);
            const QColor red = image.pixelColor(150, y);
            EXPECT_NEAR(red.red(), 255, 1);
            EXPECT_NEAR(red.green(), 0, 1);
        }
    }
}

TEST_F(TexturePreviewTest, TexformShowsItsCoordinatesAndOtherNodesShowNothing)
{
    Node texform = make("texform");
    {
        TexturePreview preview(texform, &context, nullptr);
        const QImage image = shown(preview);
        ASSERT_EQ(image.size(), QSize(200, 200));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0));
        EXPECT_EQ(image.pixelColor(100, 50), QColor(128, 64, 0));
        EXPECT_EQ(image.pixelColor(199, 199), QColor(254, 254, 0));
    }
    Node number = make("number");
    TexturePreview preview(number, &context, nullptr);
    EXPECT_TRUE(shown(preview).isNull());
    EXPECT_FALSE(preview.output);
    // Nothing was subscribed.
    EXPECT_FALSE(number->unsubscribe(&preview.nodeObserver));
    EXPECT_FALSE(scene->unsubscribe(&preview.sceneObserver));
}

TEST_F(TexturePreviewTest, RefreshesOnItsEditsColourSpacesAndOncePerEventGroup)
{
    Node checker = make("checker");
    Node other = make("fileTexture");
    Node unrelated = make("checker");
    TexturePreview preview(checker, &context, nullptr);
    const auto key = [&] { return preview.label->pixmap(Qt::ReturnByValue).cacheKey(); };
    const auto corner = [&] { return shown(preview).pixelColor(10, 10); };

    struct Case {
        const char *what;
        std::function<void()> edit;
        bool refreshed;
    };
    const Case cases[] = {
        {"an input of its node", [&] { checker[String("invert")]->set(true); }, true},
        {"a colour space elsewhere",
         [&] { other[String("colorSpace")].setString(String("linear")); }, true},
        {"another input elsewhere", [&] { unrelated[String("invert")]->set(true); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 before = key();
        c.edit();
        EXPECT_EQ(key() != before, c.refreshed);
    }

    // Inside an event group nothing is recomputed; its end recomputes with the final values.
    const QColor before = corner();
    const qint64 keyBefore = key();
    {
        Scene::EventScope group(scene);
        checker[String("invert")]->set(false);
        other[String("colorSpace")].setString(String("sRGB"));
        EXPECT_EQ(key(), keyBefore);
    }
    EXPECT_NE(key(), keyBefore);
    EXPECT_NE(corner(), before);
}

// A chain of colour transforms deeper than this thread lets an evaluation go (a limit lowered
// to 32 KiB here, where a chain of tens of thousands meets the usual one): the preview's every
// pixel is refused part way, and each preview says so in one warning naming the chain's top.
TEST_F(TexturePreviewTest, AChainTooDeepToEvaluateIsReportedOnceAPreview)
{
    constexpr int Length = 2000;
    const std::string text = qx::test::rgbXformChainText(Length);
    ASSERT_TRUE(scene->parse(String(text.c_str())));
    Node top(scene->findNode(String(("tex" + std::to_string(Length - 1)).c_str())));
    ASSERT_TRUE(top);
    struct Limit {
        Limit() { vantu_sdk::setEvaluationStack(uint64_t(32) << 10); }
        ~Limit() { vantu_sdk::setEvaluationStack(vantu_sdk::DefaultEvaluationStack); }
    } limit;
    qx::test::LogCapture log;
    TexturePreview preview(top, &context, nullptr);
    ASSERT_FALSE(shown(preview).isNull());
    const std::string start = "The chain of connected nodes that 'tex" +
                              std::to_string(Length - 1) + "' reads is too deep to be evaluated";
    std::vector<std::string> warnings = log.texts(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u) << log.lines();
    EXPECT_EQ(warnings[0].rfind(start, 0), 0u) << warnings[0];
    // An edit draws the preview again, which tells it again.
    top[String("invert")]->set(true);
    warnings = log.texts(LogType::Warning);
    ASSERT_EQ(warnings.size(), 2u) << log.lines();
    EXPECT_EQ(warnings[1], warnings[0]);
}

TEST_F(TexturePreviewTest, OnScreenChecker)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    Node checker = make("checker");
    TexturePreview preview(checker, &context, nullptr);
    preview.resize(240, 240);
    const QImage shot = test::showAndGrab(preview, QStringLiteral("texturepreview"));
    ASSERT_FALSE(shot.isNull());
    const int dark = srgbByte(0.2), light = srgbByte(0.8);
    EXPECT_GT(test::pixelsNear(shot, QColor(dark, dark, dark), 1), 15000);
    EXPECT_GT(test::pixelsNear(shot, QColor(light, light, light), 1), 15000);
}

} // namespace
} // namespace qx::gui
