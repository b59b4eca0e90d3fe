/*
 * Tests the PNG and EXR writer against the image library: one request is written by
 * `writeImageFile` and by the library's encoder, then the library decodes both files and their
 * pixels and attributes must agree. What decoding hides, such as chunk order, check sums, colour
 * chunks and text encoding, is read from the raw PNG bytes by two small chunk walkers. The
 * comparison loads the library into the process, so the test that it stays unloaded does its
 * writing in a child process and reports through the exit code. The last test covers how loading
 * the library module fails.
 */
#include "renderer/image/imageoutput.h"
#include "renderer/image/vsi.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using vantu_sdk::imageio::Library;
using Type = ImageFileRequest::Type;

// The spec's channel count is the stride of `pixels`: the floats are interleaved, so channel c of
// pixel p is at `p * spec.nchannels + c`.
struct Decoded {
    OIIO::ImageSpec spec;
    std::vector<float> pixels;
};

// The file decoded by the image library itself, every channel as float.
bool decode(const std::string &path, Decoded &out)
{
    auto input = OIIO::ImageInput::open(path);
    if (!input)
        return false;
    // The spec is copied because the reader that owns it goes away on return, and the buffer size
    // below needs its dimensions. On a false return `out` may already be partly filled.
    out.spec = input->spec();
    out.pixels.resize(size_t(out.spec.image_pixels()) * out.spec.nchannels);
    // Asking for FLOAT brings 8-bit, 16-bit and half files to one type, with integers scaled to
    // 0..1, so one comparison serves every case.
    return input->read_image(0, 0, 0, out.spec.nchannels, OIIO::TypeDesc::FLOAT,
                             out.pixels.data());
}

// The same request encoded by the image library's own writer, as every file was before.
bool writeThroughLibrary(const std::string &path, const ImageFileRequest &request)
{
    const Library *library = vantu_sdk::imageio::library();
    if (!library)
        return false;
    ImageFileRequest copy = request;
    // Only the pointer is stored, so `path` has to outlive the encode call. The copy keeps the
    // caller's request unchanged.
    copy.path = path.c_str();
    std::vector<unsigned char> bytes;
    std::string error;
    if (!library->encode(copy, bytes, error))
        return false;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

// The types of the file's chunks in order, each colour chunk (gAMA, sRGB, cHRM) followed by its
// bytes in hex, and "(bad crc)" after a chunk whose check sum does not match.
std::vector<std::string> pngChunkTypes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> types;
    // Chunks start after the 8-byte signature. Each has 12 bytes around its data: length, type and
    // check sum, 4 each. A 13-byte IHDR at 8 thus puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t size = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                              uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // A length that runs past the end of the file stops the walk, so a truncated file yields
        // the chunks before the cut and lacks its IEND.
        if (at + 12 + size > bytes.size())
            break;
        const uint32_t stored = uint32_t(bytes[at + 8 + size]) << 24 |
                                uint32_t(bytes[at + 9 + size]) << 16 |
                                uint32_t(bytes[at + 10 + size]) << 8 | bytes[at + 11 + size];
        // The check sum covers the type and the data but not the length field, hence the start at
        // `at + 4` and the 4 extra bytes.
        const uLong crc = crc32(0L, bytes.data() + at + 4, uInt(size + 4));
        types.emplace_back(reinterpret_cast<const char *>(bytes.data() + at + 4), 4);
        // The name is compared before any hex is added to it. A gAMA chunk holding 45455 becomes
        // "gAMA0000b18f", so a differing value shows up as a differing string.
        if (types.back() == "gAMA" || types.back() == "sRGB" || types.back() == "cHRM") {
            char hex[3];
            for (uint32_t i = 0; i < size; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", bytes[at + 8 + i]);
                types.back() += hex;
            }
        }
        if (crc != stored)
            types.back() += "(bad crc)";
        at += 12 + size;
    }
    return types;
}

