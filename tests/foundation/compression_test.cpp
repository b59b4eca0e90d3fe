/*
 * Checks the zlib wrapper in both its forms, raw bytes and hexadecimal digits. Each round trip
 * sends the same sample text through compress and decompress, with the expected size passed as a
 * hint that may be too small. Failure shows as a result with count zero, so the tests look at the
 * count rather than at an error code. The last test ties maxInflatedSize to what zlib can really
 * reach.
 */
#include "foundation/compression.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using qx::Compression;

// Copies by count, so zero bytes inside the data survive.
std::string toString(const qx::ds::Vector<uint8_t> &bytes)
{
    return std::string(reinterpret_cast<const char *>(bytes.data), bytes.count);
}

// The pointer is valid only while the string lives unchanged.
const uint8_t *bytesOf(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

std::string sampleText()
{
    std::string text;
    // Only 37 different lines occur, so the text is certain to shrink.
    for (int i = 0; i < 2000; ++i)
        text += "spectral sample " + std::to_string(i % 37) + "\n";
    return text;
}

TEST(Compression, RoundTripsRawAndHex)
{
    const std::string text = sampleText();
    const auto packed = qx::compress(bytesOf(text), text.size(), false, Compression::Zlib);
    ASSERT_GT(packed.count, 0u);
    EXPECT_LT(packed.count, text.size());
    EXPECT_EQ(toString(qx::decompress(packed.data, packed.count, false, text.size())), text);

    // The fast level makes another stream that any reader inflates alike.
    const auto fast = qx::compress(bytesOf(text), text.size(), false, Compression::Zlib, true);
    ASSERT_GT(fast.count, 0u);
    EXPECT_NE(toString(fast), toString(packed));
    EXPECT_EQ(toString(qx::decompress(fast.data, fast.count, false, text.size())), text);

    const auto hex = qx::compress(bytesOf(text), text.size(), true, Compression::Zlib);
    // Two digits stand for each byte of the same stream, in lower case as the loop checks.
    ASSERT_EQ(hex.count, 2 * packed.count);
    for (uint64_t i = 0; i < hex.count; ++i)
        ASSERT_TRUE(std::isxdigit(hex.data[i]) && !std::isupper(hex.data[i])) << i;
    EXPECT_EQ(hex.data[0], '7'); // zlib header 0x78
    EXPECT_EQ(hex.data[1], '8');
    EXPECT_EQ(toString(qx::decompress(hex.data, hex.count, true, text.size())), text);

    // Upper-case digits decode too, and an odd last character is ignored.
    std::string upper = toString(hex);
    for (char &c : upper)
        c = char(std::toupper(c));
    upper += "7";
    // Expected size 0 gives no hint at all, so the output buffer has to grow from nothing.
    EXPECT_EQ(toString(qx::decompress(bytesOf(upper), upper.size(), true, 0)), text);
}

TEST(Compression, TooSmallExpectedSizeGrowsUntilTheDataFits)
{
    const std::string text = sampleText();
    const auto packed = qx::compress(bytesOf(text), text.size(), false, Compression::Zlib);
    for (uint64_t expected : {uint64_t(0), uint64_t(1), uint64_t(text.size() - 1)}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(toString(qx::decompress(packed.data, packed.count, false, expected)), text);
    }
}

TEST(Compression, OnlyZlibIsAccepted)
{
    // Without subscribers log lines go to standard output.
    testing::internal::CaptureStdout();
    const std::string text = "abc";
    // An empty result goes with the logged error; the capture has to start before this call.
    EXPECT_EQ(qx::compress(bytesOf(text), text.size(), false, Compression::None).count, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] Invalid compression specified (only zlib currently supported).\n");
}

TEST(Compression, CorruptOrEmptyInputFailsAtOnce)
{
    const std::string text = sampleText();
    const auto packed = qx::compress(bytesOf(text), text.size(), false, Compression::Zlib);
    std::string flipped = toString(packed);
    // Damages the middle of the stream, leaving the header intact, so the error appears after
    // inflation has begun.
    flipped[flipped.size() / 2] ^= 0x55;
    // Here the bytes present are right and the input merely ends early, which must not be taken
    // for a lack of output room.
    const std::string truncated = toString(packed).substr(0, packed.count / 2);

    struct Case {
        const char *name;
        std::string input;
        bool hex;
        // The last row passes the largest 64-bit value, which must not be allocated as it stands.
        uint64_t expected;
    };
    // An expected size of 1 would mean billions of retries if data errors were retried.
    const Case cases[] = {
        {"not zlib at all", "0A0b", true, 1},
        {"garbage bytes", "this is not a zlib stream", false, 1},
        {"flipped byte", flipped, false, 1},
        {"truncated stream", truncated, false, 1},
        {"empty input", "", false, 0},
        {"one hex character", "7", true, 0},
        {"absurd expected size", "this is not a zlib stream", false, ~uint64_t(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::decompress(bytesOf(c.input), c.input.size(), c.hex, c.expected).count, 0u);
    }
}

TEST(Compression, EmptyDataCompressesToAnEmptyStream)
{
    const auto packed = qx::compress(nullptr, 0, false, Compression::Zlib);
    ASSERT_GT(packed.count, 0u);
    // Empty data also gives count zero, so the count alone does not tell it from a failure.
    EXPECT_EQ(qx::decompress(packed.data, packed.count, false, 0).count, 0u);
}

TEST(Compression, InflationBoundCoversTheDensestStream)
{
    // A long run of zeros is the densest deflate output can get.
    const std::string zeros(8 << 20, '\0');
    const auto packed = qx::compress(bytesOf(zeros), zeros.size(), false, Compression::Zlib);
    EXPECT_GE(qx::maxInflatedSize(packed.count), zeros.size());
    EXPECT_EQ(qx::decompress(packed.data, packed.count, false, 0).count, zeros.size());
    // The bound stops at the largest value instead of wrapping to a small one.
    EXPECT_EQ(qx::maxInflatedSize(~uint64_t(0)), ~uint64_t(0));
}

} // namespace
