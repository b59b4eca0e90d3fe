/*
 * Checks File on real files in a scratch directory: the exact bytes that writes produce, reading
 * them back, buffering, seeking, and the refusals with their error texts. Many expected bytes are
 * spelled out by hand, so a change of format shows even where writer and reader still agree. The
 * helper written() runs the calls passed to it and returns the stored bytes; openForReading() goes
 * the other way and starts from given bytes. Typed buffers are described by BufRef views, and
 * compressed blocks are compared with the output of qx::compress.
 */
#include "foundation/file.h"

#include "foundation/compression.h"
#include "foundation/fileimpl.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qx::BufRef;
using qx::Compression;
using qx::DataType;
using qx::File;
using Mode = qx::File::Mode;
using Format = qx::File::Format;

// Takes int so that values above 127, such as 0xD2, can stand in a braced list without a narrowing
// error; each is cut to one byte.
std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int v : values)
        result += char(v);
    return result;
}

std::string zeros(size_t n)
{
    return std::string(n, '\0');
}

// Copies by length, so a zero byte inside the string would show up in a comparison.
std::string text(const qx::String &s)
{
    return std::string(s.buf(), s.length());
}

// Every test works in a fresh directory that is removed afterwards.
class FileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body without a directory.
    void SetUp() override { ASSERT_TRUE(m_scratch.ok()); }

    std::string path(const std::string &name) const { return m_scratch.path(name); }
    std::string contents(const std::string &name) const { return m_scratch.contents(name); }
    void put(const std::string &name, const std::string &data) const { m_scratch.put(name, data); }

    // Asks the system, so bytes still waiting in the buffer of an open File do not count. A
    // missing file gives 0, just as an empty one does.
    uint64_t sizeOnDisk(const std::string &name) const
    {
        struct stat status;
        return stat(path(name).c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
    }

    // Writes with the given calls and returns the bytes the file holds afterwards.
    std::string written(Format format, const std::function<bool(File &)> &calls)
    {
        File file;
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns one. Each call replaces the file "out" of the call before.
        EXPECT_TRUE(file.open(qx::String(path("out").c_str()), Mode::Write, format));
        EXPECT_TRUE(calls(file)) << text(file.error());
        // Closing comes before reading the contents, since written bytes may still wait in the
        // buffer.
        EXPECT_TRUE(file.close());
        return contents("out");
    }

    File openForReading(const std::string &name, const std::string &data, Format format)
    {
        put(name, data);
        File file;
        // A failed open is recorded, but the File is returned all the same, so later checks fail
        // as well.
        EXPECT_TRUE(file.open(qx::String(path(name).c_str()), Mode::Read, format));
        return file;
    }

    qx::test::ScratchDir m_scratch;
    // Refers into m_scratch and therefore has to be declared after it, as members are initialised
    // in the order of declaration.
    const std::string &m_dir = m_scratch.dir();
};