// Noise, flat runs and ramps, so that every row filter wins somewhere, and the awkward floats.
std::vector<float> floatPixels(uint32_t width, uint32_t height, uint32_t channels)
{
    // The fixed seed gives the same noise on each run. The range reaches past 0 and 1 so that
    // values needing a clamp occur throughout, not just among the awkward ones.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    std::vector<float> values(size_t(width) * height * channels);
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t row = i / (size_t(width) * channels);
        // The pattern changes by row: noise, then a ramp from 0 to 1 that restarts every 97
        // values, then a constant 0.5. As 97 is no multiple of 3 or 4, the channels of a pixel
        // differ along the ramp.
        values[i] = row % 3 == 0   ? unit(random)
                    : row % 3 == 1 ? float(i % 97) / 96.0f
                                   : 0.5f;
    }
    const float awkward[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 2.0f, 0.5f / 65535.0f,
                             1.5f / 65535.0f, 65504.0f, 1e-8f, 0.99999f};
    // These overwrite the start of the first row. With four channels the alpha loop below then
    // replaces the values at 3 and 7 by 1, so `0.5f / 65535.0f` and `0.99999f` reach the writer
    // only in three-channel images.
    for (size_t i = 0; i < std::size(awkward) && i < values.size(); ++i)
        values[i] = awkward[i];
    // The renderer's images are opaque.
    if (channels == 4)
        for (size_t i = 3; i < values.size(); i += 4)
            values[i] = 1.0f;
    return values;
}

class ImageOutputTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test writes without
    // a scratch folder.
    void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
    std::string path(const std::string &name) const { return m_dir.path(name); }
    qx::test::ScratchDir m_dir;
};

TEST_F(ImageOutputTest, PngAndExrDecodeToTheLibrarysOwnPixelsAndDescription)
{
    // `sourceType` is the type of the pixels in memory and `fileType` the one asked of the file;
    // where they differ the writer must convert. A null `compression` or an empty `colorSpace`
    // leaves that attribute out of the request.
    struct Case {
        const char *name;
        Type fileType;
        Type sourceType;
        int32_t channels;
        const char *colorSpace;
        const char *compression;
    };
    const Case cases[] = {
        {"rgba8.png", Type::UInt8, Type::UInt8, 4, "sRGB", nullptr},
        {"linear8.png", Type::UInt8, Type::UInt8, 4, "linear", nullptr},
        {"rgb16.png", Type::UInt16, Type::Float, 3, "sRGB", nullptr},
        {"aces16.png", Type::UInt16, Type::Float, 3, "ACEScg", nullptr},
        {"gamma8.png", Type::UInt8, Type::UInt8, 4, "GammaCorrected 1.8", nullptr},
        {"badgamma8.png", Type::UInt8, Type::UInt8, 3, "gamma", nullptr},
        {"grey8.png", Type::UInt8, Type::Float, 4, "", nullptr},
        {"float.exr", Type::Float, Type::Float, 3, "linear", "zip"},
        {"half.exr", Type::UInt16, Type::Float, 3, "sRGB", "zip"},
    };
    // Odd sizes, and enough pixels that the deflated data spans several chunks.
    const uint32_t width = 641, height = 487;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> values = floatPixels(width, height, uint32_t(c.channels));
        // The 8-bit source is derived from the same floats and wraps instead of clamping: 0.5
        // gives 125, and 2.0 gives 502, which wraps to 246. Alpha stays at 255.
        std::vector<uint8_t> bytes(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            bytes[i] = c.channels == 4 && i % 4 == 3
                           ? 255
                           : uint8_t(uint32_t(std::fabs(values[i] * 251.0f)) & 255u);

        ImageFileRequest request;
        request.width = int32_t(width);
        request.height = int32_t(height);
        request.channels = c.channels;
        request.fileType = c.fileType;
        request.sourceType = c.sourceType;
        // The request holds a bare pointer, so both vectors live until the end of the iteration,
        // past the two writes.
        request.pixels = c.sourceType == Type::UInt8 ? static_cast<const void *>(bytes.data())
                                                     : static_cast<const void *>(values.data());
        request.attributes = {{"Software", "Vantu"},
                              {"DocumentName", c.name},
                              {"DateTime", "2026-12-19T12:47:10+0100"}};
        if (c.compression)
            request.attributes.emplace_back("compression", c.compression);
        if (*c.colorSpace)
            request.attributes.emplace_back("oiio:ColorSpace", c.colorSpace);

        const std::string ours = path(c.name);
        // The prefix keeps the two files apart while the extension stays the same.
        const std::string theirs = path(std::string("library_") + c.name);
        ASSERT_TRUE(writeImageFile(String(ours.c_str()), request));
        ASSERT_TRUE(writeThroughLibrary(theirs, request));
        Decoded a, b;
        ASSERT_TRUE(decode(ours, a));
        ASSERT_TRUE(decode(theirs, b));
        EXPECT_EQ(a.spec.width, b.spec.width);
        EXPECT_EQ(a.spec.height, b.spec.height);
        ASSERT_EQ(a.spec.nchannels, b.spec.nchannels);
        EXPECT_EQ(a.spec.format, b.spec.format);
        EXPECT_EQ(a.spec.channelnames, b.spec.channelnames);
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        // `differing` counts all mismatches, while `first` is set only when the count was still 0.
        // Bits are compared, not values, because a NaN is unequal to itself and would fail even
        // where both files hold the same one. The size check above keeps the index within
        // `b.pixels`.
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i)
            if (std::memcmp(&a.pixels[i], &b.pixels[i], sizeof(float)) != 0 && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << "first at " << first << ": " << a.pixels[first] << " against "
                                 << b.pixels[first] << " from " << values[first];
        for (const char *attribute : {"Software", "DocumentName", "DateTime", "compression",
                                      "oiio:ColorSpace", "oiio:Gamma", "PixelAspectRatio"})
            EXPECT_EQ(a.spec.get_string_attribute(attribute),
                      b.spec.get_string_attribute(attribute))
                << attribute;
        // The default of -1 stands for a missing gamma, so a file that has one does not match a
        // file that lacks it.
        EXPECT_EQ(a.spec.get_float_attribute("oiio:Gamma", -1.0f),
                  b.spec.get_float_attribute("oiio:Gamma", -1.0f));
        if (std::string(c.name).find(".png") != std::string::npos) {
            const std::vector<std::string> types = pngChunkTypes(ours);
            // IHDR, IDAT and IEND are the least a PNG can have; stopping here also keeps `front`
            // and `back` off an empty list.
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types.front(), "IHDR");
            EXPECT_EQ(types.back(), "IEND");
            EXPECT_GT(std::count(types.begin(), types.end(), "IDAT"), 1);
            for (const std::string &type : types)
                EXPECT_EQ(type.find("bad crc"), std::string::npos) << type;
            // The colour chunks are the library's, byte for byte.
            std::vector<std::string> colour, theirColour;
            // Matches by prefix, since `pngChunkTypes` appends the data in hex to these names.
            const auto isColour = [](const std::string &type) {
                return type.rfind("gAMA", 0) == 0 || type.rfind("sRGB", 0) == 0 ||
                       type.rfind("cHRM", 0) == 0;
            };
            for (const std::string &type : types)
                if (isColour(type))
                    colour.push_back(type);
            for (const std::string &type : pngChunkTypes(theirs))
                if (isColour(type))
                    theirColour.push_back(type);
            EXPECT_EQ(colour, theirColour);
        }
    }
}

