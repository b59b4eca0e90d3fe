/*
 * Writes small images with known pixels through Vsi::writeImage and judges the result from three
 * sides: the return value, the captured log messages and the file itself, reopened with
 * OpenImageIO or compared byte for byte. The shared fixture supplies a scratch directory and a 4 x
 * 3 linear image. The successful writes cover pixel type, metadata and the choice of colour space.
 * The failing ones check that nothing partial stays on disk and that an earlier image under the
 * same name survives.
 */
#include "renderer/image/vsi.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "support/smalltmpfs.h"

#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

// sRGB encoding (IEC 61966-2-1) of a linear value.
float encodeSrgb(float v)
{
    // The straight segment near black keeps the slope finite where the power curve would be
    // infinitely steep. For 0.25 the upper branch gives 1.055 * 0.5612 - 0.055 = 0.537.
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

class VsiImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        ASSERT_TRUE(m_vsi.buffers.linearImage.create(4, 3));
        // Only sized here, never filled: the 8-bit cases still expect the pixels of linearImage in
        // their files.
        ASSERT_TRUE(m_vsi.buffers.rgba8Image.create(4, 3));
        // Red climbs from 0 to 11/12 and blue falls from 1 to 5/16, so every value lies within 0
        // to 1 and integer formats can hold it without clamping.
        for (uint64_t i = 0; i < 12; ++i)
            m_vsi.buffers.linearImage[i] = {float(i) / 12.0f, 0.25f, 1.0f - float(i) / 16.0f};
    }

    String path(const std::string &name) const { return String(m_dir.path(name).c_str()); }

    qx::test::ScratchDir m_dir;
    Vsi m_vsi;
};