// Binary numbers have a fixed width with the low byte first: 1234 is 0x04D2 and is stored as D2 04
// and six zeros. A binary string is an 8-byte length followed by its characters, without a
// terminator. Text values follow each other without separators, so 7 and 255 become "7255" and the
// caller has to write any blanks.
TEST_F(FileTest, ScalarsStringsAndBlocksHaveFixedByteLayouts)
{
    struct Case {
        const char *name;
        Format format;
        std::function<bool(File &)> write;
        std::string expected;
    };
    // The parts are a dot, the compression code 1, a dot, the raw size, a dot, the packed size and
    // a last dot. In binary files both sizes take 8 bytes; in text files they are decimal.
    const std::string emptyBinaryBlock = ".1." + zeros(8) + "." + zeros(8) + ".";
    const Case cases[] = {
        {"u64 text", Format::Text, [](File &f) { return f.write(uint64_t(1234)); }, "1234"},
        {"u64 binary", Format::Binary, [](File &f) { return f.write(uint64_t(1234)); },
         bytes({0xD2, 0x04, 0, 0, 0, 0, 0, 0})},
        {"u32 and u16 binary", Format::Binary,
         [](File &f) { return f.write(uint32_t(0x01020304)) && f.write(uint16_t(0x0506)); },
         bytes({4, 3, 2, 1, 6, 5})},
        {"u8s text, no separators", Format::Text,
         [](File &f) { return f.write(uint8_t(7)) && f.write(uint8_t(255)); }, "7255"},
        {"float and double text", Format::Text,
         [](File &f) { return f.write(1.5f) && f.write(qx::String(" ")) && f.write(0.1); },
         "1.5 0.1"},
        {"double binary", Format::Binary, [](File &f) { return f.write(1.0); },
         bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {"string binary", Format::Binary, [](File &f) { return f.write(qx::String("abc")); },
         bytes({3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'})},
        {"string text", Format::Text, [](File &f) { return f.write(qx::String("abc")); }, "abc"},
        {"empty string binary", Format::Binary, [](File &f) { return f.write(qx::String("")); },
         zeros(8)},
        {"empty string text", Format::Text, [](File &f) { return f.write(qx::String("")); }, ""},
        {"printLn text", Format::Text, [](File &f) { return f.printLn("x=%d", 5); }, "x=5\n"},
        {"printLn binary counts the line feed", Format::Binary,
         [](File &f) { return f.printLn("x=%d", 5); }, bytes({4, 0, 0, 0, 0, 0, 0, 0}) + "x=5\n"},
        {"buffer header", Format::Text,
         [](File &f) { return f.print("%-26s = %s[%llu]{", "points", "vec3f", 2ull); },
         "points                     = vec3f[2]{"},
        {"empty block text", Format::Text,
         [](File &f) { return f.write(nullptr, 0, Compression::Zlib); }, ".1.0.0."},
        {"empty block binary", Format::Binary,
         [](File &f) { return f.write("x", 0, Compression::Zlib); }, emptyBinaryBlock},
        {"raw bytes", Format::Text, [](File &f) { return f.write("a\0b", 3, Compression::None); },
         std::string("a\0b", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row rewrites the same file, so the comparison also shows that opening for writing
        // empties it.
        EXPECT_EQ(written(c.format, c.write), c.expected);
    }
}

TEST_F(FileTest, BinaryValuesReadBack)
{
    written(Format::Binary, [](File &f) {
        return f.write(uint64_t(1) << 40) && f.write(qx::String("scene")) &&
               f.write(qx::String("")) && f.write(-2.25) && f.write(uint8_t(1));
    });
    File file;
    ASSERT_TRUE(file.open(qx::String(path("out").c_str()), Mode::Read, Format::Binary));
    // The parts are 8 bytes for the integer, 8 + 5 for "scene", 8 for the empty string's length, 8
    // for the double and 1 for the flag.
    EXPECT_EQ(file.size(), 8u + 13u + 8u + 8u + 1u);
    uint64_t big = 0;
    qx::String name;
    // Starts with other text, so the test sees that reading an empty string really replaces it.
    qx::String empty("placeholder");
    double real = 0;
    bool flag = false;
    ASSERT_TRUE(file.read(big) && file.read(name) && file.read(empty) && file.read(real) &&
                file.read(flag))
        << text(file.error());
    EXPECT_EQ(big, uint64_t(1) << 40);
    EXPECT_EQ(text(name), "scene");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(real, -2.25);
    EXPECT_TRUE(flag);
    EXPECT_EQ(file.position(), int64_t(file.size()));
}

TEST_F(FileTest, ReadingPastTheEndCopiesNothing)
{
    File file = openForReading("ten", "0123456789", Format::Binary);
    ASSERT_EQ(file.seek(5, SEEK_SET), 5);
    qx::ds::Vector<uint8_t> target;
    // reserve() provides the memory and count is then set by hand, because read() takes the number
    // of bytes wanted from the count.
    target.reserve(10);
    target.count = 10;
    // The filling shows whether a refused read has touched any byte of the target.
    std::memset(target.data, '#', 10);
    // Ten bytes are wanted from position 5 of a ten-byte file, so only five are left and none is
    // delivered.
    EXPECT_FALSE(file.read(target, Compression::None));
    EXPECT_EQ(text(file.error()), "Attempted to read beyond file size.");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(target.data), 10), std::string(10, '#'));
    EXPECT_EQ(file.position(), 5);

    // The failed read loses nothing: the five bytes left still read back.
    target.count = 5;
    ASSERT_TRUE(file.read(target, Compression::None)) << text(file.error());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(target.data), 5), "56789");
    uint8_t byte = 0;
    // The position is now at the end, where even a single byte is refused.
    EXPECT_FALSE(file.read(byte));
}

TEST_F(FileTest, LengthPrefixBeyondTheFileIsRefusedBeforeAllocating)
{
    // A string claiming 2^60 characters.
    File file = openForReading("huge", bytes({0, 0, 0, 0, 0, 0, 0, 0x10}) + "abc", Format::Binary);
    qx::String s("kept");
    // The length is compared with what the file still holds before the string changes, so the old
    // text stays.
    EXPECT_FALSE(file.read(s));
    EXPECT_EQ(text(file.error()), "Attempted to read beyond file size.");
    EXPECT_EQ(text(s), "kept");
}

TEST_F(FileTest, ModesAndClosedFilesAreRefused)
{
    File closed;
    uint8_t byte = 0;
    EXPECT_FALSE(closed.write(uint8_t(1)));
    EXPECT_EQ(text(closed.error()), "File not successfully opened, cannot write.");
    EXPECT_FALSE(closed.read(byte));
    EXPECT_EQ(text(closed.error()), "File not successfully opened, cannot read.");
    // Returns 0 although the seek is refused; only the error text tells this from a real move to
    // the start.
    EXPECT_EQ(closed.seek(0, SEEK_SET), 0);
    EXPECT_EQ(text(closed.error()), "Cannot seek, file is not opened.");
    // Having nothing to flush or close counts as success, so both may be called on a File that was
    // never opened.
    EXPECT_TRUE(closed.flush());
    EXPECT_TRUE(closed.close());
    EXPECT_FALSE(closed.open(qx::String(path("missing/file").c_str()), Mode::Read, Format::Text));
    // The system says why.
    EXPECT_EQ(text(closed.error()), "No such file or directory");
    // POSIX systems let a directory be opened for reading, so refusing it takes a check of its
    // own.
    EXPECT_FALSE(closed.open(qx::String(m_dir.c_str()), Mode::Read, Format::Text));

    File reading = openForReading("in", "abc", Format::Text);
    EXPECT_FALSE(reading.write(qx::String("x")));
    EXPECT_EQ(text(reading.error()), "Cannot write while in read mode.");
    // A block of length zero is still a write, so the mode is checked before the length.
    EXPECT_FALSE(reading.write(nullptr, 0, Compression::Zlib));

    File writing;
    ASSERT_TRUE(writing.open(qx::String(path("w").c_str()), Mode::Write, Format::Binary));
    EXPECT_FALSE(writing.read(byte));
    EXPECT_FALSE(writing.error().isEmpty());
    // The whole-file read returns a string and has no flag for failure, so a refusal gives an
    // empty one.
    EXPECT_TRUE(text(writing.read()).empty());
}

TEST_F(FileTest, WholeFileReadStopsAtZeroAndKeepsThePosition)
{
    // The length 9 is given because the constructor would otherwise stop at the zero byte after
    // "head".
    File file = openForReading("z", std::string("head\0tail", 9), Format::Text);
    char first = 0;
    ASSERT_TRUE(file.read(first));
    // Returns the text from the start of the file although one character has already been
    // consumed.
    EXPECT_EQ(text(file.read()), "head");
    EXPECT_EQ(file.position(), 1);
    char second = 0;
    ASSERT_TRUE(file.read(second));
    EXPECT_EQ(second, 'e');

    File empty = openForReading("empty", "", Format::Text);
    const qx::String nothing = empty.read();
    EXPECT_TRUE(nothing.isEmpty());
    // An empty file and a failed read both return an empty string; the error text is what
    // separates them.
    EXPECT_TRUE(empty.error().isEmpty());

    File binary = openForReading("b", "data", Format::Binary);
    EXPECT_TRUE(binary.read().isEmpty());
    EXPECT_EQ(text(binary.error()), "File::read() is not supported in binary mode.");
}

TEST_F(FileTest, WritesGoThroughTheMebibyteBuffer)
{
    const uint64_t mib = qx::impl::File::BufferSize;
    File file;
    ASSERT_TRUE(file.open(qx::String(path("buffered").c_str()), Mode::Write, Format::Binary));
    // Writes exactly as many bytes as the buffer holds. It is then full but not yet passed on, so
    // the file on disk is still empty.
    for (uint64_t i = 0; i < mib; ++i)
        ASSERT_TRUE(file.write(uint8_t(i)));
    EXPECT_EQ(sizeOnDisk("buffered"), 0u);
    // This byte finds no room, so the full buffer goes to disk first and the byte waits in the
    // emptied one.
    ASSERT_TRUE(file.write(uint8_t(0)));
    EXPECT_EQ(sizeOnDisk("buffered"), mib);
    // The position includes the byte that has not reached the disk.
    EXPECT_EQ(file.position(), int64_t(mib + 1));

    // A write larger than the buffer passes the waiting byte, then bypasses the buffer.
    const std::string large(3 * mib, 'L');
    ASSERT_TRUE(file.write(large.data(), large.size(), Compression::None));
    // The waiting byte has to go out first to keep the order: one buffer, one byte and three more
    // mebibytes make 4 * mib + 1.
    EXPECT_EQ(sizeOnDisk("buffered"), 4 * mib + 1);
    ASSERT_TRUE(file.close());
}

TEST_F(FileTest, ReadsAcrossBufferWindowsAndSeeks)
{
    // The 17 extra bytes leave the last window only partly filled.
    std::string data(3 * qx::impl::File::BufferSize + 17, '\0');
    // i * 7 alone repeats every 256 bytes as a char. The slowly growing second term breaks that
    // pattern, so data taken from a wrong offset is noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    File file = openForReading("big", data, Format::Binary);

    // Its count is zero, which asks for everything from the position to the end; read() then sets
    // the count.
    qx::ds::Vector<uint8_t> all;
    ASSERT_TRUE(file.read(all, Compression::None)) << text(file.error());
    ASSERT_EQ(all.count, data.size());
    EXPECT_EQ(std::memcmp(all.data, data.data(), data.size()), 0);

    // Odd-sized reads straddling the window ends.
    ASSERT_EQ(file.seek(0, SEEK_SET), 0);
    std::string pieces;
    while (pieces.size() < data.size()) {
        qx::ds::Vector<uint8_t> piece;
        // The odd piece size keeps pieces from lining up with the windows, and the minimum
        // shortens the last one to what is left.
        const uint64_t n = std::min<uint64_t>(100003, data.size() - pieces.size());
        piece.reserve(n);
        piece.count = n;
        ASSERT_TRUE(file.read(piece, Compression::None)) << pieces.size();
        pieces.append(reinterpret_cast<const char *>(piece.data), n);
    }
    EXPECT_EQ(pieces, data);

    // A relative seek counts from the logical position, not from the end of the window.
    ASSERT_EQ(file.seek(10, SEEK_SET), 10);
    uint8_t byte = 0;
    ASSERT_TRUE(file.read(byte));
    EXPECT_EQ(file.seek(0, SEEK_CUR), 11);
    ASSERT_TRUE(file.read(byte));
    EXPECT_EQ(byte, uint8_t(data[11]));
    // An offset of -1 from the end leads to the last byte, so one more read still succeeds.
    EXPECT_EQ(file.seek(-1, SEEK_END), int64_t(data.size() - 1));
    ASSERT_TRUE(file.read(byte));
    EXPECT_EQ(byte, uint8_t(data.back()));
}

TEST_F(FileTest, ReadsAtOffsetsWithoutMovingThePosition)
{
    std::string data(qx::impl::File::BufferSize + 4099, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + i / 509);
    File file = openForReading("big", data, Format::Text);
    uint8_t byte = 0;
    ASSERT_TRUE(file.read(byte));

    struct Case {
        uint64_t offset;
        uint64_t count;
        bool ok;
    };
    // Offset and count have to lie within the file together. Zero bytes at the very end are
    // allowed, but not one byte further on. In the last row the sum UINT64_MAX + 2 wraps round to
    // 1, so a check on the plain sum would let it pass.
    const Case cases[] = {
        {0, 10, true},          {1, data.size() - 1, true},  {data.size() - 5, 5, true},
        {data.size(), 0, true}, {data.size() - 5, 6, false}, {data.size() + 1, 0, false},
        {UINT64_MAX, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        std::string got(c.count, '\0');
        EXPECT_EQ(file.readAt(c.offset, got.data(), c.count), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, data.substr(c.offset, c.count));
        }
    }
    // The stream reads on from where it was.
    EXPECT_EQ(file.position(), 1);
    ASSERT_TRUE(file.read(byte));
    EXPECT_EQ(byte, uint8_t(data[1]));

    File writing;
    ASSERT_TRUE(writing.open(qx::String(path("out").c_str()), Mode::Write, Format::Text));
    char out = 0;
    // Refused even for zero bytes, as the file is open for writing only.
    EXPECT_FALSE(writing.readAt(0, &out, 0));
    File closed;
    EXPECT_FALSE(closed.readAt(0, &out, 0));
}

TEST_F(FileTest, WriteAtEndAppends)
{
    written(Format::Text, [](File &f) { return f.write(qx::String("abc")); });
    File file;
    ASSERT_TRUE(file.open(qx::String(path("out").c_str()), Mode::WriteAtEnd, Format::Text));
    EXPECT_EQ(file.size(), 3u);
    // The position starts at the old end, so new data follows the three bytes already there.
    EXPECT_EQ(file.position(), 3);
    EXPECT_FALSE(file.okToRead());
    // The number is written as digits straight after the string, giving "def42".
    ASSERT_TRUE(file.write(qx::String("def")) && file.write(uint64_t(42)));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(contents("out"), "abcdef42");
}

TEST_F(FileTest, CompressedBlocksRoundTrip)
{
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += char('a' + i % 13);
    for (Format format : {Format::Text, Format::Binary}) {
        SCOPED_TRACE(format == Format::Text ? "text" : "binary");
        // Three blocks in a row, the middle one empty, make sure that each read stops exactly
        // where its block ends.
        const std::string stored = written(format, [&](File &f) {
            return f.write(data.data(), data.size(), Compression::Zlib) &&
                   f.write(nullptr, 0, Compression::Zlib) &&
                   f.write(data.data(), 1, Compression::Zlib);
        });
        const auto packed = qx::compress(reinterpret_cast<const uint8_t *>(data.data()),
                                         data.size(), format == Format::Text, Compression::Zlib);
        // In text, ".1.5000." is 8 characters, then come the packed length, a dot and the first 4
        // hexadecimal digits, hence 13 plus the digits of the length. In binary, 5000 is 0x1388
        // and is stored as 88 13, so dot, code, dot and raw size take 11 bytes.
        if (format == Format::Text)
            EXPECT_EQ(stored.substr(0, 13 + std::to_string(packed.count).size()),
                      ".1.5000." + std::to_string(packed.count) + "." +
                          std::string(reinterpret_cast<const char *>(packed.data), 4));
        else
            EXPECT_EQ(stored.substr(0, 11), ".1." + bytes({0x88, 0x13, 0, 0, 0, 0, 0, 0}));

        File file = openForReading("out", stored, format);
        qx::ds::Vector<uint8_t> block;
        ASSERT_TRUE(file.read(block, Compression::Zlib)) << text(file.error());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(block.data), block.count), data);
        // The vector still has the 5000 bytes of the first block; for a block the count comes from
        // the file and drops to zero here.
        ASSERT_TRUE(file.read(block, Compression::Zlib));
        EXPECT_EQ(block.count, 0u);
        ASSERT_TRUE(file.read(block, Compression::Zlib));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(block.data), block.count), "a");
        // Ending at the file size proves that the three reads used every byte and nothing more.
        EXPECT_EQ(file.position(), int64_t(stored.size()));
    }
}

