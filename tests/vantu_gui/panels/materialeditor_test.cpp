/*
 * Exercises a panel that renders a preview of one material on a sphere, in a scene of its own,
 * while the material stays in the user's document. The tests select a node, toggle the render,
 * then compare three places: the document, the panel's preview scene, and the "preview" record
 * under the material that keeps its last image and camera. Selection must come before the render
 * is toggled, because the render works on the current material. Images arrive some time after a
 * render starts, so tests poll for them, while selection and engine state are checked directly
 * after the call that changes them. The fixture gives each test a fresh document and panel, and
 * the helpers at the top read values out of either scene.
 */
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

#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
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

// A document with two plain materials: a grey one reading a checker texture and a blue one.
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
  .reflectance = rgba(0.05 0.05 0.6 1);
xform stray:
)";

StringVector names(std::initializer_list<const char *> list)
{
    StringVector out;
    for (const char *name : list)
        out.push_back(String(name));
    return out;
}

// The result is not tested here. readMat4 and readReal check it before use, but other callers
// dereference it straight away, so the path has to exist in the scene that is passed.
Input path(const Scene &scene, const char *text)
{
    return Input(scene->parseInputPath(String(text)));
}

// A failed read is recorded without ending the test, and the caller goes on with the identity
// matrix. The same holds for readReal, which falls back to -1.
Mat4d readMat4(const Input &input)
{
    Mat4d value = Mat4d::identity;
    EXPECT_TRUE(input && input->get(value, false, nullptr));
    return value;
}

// Turns the matrix into a vector so that EXPECT_EQ can compare it element by element and print
// both sides when they differ. The comparison is exact, with no tolerance.
std::vector<double> values(const Mat4d &m)
{
    return std::vector<double>(std::begin(m.m), std::end(m.m));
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
    // The square's side is a sixth of the image width. At 300 by 300 half is 25, so x and y run
    // from 125 to 174 and 2500 pixels are averaged.
    const int half = rgb.width() / 12;
    double sum = 0.0;
    int count = 0;
    for (int y = rgb.height() / 2 - half; y < rgb.height() / 2 + half; ++y)
        for (int x = rgb.width() / 2 - half; x < rgb.width() / 2 + half; ++x) {
            const QColor c = rgb.pixelColor(x, y);
            sum += channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue();
            ++count;
        }
    // A null image, or one narrower than 12 pixels, leaves nothing to average and gives 0. Polling
    // conditions such as "green < 0.5 * red" are then false, so a missing image cannot pass for a
    // match.
    return count ? sum / count : 0.0;
}

// The image a material keeps in its "preview" record, read the way the panel reads it.
QImage storedImage(const MaterialEditor &editor)
{
    const PreviewInfo info = editor.previewInfo();
    if (!info.showable())
        return QImage();
    // This constructor only wraps the buffer's memory, so the copy is what keeps the image valid
    // once the record is rewritten. The row length is passed because QImage otherwise assumes rows
    // padded to four bytes: a width of 5 has 15 bytes per row here, not 16.
    return QImage(info.buf.ptr + info.buf.offset, int(info.xres), int(info.yres),
                  int(3 * info.xres), QImage::Format_RGB888)
        .copy();
}

