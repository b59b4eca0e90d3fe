#include "vantu_sdk/colorconfig.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <OpenImageIO/color.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qx::vantu_sdk {
namespace {

// A configuration of our own, read through OCIO the first time the colour configuration is
// used in this process: a space that doubles linear values, a case variant of a built-in
// name, a name that is never listed ("default") and one that only differs from such a name in
// case ("Rgb").
const char *const s_config = R"(ocio_profile_version: 2
roles:
  scene_linear: Linear
displays:
  screen:
    - !<View> {name: Raw, colorspace: raw}
colorspaces:
  - !<ColorSpace>
    name: raw
    isdata: true
  - !<ColorSpace>
    name: Linear
  - !<ColorSpace>
    name: lin_double
    from_scene_reference: !<MatrixTransform> {matrix: [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]}
  - !<ColorSpace>
    name: default
  - !<ColorSpace>
    name: Rgb
)";

class ColorConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<test::ScratchDir>();
        s_dir->put("config.ocio", s_config);
        ::setenv("OCIO", s_dir->path("config.ocio").c_str(), 1);
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::unique_ptr<test::ScratchDir> s_dir;
};
std::unique_ptr<test::ScratchDir> ColorConfigTest::s_dir;

std::vector<std::string> texts(const StringVector &names)
{
    std::vector<std::string> out;
    for (const String &name : names)
        out.emplace_back(name.buf());
    return out;
}

