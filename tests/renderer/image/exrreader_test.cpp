#include "renderer/image/exrreader.h"
#include "renderer/image/imagefilesystem.h"

#include "imageopentestsupport.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <Imath/half.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

// A small image of the named channels (in the order given) and types: values of every sign and
// size, a NaN and infinities, and a half's smallest denormal.
struct ExrFile {
    std::vector<std::pair<const char *, Imf::PixelType>> channels;
    Imath::Box2i dataWindow{{0, 0}, {6, 4}};
    Imath::Box2i displayWindow{{0, 0}, {6, 4}};
    std::function<void(Imf::Header &)> extra = nullptr;
    bool tiled = false;
};

void write(const std::string &path, const ExrFile &spec)
{
    Imf::Header header(spec.displayWindow, spec.dataWindow);
    for (const auto &[name, type] : spec.channels)
        header.channels().insert(name, Imf::Channel(type));
    if (spec.extra)
        spec.extra(header);
    const int width = spec.dataWindow.max.x - spec.dataWindow.min.x + 1;
    const int height = spec.dataWindow.max.y - spec.dataWindow.min.y + 1;
    const size_t count = size_t(width) * height;
    std::vector<std::vector<float>> floats(spec.channels.size(), std::vector<float>(count));
    std::vector<std::vector<Imath::half>> halves(spec.channels.size(),
                                                 std::vector<Imath::half>(count));
    std::vector<std::vector<uint32_t>> ints(spec.channels.size(), std::vector<uint32_t>(count));
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < spec.channels.size(); ++c) {
        for (size_t i = 0; i < count; ++i) {
            const float value = i == 0   ? std::numeric_limits<float>::quiet_NaN()
                                : i == 1 ? std::numeric_limits<float>::infinity()
                                : i == 2
                                    ? 5.96046448e-8f
                                    : (float(i * 7 + c) - 20.0f) * std::pow(3.1f, float(i % 9));
            floats[c][i] = value;
            halves[c][i] = Imath::half(value);
            ints[c][i] = uint32_t(i * 3 + c);
        }
        const Imf::PixelType type = spec.channels[c].second;
        char *base = type == Imf::HALF    ? reinterpret_cast<char *>(halves[c].data())
                     : type == Imf::FLOAT ? reinterpret_cast<char *>(floats[c].data())
                                          : reinterpret_cast<char *>(ints[c].data());
        const size_t sample = type == Imf::HALF ? 2 : 4;
        base -= (ptrdiff_t(spec.dataWindow.min.x) + ptrdiff_t(spec.dataWindow.min.y) * width) *
                ptrdiff_t(sample);
        frame.insert(spec.channels[c].first,
                     Imf::Slice(type, base, sample, sample * size_t(width)));
    }
    if (spec.tiled) {
        header.setTileDescription(Imf::TileDescription(4, 4));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
        return;
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

class ExrReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    test::ScratchDir scratch;
};

// Header fields and pixels are those the image library gives, bit for bit: halves and floats,
// RGB and RGBA, channels in any order and of mixed types, a window away from the origin.
TEST_F(ExrReaderTest, ReadsWhatTheImageLibraryReadsBitForBit)
{
    struct Case {
        const char *name;
        ExrFile file;
    };
    const Case cases[] = {
        {"half rgb", {{{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}}}},
        {"float rgb", {{{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}}},
        {"half rgba", {{{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}}}},
        {"float rgba",
         {{{"A", Imf::FLOAT}, {"B", Imf::FLOAT}, {"G", Imf::FLOAT}, {"R", Imf::FLOAT}}}},
        {"mixed", {{{"R", Imf::FLOAT}, {"G", Imf::HALF}, {"B", Imf::FLOAT}, {"A", Imf::HALF}}}},
        {"offset",
         {{{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}},
          {{3, -2}, {9, 1}},
          {{3, -2}, {9, 1}},
          [](Imf::Header &header) {
              header.insert("Software", Imf::StringAttribute("a writer"));
          }}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.path(std::string(c.name) + ".exr");
        write(path, c.file);
        expectTheLibrarysDecode(openExr(String(path.c_str())), path);
    }
}

// Other channel layouts, windows, tiles and the image library's own fields stay its files.
TEST_F(ExrReaderTest, LeavesWhatItDoesNotTakeToTheImageLibrary)
{
    const std::vector<std::pair<const char *, Imf::PixelType>> rgb = {
        {"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}};
    auto withExtra = rgb;
    withExtra.push_back({"Z", Imf::FLOAT});
    struct Case {
        const char *name;
        ExrFile file;
    };
    const Case cases[] = {
        {"depth channel", {withExtra}},
        {"luminance", {{{"Y", Imf::HALF}}}},
        {"no blue", {{{"R", Imf::HALF}, {"G", Imf::HALF}}}},
        {"integers", {{{"R", Imf::UINT}, {"G", Imf::UINT}, {"B", Imf::UINT}}}},
        {"cropped", {rgb, {{1, 1}, {4, 3}}, {{0, 0}, {6, 4}}}},
        {"colour space",
         {rgb,
          {{0, 0}, {6, 4}},
          {{0, 0}, {6, 4}},
          [](Imf::Header &header) {
              header.insert("oiio:ColorSpace", Imf::StringAttribute("sRGB"));
          }}},
        {"tiled", {rgb, {{0, 0}, {6, 4}}, {{0, 0}, {6, 4}}, {}, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.path(std::string(c.name) + ".exr");
        write(path, c.file);
        const ImageOpen open = openExr(String(path.c_str()));
        EXPECT_FALSE(open.claimed);
        EXPECT_FALSE(open.reader);
    }
    for (const char *bytes : {"", "v/1", "#?RADIANCE\n"}) {
        scratch.put("other.exr", bytes);
        EXPECT_FALSE(openExr(String(scratch.path("other.exr").c_str())).claimed) << bytes;
    }
}

// A file cut anywhere fails to read, with OpenEXR's reason when it is ours, and never crashes.
TEST_F(ExrReaderTest, RefusesTruncatedFiles)
{
    const std::string whole = scratch.path("whole.exr");
    write(whole, {{{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}});
    const std::string bytes = test::ScratchDir::read(whole);
    ASSERT_GT(bytes.size(), 100u);
    for (size_t size : {size_t(8), size_t(40), bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(size);
        scratch.put("cut.exr", bytes.substr(0, size));
        test::LogCapture log;
        ImageFileSystem cache;
        ImageSmart image;
        ImageFileSpec spec;
        ImageFileSystem::EnumResult result = ImageFileSystem::Ok;
        EXPECT_FALSE(cache.read(image, spec, result, String(scratch.path("cut.exr").c_str())));
        EXPECT_TRUE(result == ImageFileSystem::CannotOpen || result == ImageFileSystem::CannotRead)
            << result;
        EXPECT_FALSE(image);
        if (openExr(String(scratch.path("cut.exr").c_str())).claimed) {
            EXPECT_NE(log.lines().find("Cannot read the OpenEXR image"), std::string::npos);
        }
    }
}

// Run in a fresh process of this program, where nothing else has loaded the library.
TEST_F(ExrReaderTest, ReadingAnExrImageLeavesTheImageLibraryUnloaded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = scratch.path("dome.exr");
    write(path, {{{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}}});
    EXPECT_EXIT(std::exit(readLeavingTheLibraryUnloaded(path)), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qx::vantu
