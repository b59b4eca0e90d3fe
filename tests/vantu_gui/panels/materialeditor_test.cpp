#include "vantu_gui/panels/materialeditor.h"

#include "fakeappctx.h"
#include "support/logcapture.h"
#include "screenshot.h"
#include "windows/windowtestsupport.h"

#include "engine/impl/engine.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::gui {
namespace {

using test::eventually;
using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Mat4d;
using vantu_sdk::Node;
using vantu_sdk::Scene;
using Texts = std::vector<std::string>;

// A document with two plain materials, one of them reading a checker texture.
const char *const s_document = R"(global global:
  .states[*] = state;
state state:
  .settings = settings;
settings settings:
  .iprTargetTime = 0.5;
  .iprThreads = 2;
  .threads = 3;
lambert chalk:
  .reflectance = rgba(0.8 0.8 0.8 1);
  .reflectance |= tiles.outColor;
checker tiles:
lambert slate:
  .reflectance = rgba(0.1 0.1 0.1 1);
xform stray:
)";

StringVector names(std::initializer_list<const char *> list)
{
    StringVector out;
    for (const char *name : list)
        out.push_back(String(name));
    return out;
}

Input path(const Scene &scene, const char *text)
{
    return Input(scene->parseInputPath(String(text)));
}

Mat4d readMat4(const Input &input)
{
    Mat4d value = Mat4d::identity;
    EXPECT_TRUE(input && input->get(value, false, nullptr));
    return value;
}

double readReal(const Input &input)
{
    double value = -1.0;
    EXPECT_TRUE(input && input->get(value, false, nullptr));
    return value;
}

// The mean of one channel over a square about the image's centre, where the sphere is.
double centreMean(const QImage &image, int channel)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int half = rgb.width() / 12;
    double sum = 0.0;
    int count = 0;
    for (int y = rgb.height() / 2 - half; y < rgb.height() / 2 + half; ++y)
        for (int x = rgb.width() / 2 - half; x < rgb.width() / 2 + half; ++x) {
            const QColor c = rgb.pixelColor(x, y);
            sum += channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue();
            ++count;
        }
    return count ? sum / count : 0.0;
}

// The image a material keeps in its "preview" record, read the way the panel reads it.
QImage storedImage(const MaterialEditor &editor)
{
    const PreviewInfo info = editor.previewInfo();
    if (!info.showable())
        return QImage();
    return QImage(info.buf.ptr + info.buf.offset, int(info.xres), int(info.yres),
                  int(3 * info.xres), QImage::Format_RGB888)
        .copy();
}

class MaterialEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.loadDefs(String());
        ASSERT_TRUE(doc.parse(String(s_document)));
        ctx = std::make_unique<test::FakeAppCtx>(doc);
        editor = std::make_unique<MaterialEditor>(ctx.get(), nullptr);
        editor->setScene(doc);
    }
    void TearDown() override { editor.reset(); }

    Node node(const char *name) const { return doc.findNode(String(name)); }
    Scene preview() const { return editor->previewScene(); }
    bool engineRunning() const { return editor->previewEngine().engine()->running(); }
    Input record(const char *material) const
    {
        const Node owner = node(material);
        return Input(owner->findInput(String("preview")));
    }
    // Waits for the next image the panel stores into the shown material.
    bool nextStoredImage(QImage &image)
    {
        Input buf = record(editor->material()->name().buf());
        const QImage before = storedImage(*editor);
        const bool arrived = eventually([&] {
            const QImage now = storedImage(*editor);
            return !now.isNull() && now != before;
        });
        image = storedImage(*editor);
        return arrived;
    }

    Scene doc;
    std::unique_ptr<test::FakeAppCtx> ctx;
    std::unique_ptr<MaterialEditor> editor;
};

TEST_F(MaterialEditorTest, PreviewSceneIsTheEmbeddedSceneWithThePreviewSettings)
{
    qx::test::LogCapture log;
    editor->loadPreview(String("anything"));
    EXPECT_EQ(log.texts(LogType::Error), Texts{});
    EXPECT_EQ(log.texts(LogType::Warning), Texts{});

    const Scene scene = preview();
    ASSERT_TRUE(scene.findNode(String("__sphere__")).isTypeOf(String("xform")));
    ASSERT_TRUE(scene.cameraPath());
    EXPECT_EQ(Node(scene.cameraPath()->leaf())->name(), String("__cameraObj__"));
    EXPECT_EQ(Node(scene.cameraPath()->parent(0))->name(), String("__camera__"));

    struct Case {
        const char *input;
        const char *value;
    };
    // The document's settings win over the embedded "iprTargetTime 100"; "threads" does not
    // follow the document.
    const Case cases[] = {
        {"__settings__.threads", "-1"},
        {"__settings__.iprThreads", "2"},
        {"__settings__.iprScale", "100f"},
        {"__settings__.iprTargetTime", "0.5f"},
        {"__settings__.colorSpace", "\"sRGB\""},
        {"__cameraObj__.resolution", "vec2(300 300)"},
        {"__lens__.steps[0].focusDist", "0.0619318453f"},
        {"renderFlags.castShadows", "false"},
        {"__keyLeft__.renderFlags", "renderFlags"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(std::string(path(scene, c.input)->valueToString().buf()), c.value);
    }
    EXPECT_TRUE(path(scene, "__planeMaterial__.reflectance")->connected());
}

TEST_F(MaterialEditorTest, BackdropIsAGridTexturedSweepWithinItsBounds)
{
    editor->loadPreview(String("preview1"));
    const Node mesh = preview().findNode(String("__backdropGeo__"));
    ASSERT_TRUE(mesh);
    const auto points = path(preview(), "__backdropGeo__.steps[0].points")
                            .asBufferT<math::VecT<3, float>>(false, nullptr);
    const auto normals = path(preview(), "__backdropGeo__.steps[0].normals")
                             .asBufferT<math::VecT<3, float>>(false, nullptr);
    const auto uvs = path(preview(), "__backdropGeo__.steps[0].uvs")
                         .asBufferT<math::VecT<2, float>>(false, nullptr);
    const auto polygons = path(preview(), "__backdropGeo__.polygons")
                              .asBufferT<math::VecT<4, uint32_t>>(false, nullptr);
    ASSERT_GT(points.count, 0u);
    EXPECT_EQ(normals.count, points.count);
    EXPECT_EQ(uvs.count, points.count);
    float low[3] = {1e9f, 1e9f, 1e9f};
    float high[3] = {-1e9f, -1e9f, -1e9f};
    for (uint64_t i = 0; i < points.count; ++i) {
        const float p[3] = {points[i].x, points[i].y, points[i].z};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
        const auto &n = normals[i];
        EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-4f);
        EXPECT_GE(std::min(uvs[i].x, uvs[i].y), 0.0f);
        EXPECT_LE(std::max(uvs[i].x, uvs[i].y), 1.0f);
    }
    const float expectedLow[3] = {-2.208f, 0.0f, -1.605f};
    const float expectedHigh[3] = {2.208f, 3.050f, 2.208f};
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(low[axis], expectedLow[axis], 1e-4f) << axis;
        EXPECT_NEAR(high[axis], expectedHigh[axis], 1e-4f) << axis;
    }
    ASSERT_GT(polygons.count, 0u);
    for (uint64_t i = 0; i < polygons.count; ++i) {
        const auto &p = polygons[i];
        ASSERT_EQ(p.w, p.z) << i;
        ASSERT_LT(std::max({p.x, p.y, p.z}), points.count) << i;
    }
}

} // namespace
} // namespace qx::gui