TEST_F(FileTest, CorruptBlocksAreRefused)
{
    const std::string payload = "corrupt me";
    const auto packed = qx::compress(reinterpret_cast<const uint8_t *>(payload.data()),
                                     payload.size(), false, Compression::Zlib);
    const std::string zlib(reinterpret_cast<const char *>(packed.data), packed.count);
    // Copies the value as it lies in memory, which is low byte first only on a little-endian
    // machine.
    auto le = [](uint64_t v) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &v, 8);
        return s;
    };
    std::string flipped = zlib;
    // Byte 4 lies behind the two-byte zlib header, so the header is accepted and the damage shows
    // up during inflation.
    flipped[4] ^= 0x5A;
    const std::string lengthError = "Failed to read un/compressed length.";
    const std::string bufferError = "Failed to read compressed buffer.";

    // Each row pairs the stored bytes with the message of the stage that has to refuse them.
    struct Case {
        const char *name;
        Format format;
        std::string stored;
        std::string error;
    };
    // The checks run in stages. A malformed header, or a raw size the packed size could never
    // inflate to, such as 1 << 40 from a few bytes, gives the length error. A packed size beyond
    // the end of the file gives the buffer error, even when it is one byte too large. Only then is
    // the stream inflated, and that failure names both sizes.
    const Case cases[] = {
        {"wrong compression code", Format::Text, ".2.0.0.", lengthError},
        {"no leading dot", Format::Binary, "x1." + le(0) + "." + le(0) + ".", lengthError},
        {"missing dot after raw size", Format::Binary, ".1." + le(10) + "x" + le(0) + ".",
         lengthError},
        {"header cut short", Format::Binary, ".1." + le(10), lengthError},
        {"text field too long", Format::Text, ".1." + std::string(33, '1') + ".2.ab", lengthError},
        {"text field not a number", Format::Text, ".1.1e3.2.ab", lengthError},
        {"negative text field", Format::Text, ".1.-1.4.789c", lengthError},
        {"text header cut short", Format::Text, ".1.12", lengthError},
        {"raw size beyond any zlib ratio", Format::Binary,
         ".1." + le(uint64_t(1) << 40) + "." + le(zlib.size()) + "." + zlib, lengthError},
        {"raw size beyond any zlib ratio, text", Format::Text, ".1.99999999999.4.789c",
         lengthError},
        {"packed size beyond the file", Format::Binary,
         ".1." + le(10) + "." + le(uint64_t(1) << 62) + "." + zlib, bufferError},
        {"packed size one past the file", Format::Binary,
         ".1." + le(10) + "." + le(zlib.size() + 1) + "." + zlib, bufferError},
        {"packed size beyond the file, text", Format::Text, ".1.10.400.789c", bufferError},
        {"damaged stream", Format::Binary, ".1." + le(10) + "." + le(zlib.size()) + "." + flipped,
         "Failed to decompress data (compressed size: " + std::to_string(zlib.size()) +
             ", decompressed size: 10)."},
        {"not hexadecimal", Format::Text, ".1.10.8.zzzzzzzz",
         "Failed to decompress data (compressed size: 8, decompressed size: 10)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        File file = openForReading("corrupt", c.stored, c.format);
        qx::ds::Vector<uint8_t> block;
        EXPECT_FALSE(file.read(block, Compression::Zlib));
        EXPECT_EQ(text(file.error()), c.error);
        // A refused block leaves the vector empty rather than partly filled.
        EXPECT_EQ(block.count, 0u);
    }
}

