#include "vantu_sdk/impl/vsxblocks.h"

#include "support/logcapture.h"
#include "testsupport.h"
#include "vantu_sdk/impl/vsxvalue.h"
#include "vsxtestsupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qx::vantu_sdk::test {
namespace {

using impl::VsxAssignBlock;
using impl::VsxConnectBlock;
using impl::VsxCreateNodeBlock;
using impl::VsxFileBlock;

TEST(VsxBlocksTest, HeaderWithFixedTimeIsItsExactBytes)
{
    VsxFiles files;
    VsxFileBlock block;
    block.time = String("2021-03-19T14:05:09+0100");
    const std::string bytes = files.written([&](File file) {
        return file.write(uint8_t('V')) && file.write(uint8_t('S')) && file.write(uint8_t('X')) &&
               block.write(file);
    });
    EXPECT_EQ(bytes.size(), 299u);
    EXPECT_EQ(hex(bytes), hex(VsxBytes().header("2021-03-19T14:05:09+0100").data()));
}

TEST(VsxBlocksTest, NewHeaderCarriesTheVersionAndTheLocalTimeNow)
{
    const VsxFileBlock block;
    EXPECT_EQ(block.version, 20210319u);
    EXPECT_TRUE(std::regex_match(block.time.buf(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
        << block.time.buf();
}

TEST(VsxBlocksTest, AssignOfARealIsItsExactBytes)
{
    VsxFiles files;
    VsxAssignBlock block;
    block.type = AttrType::Real;
    block.path = String("n.x");
    const std::string bytes = files.written(
        [&](File file) { return block.write(file) && impl::writeVsxValue(file, 0.5, block.path); });
    EXPECT_EQ(bytes.size(), 59u);
    EXPECT_EQ(hex(bytes), "02 00 00 00 04 00 00 00 03 00 00 00 00 00 00 00 6e 2e 78 " +
                              hex(std::string(32, '\xFF')) + " 00 00 00 00 00 00 e0 3f");
}

TEST(VsxBlocksTest, CommandsAreTheirExactBytes)
{
    VsxFiles files;
    VsxConnectBlock connect;
    connect.input = String("a.color");
    connect.output = String("tex.out");
    const std::string bytes = files.written([&](File file) {
        // A missing node gives two empty texts, eight zero bytes each.
        return VsxCreateNodeBlock(nullptr).write(file) && connect.write(file) &&
               VsxAssignBlock(nullptr).write(file);
    });
    EXPECT_EQ(hex(bytes),
              hex(VsxBytes().create("", "").connect("a.color", "tex.out").assign(0, "").data()));
}

TEST(VsxBlocksTest, RecordsAreFilledFromNodesAndInputs)
{
    TestNode node("n", "xform");
    EXPECT_EQ(text(VsxCreateNodeBlock(&node).type), "xform");
    EXPECT_EQ(text(VsxCreateNodeBlock(&node).name), "n");

    interfaces::IInput *lights = node.createArray(String("lights"), AttrType::Node);
    interfaces::IInput *weights = node.createArray(String("weights"), AttrType::Real);
    interfaces::IInput *object = node.createInput(String("obj"), AttrType::Object);
    ASSERT_TRUE(lights && weights && object);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(lights->appendElement());
        ASSERT_TRUE(weights->appendElement());
    }
    interfaces::IInput *member = object->createInput(String("x"), AttrType::Vec3);
    ASSERT_TRUE(member);

    struct Case {
        interfaces::IInput *input;
        AttrType type;
        const char *path;
    };
    const Case cases[] = {
        // Elements of node arrays are appended on reading, so their index is not written.
        {lights->input(uint64_t(3)), AttrType::Node, "n.lights[*]"},
        {weights->input(uint64_t(3)), AttrType::Real, "n.weights[3]"},
        {lights, AttrType::Array, "n.lights"},
        {member, AttrType::Vec3, "n.obj.x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const VsxAssignBlock block(c.input);
        EXPECT_EQ(block.type, c.type);
        EXPECT_EQ(text(block.path), c.path);
    }
    EXPECT_EQ(text(impl::appendElementPath(String("a.b[2].c[10]"))), "a.b[2].c[*]");
    EXPECT_EQ(text(impl::appendElementPath(String("a.b"))), "a.b");
    node.clearInputs();
}

TEST(VsxBlocksTest, RecordsReadBackWhatWasWritten)
{
    VsxFiles files;
    const std::string bytes = VsxBytes()
                                  .header("t")
                                  .create("xform", "n")
                                  .assign(6, "n.obj.x")
                                  .connect("n.a", "m.out")
                                  // The reader keeps a text up to its first zero byte.
                                  .create(std::string("mesh\0junk", 9), "m")
                                  .data();
    File file = files.reading(bytes.substr(3));
    VsxFileBlock header;
    header.version = 0;
    ASSERT_TRUE(header.read(file));
    EXPECT_EQ(header.version, 20210319u);
    EXPECT_EQ(text(header.time), "t");

    uint32_t code = 0;
    VsxCreateNodeBlock create;
    ASSERT_TRUE(file.read(code) && code == 1 && create.read(file));
    EXPECT_EQ(text(create.type), "xform");
    EXPECT_EQ(text(create.name), "n");
    VsxAssignBlock assign;
    ASSERT_TRUE(file.read(code) && code == 2 && assign.read(file));
    EXPECT_EQ(assign.type, AttrType::Vec3);
    EXPECT_EQ(text(assign.path), "n.obj.x");
    VsxConnectBlock connect;
    ASSERT_TRUE(file.read(code) && code == 3 && connect.read(file));
    EXPECT_EQ(text(connect.input), "n.a");
    EXPECT_EQ(text(connect.output), "m.out");
    ASSERT_TRUE(file.read(code) && code == 1 && create.read(file));
    EXPECT_EQ(text(create.type), "mesh");
    EXPECT_EQ(create.type.length(), 4u);
    EXPECT_EQ(uint64_t(file.position()), file.size());
}

TEST(VsxBlocksTest, TruncatedRecordsFailWithTheFieldThatIsMissing)
{
    const std::string create = VsxBytes().create("xform", "n").data().substr(4);
    struct Case {
        size_t keep;
        const char *message;
    };
    const Case cases[] = {
        {4,
         "Failed to read value: create.type (pos: 0, err: Attempted to read beyond file size.)."},
        // A length larger than the rest of the file fails before anything is allocated.
        {10, "Failed to read value: create.type (pos: 8, err: Attempted to read beyond file "
             "size.)."},
        {21, "Failed to read value: create.name (pos: 21, err: Attempted to read beyond file "
             "size.)."},
        {create.size() - 1, "Failed to read buffer: create.reserved (pos: 22, err: Attempted to "
                            "read beyond file size.)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        VsxFiles files;
        qx::test::LogCapture log;
        VsxCreateNodeBlock block;
        EXPECT_FALSE(block.read(files.reading(create.substr(0, c.keep))));
        ASSERT_EQ(log.texts(LogType::Error).size(), 1u) << log.lines();
        EXPECT_EQ(log.texts(LogType::Error)[0], c.message);
    }
}

TEST(VsxBlocksTest, FailedWritesNameTheirField)
{
    VsxFiles files;
    File readOnly = files.reading("");
    qx::test::LogCapture log;
    EXPECT_FALSE(VsxAssignBlock(nullptr).write(readOnly));
    EXPECT_FALSE(VsxConnectBlock().write(readOnly));
    EXPECT_FALSE(VsxCreateNodeBlock(nullptr).write(readOnly));
    EXPECT_FALSE(VsxFileBlock().write(readOnly));
    // Each says why, in the file's words.
    const std::string why = "(file offset 0, Cannot write while in read mode.).\n";
    EXPECT_EQ(log.lines(), "[ERROR] Failed to write value: assign.command " + why +
                               "[ERROR] Failed to write value: connect.command " + why +
                               "[ERROR] Failed to write value: create.command " + why +
                               "[ERROR] Failed to write value: file.version " + why);
}

} // namespace
} // namespace qx::vantu_sdk::test
