#include "renderer/image/imagefilesystem.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

// Writes an 8-bit image whose every channel of every pixel is `value`, or noise after the
// first pixel (which does not compress).
void writeImage(const std::string &path, int width, int height, int channels, uint8_t value,
                bool noise = false)
{
    std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(output) << path;
    const OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
    ASSERT_TRUE(output->open(path, spec)) << output->geterror();
    std::vector<uint8_t> pixels(size_t(width) * height * channels, value);
    std::mt19937 random(5);
    for (size_t i = size_t(channels); noise && i < pixels.size(); ++i)
        pixels[i] = uint8_t(random());
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    ASSERT_TRUE(output->close());
}

// Moves the file's modification time by whole seconds, as a save would.
void touch(const std::string &path, int seconds)
{
    const auto time = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, time + std::chrono::seconds(seconds));
}

float firstValue(const ImageSmart &image)
{
    return reinterpret_cast<const float *>(image->data)[0];
}

struct Read {
    bool ok = false;
    ImageFileSystem::EnumResult result = ImageFileSystem::Ok;
    ImageSmart image;
    ImageFileSpec spec;
};

Read readFile(ImageFileSystem &cache, const std::string &path)
{
    Read read;
    read.ok = cache.read(read.image, read.spec, read.result, String(path.c_str()));
    return read;
}

class ImageFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        rgb = scratch.path("rgb.png");
        writeImage(rgb, 3, 2, 3, 51);
    }

    test::ScratchDir scratch;
    std::string rgb;
    ImageFileSystem cache;
};

TEST_F(ImageFileSystemTest, LoadsFloatPixelsAndTheSpec)
{
    const std::string rgba = scratch.path("rgba.tif");
    writeImage(rgba, 4, 1, 4, 255);
    struct Case {
        std::string path;
        Image::EnumTypeData type;
        uint32_t width, height, channels;
        float value;
    };
    const Case cases[] = {{rgb, Image::TypeRgbFloat, 3, 2, 3, 0.2f},
                          {rgba, Image::TypeRgbaFloat, 4, 1, 4, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Read read = readFile(cache, c.path);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.result, ImageFileSystem::Ok);
        ASSERT_TRUE(read.image);
        EXPECT_EQ(read.image->type, c.type);
        EXPECT_EQ(read.image->size.x, c.width);
        EXPECT_EQ(read.image->size.y, c.height);
        EXPECT_EQ(read.image->byteCount, uint64_t(c.width) * c.height * c.channels * 4);
        EXPECT_EQ(read.image->owner, &cache);
        EXPECT_EQ(read.image->refs.load(), 1);
        EXPECT_FLOAT_EQ(firstValue(read.image), c.value);
        EXPECT_EQ(read.spec.width(), c.width);
        EXPECT_EQ(read.spec.height(), c.height);
        EXPECT_EQ(read.spec.channelCount(), c.channels);
    }
}

TEST_F(ImageFileSystemTest, SharesWhileHeldAndLoadsAgainAfterRelease)
{
    Read first = readFile(cache, rgb);
    ASSERT_EQ(first.result, ImageFileSystem::Ok);
    Read second = readFile(cache, rgb);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.result, ImageFileSystem::Cached);
    EXPECT_EQ(second.image.get(), first.image.get());
    EXPECT_EQ(first.image->refs.load(), 2);
    EXPECT_EQ(second.spec.width(), 3u);

    ImageSmart copy = second.image;
    EXPECT_EQ(first.image->refs.load(), 3);
    copy.reset();
    second.image.reset();
    EXPECT_EQ(first.image->refs.load(), 1);
    first.image.reset();

    // Nobody holds it any more: the file is decoded again.
    EXPECT_EQ(readFile(cache, rgb).result, ImageFileSystem::Ok);
}

TEST_F(ImageFileSystemTest, DifferentTextsOfOneFileShareAnEntry)
{
    std::filesystem::create_directory(scratch.path("sub"));
    std::filesystem::create_symlink(rgb, scratch.path("link.png"));
    Read first = readFile(cache, rgb);
    ASSERT_EQ(first.result, ImageFileSystem::Ok);
    for (const std::string &other :
         {scratch.path("sub/../rgb.png"), scratch.path("./rgb.png"), scratch.path("link.png")}) {
        SCOPED_TRACE(other);
        Read again = readFile(cache, other);
        EXPECT_EQ(again.result, ImageFileSystem::Cached);
        EXPECT_EQ(again.image.get(), first.image.get());
    }
}

TEST_F(ImageFileSystemTest, ChangedFileIsLoadedAgainWhileOldHandlesKeepTheirImage)
{
    Read old = readFile(cache, rgb);
    ASSERT_EQ(old.result, ImageFileSystem::Ok);

    // Same content, new modification time.
    touch(rgb, 10);
    Read touched = readFile(cache, rgb);
    ASSERT_EQ(touched.result, ImageFileSystem::Ok);
    EXPECT_NE(touched.image.get(), old.image.get());

    // New content.
    writeImage(rgb, 3, 2, 3, 102);
    touch(rgb, 20);
    Read rewritten = readFile(cache, rgb);
    ASSERT_EQ(rewritten.result, ImageFileSystem::Ok);
    EXPECT_FLOAT_EQ(firstValue(rewritten.image), 0.4f);
    EXPECT_FLOAT_EQ(firstValue(old.image), 0.2f);
    EXPECT_FLOAT_EQ(firstValue(touched.image), 0.2f);

    // Letting go of the replaced images leaves the current entry in place.
    old.image.reset();
    touched.image.reset();
    Read current = readFile(cache, rgb);
    EXPECT_EQ(current.result, ImageFileSystem::Cached);
    EXPECT_EQ(current.image.get(), rewritten.image.get());
}

