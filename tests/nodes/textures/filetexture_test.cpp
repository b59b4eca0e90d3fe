#include "nodes/textures/filetexture.h"

#include "nodes/textures/filetexturerecord.h"
#include "nodes/textures/imagefiles.h"
#include "nodes/textures/textureframe.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace qx::nodes::test {
namespace {

using qx::test::LogCapture;
using vantu_sdk::Vec3d;

const FileTexture &record(INode *node)
{
    return *static_cast<const FileTexture *>(node->data());
}

// A context that asks for scalar or normal inputs, as the renderer's materials do.
class FlaggedCtx : public TextureCtx {
public:
    using TextureCtx::TextureCtx;
    bool isForScalar() const override { return m_scalar; }
    bool isForNormal() const override { return m_normal; }
    bool m_scalar = false;
    bool m_normal = false;
};

Vec3d vectorAt(INode *node, double u, double v)
{
    TextureCtx ctx(u, v);
    return evalAt<Vec3d>(node, "outVector", ctx);
}

// sRGB decoding of one channel.
double srgbToLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

bool sameColor(const Rgbad &a, const Rgbad &b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

bool hasLine(const LogCapture &log, LogType type, const std::string &text)
{
    for (const std::string &line : log.texts(type))
        if (line == text)
            return true;
    return false;
}

class FileTextureTest : public ImageFileTest {
protected:
    // A 32 x 32 image whose quarters are (0.2, 0.4, 0.6), (1, 0, 0), (0, 1, 0), (0, 0, 1) from
    // the top left, row by row; alpha 1 when it has four channels. Quarters of 16 pixels
    // keep JPEG's blocks and colour subsampling within one colour.
    static ImageFile quadrants(int channels, OIIO::TypeDesc format)
    {
        ImageFile image;
        image.width = 32;
        image.height = 32;
        image.channels = channels;
        image.format = format;
        const float colors[4][3] = {{0.2f, 0.4f, 0.6f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int row = 0; row < 32; ++row)
            for (int column = 0; column < 32; ++column) {
                const float *color = colors[(row / 16) * 2 + column / 16];
                image.pixels.insert(image.pixels.end(), color, color + 3);
                if (channels == 4)
                    image.pixels.push_back(1.0f);
            }
        return image;
    }
};

TEST_F(FileTextureTest, ReadsEveryFormatBackThroughTheNode)
{
    struct Case {
        const char *file;
        int channels;
        OIIO::TypeDesc format;
        double tolerance;
    };
    const Case cases[] = {
        {"image.png", 4, OIIO::TypeDesc::UINT8, 0.5 / 255},
        {"image.jpeg", 3, OIIO::TypeDesc::UINT8, 0.03}, // lossy
        {"image.exr", 4, OIIO::TypeDesc::FLOAT, 1e-7},  // single precision
        {"image.hdr", 3, OIIO::TypeDesc::FLOAT, 0.01},  // shared exponent
        {"image.tga", 3, OIIO::TypeDesc::UINT8, 0.5 / 255},
        {"image.tif", 4, OIIO::TypeDesc::FLOAT, 1e-7},
    };
    const double expected[4][3] = {{0.2, 0.4, 0.6}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ImageFile image = quadrants(c.channels, c.format);
        INode *node = texture("fileTexture", c.file, &image);
        EXPECT_TRUE(input(node, "colorSpace")->set("linear"));
        ASSERT_TRUE(node->nodePrep());
        EXPECT_TRUE(record(node).state.loaded);
        EXPECT_TRUE(record(node).image) << "RGB and RGBA files come from the image-file cache";
        const Vec2d res = eval<Vec2d>(node, "outRes");
        EXPECT_EQ(res.x, 32.0);
        EXPECT_EQ(res.y, 32.0);
        const double points[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
        for (int i = 0; i < 4; ++i) {
            const Vec3d value = vectorAt(node, points[i][0], points[i][1]);
            EXPECT_NEAR(value.x, expected[i][0], c.tolerance) << "pixel " << i;
            EXPECT_NEAR(value.y, expected[i][1], c.tolerance) << "pixel " << i;
            EXPECT_NEAR(value.z, expected[i][2], c.tolerance) << "pixel " << i;
        }
    }
}

TEST_F(FileTextureTest, GreyImagesAreReadByOpenImageIO)
{
    struct Case {
        const char *file;
        std::vector<float> pixel;
    };
    const Case cases[] = {{"grey.exr", {0.25f}},
                          {"greyalpha.exr", {0.25f, 0.5f}},
                          {"five.exr", {0.25f, 0.5f, 0.75f, 1.0f, 0.1f}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ImageFile image = solidImage(c.pixel);
        INode *node = texture("fileTexture", c.file, &image);
        ASSERT_TRUE(node->nodePrep());
        EXPECT_TRUE(record(node).state.loaded);
        EXPECT_FALSE(record(node).image);
        const Vec3d value = vectorAt(node, 0.5, 0.5);
        if (c.pixel.size() <= 2) {
            EXPECT_EQ(value.x, 0.25);
            EXPECT_EQ(value.y, 0.25);
            EXPECT_EQ(value.z, 0.25);
            TextureCtx ctx(0.5, 0.5);
            EXPECT_EQ(evalAt<Rgbad>(node, "outColor", ctx).a, 1.0);
        } else {
            EXPECT_EQ(value.y, 0.5);
            EXPECT_EQ(value.z, 0.75);
        }
    }
}

TEST_F(FileTextureTest, ColourSpaceComesFromTheFile)
{
    struct Case {
        const char *file;
        OIIO::TypeDesc format;
        const char *request;
        const char *resolved;
        bool converts;
    };
    const Case cases[] = {
        {"wood.png", OIIO::TypeDesc::UINT8, "Auto", "sRGB", true},
        {"wood_sRGB.exr", OIIO::TypeDesc::FLOAT, "Auto", "sRGB", true},
        {"wood.exr", OIIO::TypeDesc::FLOAT, "Auto", "linear", false},
        // Neither the name nor the file names a colour space: the extension decides.
        {"wood.tif", OIIO::TypeDesc::UINT8, "Auto", "linear", false},
        {"wood.tga", OIIO::TypeDesc::UINT8, "Auto", "sRGB", true},
        {"explicit.exr", OIIO::TypeDesc::FLOAT, "sRGB", "sRGB", true},
        {"letters.exr", OIIO::TypeDesc::FLOAT, "Linear", "Linear", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ImageFile image = solidImage({0.5f, 0.5f, 0.5f});
        image.format = c.format;
        INode *node = texture("fileTexture", c.file, &image);
        EXPECT_TRUE(input(node, "colorSpace")->set(c.request));
        ASSERT_TRUE(node->nodePrep());
        EXPECT_EQ(std::string(eval<String>(node, "outColorSpace").buf()), c.resolved);
        EXPECT_EQ(bool(record(node).toLinear), c.converts);
        EXPECT_EQ(bool(record(node).fromLinear), c.converts);
        const double stored = vectorAt(node, 0.5, 0.5).x;
        TextureCtx ctx(0.5, 0.5);
        const double color = evalAt<Rgbad>(node, "outColor", ctx).r;
        EXPECT_NEAR(color, c.converts ? srgbToLinear(stored) : stored, 1e-4);
    }
}

TEST_F(FileTextureTest, UnknownColourSpaceWarnsAndFallsBackToTheExtension)
{
    const ImageFile image = solidImage({0.5f, 0.5f, 0.5f});
    INode *node = texture("fileTexture", "wood.exr", &image, "wood");
    EXPECT_TRUE(input(node, "colorSpace")->set("noSuchSpace"));
    LogCapture log;
    ASSERT_TRUE(node->nodePrep());
    EXPECT_TRUE(hasLine(log, LogType::Warning, "wood uses non-existent color space 'noSuchSpace'."))
        << log.lines();
    EXPECT_EQ(std::string(eval<String>(node, "outColorSpace").buf()), "linear");
}

TEST_F(FileTextureTest, ScalarAndNormalInputsSkipTheAutomaticConversion)
{
    struct Case {
        const char *request;
        bool scalar, normal;
        bool converts;
    };
    const Case cases[] = {{"Auto", false, false, true},
                          {"Auto", true, false, false},
                          {"Auto", false, true, false},
                          {"sRGB", true, false, true},
                          {"sRGB", false, true, false}};
    const ImageFile image = solidImage({0.5f, 0.5f, 0.5f});
    INode *node = texture("fileTexture", "wood.png", &image);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.request << " scalar " << c.scalar << " normal " << c.normal);
        EXPECT_TRUE(input(node, "colorSpace")->set(c.request));
        ASSERT_TRUE(node->nodePrep());
        FlaggedCtx ctx(0.5, 0.5);
        ctx.m_scalar = c.scalar;
        ctx.m_normal = c.normal;
        const double stored = vectorAt(node, 0.5, 0.5).x;
        const double average = evalAt<double>(node, "outAverage", ctx);
        EXPECT_NEAR(average, c.converts ? srgbToLinear(stored) : stored, 1e-4);
    }
}

TEST_F(FileTextureTest, ColourIsCompositedOverTheBorderAndClamped)
{
    struct Case {
        const char *file;
        std::vector<float> texel;
        Rgbad color;
        double average;
    };
    // HDR values are kept everywhere but in the colour.
    const Case cases[] = {{"bright.exr", {4, 4, 4, 1}, {1, 1, 1, 1}, 4.0},
                          {"half.exr", {1, 0, 0, 0.5f}, {0.5, 0, 0.5, 0.5}, OneThird}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ImageFile image = solidImage(c.texel);
        INode *node = texture("fileTexture", c.file, &image);
        setRgba(node, "borderColor", 0, 0, 1, 1);
        ASSERT_TRUE(node->nodePrep());
        TextureCtx ctx(0.5, 0.5);
        EXPECT_TRUE(sameColor(evalAt<Rgbad>(node, "outColor", ctx), c.color));
        EXPECT_EQ(evalAt<double>(node, "outAverage", ctx), c.average);
        EXPECT_EQ(evalAt<double>(node, "outAlpha", ctx), c.texel[3]);
        // The vector is the texel itself.
        EXPECT_EQ(evalAt<Vec3d>(node, "outVector", ctx).x, c.texel[0]);
    }
}

TEST_F(FileTextureTest, InvertAppliesToTheImageNotTheBorder)
{
    const ImageFile image = solidImage({0.2f, 0.4f, 0.6f});
    INode *node = texture("fileTexture", "invert.exr", &image);
    EXPECT_TRUE(input(node, "invert")->set(true));
    setRgba(node, "borderColor", 0.1, 0.1, 0.1, 1);
    ASSERT_TRUE(node->nodePrep());
    const Vec3d inverted = vectorAt(node, 0.5, 0.5);
    EXPECT_NEAR(inverted.x, 0.8, 1e-6);
    EXPECT_NEAR(inverted.y, 0.6, 1e-6);
    EXPECT_NEAR(inverted.z, 0.4, 1e-6);
    TextureCtx inside(0.5, 0.5);
    EXPECT_NEAR(evalAt<Rgbad>(node, "outColor", inside).r, 0.8, 1e-6);
    // Out of the image through an unwrapped UV transform.
    feedUnwrappedUVs(m_scene, node);
    ASSERT_TRUE(node->nodePrep());
    TextureCtx outside(1.5, 0.5);
    EXPECT_EQ(evalAt<Rgbad>(node, "outColor", outside).r, 0.1);
}

TEST_F(FileTextureTest, OrientationMapsTheCoordinates)
{
    // A 4 x 4 image whose red is the column and green the row, in quarters.
    ImageFile image;
    image.width = image.height = 4;
    image.channels = 3;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            image.pixels.insert(image.pixels.end(), {column * 0.25f, row * 0.25f, 0.0f});
    image.intAttributes = {{"Orientation", 6}};
    struct Case {
        const char *orientation;
        double u, v;
        double s, t;
    };
    const Case cases[] = {
        {"normal", 0.25, 0.75, 0.25, 0.75},
        {"rotateRight", 0.25, 0.75, 0.75, 0.75},
        {"useExif", 0.25, 0.75, 0.75, 0.75},
        {" rotateleft ", 0.25, 0.625, 0.375, 0.25},
        {"flipHorizontal", 0.125, 0.375, 0.875, 0.375},
        {"transpose", 0.125, 0.625, 0.625, 0.125},
        {"misspelt", 0.125, 0.625, 0.125, 0.625},
    };
    INode *node = texture("fileTexture", "oriented.exr", &image);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation);
        EXPECT_TRUE(input(node, "orientation")->set(c.orientation));
        ASSERT_TRUE(node->nodePrep());
        const Vec3d value = vectorAt(node, c.u, c.v);
        EXPECT_EQ(value.x, std::floor(c.s * 4) * 0.25);
        EXPECT_EQ(value.y, std::floor(c.t * 4) * 0.25);
    }
}

TEST_F(FileTextureTest, ExifOrientationOutOfRangeIsReportedAndIgnored)
{
    ImageFile image = solidImage({0.5f, 0.5f, 0.5f});
    image.intAttributes = {{"Orientation", 9}};
    INode *node = texture("fileTexture", "nine.exr", &image);
    EXPECT_TRUE(input(node, "orientation")->set("useExif"));
    LogCapture log;
    ASSERT_TRUE(node->nodePrep());
    EXPECT_TRUE(hasLine(log, LogType::Error, "Invalid EXIF Orientation: 9")) << log.lines();
    EXPECT_EQ(record(node).state.exifOrientation, 1);
    // Without the metadata the file's orientation is 1 as well.
    const ImageFile plain = solidImage({0.5f, 0.5f, 0.5f});
    INode *other = texture("fileTexture", "plain.exr", &plain);
    EXPECT_TRUE(input(other, "orientation")->set("useExif"));
    ASSERT_TRUE(other->nodePrep());
    EXPECT_EQ(record(other).state.exifOrientation, 1);
}

TEST_F(FileTextureTest, FilteringWrapsColumnsAndRepeatsRows)
{
    // A 4 x 4 image: red 1 in the last column only, green 1 in the first row only.
    ImageFile image;
    image.width = image.height = 4;
    image.channels = 3;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            image.pixels.insert(image.pixels.end(),
                                {column == 3 ? 1.0f : 0.0f, row == 0 ? 1.0f : 0.0f, 0.0f});
    INode *node = texture("fileTexture", "edges.exr", &image);
    EXPECT_TRUE(input(node, "interpolation")->set("Bilinear"));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(record(node).state.interpolationMode, 1);
    // At the left edge, half a pixel from the centre of the first column, half of the last
    // column is blended in; at the top edge the first row is repeated.
    const Vec3d corner = vectorAt(node, 0.0, 0.0);
    EXPECT_NEAR(corner.x, 0.5, 1e-6);
    EXPECT_NEAR(corner.y, 1.0, 1e-6);
    // At a pixel centre nothing else is blended in.
    EXPECT_NEAR(vectorAt(node, 0.375, 0.375).x, 0.0, 1e-6);

    EXPECT_TRUE(input(node, "interpolation")->set("bicubic"));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(record(node).state.interpolationMode, 2);
    // Uniform cubic B-spline at a pixel centre of column 0: weights 1/6, 2/3, 1/6 on columns
    // 3 (wrapped), 0 and 1; the rows wrap as well, so row 0's green gets 2/3 and row 3's 0.
    const Vec3d centre = vectorAt(node, 0.125, 0.125);
    EXPECT_NEAR(centre.x, 1.0 / 6.0, 1e-6);
    EXPECT_NEAR(centre.y, 2.0 / 3.0, 1e-6);
}

TEST_F(FileTextureTest, TheEdgeOfTheImage)
{
    const ImageFile rgba = solidImage({0.5f, 0.5f, 0.5f, 1.0f});
    const ImageFile grey = solidImage({0.5f});
    INode *cached = texture("fileTexture", "edge.exr", &rgba);
    INode *buffered = texture("fileTexture", "edgegrey.exr", &grey);
    for (INode *node : {cached, buffered}) {
        setRgba(node, "borderColor", 0.1, 0.2, 0.3, 0.7);
        feedUnwrappedUVs(m_scene, node);
        ASSERT_TRUE(node->nodePrep());
    }
    // The cached image ends before 1: the border answers, transparent outside an image with
    // alpha while the border is not connected.
    TextureCtx one(1.0, 0.5);
    Rgbad color = evalAt<Rgbad>(cached, "outColor", one);
    EXPECT_EQ(color.r, 0.1);
    EXPECT_EQ(color.a, 0.0);
    EXPECT_EQ(evalAt<double>(cached, "outAlpha", one), 0.0);
    // An image OpenImageIO holds is sampled at 1: the pixel beyond the edge reads as black.
    color = evalAt<Rgbad>(buffered, "outColor", one);
    EXPECT_EQ(color.r, 0.0);
    EXPECT_EQ(color.a, 1.0);
    // Outside an image without alpha the border keeps its own.
    TextureCtx far(2.0, 0.5);
    EXPECT_EQ(evalAt<Rgbad>(buffered, "outColor", far).a, 0.7);
    TextureCtx nan(std::numeric_limits<double>::quiet_NaN(), 0.5);
    EXPECT_EQ(evalAt<Rgbad>(cached, "outColor", nan).r, 0.1);
}

TEST_F(FileTextureTest, PathOutputsAnswerOnlyInsideTheImage)
{
    const ImageFile image = solidImage({0.5f, 0.5f, 0.5f});
    INode *node = texture("fileTexture", "wood.png", &image);
    ASSERT_TRUE(node->nodePrep());
    TextureCtx inside(0.5, 0.5);
    EXPECT_EQ(std::string(evalAt<String>(node, "outPath", inside).buf()), m_dir.path("wood.png"));
    EXPECT_EQ(std::string(evalAt<String>(node, "outExt", inside).buf()), ".png");
    feedUnwrappedUVs(m_scene, node);
    ASSERT_TRUE(node->nodePrep());
    TextureCtx outside(1.5, 0.5);
    String path;
    EXPECT_FALSE(output(node, "outPath")->eval(path, &outside));
}

TEST_F(FileTextureTest, MissingAndDamagedFilesAnswerFromTheBorder)
{
    m_dir.put("damaged.png", "\x89PNG\r\n\x1a\nnot really an image");
    INode *missing = texture("fileTexture", "missing.png", nullptr, "missing");
    INode *damaged = texture("fileTexture", "damaged.png", nullptr, "damaged");
    INode *consumer = m_scene.create("color", "consumer");
    for (INode *node : {missing, damaged})
        setRgba(node, "borderColor", 0.3, 0.3, 0.3, 1);

    // Nobody reads them: cleared without a word.
    {
        LogCapture log;
        ASSERT_TRUE(missing->nodePrep());
        EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
    }
    ASSERT_TRUE(input(consumer, "color")->connect(output(missing, "outColor")));
    for (int prep = 0; prep < 2; ++prep) {
        LogCapture log;
        ASSERT_TRUE(missing->nodePrep());
        EXPECT_TRUE(hasLine(log, LogType::Error,
                            "Path for missing not found: " + m_dir.path("missing.png")))
            << "prep " << prep << "\n"
            << log.lines();
    }
    ASSERT_TRUE(input(consumer, "color")->connect(output(damaged, "outColor")));
    LogCapture log;
    ASSERT_TRUE(damaged->nodePrep());
    EXPECT_TRUE(hasLine(log, LogType::Error,
                        "Texture for damaged failed to load: " + m_dir.path("damaged.png")))
        << log.lines();
    for (INode *node : {missing, damaged}) {
        SCOPED_TRACE(node->name().buf());
        EXPECT_FALSE(record(node).state.loaded);
        TextureCtx ctx(0.5, 0.5);
        EXPECT_EQ(evalAt<Rgbad>(node, "outColor", ctx).r, 0.3);
        EXPECT_EQ(std::string(evalAt<String>(node, "outColorSpace", ctx).buf()), "auto");
    }
}

TEST_F(FileTextureTest, TheFileInputMayCarryItsOwnExtension)
{
    const ImageFile image = quadrants(4, OIIO::TypeDesc::UINT8);
    ASSERT_TRUE(writeImage(m_dir.path("image.png"), image));
    ASSERT_TRUE(writeImage(m_dir.path("upper.PNG"), image));
    struct Case {
        const char *what;
        std::string dir;
        std::string file;
        const char *ext;
        // The file loaded; empty when none is.
        std::string loaded;
    };
    const Case cases[] = {
        {"folder, name and extension apart", m_dir.dir(), "image", ".png", "image.png"},
        {"absolute name with its extension", "", m_dir.path("image.png"), ".png", "image.png"},
        {"folder and name with its extension", m_dir.dir(), "image.png", ".png", "image.png"},
        {"its extension in other letters", "", m_dir.path("upper.PNG"), ".png", "upper.PNG"},
        {"another extension is not dropped", "", m_dir.path("image.png"), ".jpg", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INode *node = m_scene.create("fileTexture", "");
        EXPECT_TRUE(input(node, "dir")->set(c.dir.c_str()));
        EXPECT_TRUE(input(node, "file")->set(c.file.c_str()));
        EXPECT_TRUE(input(node, "ext")->set(c.ext));
        INode *consumer = m_scene.create("color", "");
        ASSERT_TRUE(input(consumer, "color")->connect(output(node, "outColor")));
        LogCapture log;
        ASSERT_TRUE(node->nodePrep());
        EXPECT_EQ(record(node).state.loaded, !c.loaded.empty()) << log.lines();
        if (!c.loaded.empty())
            EXPECT_EQ(std::string(record(node).state.path.canonicalText().buf()),
                      m_dir.path(c.loaded));
        else
            EXPECT_TRUE(hasLine(log, LogType::Error,
                                "Path for " + std::string(node->name().buf()) +
                                    " not found: " + m_dir.path("image.png") + c.ext))
                << log.lines();
    }

    // A file named with the extension twice is still the one the inputs spell.
    ASSERT_TRUE(writeImage(m_dir.path("image.png.png"), quadrants(3, OIIO::TypeDesc::UINT8)));
    INode *node = texture("fileTexture", "image.png.png");
    EXPECT_TRUE(input(node, "file")->set(m_dir.path("image.png").c_str()));
    EXPECT_TRUE(input(node, "dir")->set(""));
    EXPECT_TRUE(input(node, "ext")->set(".png"));
    INode *consumer = m_scene.create("color", "");
    ASSERT_TRUE(input(consumer, "color")->connect(output(node, "outColor")));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(std::string(record(node).state.path.canonicalText().buf()),
              m_dir.path("image.png.png"));
}

TEST_F(FileTextureTest, TxFilesAreRefused)
{
    m_dir.put("photo.TX", "anything");
    // Named otherwise, but what the scene's folder holds under that name is a .tx file.
    m_dir.put("brick.tx", "anything");
    std::filesystem::create_symlink("brick.tx", m_dir.path("brick.png"));
    struct Case {
        const char *what;
        std::string path;
    };
    const Case cases[] = {
        {"named so", m_dir.path("photo.TX")},
        {"found so by the scene's search", "/nonexistent-folder/brick.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INode *node = m_scene.create("fileTexture", "");
        node->scene()->setLocation(String(m_dir.path("scene.vsa").c_str()));
        node->setPath(String(c.path.c_str()));
        INode *consumer = m_scene.create("color", "");
        ASSERT_TRUE(input(consumer, "color")->connect(output(node, "outColor")));
        LogCapture log;
        ASSERT_TRUE(node->nodePrep());
        EXPECT_TRUE(hasLine(log, LogType::Error,
                            "OpenImageIO is crashing with .tx files, so I have disabled their use "
                            "for now."))
            << log.lines();
        EXPECT_FALSE(record(node).state.loaded);
        EXPECT_TRUE(record(node).state.path.input().isEmpty());
    }
}

TEST_F(FileTextureTest, ReloadsOnlyWhatChanged)
{
    const ImageFile image = solidImage({0.5f, 0.5f, 0.5f});
    INode *node = texture("fileTexture", "reload.exr", &image);
    const FileTexture &texture = record(node);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(texture.readResult, vantu::ImageFileSystem::Ok);
    // An unchanged node reads nothing: the handle stays the one loaded.
    const vantu::Image *first = texture.image.get();
    const_cast<FileTexture &>(texture).readResult = vantu::ImageFileSystem::EnumResult(-1);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(int(texture.readResult), -1);
    // A changed setting loads again, from the cache.
    EXPECT_TRUE(input(node, "interpolation")->set("bilinear"));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(texture.readResult, vantu::ImageFileSystem::Cached);
    EXPECT_EQ(texture.image.get(), first);
    // A newer file is read anew.
    const ImageFile changed = solidImage({0.25f, 0.25f, 0.25f});
    ASSERT_TRUE(writeImage(m_dir.path("reload.exr"), changed));
    const auto file = std::filesystem::path(m_dir.path("reload.exr"));
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) +
                                               std::chrono::seconds(5));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(texture.readResult, vantu::ImageFileSystem::Ok);
    EXPECT_EQ(vectorAt(node, 0.5, 0.5).x, 0.25);
}

TEST_F(FileTextureTest, RecordLifecycle)
{
    INode *node = m_scene.create("fileTexture", "t");
    const FileTexture &texture = record(node);
    EXPECT_FALSE(texture.reused);
    EXPECT_EQ(std::string(texture.state.colorSpace.buf()), "auto");
    EXPECT_TRUE(texture.state.autoColorSpace);
    EXPECT_EQ(texture.state.exifOrientation, 1);
    // Init on a record already in place reuses it.
    void *data = node->data();
    EXPECT_TRUE(fileTextureInit(node, &data));
    EXPECT_TRUE(texture.reused);
    // Free of an empty slot.
    void *empty = nullptr;
    EXPECT_TRUE(fileTextureFree(node, &empty));
    EXPECT_EQ(empty, nullptr);
    // Nothing is written through a null result, and a context without a record answers false.
    TextureCtx ctx(0.5, 0.5);
    ctx.ask(node, "outColor");
    EXPECT_FALSE(fileTextureEval(&ctx, nullptr));
    ctx.m_data = nullptr;
    Rgbad color;
    EXPECT_FALSE(fileTextureEval(&ctx, &color));
    EXPECT_FALSE(fileTextureEval(nullptr, &color));
    EXPECT_FALSE(fileTexturePrep(node, nullptr));
}

TEST_F(FileTextureTest, ColourSpaceListStartsWithAuto)
{
    StringVector values;
    fileTexture_colorSpace_enumValues(&values);
    ASSERT_GE(values.count(), 2u);
    EXPECT_EQ(std::string(values[0].buf()), "Auto");
    EXPECT_EQ(std::string(values[1].buf()), "linear");
    fileTexture_colorSpace_enumValues(nullptr);
}

} // namespace
} // namespace qx::nodes::test