// The members are declared in the order they depend on each other: the context is built on the
// document, and the editor gets a raw pointer to the context.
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
    // Destroys the panel first, while the context and the document it refers to still exist.
    void TearDown() override { editor.reset(); }

    Node node(const char *name) const { return doc.findNode(String(name)); }
    Scene preview() const { return editor->previewScene(); }
    bool engineRunning() const { return editor->previewEngine().engine()->running(); }
    Input record(const char *material) const
    {
        // Looks the record up afresh on each call, so the answer reflects what the material holds
        // now. The named material must exist in the document, as the node is dereferenced
        // unchecked.
        const Node owner = node(material);
        return Input(owner->findInput(String("preview")));
    }
    // Waits for the next image the panel stores into the shown material.
    bool nextStoredImage(QImage &image)
    {
        // The reference is whatever is stored at the time of the call, for the material shown
        // then. An image that arrived earlier does not count, and neither does a new delivery with
        // identical pixels, since QImage compares contents.
        const QImage before = storedImage(*editor);
        const bool arrived = eventually([&] {
            const QImage now = storedImage(*editor);
            return !now.isNull() && now != before;
        });
        // Read again after the wait, so the caller gets the current image, which may be newer than
        // the one that ended the wait. On a timeout it is the unchanged or null image, and the
        // return value is false.
        image = storedImage(*editor);
        return arrived;
    }

    Scene doc;
    std::unique_ptr<test::FakeAppCtx> ctx;
    std::unique_ptr<MaterialEditor> editor;
};

TEST_F(MaterialEditorTest, PreviewSceneIsTheEmbeddedSceneWithThePreviewSettings)
{
    // Set up before the load so that messages logged while the embedded scene is being read are
    // captured.
    qx::test::LogCapture log;
    editor->loadPreview(String("anything"));
    EXPECT_EQ(log.texts(LogType::Error), Texts{});
    EXPECT_EQ(log.texts(LogType::Warning), Texts{});

    const Scene scene = preview();
    ASSERT_TRUE(scene.findNode(String("__sphere__")).isTypeOf(String("xform")));
    ASSERT_TRUE(scene.cameraPath());
    // The camera path must end at the camera object with its transform directly above. Other tests
    // read and move the view through "__camera__.steps[0].xform", so they depend on this
    // arrangement.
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
    // Values are compared in their text form, which lets one table cover integers, floats, strings
    // and vectors. The document's 0.5 therefore appears as "0.5f", and a string keeps its quotes.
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
    // Has to be fatal: with no points the loop below would check nothing, and the bounds would
    // keep their starting values.
    ASSERT_GT(points.count, 0u);
    EXPECT_EQ(normals.count, points.count);
    EXPECT_EQ(uvs.count, points.count);
    // The bounds start inside out, so the first point replaces both ends on each axis.
    float low[3] = {1e9f, 1e9f, 1e9f};
    float high[3] = {-1e9f, -1e9f, -1e9f};
    for (uint64_t i = 0; i < points.count; ++i) {
        const float p[3] = {points[i].x, points[i].y, points[i].z};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
        const auto &n = normals[i];
        // This is the squared length, which is 1 for a unit normal, so no square root is needed.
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
        // Each polygon has four indices, and a triangle is written by repeating the third, as in
        // (0, 1, 2, 2). As w equals z, the range check below needs only the first three.
        ASSERT_EQ(p.w, p.z) << i;
        ASSERT_LT(std::max({p.x, p.y, p.z}), points.count) << i;
    }
}

// Node links and connections of the scene's nodes that reach a node of another scene.
std::vector<std::string> foreignLinks(const Scene &scene)
{
    std::vector<std::string> found;
    // A lambda cannot refer to itself by name, so it receives itself as the first argument in
    // order to recurse.
    const auto walk = [&](const auto &self, const vantu_sdk::interfaces::IInput *input) -> void {
        if (!input)
            return;
        vantu_sdk::interfaces::INode *target = nullptr;
        // An unset node link is not foreign: the target has to be present before its scene is
        // compared.
        if (input->type() == AttrType::Node && input->get(target, false, nullptr) && target &&
            target->scene() != scene.get())
            found.push_back(std::string(input->path().buf()));
        if (input->connected() && input->output() &&
            input->output()->node()->scene() != scene.get())
            found.push_back(std::string(input->path().buf()) + " (connection)");
        // Inputs nest, as in "steps[0].xform", so a link deep inside a structure is found as well
        // as one directly on the node.
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            self(self, input->input(i));
    };
    for (const Node &node : scene.nodes(String(""), false))
        for (uint64_t i = 0; i < node->inputCount(); ++i)
            walk(walk, node->input(i));
    return found;
}