TEST_F(FileTest, DoubleRecordsReadFromBinaryFilesOnly)
{
    written(Format::Binary, [](File &f) {
        // Sixteen numbers feed the three records below: 3 for the vector, 9 for the matrix and 4
        // for the quaternion. So the matrix runs from 4 to 12 and the quaternion ends with w at
        // 16.
        for (int i = 1; i <= 16; ++i)
            if (!f.write(double(i)))
                return false;
        return true;
    });
    File file;
    ASSERT_TRUE(file.open(qx::String(path("out").c_str()), Mode::Read, Format::Binary));
    qx::math::VecT<3, double> v;
    qx::math::MatT<3, double> m;
    qx::math::QuatT<double> q;
    ASSERT_TRUE(file.read(v) && file.read(m) && file.read(q));
    EXPECT_EQ(v.z, 3.0);
    EXPECT_EQ(m.m[0], 4.0);
    EXPECT_EQ(m.m[8], 12.0);
    EXPECT_EQ(q.w, 16.0);
    qx::math::PosT<2, double> p;
    // Everything has been consumed, so even the smallest record finds no bytes.
    EXPECT_FALSE(file.read(p));
    EXPECT_EQ(text(file.error()), "Attempted to read beyond file size.");

    // 200 characters are more than any of these records needs, so the refusal has to come from the
    // mode and not from the size.
    File textFile = openForReading("t", std::string(200, '1'), Format::Text);
    struct Case {
        std::function<bool(File &)> read;
        const char *error;
    };
    const Case cases[] = {
        {[](File &f) {
             qx::math::VecT<2, double> x;
             return f.read(x);
         },
         "read(Vec2&) not supported in text mode."},
        {[](File &f) {
             qx::math::VecT<4, double> x;
             return f.read(x);
         },
         "read(Vec4&) not supported in text mode."},
        {[](File &f) {
             qx::math::PosT<3, double> x;
             return f.read(x);
         },
         "read(Pos3&) not supported in text mode."},
        {[](File &f) {
             qx::math::RgbaT<double> x;
             return f.read(x);
         },
         "read(Rgba&) not supported in text mode."},
        {[](File &f) {
             qx::math::MatT<4, double> x;
             return f.read(x);
         },
         "read(Mat4&) not supported in text mode."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // All rows share one File, so every call has to replace the error text left by the row
        // before.
        EXPECT_FALSE(c.read(textFile));
        EXPECT_EQ(text(textFile.error()), c.error);
    }
}

// Typed buffers

template <class T, size_t N>
BufRef viewOf(T (&items)[N], DataType type, uint64_t count = N, uint64_t stride = 0,
              uint64_t offset = 0)
{
    // The count defaults to the number of array elements, which fits scalar types only. For
    // compound types the caller passes whole items: six bytes are two Rgb8.
    return BufRef{reinterpret_cast<uint8_t *>(items), type, count, stride, offset};
}

TEST_F(FileTest, TypedBuffersHaveTheirFileForms)
{
    uint8_t rgb[6] = {255, 0, 0, 10, 20, 30};
    float vec3f[6] = {1, 2, 3, 4, 5, 0.1f};
    // In binary, -5 is FB FF and 258, which is 0x0102, is 02 01.
    int16_t int16[2] = {-5, 258};
    // The -1 entries are the gaps of a 16-byte stride and must not appear in any output.
    float strided[8] = {1, 2, 3, -1, 4, 5, 6, -1};
    uint8_t flags[2] = {1, 0};
    int8_t chars[2] = {-3, 65};
    uint64_t u64[1] = {~uint64_t(0)};
    int64_t i64[2] = {INT64_MIN, 7};
    double reals[2] = {0.1, -2.5};
    int32_t offsetItems[3] = {100, 200, 300};

    // Two items of three bytes are compressed as one run of six, written as hexadecimal digits in
    // a text file.
    const auto rgbHex = qx::compress(rgb, 6, true, Compression::Zlib);
    const std::string rgbBlock =
        ".1.6." + std::to_string(rgbHex.count) + "." +
        std::string(reinterpret_cast<const char *>(rgbHex.data), rgbHex.count);
    struct Case {
        const char *name;
        Format format;
        BufRef view;
        std::string expected;
        // When set, only the block header is compared, since the bytes after it depend on the zlib
        // in use.
        bool prefixOnly;
    };
    // Types with one-byte components become a compressed block in both formats. Wider ones are
    // stored as plain bytes in binary, or as numbers with a single space between them and none at
    // the end in text. Strides are squeezed out, and the offset of 4 bytes skips the first int,
    // leaving "200 300".
    const Case cases[] = {
        {"Rgb8 text", Format::Text, viewOf(rgb, DataType::Rgb8, 2), rgbBlock, false},
        {"Char text is a block", Format::Text, viewOf(chars, DataType::Char), ".1.2.", true},
        {"Bool binary is a block", Format::Binary, viewOf(flags, DataType::Bool),
         ".1." + bytes({2, 0, 0, 0, 0, 0, 0, 0}) + ".", true},
        {"Vec3f text", Format::Text, viewOf(vec3f, DataType::Vec3f, 2), "1 2 3 4 5 0.1", false},
        {"Int16 binary", Format::Binary, viewOf(int16, DataType::Int16),
         bytes({0xFB, 0xFF, 0x02, 0x01}), false},
        {"Int16 text", Format::Text, viewOf(int16, DataType::Int16, 1), "-5", false},
        {"Vec3f stride 16 binary", Format::Binary, viewOf(strided, DataType::Vec3f, 2, 16),
         std::string(reinterpret_cast<const char *>(strided), 12) +
             std::string(reinterpret_cast<const char *>(strided + 4), 12),
         false},
        {"Vec3f stride 16 text", Format::Text, viewOf(strided, DataType::Vec3f, 2, 16),
         "1 2 3 4 5 6", false},
        {"Int64 text", Format::Text, viewOf(i64, DataType::Int64), "-9223372036854775808 7", false},
        {"UInt64 text", Format::Text, viewOf(u64, DataType::UInt64), "18446744073709551615", false},
        {"Double text", Format::Text, viewOf(reals, DataType::Double), "0.1 -2.5", false},
        {"offset counts bytes", Format::Text, viewOf(offsetItems, DataType::Int32, 2, 0, 4),
         "200 300", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = written(c.format, [&](File &f) { return f.write(c.view); });
        EXPECT_EQ(c.prefixOnly ? stored.substr(0, c.expected.size()) : stored, c.expected);
    }
}

TEST_F(FileTest, TypedBuffersRoundTripWithStrides)
{
    // Stands in the fourth float of each 16-byte step, which belongs to no item.
    constexpr float Gap = -99;
    float vec3f[8] = {0.5f, 1.25f, -3, Gap, 1e6f, 0, 7, Gap};
    uint8_t rgba[16] = {1,   2,   3,   4,   0xEE, 0xEE, 0xEE, 0xEE,
                        250, 251, 252, 253, 0xEE, 0xEE, 0xEE, 0xEE};
    // Starts with the dot that also opens a compressed block, so the data itself could be mistaken
    // for a header.
    uint8_t bytes3[3] = {'.', 'x', 0};
    bool flags[3] = {true, false, true};
    int8_t chars[3] = {-128, 0, 127};
    uint16_t u16[3] = {0, 1, 65535};
    int64_t i64[2] = {INT64_MIN, INT64_MAX};
    double reals[3] = {0.1, -1e-9, 12345.678};
    int32_t mat3i[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};

    struct Case {
        const char *name;
        BufRef view;
    };
    const Case cases[] = {
        {"Vec3f stride 16", viewOf(vec3f, DataType::Vec3f, 2, 16)},
        {"Rgba8 stride 8 (gathered)", viewOf(rgba, DataType::Rgba8, 2, 8)},
        {"Byte", viewOf(bytes3, DataType::Byte)},
        {"Bool", BufRef{reinterpret_cast<uint8_t *>(flags), DataType::Bool, 3, 0, 0}},
        {"Char", viewOf(chars, DataType::Char)},
        {"UInt16", viewOf(u16, DataType::UInt16)},
        {"Int64", viewOf(i64, DataType::Int64)},
        {"Double", viewOf(reals, DataType::Double)},
        {"Mat3i", viewOf(mat3i, DataType::Mat3i, 1)},
    };
    for (Format format : {Format::Text, Format::Binary}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == Format::Text ? " text" : " binary"));
            // A stride of zero means packed items, so the step falls back to the type size.
            const uint64_t step = c.view.stride ? c.view.stride : qx::typeSize(c.view.type);
            // Covers the last gap too: two Vec3f with stride 16 span 32 bytes, of which 24 belong
            // to items.
            const uint64_t span = step * c.view.count;
            const std::string original(reinterpret_cast<const char *>(c.view.ptr), span);
            // Two buffers in a row, so that the reader has to stop where the first ends; in
            // text, numbers need a space between them, blocks end by their length.
            const bool separate = format == Format::Text && qx::typeElemSize(c.view.type) > 1;
            const std::string stored = written(format, [&](File &f) {
                return f.write(c.view) && (!separate || f.write(qx::String(" "))) &&
                       f.write(c.view);
            });
            File file = openForReading("out", stored, format);
            for (int copy = 0; copy < 2; ++copy) {
                // Filled with a byte that differs from the expected items, so missed bytes and
                // overwritten gaps both show.
                std::string target(span, '\xEE');
                BufRef into = c.view;
                into.ptr = reinterpret_cast<uint8_t *>(target.data());
                ASSERT_TRUE(file.read(into)) << text(file.error());
                EXPECT_EQ(into.stride, c.view.stride); // the caller's view is left alone
                // These two are the strided cases. Their gaps differ between source and target, so
                // only the items can be compared; packed views are compared whole.
                if (c.view.type == DataType::Vec3f || c.view.type == DataType::Rgba8) {
                    // Gaps keep what the memory held; the items are restored.
                    for (uint64_t i = 0; i < c.view.count; ++i)
                        EXPECT_EQ(target.substr(i * step, qx::typeSize(c.view.type)),
                                  original.substr(i * step, qx::typeSize(c.view.type)));
                    // The first byte after item 0 lies in the gap, at offset 12 for Vec3f and 4
                    // for Rgba8.
                    EXPECT_EQ(uint8_t(target[qx::typeSize(c.view.type)]), 0xEE);
                } else {
                    EXPECT_EQ(target, original);
                }
            }
        }
    }
}