TEST_F(ImageFileSystemTest, BadFilesAreRefusedWithTheirResult)
{
    writeImage(scratch.path("grey.png"), 2, 2, 1, 9);
    writeImage(scratch.path("greyalpha.png"), 2, 2, 2, 9);
    scratch.put("garbage.png", std::string("this is not an image at all, only text\n"));
    scratch.put("empty.png", "");
    writeImage(scratch.path("noise.png"), 64, 64, 3, 200, true);
    const std::string whole = scratch.contents("noise.png");
    ASSERT_GT(whole.size(), 4000u);
    scratch.put("truncated.png", whole.substr(0, whole.size() / 2));
    // A header that claims far more pixels than the file or memory holds.
    scratch.put("huge.ppm", "P6\n200000 200000\n255\n" + std::string(12, '\x7f'));
    // Just past the limit: refused before anything is allocated, however much memory there is.
    scratch.put("wide.ppm", "P6\n32769 16384\n255\n" + std::string(12, '\x7f'));

    struct Case {
        std::string path;
        ImageFileSystem::EnumResult result;
    };
    test::LogCapture log;
    const Case cases[] = {
        {scratch.path("missing.png"), ImageFileSystem::NotFound},
        {scratch.dir(), ImageFileSystem::NotFound},
        {"", ImageFileSystem::NotFound},
        {scratch.path("grey.png"), ImageFileSystem::Unsupported},
        {scratch.path("greyalpha.png"), ImageFileSystem::Unsupported},
        {scratch.path("garbage.png"), ImageFileSystem::CannotOpen},
        {scratch.path("empty.png"), ImageFileSystem::CannotOpen},
        {scratch.path("truncated.png"), ImageFileSystem::CannotRead},
        {scratch.path("huge.ppm"), ImageFileSystem::TooLarge},
        {scratch.path("wide.ppm"), ImageFileSystem::TooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Read read;
        read.image = readFile(cache, rgb).image; // a handle that must be emptied
        read.ok = cache.read(read.image, read.spec, read.result, String(c.path.c_str()));
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.result, c.result);
        EXPECT_FALSE(read.image);
        EXPECT_EQ(read.spec.width(), 0u);
        EXPECT_TRUE(OIIO::geterror().empty());
    }
    // Only the oversized headers are worth a message: their pixels are never allocated.
    EXPECT_EQ(log.texts(LogType::Error),
              (std::vector<std::string>{
                  "Image '" + scratch.path("huge.ppm") +
                      "' declares 200000 x 200000 pixels, more than the image cache can hold.",
                  "Image '" + scratch.path("wide.ppm") +
                      "' declares 32769 x 16384 pixels, more than the image cache can hold."}));
}

TEST_F(ImageFileSystemTest, DecodingLeavesTheFloatingPointFlagsAlone)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_UNDERFLOW);
    ASSERT_EQ(readFile(cache, rgb).result, ImageFileSystem::Ok);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_UNDERFLOW);
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST_F(ImageFileSystemTest, HandlesOutliveTheirCache)
{
    ImageSmart kept;
    {
        ImageFileSystem local;
        Read read = readFile(local, rgb);
        ASSERT_TRUE(read.ok);
        kept = read.image;
    }
    EXPECT_EQ(kept->owner, nullptr);
    EXPECT_FLOAT_EQ(firstValue(kept), 0.2f);
    kept.reset();
}

TEST_F(ImageFileSystemTest, GlobalInstanceIsOneCache)
{
    ImageFileSystem &global = GlobalImageFileSystem();
    EXPECT_EQ(&global, &GlobalImageFileSystem());
    Read first = readFile(global, rgb);
    Read second = readFile(global, rgb);
    EXPECT_EQ(second.result, ImageFileSystem::Cached);
    EXPECT_EQ(first.image->owner, &global);
}

// Readers, copiers and a writer that keeps changing the file's time race on one entry; an
// image handed out is always whole (run under ThreadSanitizer as well).
TEST_F(ImageFileSystemTest, ConcurrentReadsReleasesAndRefreshes)
{
    const std::string other = scratch.path("other.png");
    writeImage(other, 2, 2, 4, 255);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread toucher([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            touch(rgb, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            std::vector<ImageSmart> held;
            for (int i = 0; i < 150; ++i) {
                const bool useOther = (i + t) % 3 == 0;
                ImageSmart image;
                ImageFileSpec spec;
                ImageFileSystem::EnumResult result;
                if (!cache.read(image, spec, result, String((useOther ? other : rgb).c_str())) ||
                    std::fabs(firstValue(image) - (useOther ? 1.0f : 0.2f)) > 1e-6f ||
                    spec.width() != (useOther ? 2u : 3u))
                    ++bad;
                if (i % 4 == 0)
                    held.push_back(image);
                if (held.size() > 3)
                    held.erase(held.begin());
            }
        });
    for (std::thread &reader : readers)
        reader.join();
    stop = true;
    toucher.join();
    EXPECT_EQ(bad.load(), 0);

    // Every handle is gone, so both files are decoded again.
    EXPECT_EQ(readFile(cache, rgb).result, ImageFileSystem::Ok);
    EXPECT_EQ(readFile(cache, other).result, ImageFileSystem::Ok);
}

} // namespace
} // namespace qx::vantu