// Follows one material through a whole render: first image, live edit, switching off. The
// startStopRender call is a toggle, so the first one turns the IPR on and the last one turns it
// off.
TEST_F(MaterialEditorTest, RenderedImagesAreShownAndStoredAndFollowEdits)
{
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    ASSERT_EQ(editor->material(), node("chalk"));
    editor->startStopRender();
    ASSERT_TRUE(editor->iprOn());
    EXPECT_TRUE(engineRunning());

    QImage first;
    ASSERT_TRUE(nextStoredImage(first));
    const PreviewInfo info = editor->previewInfo();
    EXPECT_EQ(info.xres, 300u);
    EXPECT_EQ(info.yres, 300u);
    EXPECT_EQ(info.bpp, 3u);
    // The count is in elements of three bytes, one per pixel, and not in bytes.
    EXPECT_EQ(info.buf.count, 300u * 300u);
    // Shown and stored come from the same delivery.
    EXPECT_EQ(editor->preview()->image.convertToFormat(QImage::Format_RGB888), first);
    // A grey checker: red and green alike on the sphere.
    EXPECT_GT(centreMean(first, 1), 0.8 * centreMean(first, 0));

    // The running engine follows the edit of the document's material by itself.
    const Node chalk = node("chalk");
    // The checker drives the reflectance through this connection. It is cut first so that the
    // colour set next is the one that is rendered.
    chalk.input(String("reflectance"))->disconnect();
    ASSERT_TRUE(chalk.input(String("reflectance"))->setRgba(vantu_sdk::Rgbad{0.8, 0.02, 0.02, 1}));
    QImage red;
    // Images already under way may still show the checker, so the test waits until one is clearly
    // red. The new colour has 0.02 green against 0.8 red, far below the limit of one half.
    EXPECT_TRUE(eventually([&] {
        red = storedImage(*editor);
        return centreMean(red, 1) < 0.5 * centreMean(red, 0);
    }));
    EXPECT_TRUE(engineRunning());

    // Switching off keeps the camera the render used.
    editor->startStopRender();
    EXPECT_FALSE(editor->iprOn());
    EXPECT_FALSE(engineRunning());
    EXPECT_TRUE(record("chalk").hasInput(String("xform"), AttrType::Mat4));
    EXPECT_TRUE(record("chalk").hasInput(String("focusDist"), AttrType::Real));
    // Compares the camera kept in the document with the one in the preview scene. The two must be
    // equal to the last bit, because the stored camera is meant to be put back unchanged.
    EXPECT_EQ(values(readMat4(path(doc, "chalk.preview.xform"))),
              values(readMat4(path(preview(), "__camera__.steps[0].xform"))));
    EXPECT_DOUBLE_EQ(readReal(path(doc, "chalk.preview.focusDist")),
                     readReal(path(preview(), "__lens__.steps[0].focusDist")));
}