TEST_F(FileTest, LargeBinaryBuffersReadBackBytewiseAndShortOnesAreRefused)
{
    // Buffers larger than the read window, packed and with a stride, behind a field that
    // leaves the window part-used; each item and every field after them must come back.
    std::vector<float> packed(3 * 150001);
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = float(i) * 0.37f - 1000.0f;
    std::vector<double> strided(3 * 100003); // every third component is a gap
    for (size_t i = 0; i < strided.size(); ++i)
        strided[i] = double(i) * 1.0e-3 + 0.5;
    const BufRef packedView{reinterpret_cast<uint8_t *>(packed.data()), DataType::Vec3f,
                            packed.size() / 3, 0, 0};
    // Steps of 24 bytes hold a 16-byte Vec2d and one unused double.
    const BufRef stridedView{reinterpret_cast<uint8_t *>(strided.data()), DataType::Vec2d,
                             strided.size() / 3, 24, 0};
    // The leading four bytes shift both buffers off the start of a window, and the final byte
    // shows whether the reader ends at the right place.
    const std::string stored = written(Format::Binary, [&](File &f) {
        return f.write(uint32_t(0xA1B2C3D4)) && f.write(packedView) && f.write(stridedView) &&
               f.write(uint8_t(7));
    });
    // The gaps are not stored: each group of three doubles contributes 16 bytes, next to 4 for the
    // marker, 4 for each float and 1 for the last field.
    ASSERT_EQ(stored.size(), 4 + packed.size() * 4 + strided.size() / 3 * 16 + 1);

    File file = openForReading("big", stored, Format::Binary);
    uint32_t marker = 0;
    ASSERT_TRUE(file.read(marker));
    std::vector<float> packedBack(packed.size(), -1.0f);
    // -7 occurs nowhere in the source, so it marks the gaps that reading has to leave alone.
    std::vector<double> stridedBack(strided.size(), -7.0);
    // Takes type, count and stride from the written view and redirects only the pointer, so the
    // source stays intact for the comparison.
    BufRef into = packedView;
    into.ptr = reinterpret_cast<uint8_t *>(packedBack.data());
    ASSERT_TRUE(file.read(into)) << text(file.error());
    into = stridedView;
    into.ptr = reinterpret_cast<uint8_t *>(stridedBack.data());
    ASSERT_TRUE(file.read(into)) << text(file.error());
    uint8_t last = 0;
    ASSERT_TRUE(file.read(last));
    EXPECT_EQ(marker, 0xA1B2C3D4u);
    EXPECT_EQ(std::memcmp(packedBack.data(), packed.data(), packed.size() * 4), 0);
    // Indices with i % 3 equal to 2 are gaps and must still hold -7. ASSERT stops at the first
    // mismatch instead of reporting thousands.
    for (size_t i = 0; i < strided.size(); ++i)
        ASSERT_EQ(stridedBack[i], i % 3 < 2 ? strided[i] : -7.0) << i;
    EXPECT_EQ(last, 7);
    EXPECT_EQ(file.position(), int64_t(file.size()));

    // A file cut short inside the large buffer is refused, and the position stays where the
    // buffer began.
    File shortFile = openForReading("short", stored.substr(0, 4 + packed.size() * 4 - 3),
                                    Format::Binary);
    ASSERT_TRUE(shortFile.read(marker));
    into = packedView;
    into.ptr = reinterpret_cast<uint8_t *>(packedBack.data());
    EXPECT_FALSE(shortFile.read(into));
    EXPECT_EQ(text(shortFile.error()), "Attempted to read beyond file size.");
    // Only the marker has been consumed; a caller could still read the remaining bytes some other
    // way.
    EXPECT_EQ(shortFile.position(), 4);
}