// The render's standard files, 8 and 16-bit PNG and 16 and 32-bit EXR, the 16-bit ones
// converted to sRGB and Rec709: 0 when written without loading the image library.
int writeStandardOutputs(const std::string &dir)
{
    Vsi vsi;
    // The 8 x 4 image has the 32 elements the loop fills. If either allocation fails, the loop and
    // the writes are skipped and the result is 2.
    bool ok = vsi.buffers.linearImage.create(8, 4) && vsi.buffers.rgba8Image.create(8, 4);
    for (uint64_t i = 0; ok && i < 32; ++i)
        vsi.buffers.linearImage[i] = {float(i) / 32.0f, 0.25f, 0.75f};
    ok = ok && vsi.writeImage(String((dir + "/a.png").c_str()), 8, String("")) &&
         vsi.writeImage(String((dir + "/b.png").c_str()), 16, String("sRGB")) &&
         vsi.writeImage(String((dir + "/c.exr").c_str()), 32, String("")) &&
         vsi.writeImage(String((dir + "/d.exr").c_str()), 16, String("Rec709"));
    // The codes tell the failures apart: 2 for a failed allocation or write, 3 for files written
    // with the library loaded. The check comes last so that it covers all four writes.
    return !ok ? 2 : vantu_sdk::imageio::libraryLoaded() ? 3 : 0;
}