TEST_F(ColorConfigTest, ListsTheBuiltInNamesThenTheConfigurationsOnce)
{
    const std::vector<std::string> expected{"linear", "sRGB", "Rec709", "raw", "lin_double", "Rgb"};
    EXPECT_EQ(texts(ColorConfig::colorSpaces()), expected);
    EXPECT_EQ(texts(ColorConfig::colorSpaces()), expected) << "the list is built once";

    const struct {
        const char *name, *found;
    } cases[] = {{"srgb", "sRGB"},     {"LINEAR", "linear"},
                 {"rec709", "Rec709"}, {"LIN_DOUBLE", "lin_double"},
                 {"default", ""},      {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(std::string(ColorConfig::findColorSpace(String(c.name)).buf()), c.found)
            << c.name;
}

TEST_F(ColorConfigTest, BuiltInCurvesConvertBetweenLinearAndDisplaySpaces)
{
    const Rgbad colour{0.5, 0.002, 0.018, 0.25};
    const Rgbad srgb = ColorConfig::linearToColorSpace(colour, String("SRGB"));
    EXPECT_NEAR(srgb.r, 0.7353570, 1e-6);
    EXPECT_NEAR(srgb.g, 12.92 * 0.002, 1e-7);
    EXPECT_EQ(srgb.a, 0.25);
    const Rgbad back = ColorConfig::transform(srgb, String("sRGB"), String("linear"));
    EXPECT_NEAR(back.r, 0.5, 1e-5);
    EXPECT_NEAR(back.g, 0.002, 1e-6);
    const Rgbad rec = ColorConfig::transform(colour, String("Linear"), String("rec709"));
    EXPECT_NEAR(rec.b, 1.099 * std::pow(0.018, 0.45) - 0.099, 1e-6);
    EXPECT_NEAR(rec.g, 4.5 * 0.002, 1e-7);
    EXPECT_NEAR(ColorConfig::transform(rec, String("Rec709"), String("linear")).b, 0.018, 1e-5);
    // Equal names in any case leave the colour as it is.
    const Rgbad same = ColorConfig::transform(colour, String("lin_double"), String("LIN_DOUBLE"));
    EXPECT_EQ(same.r, colour.r);
}

TEST_F(ColorConfigTest, OtherPairsGoThroughTheConfiguration)
{
    const Rgbad colour{0.25, 0.5, 1.0, 0.75};
    for (int i = 0; i < 2; ++i) { // the second time from the cached processor
        const Rgbad doubled = ColorConfig::linearToColorSpace(colour, String("lin_double"));
        EXPECT_NEAR(doubled.r, 0.5, 1e-6);
        EXPECT_NEAR(doubled.b, 2.0, 1e-6);
        EXPECT_EQ(doubled.a, 0.75);
    }
    // A space the list does not hold, or a pair that cannot be converted: unchanged.
    for (const char *from : {"nowhere", "raw"}) {
        const Rgbad kept = ColorConfig::transform(colour, String(from), String("missing"));
        EXPECT_EQ(kept.r, colour.r) << from;
        EXPECT_EQ(kept.b, colour.b) << from;
    }
}

TEST_F(ColorConfigTest, SpaceNamedInAFileName)
{
    // Only listed names come back, as the list writes them: "default" is in the configuration
    // but never listed.
    const struct {
        const char *file, *found;
    } cases[] = {{"wood_lin_double.exr", "lin_double"},
                 {"shot_default.exr", ""},
                 {"plain.png", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(std::string(ColorConfig::parseColorSpace(String(c.file)).buf()), c.found)
            << c.file;
}

} // namespace
} // namespace qx::vantu_sdk

namespace qx::vantu_sdk {
namespace {

TEST_F(ColorConfigTest, ImagesConvertFromLinearIntoANamedSpace)
{
    const float source[6] = {0.5f, 0.25f, 1.0f, 0.0f, 0.125f, 0.5f};
    float target[6] = {};
    ASSERT_TRUE(colorConfigTransformRgb(source, target, 2, 1, String("lin_double")));
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(target[i], 2.0f * source[i], 1e-6f) << i;
    // No space named: sRGB.
    ASSERT_TRUE(colorConfigTransformRgb(source, target, 1, 2, String()));
    EXPECT_NEAR(target[0], 0.7353570f, 1e-4f);

    test::LogCapture log;
    EXPECT_FALSE(colorConfigTransformRgb(source, target, 0, 2, String("lin_double")));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_FALSE(colorConfigTransformRgb(source, target, 2, 1, String("nowhere")));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text, "Cannot convert from 'linear' to 'nowhere.");
}

// Sets an environment variable for the life of the object; the old value comes back after.
class EnvironmentValue {
public:
    EnvironmentValue(const char *name, const char *value) : m_name(name)
    {
        const char *old = std::getenv(name);
        m_had = old != nullptr;
        m_old = old ? old : "";
        set(value);
    }
    ~EnvironmentValue() { set(m_had ? m_old.c_str() : nullptr); }
    void set(const char *value) const
    {
        if (value)
            ::setenv(m_name.c_str(), value, 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(ColorConfigUserDirectoryTest, OcioTxtNamesTheConfigurationWhenOcioIsUnset)
{
    test::ScratchDir user;
    user.put("real.ocio", "ocio_profile_version: 2\n");
    const EnvironmentValue userDir("VANTU_USER_DIR", user.dir().c_str());
    const EnvironmentValue ocio("OCIO", nullptr);
    const std::string listing = user.path("ocio.txt");
    struct Case {
        const char *ocio;    // OCIO before; null: unset
        const char *listing; // contents of ocio.txt; null: no file
        const char *after;   // OCIO after; null: unset
        LogType type;
        std::string message; // empty: nothing logged
    };
    const Case cases[] = {
        {"  /from/env.ocio ", "", "  /from/env.ocio ", LogType::Info,
         "Using OCIO config from env: '/from/env.ocio'"},
        {"   ", nullptr, "   ", LogType::Info, ""},
        {nullptr, "/no/such.ocio\n", nullptr, LogType::Error,
         "Found '" + listing +
             "' but could not find the OCIO config it specifies: " + "'/no/such.ocio'"},
        {nullptr, nullptr, nullptr, LogType::Info, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ocio.set(c.ocio);
        std::filesystem::remove(listing);
        if (c.listing)
            user.put("ocio.txt", c.listing);
        test::LogCapture log;
        ColorConfig::useUserDirectoryConfig();
        const char *after = std::getenv("OCIO");
        EXPECT_EQ(after ? std::string(after) : "<unset>", c.after ? c.after : "<unset>");
        std::vector<std::string> messages;
        for (const test::LogCapture::Entry &entry : log.entries())
            if (entry.type == c.type && !entry.text.empty() &&
                entry.text.find("OCIO CONFIG") == std::string::npos)
                messages.push_back(entry.text);
        EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>()
                                              : std::vector<std::string>{c.message});
    }

    // A listing that names an existing file, with blanks around, sets OCIO to it.
    ocio.set(nullptr);
    user.put("ocio.txt", "  " + user.path("real.ocio") + "\n\n");
    test::LogCapture log;
    ColorConfig::useUserDirectoryConfig();
    ASSERT_NE(std::getenv("OCIO"), nullptr);
    EXPECT_EQ(std::string(std::getenv("OCIO")), user.path("real.ocio"));
    EXPECT_NE(log.lines().find("OCIO set to: '" + user.path("real.ocio") + "'"), std::string::npos);
}

} // namespace
} // namespace qx::vantu_sdk

namespace qx::vantu_sdk {
namespace {

// Without a configuration the image library is never loaded, so its built-in conversions and
// name search are reproduced; images written before and after must keep their values bit for
// bit. The library's own built-ins, made here with OCIO unset, are the reference.
class BuiltInColorTest : public ::testing::Test {
protected:
    static std::vector<float> samples()
    {
        std::vector<float> values = {0.0f, -0.0f, -0.25f, 1.0f, 0.0031308f, 0.04045f, 0.018f,
                                     0.081f, 1e-30f, 1e-40f, 3e38f, 65504.0f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity()};
        // Every 61st float between 0 and 4, and a spread of magnitudes.
        uint32_t bits = 0;
        for (float v = 0.0f; v < 4.0f; std::memcpy(&v, &bits, 4)) {
            values.push_back(v);
            bits += 61 * 4096;
        }
        for (int e = -40; e < 20; ++e)
            for (float m : {1.0f, 1.37f, 1.999f})
                values.push_back(std::ldexp(m, e));
        while (values.size() % 3)
            values.push_back(0.5f);
        return values;
    }
};

TEST_F(BuiltInColorTest, ConversionsMatchTheImageLibrarysBuiltInsBitForBit)
{
    const EnvironmentValue ocio("OCIO", nullptr);
    const OIIO::ColorConfig reference("");
    // The pairs the library converts without a configuration, in any case, and some it
    // refuses.
    const char *const names[] = {"linear", "LINEAR", "sRGB", "srgb", "Rec709", "rec709",
                                 "default", "rgb", "ACEScg"};
    int converted = 0;
    for (const char *from : names) {
        for (const char *to : names) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            const OIIO::ColorProcessorHandle expected =
                reference.createColorProcessor(from, to, "", "");
            const imageio::ColorProcessorPtr actual =
                builtInColorProcessor(String(from), String(to));
            ASSERT_EQ(actual != nullptr, expected != nullptr);
            if (!actual)
                continue;
            ++converted;
            std::vector<float> want = samples();
            std::vector<float> got = want;
            expected->apply(want.data(), int(want.size() / 3), 1, 3, sizeof(float),
                            3 * sizeof(float), OIIO::stride_t(want.size() * sizeof(float)));
            // Whole rows, and pixel by pixel (the conversion may take values several at a time).
            std::vector<float> single = got;
            actual->apply(got.data(), got.size() / 3);
            for (size_t i = 0; i < single.size(); i += 3)
                actual->apply(single.data() + i, 1);
            for (size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(std::memcmp(&want[i], &got[i], sizeof(float)), 0)
                    << "input " << samples()[i] << ": " << got[i] << " against " << want[i];
                ASSERT_EQ(std::memcmp(&want[i], &single[i], sizeof(float)), 0)
                    << "input " << samples()[i] << ": " << single[i] << " against " << want[i];
            }
        }
    }
    EXPECT_GT(converted, 20);
}

TEST_F(BuiltInColorTest, NameSearchMatchesTheImageLibrarysWithoutAConfiguration)
{
    const EnvironmentValue ocio("OCIO", nullptr);
    const OIIO::ColorConfig reference("");
    ASSERT_EQ(reference.getNumColorSpaces(), 6) << "the library read a configuration";
    for (const char *text :
         {"cornellbox.png", "wood_Rec709.exr", "img_srgb.png", "linear_x", "cornell_rgb.png",
          "x_sRGB_Rec709.png", "LINEAR.exr", "my_rec709_linear.exr", "default", "raw",
          "foo_lin_srgb", "defaultrgb", "sRGBlinear", "", "rgb_default_srgb.tif"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::string(parseBuiltInColorSpace(String(text)).buf()),
                  std::string(reference.parseColorSpaceFromString(text)));
    }
}

} // namespace
} // namespace qx::vantu_sdk
