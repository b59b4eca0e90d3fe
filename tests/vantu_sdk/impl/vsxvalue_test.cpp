#include "vantu_sdk/impl/vsxvalue.h"

#include "foundation/compression.h"
#include "support/logcapture.h"
#include "testsupport.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vsxtestsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace qx::vantu_sdk::test {
namespace {

using impl::AttrData;
using impl::BufferPayload;

// A compressed block as the format frames it.
std::string block(const std::string &items, uint64_t rawSize)
{
    const ds::Vector<uint8_t> packed = compress(reinterpret_cast<const uint8_t *>(items.data()),
                                                items.size(), false, Compression::Zlib);
    return VsxBytes()
        .chars(".1.")
        .u64(rawSize)
        .chars(".")
        .u64(packed.count)
        .chars(".")
        .raw(packed.data, packed.count)
        .data();
}

std::string block(const std::string &items)
{
    return block(items, items.size());
}

// A buffer value's four fields.
VsxBytes bufferHead(DataType type, uint64_t count, uint32_t stride = 0, uint32_t offset = 0)
{
    return VsxBytes().u32(uint32_t(type)).u64(count).u32(stride).u32(offset);
}

BufRef view(DataType type, const void *items, uint64_t count)
{
    BufRef buffer;
    buffer.ptr = static_cast<uint8_t *>(const_cast<void *>(items));
    buffer.type = type;
    buffer.count = count;
    return buffer;
}

class VsxValueTest : public ::testing::Test {
protected:
    std::string written(const std::function<bool(File)> &write)
    {
        bool ok = false;
        const std::string bytes = m_files.written(write, &ok);
        EXPECT_TRUE(ok);
        return bytes;
    }

    // Reads one value of type from bytes; the cell is the test's to free.
    bool read(const std::string &bytes, AttrType type, AttrData &value, String &nodeName,
              bool wholeFile = true)
    {
        File file = m_files.reading(bytes);
        const bool ok = impl::readVsxValue(file, type, String("n.v"), value, nodeName);
        if (ok && wholeFile) {
            EXPECT_EQ(uint64_t(file.position()), file.size()) << "value bytes left over";
        }
        return ok;
    }