// A render places copies of the material and of the nodes it reads in the preview scene. Two
// rounds are needed because the second one meets the copies left by the first, which is when a
// link to a replaced or foreign node could appear.
TEST_F(MaterialEditorTest, ReRenderingKeepsEveryLinkInsideThePreviewScene)
{
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        editor->startRender();
        ASSERT_TRUE(engineRunning());
        const Node copy = preview().findNode(String("chalk"));
        ASSERT_TRUE(copy);
        // The copy has the same name as the document's node but must be a different node.
        // Comparing names alone would not tell them apart.
        EXPECT_NE(copy, node("chalk"));
        EXPECT_EQ(std::string(path(preview(), "__sphere__.material")->valueToString().buf()),
                  "chalk");
        EXPECT_TRUE(preview().findNode(String("tiles")));
        EXPECT_EQ(foreignLinks(preview()), std::vector<std::string>{});
        // The document is checked too, since a link from it into the preview scene would be just
        // as wrong as one in the other direction.
        EXPECT_EQ(foreignLinks(doc), std::vector<std::string>{});
    }

    // Only the shared settings follow the document, and by value.
    struct Case {
        const char *input;
        void (*edit)(const Input &input);
        const char *previewValue;
    };
    // The last two rows are the counterexamples: the document's threads goes to 7 and its iprScale
    // to 30, while the preview keeps its own -1 and 100.
    const Case cases[] = {
        {"iprTargetTime", [](const Input &i) { i->setReal(2.0); }, "2f"},
        {"iprDenoise", [](const Input &i) { i->setInt(5); }, "5"},
        {"colorSpace", [](const Input &i) { i->setString(String("ACES")); }, "\"ACES\""},
        {"threads", [](const Input &i) { i->setInt(7); }, "-1"},
        {"iprScale", [](const Input &i) { i->setReal(30.0); }, "100f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        // The same input name is looked up in both scenes, so "iprDenoise" is edited as
        // "settings.iprDenoise" and read back as "__settings__.iprDenoise".
        c.edit(path(doc, (std::string("settings.") + c.input).c_str()));
        const std::string previewInput = std::string("__settings__.") + c.input;
        EXPECT_EQ(std::string(path(preview(), previewInput.c_str())->valueToString().buf()),
                  c.previewValue);
    }
    EXPECT_EQ(foreignLinks(preview()), std::vector<std::string>{});
}

TEST_F(MaterialEditorTest, StoredPreviewIsShownOnlyWhenItsBufferHoldsItsSize)
{
    struct Case {
        const char *name;
        uint64_t xres, yres, elements;
        DataType type;
        bool shown;
    };
    // A 4 by 2 image needs 8 pixels or 24 bytes, so 8 Rgb8 elements and 24 single bytes both fit,
    // and 7 elements do not. In the overflow row 2^33 times 2^33 is 2^66, which wraps to 0 in 64
    // bits, so a plain product would seem to fit any buffer.
    const Case cases[] = {
        {"exact", 4, 2, 8, DataType::Rgb8, true},
        {"larger buffer", 4, 2, 9, DataType::Rgb8, true},
        {"bytes of the same size", 4, 2, 24, DataType::Byte, true},
        {"one pixel short", 4, 2, 7, DataType::Rgb8, false},
        {"far too large", 300, 300, 8, DataType::Rgb8, false},
        {"overflowing size", 1ull << 33, 1ull << 33, 8, DataType::Rgb8, false},
        {"no width", 0, 2, 8, DataType::Rgb8, false},
        {"no height", 4, 0, 8, DataType::Rgb8, false},
    };
    // 27 bytes cover the largest row of the table, 9 elements of 3 bytes. The values wrap at 256,
    // which does no harm as the pixel check below reads the same array.
    std::vector<uint8_t> pixels(3 * 9);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(20 * i);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Input stored = record("slate");
        BufRef view;
        view.ptr = pixels.data();
        view.type = c.type;
        view.count = c.elements;
        view.stride = typeSize(c.type);
        ASSERT_TRUE(stored.input(String("buf"))->setBuffer(view));
        ASSERT_TRUE(stored.input(String("xres"))->setUInt(c.xres));
        ASSERT_TRUE(stored.input(String("yres"))->setUInt(c.yres));
        // Moves away from slate first, so that selecting it again is a real change of material and
        // the record just written is read anew.
        editor->selectNodes(names({"chalk"}), String("force"));
        editor->selectNodes(names({"slate"}), String("nodelist"));
        ASSERT_EQ(editor->material(), node("slate"));
        const QImage &shown = editor->preview()->image;
        EXPECT_EQ(!shown.isNull(), c.shown);
        if (c.shown) {
            EXPECT_EQ(shown.size(), QSize(4, 2));
            // Row 1 starts at byte 12 and pixel 1 lies three bytes further, so its colour is in
            // bytes 15 to 17. A wrong row length would pick up other values.
            EXPECT_EQ(shown.pixelColor(1, 1), QColor(pixels[15], pixels[16], pixels[17]));
        }
    }
}

