#include "renderer/image/hdrreader.h"
#include "renderer/image/imagefilesystem.h"

#include "imageopentestsupport.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

const std::string s_skylight = std::string(VANTU_SOURCE_DIR) + "/examples/res/skylight.hdr";

// A header and the given pixel bytes, as files the image library reads too.
std::string radiance(const std::string &resolution, const std::string &pixels,
                     const std::string &fields = "FORMAT=32-bit_rle_rgbe\n")
{
    return "#?RADIANCE\n" + fields + "\n" + resolution + "\n" + pixels;
}

// Flat pixels: every mantissa and every exponent, the extreme exponents included.
std::string flatPixels(size_t count)
{
    std::string bytes;
    std::mt19937 random(7);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char exponent = i == 0 ? 0 : i == 1 ? 255 : i == 2 ? 1 : random();
        bytes += {char(random()), char(random()), char(random()), char(exponent)};
    }
    return bytes;
}

// The image library's own encoding (run-length scanlines) of noise with smooth stretches.
void writeThroughLibrary(const std::string &path, int width, int height)
{
    std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(output);
    const OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::FLOAT);
    ASSERT_TRUE(output->open(path, spec));
    std::vector<float> pixels(size_t(width) * height * 3);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 40.0f);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i / 3) % 17 < 9 ? 0.5f : value(random) * value(random);
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(output->close());
}

class RadianceReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    test::ScratchDir scratch;
};

// Header fields and pixels are those the image library gives, bit for bit: the example's
// dome, flat scanlines (too narrow to encode, or without the run mark) and the library's own
// run-length scanlines.
TEST_F(RadianceReaderTest, ReadsWhatTheImageLibraryReadsBitForBit)
{
    scratch.put("narrow.hdr", radiance("-Y 3 +X 5", flatPixels(15)));
    scratch.put("flat.hdr", radiance("-Y 4 +X 9", flatPixels(36),
                                     "# a comment\nSOFTWARE=x\nFORMAT=32-bit_rle_rgbe\n"));
    scratch.put("rgbe.hdr", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n" + flatPixels(6));
    writeThroughLibrary(scratch.path("runs.hdr"), 300, 7);
    for (const std::string &path :
         {s_skylight, scratch.path("narrow.hdr"), scratch.path("flat.hdr"),
          scratch.path("rgbe.hdr"), scratch.path("runs.hdr")}) {
        SCOPED_TRACE(path);
        expectTheLibrarysDecode(openRadiance(String(path.c_str())), path);
    }
}

// Other orientations, spellings, pixel formats and fields to apply stay the image library's.
TEST_F(RadianceReaderTest, LeavesWhatItDoesNotTakeToTheImageLibrary)
{
    const std::string cases[] = {
        radiance("+Y 2 +X 2", flatPixels(4)),
        radiance("-Y 2 -X 2", flatPixels(4)),
        radiance("+X 2 -Y 2", flatPixels(4)),
        radiance("-Y 2 +X 2", flatPixels(4), "FORMAT=32-bit_rle_xyze\n"),
        radiance("-Y 2 +X 2", flatPixels(4), "GAMMA=2.2\n"),
        radiance("-Y 2 +X 2", flatPixels(4), "EXPOSURE=0.5\n"),
        radiance("-Y 2 +X 2", flatPixels(4), ""),
        radiance("-Y  2 +X 2", flatPixels(4)),
        radiance("-Y -2 +X 2", flatPixels(4)),
        radiance("-Y 2 +X 2 ", flatPixels(4)),
        "#?OTHER\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n" + flatPixels(4),
        "\x89PNG\r\n\x1a\n",
        "",
    };
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 40));
        scratch.put("other.hdr", bytes);
        const ImageOpen open = openRadiance(String(scratch.path("other.hdr").c_str()));
        EXPECT_FALSE(open.claimed);
        EXPECT_FALSE(open.reader);
    }
}

// A run-length scanline of width 8: the mark, then runs or literal spans per component.
std::string encodedLine(const std::string &components)
{
    return std::string("\x02\x02\x00\x08", 4) + components;
}

// Hostile files fail with a reason and a failed read, allocating no more than the file holds
// or the cache allows.
TEST_F(RadianceReaderTest, RefusesBrokenFilesWithAReason)
{
    const std::string skylight = test::ScratchDir::read(s_skylight);
    ASSERT_FALSE(skylight.empty());
    const std::string fourRuns = std::string("\x88\x10\x88\x20\x88\x30\x88\x81", 8);
    struct Case {
        const char *name;
        std::string bytes;
        ImageFileSystem::EnumResult result;
        const char *reason;
    };
    const Case cases[] = {
        {"truncated", skylight.substr(0, skylight.size() / 2), ImageFileSystem::CannotRead,
         "truncated"},
        {"header cut", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", ImageFileSystem::CannotOpen,
         "ends inside its header"},
        {"no resolution", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", ImageFileSystem::CannotOpen,
         "no resolution line"},
        {"zero", radiance("-Y 0 +X 8", ""), ImageFileSystem::CannotOpen, "no pixels"},
        {"overflow", radiance("-Y 99999999999 +X 8", ""), ImageFileSystem::CannotOpen,
         "too many rows"},
        {"overflow x", radiance("-Y 8 +X 99999999999", ""), ImageFileSystem::CannotOpen,
         "too many columns"},
        {"huge", radiance("-Y 2000000000 +X 2000000000", fourRuns), ImageFileSystem::TooLarge,
         nullptr},
        {"overrun", radiance("-Y 1 +X 8", encodedLine(std::string("\x89\x10", 2) + fourRuns)),
         ImageFileSystem::CannotRead, "overruns"},
        {"zero run", radiance("-Y 1 +X 8", encodedLine(std::string("\x80\x10", 2) + fourRuns)),
         ImageFileSystem::CannotRead, "overruns"},
        {"literal overrun", radiance("-Y 1 +X 8", encodedLine("\x09" + fourRuns)),
         ImageFileSystem::CannotRead, "overruns"},
        {"wrong width", radiance("-Y 1 +X 9", encodedLine(fourRuns)), ImageFileSystem::CannotRead,
         "width"},
        {"run cut", radiance("-Y 1 +X 8", encodedLine(fourRuns.substr(0, 7))),
         ImageFileSystem::CannotRead, "truncated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch.put(std::string(c.name) + ".hdr", c.bytes);
        test::LogCapture log;
        ImageFileSystem cache;
        ImageSmart image;
        ImageFileSpec spec;
        ImageFileSystem::EnumResult result = ImageFileSystem::Ok;
        EXPECT_FALSE(cache.read(image, spec, result,
                                String(scratch.path(std::string(c.name) + ".hdr").c_str())));
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(image);
        if (c.reason) {
            EXPECT_NE(log.lines().find(c.reason), std::string::npos) << log.lines();
        }
    }
}

// Run in a fresh process of this program, where nothing else has loaded the library.
TEST_F(RadianceReaderTest, ReadingTheDomeImageLeavesTheImageLibraryUnloaded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(readLeavingTheLibraryUnloaded(s_skylight)), ::testing::ExitedWithCode(0),
                "");
}

} // namespace
} // namespace qx::vantu