TEST_F(FileTest, TypedBuffersAreRefusedWithTheirReasons)
{
    uint64_t pointers[2] = {1, 2};
    float floats[2] = {1, 2};
    uint8_t raw[4] = {};

    // Opens a new file for each call, so an error text cannot come from the refusal before.
    auto writeError = [&](Format format, BufRef view) {
        File file;
        EXPECT_TRUE(file.open(qx::String(path("refused").c_str()), Mode::Write, format));
        EXPECT_FALSE(file.write(view));
        return text(file.error());
    };
    EXPECT_EQ(writeError(Format::Text, viewOf(pointers, DataType::Ptr)),
              "Invalid typeElemType: Ptr");
    EXPECT_EQ(writeError(Format::Text, viewOf(floats, DataType::Float, 0)),
              "BufRef 'count' is zero.");
    EXPECT_EQ(writeError(Format::Binary, BufRef{nullptr, DataType::Float, 1, 0, 0}),
              "BufRef 'ptr' is null.");

    struct Case {
        const char *name;
        Format format;
        std::string stored;
        BufRef view;
        std::string error;
    };
    // The messages show which path was taken: data starting with a dot is handled as a block,
    // other one-byte data as raw bytes, which must be packed. A block whose raw size is 2 cannot
    // fill three items and is refused. "Using stride 1" appears although the views have stride 0,
    // because the zero has been replaced by the item size.
    const Case cases[] = {
        {"count zero", Format::Text, "1 2", viewOf(floats, DataType::Float, 0),
         "BufRef 'count' is zero."},
        {"corrupt block", Format::Binary, ".1.", viewOf(raw, DataType::Byte, 3),
         "Decompression failed attempting to read Byte[3] using stride 1."},
        {"corrupt text block", Format::Text, ".1.3.8.zzzzzzzz", viewOf(raw, DataType::Byte, 3),
         "Decompression failed attempting to read Byte[3] using stride 1."},
        {"block shorter than the items", Format::Text, ".1.2.20.789c6364020000060004",
         viewOf(raw, DataType::Byte, 3),
         "Decompression failed attempting to read Byte[3] using stride 1."},
        {"raw one-byte items with a stride", Format::Binary, "abcd",
         viewOf(raw, DataType::Byte, 2, 2), "Invalid typeElemSize: 1"},
        {"raw bytes run out", Format::Binary, "ab", viewOf(raw, DataType::Byte, 3),
         "Attempted to read beyond file size."},
        {"text runs out", Format::Text, "1", viewOf(floats, DataType::Float, 2),
         "Attempted to read beyond file size."},
        {"Ptr text", Format::Text, "1 2", viewOf(pointers, DataType::Ptr),
         "Invalid typeElemType: Ptr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        File file = openForReading("in", c.stored, c.format);
        // A copy, since the views in the table are const and read() gets a modifiable one.
        BufRef view = c.view;
        EXPECT_FALSE(file.read(view));
        EXPECT_EQ(text(file.error()), c.error);
    }

    // A token that is no number fails the read, and the other components are still read.
    File file = openForReading("in", "1.5 abc 2", Format::Text);
    float three[3] = {};
    BufRef view = viewOf(three, DataType::Float);
    EXPECT_FALSE(file.read(view));
    // Despite the failure the target has changed, so a caller must not expect its old values after
    // a refused text read.
    EXPECT_EQ(three[0], 1.5f);
    EXPECT_EQ(three[2], 2.0f);
}

TEST_F(FileTest, UncompressedBytesReadRawWhenPacked)
{
    File file = openForReading("in", "xyz", Format::Binary);
    uint8_t target[3] = {};
    BufRef view = viewOf(target, DataType::Byte);
    // The data does not start with a dot, so it is taken as three plain bytes and no decompression
    // takes place.
    ASSERT_TRUE(file.read(view)) << text(file.error());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(target), 3), "xyz");
}

} // namespace