// A render that reads no texture and writes PNG and EXR, in sRGB too, never loads the image
// library: run in a fresh process of this program, where nothing else has loaded it.
// The text chunks of a PNG file, in order: type, keyword and the bytes after the keyword.
struct TextChunk {
    // `rest` depends on the type: for tEXt it is the text itself, for iTXt the compression,
    // language and translated keyword fields come before the text.
    std::string type, keyword, rest;
};
std::vector<TextChunk> textChunks(const std::string &png)
{
    std::vector<TextChunk> found;
    const auto u32 = [&png](size_t at) {
        // `char` may be signed; without the cast to `uint8_t` a byte such as 0xb1 would be
        // sign-extended and set the bits above it.
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = u32(at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        const uint32_t crc = uint32_t(
            crc32(0, reinterpret_cast<const Bytef *>(png.data() + at + 4), uInt(length + 4)));
        // A mismatch is recorded as a test failure naming the chunk, and the walk goes on.
        EXPECT_EQ(crc, u32(at + 8 + length)) << type;
        if (type == "tEXt" || type == "iTXt" || type == "zTXt") {
            // The first NUL ends the keyword; any later one belongs to `rest`.
            const size_t zero = data.find('\0');
            found.push_back({type, data.substr(0, zero), data.substr(zero + 1)});
        }
        at += 12 + length;
    }
    return found;
}

// A scene's name is UTF-8: one that is not plain ASCII goes as an international text (tEXt is
// Latin-1), which the image library reads back as it was; a plain one stays tEXt.
TEST_F(ImageOutputTest, ATitleThatIsNotAsciiIsWrittenAsUtf8)
{
    const struct {
        const char *title;
        const char *type;
    } cases[] = {
        {"K\u00fcche \u2013 \u591c", "iTXt"},
        {"kitchen at night", "tEXt"},
    };
    const uint8_t pixels[2 * 2 * 3] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ImageFileRequest request;
        request.width = 2;
        request.height = 2;
        request.channels = 3;
        request.fileType = Type::UInt8;
        request.sourceType = Type::UInt8;
        request.pixels = pixels;
        request.attributes = {{"Software", "Vantu"}, {"DocumentName", c.title}};
        const std::string file = path("titled.png");
        ASSERT_TRUE(writeImageFile(String(file.c_str()), request));

        const std::vector<TextChunk> chunks = textChunks(qx::test::ScratchDir::read(file));
        // Just the two attributes may appear as text, in the order of the request. The document
        // name is stored under the PNG keyword "Title" and comes back as `DocumentName` when
        // decoded.
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].type, "tEXt");
        EXPECT_EQ(chunks[0].keyword, "Software");
        EXPECT_EQ(chunks[0].rest, "Vantu");
        EXPECT_EQ(chunks[1].type, c.type);
        EXPECT_EQ(chunks[1].keyword, "Title");
        // Uncompressed, without language tag or translated keyword.
        const std::string international = std::string(4, '\0') + c.title;
        // The four zero bytes of an iTXt are the compression flag, the compression method and the
        // terminators of the empty language tag and empty translated keyword.
        EXPECT_EQ(chunks[1].rest, std::string(c.type) == "iTXt" ? international : c.title);
        Decoded decoded;
        ASSERT_TRUE(decode(file, decoded));
        EXPECT_EQ(decoded.spec.get_string_attribute("DocumentName"), c.title);
    }
}

TEST_F(ImageOutputTest, WritingPngAndExrLeavesTheImageLibraryUnloaded)
{
    // This style starts the program anew for the child. A plain fork would inherit a library
    // loaded by an earlier test and end with code 3.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = m_dir.dir();
    // `std::exit` hands the result to the parent; a statement that merely returned would fail the
    // death test.
    EXPECT_EXIT(std::exit(writeStandardOutputs(dir)), ::testing::ExitedWithCode(0), "");
}

TEST(ImageLibraryModuleTest, AMissingOrForeignModuleIsRefusedWithItsReason)
{
    std::string reason;
    EXPECT_EQ(vantu_sdk::imageio::loadLibraryFrom("/no/such/vantu_imageio.so", reason), nullptr);
    EXPECT_EQ(reason, "no such file");

    qx::test::ScratchDir dir;
    dir.put("broken.so", "not a shared library");
    // Cleared before each further attempt, so that a reason left by the previous one cannot
    // satisfy the check.
    reason.clear();
    EXPECT_EQ(vantu_sdk::imageio::loadLibraryFrom(dir.path("broken.so"), reason), nullptr);
    // The wording here is left open and just the file's name is required, unlike the two reasons
    // compared in full.
    EXPECT_NE(reason.find("broken.so"), std::string::npos) << reason;

    // A real library without the entry point.
    Dl_info info{};
    // `dladdr` gives the path of the loaded module that contains a zlib function, which spares the
    // test a fixed library path.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&zlibVersion), &info), 0);
    reason.clear();
    EXPECT_EQ(vantu_sdk::imageio::loadLibraryFrom(info.dli_fname, reason), nullptr);
    EXPECT_EQ(reason, "it has no entry point");
}

} // namespace
} // namespace qx::vantu