TEST_F(VsiImage, EveryFormatIsWrittenAtItsDepthWithItsMetadata)
{
    struct Case {
        const char *file;
        // Depth passed to writeImage; the depth field below is the one the log must report once
        // the format has forced its own.
        uint64_t bits;
        const char *warning; // "" for none
        int channels;
        // Pixel type found on reading back. It can differ from the reported depth: f.tga is logged
        // as 16-bit but stored as UINT8, and the 12-bit g.tif is stored as FLOAT.
        OIIO::TypeDesc::BASETYPE stored;
        const char *colorSpace;
        const char *compression; // "" when the format has none to read back
        uint64_t depth;
    };
    const Case cases[] = {
        {"a.png", 8, "", 4, OIIO::TypeDesc::UINT8, "sRGB", "", 8},
        {"b.png", 32, "Forcing PNG output from 32 to 16 bit.", 3, OIIO::TypeDesc::UINT16, "sRGB",
         "", 16},
        {"c.jpg", 16, "Forcing JPG output from 16 to 8 bit.", 3, OIIO::TypeDesc::UINT8, "sRGB", "",
         8},
        {"d.bmp", 8, "", 4, OIIO::TypeDesc::UINT8, "sRGB", "", 8},
        {"e.tga", 8, "", 4, OIIO::TypeDesc::UINT8, "sRGB", "rle", 8},
        // The TGA writer of the image library keeps 8 bits per channel of a 16-bit request.
        {"f.tga", 32, "Forcing TGA output from 32 to 16 bit.", 3, OIIO::TypeDesc::UINT8, "sRGB",
         "rle", 16},
        {"g.tif", 12, "", 3, OIIO::TypeDesc::FLOAT, "linear", "lzw", 12},
        {"h.TIF", 16, "", 3, OIIO::TypeDesc::UINT16, "linear", "lzw", 16},
        {"i.iff", 8, "", 4, OIIO::TypeDesc::UINT8, "linear", "", 8},
        {"j.dpx", 16, "", 3, OIIO::TypeDesc::UINT16, "linear", "", 16},
        {"k.exr", 32, "", 3, OIIO::TypeDesc::FLOAT, "linear", "zip", 32},
        {"l.exr", 16, "", 3, OIIO::TypeDesc::HALF, "linear", "zip", 16},
        {"m.exr", 8, "Forcing EXR output from 8 to 16 bit.", 3, OIIO::TypeDesc::HALF, "linear",
         "zip", 16},
        {"n.hdr", 8, "Forcing HDR output from 8 to 32 bit.", 3, OIIO::TypeDesc::FLOAT, "linear", "",
         32},
    };
    // The zone offset is four digits without a colon, and regex_match requires the whole attribute
    // to have this form.
    const std::regex dateTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        qx::test::LogCapture log;
        ASSERT_TRUE(m_vsi.writeImage(path(c.file), c.bits, String("")));
        const std::vector<std::string> warnings = log.texts(LogType::Warning);
        // Tests the first character, so an empty string means that no warning at all may appear.
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.warning);
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        // Drops the dot and converts to capitals, so g.tif and h.TIF both give "TIF", the form
        // used in the log and in the checks below. The cast matters because toupper is undefined
        // for negative char values.
        std::string ext = std::filesystem::path(c.file).extension().string().substr(1);
        for (char &ch : ext)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const std::string saved = "Saved " + ext + ": " + m_dir.path(c.file) + " [" +
                                  std::to_string(c.depth) + "-bit " + ext + ", " + c.colorSpace +
                                  ", 4 x 3]";
        EXPECT_EQ(log.texts(LogType::Info), std::vector<std::string>{saved});

        auto input = OIIO::ImageInput::open(m_dir.path(c.file));
        ASSERT_TRUE(input);
        const OIIO::ImageSpec &spec = input->spec();
        EXPECT_EQ(spec.width, 4);
        EXPECT_EQ(spec.height, 3);
        // JPEG holds no alpha: the writer drops it.
        EXPECT_EQ(spec.nchannels, ext == "JPG" ? 3 : c.channels);
        EXPECT_EQ(spec.format.basetype, c.stored);
        if (*c.compression) {
            EXPECT_EQ(spec.get_string_attribute("compression"), c.compression);
        }
        if (ext == "PNG" || ext == "TIF" || ext == "EXR" || ext == "JPG") {
            EXPECT_EQ(spec.get_string_attribute("Software"), "Vantu");
        }
        // TIFF and PNG keep the time in their own fixed forms; EXR keeps the text as written.
        if (ext == "EXR") {
            EXPECT_TRUE(
                std::regex_match(std::string(spec.get_string_attribute("DateTime")), dateTime))
                << spec.get_string_attribute("DateTime");
        }
        if (ext == "EXR" || ext == "TIF") {
            EXPECT_EQ(spec.get_string_attribute("DocumentName"), c.file);
        }

        // Asking for FLOAT makes the library scale integer samples to 0 to 1, so one set of
        // expected values serves every stored type.
        std::vector<float> pixels(size_t(spec.width) * spec.height * spec.nchannels);
        ASSERT_TRUE(
            input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()));
        if (ext == "JPG")
            continue; // lossy
        // Pixel 5: red 5/12, green 0.25.
        const float *p = pixels.data() + 5 * spec.nchannels;
        const bool srgb = std::string(c.colorSpace) == "sRGB";
        const float red = srgb ? encodeSrgb(5.0f / 12.0f) : 5.0f / 12.0f;
        const float green = srgb ? encodeSrgb(0.25f) : 0.25f;
        // An 8-bit sample may be off by half a step plus a little slack: red encodes to 0.6775, or
        // 172.8 of 255, so 173 passes and 172 fails. The last value covers both HALF and UINT16.
        const float tolerance = c.stored == OIIO::TypeDesc::UINT8   ? 0.6f / 255.0f
                                : c.stored == OIIO::TypeDesc::FLOAT ? 1e-6f
                                                                    : 1e-3f;
        // HDR reads back as FLOAT but shares one exponent among 8-bit mantissas. The largest
        // channel of pixel 5 is blue at 0.6875, which makes the step 1/256, far coarser than the
        // 1e-6 used for true floats.
        EXPECT_NEAR(p[0], red, ext == "HDR" ? 0.01f : tolerance);
        EXPECT_NEAR(p[1], green, ext == "HDR" ? 0.01f : tolerance);
        if (c.channels == 4) {
            EXPECT_EQ(p[3], 1.0f);
        }
    }
}