    VsxFiles m_files;
};

TEST_F(VsxValueTest, ValuesAreTheirExactBytes)
{
    const String path("n.v");
    const Mat3d identity = Mat3d::identity;
    VsxBytes matrix;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            matrix.f64(row == column ? 1.0 : 0.0);
    struct Case {
        const char *name;
        std::function<bool(File)> write;
        std::string bytes;
    };
    const float floats[] = {1.0f, -2.5f, 3.0f};
    const Case cases[] = {
        {"bool", [&](File f) { return impl::writeVsxValue(f, true, path); },
         VsxBytes().u8(1).data()},
        {"int", [&](File f) { return impl::writeVsxValue(f, -2LL, path); },
         VsxBytes().i64(-2).data()},
        {"uint", [&](File f) { return impl::writeVsxValue(f, 7ULL, path); },
         VsxBytes().u64(7).data()},
        {"vec3", [&](File f) { return impl::writeVsxValue(f, Vec3d{1, 2.5, -3}, path); },
         VsxBytes().f64(1).f64(2.5).f64(-3).data()},
        {"rgba", [&](File f) { return impl::writeVsxValue(f, Rgbad{0.1, 0.2, 0.3, 1}, path); },
         VsxBytes().f64(0.1).f64(0.2).f64(0.3).f64(1).data()},
        {"mat3", [&](File f) { return impl::writeVsxValue(f, identity, path); }, matrix.data()},
        {"string", [&](File f) { return impl::writeVsxValue(f, String("ab"), path); },
         VsxBytes().str("ab").data()},
        {"empty string", [&](File f) { return impl::writeVsxValue(f, String(""), path); },
         VsxBytes().u64(0).data()},
        // Wider components are written as they are; the view's stride and offset are kept.
        {"float buffer",
         [&](File f) {
             BufRef buffer = view(DataType::Float, floats, 3);
             buffer.stride = 4;
             return impl::writeVsxValue(f, buffer, path);
         },
         bufferHead(DataType::Float, 3, 4).f32(1).f32(-2.5f).f32(3).data()},
        // One-byte components go into one compressed block holding all items.
        {"bool buffer",
         [&](File f) {
             const bool flags[] = {true, false, true};
             return impl::writeVsxValue(f, view(DataType::Bool, flags, 3), path);
         },
         bufferHead(DataType::Bool, 3).bytes(block(std::string("\1\0\1", 3))).data()},
        {"empty buffer",
         [&](File f) { return impl::writeVsxValue(f, view(DataType::Vec3f, nullptr, 0), path); },
         bufferHead(DataType::Vec3f, 0).data()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(written(c.write)), hex(c.bytes));
    }
}

TEST_F(VsxValueTest, ValuesReadBackAsTheirCells)
{
    struct Case {
        AttrType type;
        std::string bytes;
        const char *text;
    };
    const Case cases[] = {
        {AttrType::Bool, VsxBytes().u8(1).data(), "true"},
        {AttrType::Int, VsxBytes().i64(-2).data(), "-2"},
        {AttrType::UInt, VsxBytes().u64(7).data(), "7u"},
        {AttrType::Real, VsxBytes().f64(0.5).data(), "0.5f"},
        {AttrType::Vec2, VsxBytes().f64(1).f64(2).data(), "vec2(1 2)"},
        {AttrType::Pos3, VsxBytes().f64(1).f64(2).f64(3).data(), "pos3(1 2 3)"},
        {AttrType::Quat, VsxBytes().f64(0).f64(0).f64(0).f64(1).data(), "quat(0 0 0 1)"},
        {AttrType::String, VsxBytes().str("a\"b").data(), "\"a\\\"b\""},
        // The text ends at its first zero byte.
        {AttrType::String, VsxBytes().str(std::string("ab\0cd", 5)).data(), "\"ab\""},
        {AttrType::String, VsxBytes().u64(0).data(), "\"\""},
        {AttrType::Buffer, bufferHead(DataType::Int32, 2, 16, 8).u32(5).u32(6).data(),
         "int32[2]{5 6}"},
        {AttrType::Buffer, bufferHead(DataType::Rgb8, 2).bytes(block("abcdef")).data(),
         "rgb8[2]{.1.6.28.789c4b4c4a4e494d0300081e0256}"},
        // One-byte items may also be stored raw when they do not begin with ".".
        {AttrType::Buffer, bufferHead(DataType::Byte, 3).chars("xyz").data(),
         "byte[3]{.1.3.22.789caba8ac020002d7016c}"},
        // No items, and an unknown item type, have no data bytes.
        {AttrType::Buffer, bufferHead(DataType::Mat4d, 0).data(), "mat4d[0]{}"},
        {AttrType::Buffer, bufferHead(DataType(99), 5).data(), "<unknown>[0]{}"},
        {AttrType::Null, "", "null"},
        {AttrType(40), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        AttrData value = AttrData::make(AttrType::Null);
        String nodeName;
        ASSERT_TRUE(read(c.bytes, c.type, value, nodeName));
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(text(value.valueToString()), c.text);
        value.free();
    }

    AttrData value = AttrData::make(AttrType::Null);
    String nodeName;
    ASSERT_TRUE(read(VsxBytes().str("lamp").data(), AttrType::Node, value, nodeName));
    EXPECT_EQ(text(nodeName), "lamp");
    EXPECT_EQ(value.as<interfaces::INode *>(), nullptr);
}

TEST_F(VsxValueTest, WrittenValuesReadBack)
{
    const String path("n.v");
    const double doubles[] = {1.5, -2, 1e300};
    const Mat4d matrix = Mat4d::identity;
    const std::string bytes = written([&](File f) {
        return impl::writeVsxValue(f, matrix, path) &&
               impl::writeVsxValue(f, view(DataType::Double, doubles, 3), path) &&
               impl::writeVsxValue(f, String("lamp"), path);
    });
    File file = m_files.reading(bytes);
    String nodeName;
    AttrData value = AttrData::make(AttrType::Null);
    ASSERT_TRUE(impl::readVsxValue(file, AttrType::Mat4, path, value, nodeName));
    const Mat4d read = value.as<Mat4d>();
    EXPECT_EQ(std::memcmp(&read, &matrix, sizeof(Mat4d)), 0);
    ASSERT_TRUE(impl::readVsxValue(file, AttrType::Buffer, path, value, nodeName));
    const BufferPayload buffer = value.as<BufferPayload>();
    ASSERT_EQ(buffer.count, 3u);
    EXPECT_EQ(buffer.size, 24u);
    EXPECT_EQ(std::memcmp(buffer.data, doubles, 24), 0);
    value.free();
    ASSERT_TRUE(impl::readVsxValue(file, AttrType::Node, path, value, nodeName));
    EXPECT_EQ(text(nodeName), "lamp");
    EXPECT_EQ(uint64_t(file.position()), file.size());
}

TEST_F(VsxValueTest, DamagedValuesFailWithoutAllocating)
{
    const std::string rgb8 = block("abcdef");
    std::string corrupt = block("abcdefghijkl");
    corrupt[corrupt.size() - 3] ^= 0x5A;
    struct Case {
        const char *name;
        AttrType type;
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {"short real", AttrType::Real, VsxBytes().u32(0).data(),
         "Failed to read value: n.v (Real) (pos: 0, err: Attempted to read beyond file size.)."},
        {"short matrix", AttrType::Mat4, VsxBytes().f64(1).data(),
         "Failed to read value: n.v (Mat4) (pos: 0, err: Attempted to read beyond file size.)."},
        {"text longer than the file", AttrType::String, VsxBytes().u64(1ull << 62).data(),
         "Failed to read value: n.v (String) (pos: 8, err: Attempted to read beyond file "
         "size.)."},
        {"short buffer head", AttrType::Buffer, VsxBytes().u32(10).u32(0).data(),
         "Failed to read value: n.v.count (pos: 4, err: Attempted to read beyond file size.)."},
        {"size overflow", AttrType::Buffer, bufferHead(DataType::Mat4d, 1ull << 60).data(),
         "Failed to read value: n.v.buf (pos: 20, err: Buffer size overflows.)."},
        {"items beyond the file", AttrType::Buffer,
         bufferHead(DataType::Vec4d, 1ull << 40).f64(1).data(),
         "Failed to read value: n.v.buf (pos: 20, err: Attempted to read beyond file size.)."},
        {"raw items beyond the file", AttrType::Buffer,
         bufferHead(DataType::Byte, 1000).chars("xy").data(),
         "Failed to read value: n.v.buf (pos: 20, err: Attempted to read beyond file size.)."},
        // The block must hold exactly count items: fewer, more, or a false length.
        {"block too short", AttrType::Buffer, bufferHead(DataType::Rgb8, 3).bytes(rgb8).data(),
         "Failed to read value: n.v.buf (pos: 41, err: Compressed block of 6 bytes (14 packed) "
         "does not hold the buffer's 9 bytes.)."},
        {"block too long", AttrType::Buffer, bufferHead(DataType::Rgb8, 1).bytes(rgb8).data(),
         "Failed to read value: n.v.buf (pos: 41, err: Compressed block of 6 bytes (14 packed) "
         "does not hold the buffer's 3 bytes.)."},
        {"false raw length", AttrType::Buffer,
         bufferHead(DataType::Byte, 9).bytes(block("abcdef", 9)).data(),
         "Failed to read value: n.v.buf (pos: 55, err: Failed to decompress data (compressed "
         "size: 14, decompressed size: 9).)."},
        {"huge raw length", AttrType::Buffer,
         bufferHead(DataType::Byte, 1ull << 50).bytes(block("abcdef", 1ull << 50)).data(),
         "Failed to read value: n.v.buf (pos: 41, err: Compressed block of 1125899906842624 "
         "bytes (14 packed) does not hold the buffer's 1125899906842624 bytes.)."},
        {"packed length beyond the file", AttrType::Buffer,
         bufferHead(DataType::Byte, 6).bytes(rgb8.substr(0, rgb8.size() - 1)).data(),
         "Failed to read value: n.v.buf (pos: 41, err: Failed to read compressed buffer.)."},
        {"empty block", AttrType::Buffer,
         bufferHead(DataType::Byte, 2).chars(".1.").u64(2).chars(".").u64(0).chars(".").data(),
         "Failed to read value: n.v.buf (pos: 41, err: Compressed block of 2 bytes (0 packed) "
         "does not hold the buffer's 2 bytes.)."},
        {"broken frame", AttrType::Buffer, bufferHead(DataType::Byte, 2).chars(".2.").data(),
         "Failed to read value: n.v.buf (pos: 23, err: Failed to read un/compressed length.)."},
        {"corrupt stream", AttrType::Buffer, bufferHead(DataType::Byte, 12).bytes(corrupt).data(),
         "Failed to read value: n.v.buf (pos: 61, err: Failed to decompress data (compressed "
         "size: 20, decompressed size: 12).)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qx::test::LogCapture log;
        AttrData value = AttrData::make(AttrType::Null);
        String nodeName;
        EXPECT_FALSE(read(c.bytes, c.type, value, nodeName, false));
        EXPECT_EQ(value.type, AttrType::Null);
        ASSERT_EQ(log.texts(LogType::Error).size(), 1u) << log.lines();
        EXPECT_EQ(log.texts(LogType::Error)[0], c.message);
    }
}

TEST_F(VsxValueTest, FailedWritesNameTheInputPath)
{
    File readOnly = m_files.reading("");
    qx::test::LogCapture log;
    EXPECT_FALSE(impl::writeVsxValue(readOnly, 0.5, String("n.x")));
    EXPECT_FALSE(impl::writeVsxValue(readOnly, view(DataType::Float, nullptr, 0), String("n.b")));
    EXPECT_EQ(log.lines(), "[ERROR] Failed to write value for n.x (offset: 0, error: Cannot write "
                           "while in read mode.).\n"
                           "[ERROR] Failed to write value for n.b.type (offset: 0, error: Cannot "
                           "write while in read mode.).\n");
}

} // namespace
} // namespace qx::vantu_sdk::test