TEST_F(MaterialEditorTest, AStoppedPreviewRestartsOnlyForEditsOfWhatItShows)
{
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    ASSERT_TRUE(engineRunning());
    struct Case {
        const char *edit;
        void (*apply)(const Scene &doc);
        bool starts;
    };
    // Each edit is applied to the document while chalk is shown. Chalk reads tiles, so a change to
    // the texture counts as a change to what is shown, whereas slate and stray play no part in it.
    const Case cases[] = {
        {"unrelated node",
         [](const Scene &doc) { path(doc, "stray.visibility")->setString(String("hidden")); },
         false},
        {"another material",
         [](const Scene &doc) {
             path(doc, "slate.reflectance")->setRgba(vantu_sdk::Rgbad{0.3, 0.3, 0.3, 1});
         },
         false},
        {"buffer of the material",
         [](const Scene &doc) {
             int32_t data[3] = {1, 2, 3};
             BufRef view;
             view.ptr = reinterpret_cast<uint8_t *>(data);
             view.type = DataType::Int32;
             view.count = 3;
             view.stride = 4;
             Node(doc.findNode(String("chalk")))
                 .createInput(String("extra"), AttrType::Buffer)
                 ->setBuffer(view);
         },
         false},
        {"texture the material reads",
         [](const Scene &doc) {
             path(doc, "tiles.color1")->setRgba(vantu_sdk::Rgbad{0.5, 0.5, 0.5, 1});
         },
         true},
        {"the material",
         [](const Scene &doc) {
             Node(doc.findNode(String("chalk"))).setDisplayName(String("Chalk"));
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edit);
        // Stops the engine itself and leaves the IPR switched on. The edit that follows is then
        // the only thing that can start it again.
        editor->previewEngine().engine()->stop(true);
        ASSERT_FALSE(engineRunning());
        c.apply(doc);
        // Checked without waiting, so a restart has to happen within the edit call itself.
        EXPECT_EQ(engineRunning(), c.starts);
    }
    // With the IPR off nothing starts.
    editor->startStopRender();
    path(doc, "tiles.color1")->setRgba(vantu_sdk::Rgbad{0.6, 0.6, 0.6, 1});
    EXPECT_FALSE(engineRunning());
}

// Switches back and forth between two materials with the IPR on. Whether the engine runs after a
// switch depends on whether the newly shown material already has a usable stored image.
TEST_F(MaterialEditorTest, MakingAMaterialCurrentShowsItsStoredImageOrRendersIt)
{
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    QImage chalkImage;
    ASSERT_TRUE(nextStoredImage(chalkImage));

    // No stored image: the render starts for the new material.
    editor->selectNodes(names({"slate"}), String("nodelist"));
    EXPECT_TRUE(engineRunning());
    QImage slateImage;
    ASSERT_TRUE(nextStoredImage(slateImage));
    // The blue slate, not the grey chalk: a colour, unlike a level, does not depend on how
    // far the first image has come.
    EXPECT_GT(centreMean(slateImage, 2), 1.5 * centreMean(slateImage, 1));
    EXPECT_LT(centreMean(chalkImage, 2), 1.2 * centreMean(chalkImage, 1));

    // A stored image: the engine stops and the image comes back without rendering.
    chalkImage = QImage();
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    EXPECT_FALSE(engineRunning());
    // Read again from the record, because further images may have been stored after the first one
    // was fetched above.
    chalkImage = storedImage(*editor);
    ASSERT_FALSE(chalkImage.isNull());
    EXPECT_EQ(editor->preview()->image.convertToFormat(QImage::Format_RGB888), chalkImage);
    // The history holds chalk, slate, chalk: returning to a material adds a new entry and does not
    // move the old one.
    ASSERT_EQ(editor->history().size(), 3u);
    EXPECT_EQ(editor->history()[1], node("slate"));
    // The slate's stored image stays its own.
    const PreviewInfo slateInfo = [&] {
        editor->selectNodes(names({"slate"}), String("nodelist"));
        return editor->previewInfo();
    }();
    EXPECT_EQ(storedImage(*editor), slateImage);
    EXPECT_EQ(slateInfo.xres, 300u);
}

// The way the fault was met: make a material red, look at another, undo, look back. The
// stored image of the red render must not stand for the grey material the scene holds again.
TEST_F(MaterialEditorTest, AStoredImageOfAnOlderStateIsNeverShownAsTheMaterial)
{
    // Undo has to be on before the red edit, otherwise there would be no step to take back.
    doc->enableUndo();
    const auto redness = [](const QImage &image) {
        // The divisor is kept at 1 or more, so a black or null image gives a finite ratio and not
        // a division by zero.
        return centreMean(image, 0) / std::max(1.0, centreMean(image, 1));
    };
    editor->selectNodes(names({"slate"}), String("nodelist"));
    editor->startStopRender();
    QImage image;
    ASSERT_TRUE(nextStoredImage(image));
    {
        // The block closes the step before the test waits for images. The edit is thus one undo
        // step, and the later undo(1) relies on the images stored in between not adding steps of
        // their own.
        const Scene::UndoScope step(doc, String("Redo Red"), String("Undo Red"));
        path(doc, "slate.reflectance")->setRgba(vantu_sdk::Rgbad{0.8, 0.02, 0.02, 1});
    }
    ASSERT_TRUE(eventually([&] {
        image = storedImage(*editor);
        return redness(image) > 3.0;
    }));
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    ASSERT_TRUE(nextStoredImage(image));
    ASSERT_TRUE(doc->undo(1));

    // IPR on: the slate renders again, blue, in place of its red image.
    editor->selectNodes(names({"slate"}), String("nodelist"));
    EXPECT_TRUE(engineRunning());
    // Right after the switch the panel may be empty or already show a newer image. What it must
    // not show is the red one, whose ratio was above 3.
    EXPECT_TRUE(editor->preview()->image.isNull() || redness(editor->preview()->image) < 1.5);
    ASSERT_TRUE(eventually([&] {
        image = editor->preview()->image;
        return !image.isNull() && centreMean(image, 2) > 1.5 * centreMean(image, 0);
    }));
    // Waited for separately from the shown image: the record held the red image and has to be
    // overwritten as well, or the next visit would bring it back.
    EXPECT_TRUE(eventually([&] {
        const QImage stored = storedImage(*editor);
        return !stored.isNull() && centreMean(stored, 2) > 1.5 * centreMean(stored, 0);
    }));

    // IPR off: a redo behind the panel's back leaves no image rather than the wrong one; an
    // image that still shows the material is shown as before.
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    ASSERT_FALSE(editor->iprOn());
    // Chalk is current during the redo, so slate becomes red again while the panel is showing
    // something else. Its stored blue image is then out of date.
    ASSERT_TRUE(doc->redo(1));
    editor->selectNodes(names({"slate"}), String("nodelist"));
    EXPECT_FALSE(engineRunning());
    EXPECT_TRUE(editor->preview()->image.isNull());
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    EXPECT_FALSE(editor->preview()->image.isNull());

    // Removing a node the shown material reads (an undo of its link) rebuilds the panel:
    // the image rendered with that node stays no longer than the render that replaces it.
    editor->startStopRender();
    ASSERT_TRUE(editor->iprOn());
    // Waits for an image from the restarted render, so the node is removed while the engine is
    // known to be delivering.
    ASSERT_TRUE(nextStoredImage(image));
    ASSERT_TRUE(doc.removeNode(String("tiles")));
    EXPECT_TRUE(engineRunning());
}

TEST_F(MaterialEditorTest, RKeyPutsThePreviewCameraBack)
{
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    const Mat4d embedded = readMat4(path(preview(), "__camera__.steps[0].xform"));
    // A small change to one element is enough, as the comparisons are exact. The embedded matrix
    // is kept aside to check the reset.
    Mat4d moved = embedded;
    moved.m[12] += 0.01;
    ASSERT_TRUE(path(preview(), "__camera__.steps[0].xform")->setMat4(moved));
    ASSERT_TRUE(path(preview(), "__lens__.steps[0].focusDist")->setReal(0.5));
    // No render runs in this test, so the moved camera is written to the record by an explicit
    // call.
    editor->storeCameraInPreview();
    EXPECT_EQ(values(readMat4(path(doc, "chalk.preview.xform"))), values(moved));
    EXPECT_DOUBLE_EQ(readReal(path(doc, "chalk.preview.focusDist")), 0.5);

    // Shown again, the material brings its camera.
    editor->selectNodes(names({"slate"}), String("nodelist"));
    // Slate has no camera of its own, so the embedded one must return and chalk's moved view must
    // not carry over.
    EXPECT_EQ(values(readMat4(path(preview(), "__camera__.steps[0].xform"))), values(embedded));
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    EXPECT_EQ(values(readMat4(path(preview(), "__camera__.steps[0].xform"))), values(moved));

    QTest::keyClick(editor->preview(), Qt::Key_R);
    // The reset takes the camera entries out of the record and does not write the embedded values
    // into it. A later selection then finds no stored camera and falls back to the embedded one.
    EXPECT_FALSE(record("chalk").hasInput(String("xform"), AttrType::Null));
    EXPECT_FALSE(record("chalk").hasInput(String("focusDist"), AttrType::Null));
    EXPECT_EQ(values(readMat4(path(preview(), "__camera__.steps[0].xform"))), values(embedded));
    EXPECT_DOUBLE_EQ(readReal(path(preview(), "__lens__.steps[0].focusDist")), 0.0619318453);

    // R is taken even with nothing to reset.
    editor->selectNodes(StringVector(), String("force"));
    bool accepted = false;
    // Emitted by hand so that the flag the panel sets in reply can be read back here.
    Q_EMIT editor->preview()->keyPressed(Qt::Key_R, false, false, false, accepted);
    EXPECT_TRUE(accepted);
}

TEST_F(MaterialEditorTest, AcceptsOnlyMaterialsFromNodeListsAndForcedSelections)
{
    struct Case {
        const char *name;
        const char *source;
        const char *shown;
    };
    // The rows run in order on one panel. The rejected ones come first, while nothing is shown
    // yet, and the three accepted ones build the history that the rest of the test walks through.
    const Case cases[] = {
        {"chalk", "renderwindow", ""}, {"chalk", "worldtree", ""},
        {"chalk", "nodeeditor", ""},   {"tiles", "nodelist", ""},
        {"nosuch", "nodelist", ""},    {"chalk", "nodelist", "chalk"},
        {"slate", "force", "slate"},   {"chalk", "nodelist", "chalk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.source);
        editor->selectNodes(names({c.name}), String(c.source));
        EXPECT_EQ(std::string(editor->material()->name().buf()), c.shown);
    }
    // chalk, slate, chalk; back steps to slate, forward to chalk.
    ASSERT_EQ(editor->history().size(), 3u);
    auto *undo = editor->findChild<QPushButton *>(QStringLiteral("UndoSelection"));
    auto *redo = editor->findChild<QPushButton *>(QStringLiteral("RedoSelection"));
    EXPECT_EQ(undo->toolTip(), QStringLiteral("slate"));
    EXPECT_FALSE(redo->isEnabled());
    editor->undoSelection();
    EXPECT_EQ(editor->material(), node("slate"));
    // Without dependencies not even the material has a button.
    EXPECT_TRUE(
        editor->findChild<QToolBar *>(QStringLiteral("RelatedNodeToolBar"))->actions().isEmpty());
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_EQ(redo->toolTip(), QStringLiteral("chalk"));
    editor->redoSelection();
    EXPECT_EQ(editor->material(), node("chalk"));

    // The form shows the material's inputs.
    EXPECT_GT(editor->attrsLayout()->count(), 0);
    EXPECT_EQ(editor->findChild<QLineEdit *>(QStringLiteral("NameEdit"))->text(),
              QStringLiteral("chalk"));

    // The related tool bar: the material first, then what it reads.
    const QList<QAction *> actions =
        editor->findChild<QToolBar *>(QStringLiteral("RelatedNodeToolBar"))->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("chalk"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("tiles"));

    // A related node picked from the tool bar comes back with its material; removing it puts
    // the material itself in the form.
    actions[1]->trigger();
    EXPECT_EQ(editor->selNode(), node("tiles"));
    EXPECT_EQ(editor->material(), node("chalk"));
    editor->selectNodes(names({"slate"}), String("nodelist"));
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    EXPECT_EQ(editor->selNode(), node("tiles"));
    // Switched on only here, so each undo(1) below takes back the removal just before it.
    doc->enableUndo();
    ASSERT_TRUE(doc.removeNode(String("tiles")));
    EXPECT_EQ(editor->material(), node("chalk"));
    EXPECT_EQ(editor->selNode(), node("chalk"));
    ASSERT_TRUE(doc->undo(1));

    // Removing the shown material empties the panel; undoing brings it back.
    ASSERT_TRUE(doc.removeNode(String("chalk")));
    EXPECT_FALSE(editor->material());
    EXPECT_EQ(editor->findChild<QLineEdit *>(QStringLiteral("NameEdit"))->text(), QString());
    EXPECT_TRUE(editor->preview()->image.isNull());
    ASSERT_TRUE(doc->undo(1));
    EXPECT_EQ(editor->material(), node("chalk"));
}

// Covers the two ways the panel lets go of a document: being handed one again with setScene, and
// being shut down.
TEST_F(MaterialEditorTest, ReplacingTheDocumentOrShuttingDownLeavesThePreviewStopped)
{
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    ASSERT_TRUE(engineRunning());
    const Scene oldPreview = preview();
    // Passing the same document still counts as a replacement: the render stops, the selection is
    // dropped and a new, empty preview scene is made.
    editor->setScene(doc);
    EXPECT_FALSE(editor->iprOn());
    EXPECT_FALSE(engineRunning());
    EXPECT_FALSE(editor->material());
    EXPECT_NE(preview(), oldPreview);
    EXPECT_EQ(preview()->nodeCount(), 0u);
    // The new preview scene loads its definitions when it is first shown.
    EXPECT_EQ(preview()->defCount(), 0u);

    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    ASSERT_TRUE(engineRunning());
    EXPECT_NE(preview()->defCount(), 0u);
    // The new preview scene takes over the document's location.
    EXPECT_EQ(preview()->location(true), doc->location(true));
    editor->shutDown();
    // Called a second time on purpose, as shutting down must be repeatable.
    editor->shutDown();
    EXPECT_FALSE(editor->material());
    // Inert: the document's edits no longer reach the panel.
    node("chalk").setDisplayName(String("After"));
    EXPECT_TRUE(editor->preview()->image.isNull());
    // The name field keeps its last text: shutting down detaches the form without clearing it,
    // unlike removing the shown material, which empties it.
    EXPECT_EQ(editor->findChild<QLineEdit *>(QStringLiteral("NameEdit"))->text(),
              QStringLiteral("chalk"));
}

TEST_F(MaterialEditorTest, OnScreen)
{
    // Skipped without a real screen, as the test needs a window it can show and grab.
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    editor->resize(360, 720);
    editor->selectNodes(names({"chalk"}), String("nodelist"));
    editor->startStopRender();
    QImage image;
    ASSERT_TRUE(nextStoredImage(image));
    // Let the render refine for a moment before the picture.
    QTest::qWait(1500);
    const QImage grabbed = test::showAndGrab(*editor, QStringLiteral("materialeditor"));
    ASSERT_FALSE(grabbed.isNull());
}

} // namespace
} // namespace qx::gui