// A space named by the caller wins, then one found in the file name, then the default of the
// format. Both an empty request and "auto" in either case leave the choice to the later two.
TEST_F(VsiImage, TheColourSpaceComesFromTheCallerTheFileNameOrTheFormat)
{
    struct Case {
        const char *file;
        const char *requested;
        const char *written;
    };
    const Case cases[] = {
        {"auto.png", "AUTO", "sRGB"},
        {"asked.exr", "sRGB", "sRGB"},
        {"shot_linear.png", "", "linear"},
        {"shot_sRGB.exr", "auto", "sRGB"},
        {"wall_srgb.exr", "", "sRGB"},
        // Names the colour configuration knows but cannot convert into: the format decides.
        {"cornell_rgb.png", "", "sRGB"},
        {"cornell_RGB.exr", "", "linear"},
        {"my_default.png", "", "sRGB"},
        {"my_default.exr", "auto", "linear"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        qx::test::LogCapture log;
        // PNG and EXR both accept 16 bits, so the depth is not forced in any of these cases.
        ASSERT_TRUE(m_vsi.writeImage(path(c.file), 16, String(c.requested)));
        auto input = OIIO::ImageInput::open(m_dir.path(c.file));
        ASSERT_TRUE(input);
        ASSERT_EQ(log.texts(LogType::Info).size(), 1u);
        // The surrounding commas tie the match to the bracketed part of the message; a bare
        // "linear" would also be found in the path of shot_linear.png.
        EXPECT_NE(log.texts(LogType::Info)[0].find(std::string(", ") + c.written + ", "),
                  std::string::npos)
            << log.texts(LogType::Info)[0];
    }
}

// Each block has its own LogCapture, so the exact lists hold the messages of a single write.
TEST_F(VsiImage, AnImageThatCannotBeWrittenIsAFailure)
{
    {
        qx::test::LogCapture log;
        EXPECT_FALSE(m_vsi.writeImage(path("noext"), 8, String("")));
        // The two spaces before "at" enclose the format name, which is empty without an extension.
        EXPECT_EQ(log.texts(LogType::Warning),
                  std::vector<std::string>{"Attempting to write unknown output format  at 8 bit."});
        ASSERT_EQ(log.texts(LogType::Error).size(), 1u);
        EXPECT_EQ(log.texts(LogType::Error)[0].rfind("OIIO failed to create output file: ", 0), 0u);
    }
    {
        qx::test::LogCapture log;
        EXPECT_FALSE(m_vsi.writeImage(path("missing/dir/a.png"), 8, String("")));
        EXPECT_EQ(log.texts(LogType::Error),
                  std::vector<std::string>{"Failed to open image '" + m_dir.path("missing/dir/a.png") +
                                           "' for writing (No such file or directory)."});
        EXPECT_TRUE(log.texts(LogType::Info).empty());
    }
    {
        qx::test::LogCapture log;
        // An unknown space fails the write, whereas generateOutputImageRgba8 falls back to linear
        // for the same name.
        EXPECT_FALSE(m_vsi.writeImage(path("bad.png"), 8, String("no such space")));
        // The colour configuration says why, the writer what failed.
        EXPECT_EQ(log.texts(LogType::Error),
                  (std::vector<std::string>{"Cannot convert from 'linear' to 'no such space.",
                                            "Failed to transform buffer for writing."}));
    }
    {
        qx::test::LogCapture log;
        Vsi empty;
        EXPECT_FALSE(empty.writeImage(path("empty.png"), 8, String("")));
        EXPECT_EQ(log.texts(LogType::Error),
                  std::vector<std::string>{"Cannot write image, Rgb buffer is not valid."});
    }
    // Nothing was left behind by any of them.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.dir()));
}

// The library's PNG writer does not report the bytes a full disk refused: the image must still
// be put in place only when it was stored whole, and the previous one kept otherwise.
TEST_F(VsiImage, AnImageTheDiskCannotHoldLeavesThePreviousOne)
{
    qx::test::SmallTmpfs disk(64 * 1024);
    if (!disk.ok())
        GTEST_SKIP() << "No full disk to write to: " << disk.reason();
    // Noise compresses badly: its PNG is far larger than what is left.
    Vsi noisy;
    ASSERT_TRUE(noisy.buffers.linearImage.create(128, 128));
    ASSERT_TRUE(noisy.buffers.rgba8Image.create(128, 128));
    // A fixed seed gives the same noise on every run; the unsigned arithmetic wraps modulo 2^32.
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // Keeps the upper 24 bits, which a float holds exactly, so the result stays below 1. The
        // low bits dropped are the least random ones of such a generator.
        return float(state >> 8) / float(1u << 24);
    };
    for (uint64_t i = 0; i < 128 * 128; ++i)
        noisy.buffers.linearImage[i] = {next(), next(), next()};

    for (const char *name : {"shot.png", "shot.exr", "shot.tif"}) {
        SCOPED_TRACE(name);
        const String target(disk.path(name).c_str());
        {
            qx::test::LogCapture log;
            ASSERT_TRUE(m_vsi.writeImage(target, 8, String(""))) << log.lines();
        }
        // Must be read before the failing write, as it is the reference for the byte comparison
        // afterwards.
        const std::string good = qx::test::ScratchDir::read(disk.path(name));
        // Filled only after the good image is stored, so that the second write is the one that
        // runs out of space.
        disk.fill();
        {
            qx::test::LogCapture log;
            EXPECT_FALSE(noisy.writeImage(target, 8, String("")));
            EXPECT_EQ(log.texts(LogType::Error),
                      std::vector<std::string>{"Failed to write image '" + disk.path(name) +
                                               "' (No space left on device)."});
        }
        EXPECT_EQ(qx::test::ScratchDir::read(disk.path(name)), good);
        // Frees room for the next format's good image and keeps the filler out of the final
        // listing.
        std::filesystem::remove(disk.path("filler"));
    }
    // Nothing half-written is left beside them.
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(disk.dir()))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"shot.exr", "shot.png", "shot.tif"}));
}

} // namespace
} // namespace qx::vantu
