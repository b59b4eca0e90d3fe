/*
 * Writes node inputs through VsxWriter and checks which commands end up in the file. Most tests
 * build nodes with the fixture's node(), set values or connections and pass the inputs to
 * commands(), which writes them with writeInput and hands the bytes to decode(). That turns the
 * binary stream back into readable lines, so an expected result fixes both the commands and their
 * order. Two tests go another way: one writes to a full device and reads the log, the other asks
 * isInternal directly. Inputs are handled as plain pointers, so their nodes must stay alive while
 * they are written.
 */
#include "vantu_sdk/impl/vsxwriter.h"

#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/vsxblocks.h"
#include "vantu_sdk/impl/vsxvalue.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vsxtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using impl::AttrData;
using impl::VsxWriter;
using interfaces::IInput;
using interfaces::INode;

class VsxWriterTest : public ::testing::Test {
protected:
    // Makes a node for the fixture's scene and also adds it there. The scene is given the bare
    // pointer, so the caller has to hold the returned NodePtr for as long as the node is used.
    NodePtr node(const char *type, const char *name)
    {
        NodePtr made = makeNode(&m_scene, type, name);
        m_scene.addNode(made.get());
        return made;
    }

    // The commands that writing the inputs put into a file, one line each:
    // "n.x = 0.5f", "n.steps = array", "n.a |= m.out".
    std::vector<std::string> commands(std::initializer_list<const IInput *> inputs,
                                      bool force = false)
    {
        bool ok = false;
        // The callback stops at the first input that fails and reports false. The check on ok is
        // an EXPECT, so whatever was written is still decoded and the test goes on.
        const std::string bytes = m_files.written(
            [&](File file) {
                for (const IInput *input : inputs)
                    if (!VsxWriter::writeInput(file, input, force))
                        return false;
                return true;
            },
            &ok);
        EXPECT_TRUE(ok);
        return decode(bytes);
    }

    // Reads commands until the end of the bytes. Each starts with a 32-bit code that tells which
    // block follows: a connect block is complete in itself, while an assign block is followed by a
    // value whose type the block names.
    std::vector<std::string> decode(const std::string &bytes)
    {
        std::vector<std::string> lines;
        File file = m_files.reading(bytes);
        while (uint64_t(file.position()) < file.size()) {
            uint32_t code = 0;
            EXPECT_TRUE(file.read(code));
            if (code == uint32_t(impl::VsxCommand::Connect)) {
                impl::VsxConnectBlock connect;
                EXPECT_TRUE(connect.read(file));
                lines.push_back(str(connect.input) + " |= " + str(connect.output));
                continue;
            }
            impl::VsxAssignBlock assign;
            // The code is tested before the block is read, so an unknown command takes nothing
            // more from the file. Its length is unknown, which is why the loop ends here instead
            // of trying the next position.
            if (code != uint32_t(impl::VsxCommand::Assign) || !assign.read(file)) {
                ADD_FAILURE() << "not an assign or connect command: " << code;
                break;
            }
            AttrData value = AttrData::make(AttrType::Null);
            String name;
            // A node reference comes back in name, other types in value, so the text is taken from
            // one or the other depending on the type.
            EXPECT_TRUE(impl::readVsxValue(file, assign.type, assign.path, value, name));
            std::string text =
                assign.type == AttrType::Node ? str(name) : str(value.valueToString());
            // Arrays and objects have no value text of their own, so the type's name stands in, as
            // in "n.steps[0] = object".
            if (text.empty())
                text = attrTypeDocName(assign.type);
            lines.push_back(str(assign.path) + " = " + text);
            value.free();
        }
        return lines;
    }

    SceneDouble m_scene;
    VsxFiles m_files;
};

TEST_F(VsxWriterTest, ValuesEqualToTheirDefaultsAreLeftOut)
{
    NodePtr n = node("thing", "n");
    IInput *real = n->createInput(String("r"), AttrType::Real);
    IInput *vector = n->createInput(String("v"), AttrType::Vec3);
    IInput *text = n->createInput(String("s"), AttrType::String);
    IInput *flag = n->createInput(String("b"), AttrType::Bool);
    real->setDefaultVal(0.1);
    vector->setDefaultVal(Vec3d{1, 2, 3});
    // Both values are set to their defaults. The text and the flag get no explicit default and
    // start out equal to their own, so the first case writes nothing.
    real->setReal(0.1);
    vector->setVec3(Vec3d{1, 2, 3});

    struct Case {
        const char *name;
        std::function<void()> change;
        std::vector<std::string> lines;
    };
    // A real is compared exactly: the neighbour of 0.1 is written although its text still rounds
    // to 0.1f. A vector may differ a little: 1e-13 in one component counts as equal, 1e-11 does
    // not.
    const Case cases[] = {
        {"defaults", [] {}, {}},
        {"real one bit off", [&] { real->setReal(std::nextafter(0.1, 1.0)); }, {"n.r = 0.1f"}},
        {"vector within tolerance", [&] { vector->setVec3(Vec3d{1, 2 + 1e-13, 3}); }, {}},
        {"vector beyond tolerance",
         [&] { vector->setVec3(Vec3d{1, 2 + 1e-11, 3}); },
         {"n.v = vec3(1 2.00000000001 3)"}},
        {"text and flag",
         [&] {
             text->setString("a");
             flag->setBool(true);
         },
         {"n.s = \"a\"", "n.b = true"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(commands({real, vector, text, flag}), c.lines);
        // The cases share these inputs, so each value goes back to its default before the next
        // case changes something.
        real->setReal(0.1);
        vector->setVec3(Vec3d{1, 2, 3});
        text->setString("");
        flag->setBool(false);
    }
}

TEST_F(VsxWriterTest, ConnectionsFollowTheirAssignAndSkipInternalSources)
{
    NodePtr n = node("thing", "n");
    NodePtr tex = node("texture", "tex");
    NodePtr uvs = node("defaultUVs", "uv");
    IInput *color = n->createInput(String("color"), AttrType::Rgba);
    IInput *coords = n->createInput(String("coords"), AttrType::Vec2);
    color->setDefaultVal(Rgbad{0, 0, 0, 0});
    ASSERT_TRUE(color->connect(tex->createOutput(String("out"), AttrType::Rgba)));
    ASSERT_TRUE(coords->connect(uvs->createOutput(String("uv"), AttrType::Vec2)));

    // A default value still gets its connection; an internal source gets none.
    EXPECT_EQ(commands({color, coords}), (std::vector<std::string>{"n.color |= tex.out"}));
    color->setRgba(Rgbad{1, 0, 0, 1});
    EXPECT_EQ(commands({color}),
              (std::vector<std::string>{"n.color = rgba(1 0 0 1)", "n.color |= tex.out"}));
    // Locals are destroyed in reverse order, so uvs and tex go before n. Disconnecting first
    // leaves n's inputs without links to outputs of nodes that are already gone.
    color->disconnect();
    coords->disconnect();
}

TEST_F(VsxWriterTest, ObjectArraysCreateTheirElementsFirst)
{
    NodePtr n = node("xform", "n");
    IInput *steps = n->createArray(String("steps"), AttrType::Object);
    IInput *first = steps->appendElement();
    // Both list and time keep their defaults, yet only list shows up in the first result: the
    // array member is written even when empty, while a time of 0 is left out.
    first->createInput(String("list"), AttrType::Array);
    first->createInput(String("time"), AttrType::Real);
    first->createInput(String("scale"), AttrType::Real)->setReal(2);

    EXPECT_EQ(commands({steps}),
              (std::vector<std::string>{"n.steps = array", "n.steps[0] = object",
                                        "n.steps[0].list = array", "n.steps[0].scale = 2f"}));
    // The new element already has the members of the first, but not its values: scale is at its
    // default here and gets no line. With two elements, a time line for each comes ahead of the
    // array's own command, and time is repeated inside steps[1] because 0.5 is not its default.
    steps->appendElement()->input(String("time"))->setReal(0.5);
    EXPECT_EQ(commands({steps}),
              (std::vector<std::string>{
                  "n.steps[0].time = 0f", "n.steps[1].time = 0.5f", "n.steps = array",
                  "n.steps[0] = object", "n.steps[0].list = array", "n.steps[0].scale = 2f",
                  "n.steps[1] = object", "n.steps[1].list = array", "n.steps[1].time = 0.5f"}));
}

TEST_F(VsxWriterTest, NodeArraysAppendTheirReferencesAndDropEmptyOnes)
{
    NodePtr n = node("xform", "n");
    NodePtr a = node("mesh", "a");
    NodePtr b = node("mesh", "b");
    IInput *children = n->createArray(String("children"), AttrType::Node);
    IInput *single = n->createInput(String("target"), AttrType::Node);
    children->appendElement()->setNode(a.get());
    children->appendElement();
    children->appendElement()->setNode(b.get());

    // The element without a node gets no line. References are written with [*], which appends, so
    // b follows a directly although its index in the array is 2. The unset target input is left
    // out even when forced.
    const std::vector<std::string> expected = {"n.children = array", "n.children[*] = a",
                                               "n.children[*] = b"};
    EXPECT_EQ(commands({children, single}), expected);
    EXPECT_EQ(commands({children, single}, true), expected);
    // Here b and a are destroyed before n, so the references to them are dropped while both still
    // exist.
    n->clearInputs();
}

TEST_F(VsxWriterTest, ForcedWritesTakeEveryValue)
{
    NodePtr n = node("thing", "n");
    IInput *steps = n->createArray(String("steps"), AttrType::Object);
    steps->appendElement()->createInput(String("time"), AttrType::Real);
    // appendElement gives the second element its time member, which is why n.steps[1].time appears
    // below without being created here.
    steps->appendElement();
    IInput *flag = n->createInput(String("b"), AttrType::Bool);
    IInput *text = n->createInput(String("s"), AttrType::String);
    IInput *buffer = n->createInput(String("p"), AttrType::Buffer);
    IInput *untyped = n->createInput(String("u"), AttrType::Null);

    EXPECT_EQ(commands({flag, text, buffer, untyped}), std::vector<std::string>{});
    // No element-creation writes: every member is written in its place.
    EXPECT_EQ(
        commands({steps, flag, text, buffer, untyped}, true),
        (std::vector<std::string>{"n.steps = array", "n.steps[0] = object", "n.steps[0].time = 0f",
                                  "n.steps[1] = object", "n.steps[1].time = 0f", "n.b = false",
                                  "n.s = \"\"", "n.p = null[0]{}", "n.u = null"}));
}

TEST_F(VsxWriterTest, BuffersAreWrittenWithTheirItems)
{
    NodePtr n = node("mesh", "n");
    IInput *points = n->createInput(String("points"), AttrType::Buffer);
    const float items[] = {1, 2, 3, 4, 5, 6};
    BufRef view;
    // BufRef takes a pointer to mutable bytes, hence the casts. The count is in items, not floats
    // or bytes: 2 items of Vec3f are the 6 floats above.
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(items));
    view.type = DataType::Vec3f;
    view.count = 2;
    ASSERT_TRUE(points->setBuffer(view));
    EXPECT_EQ(commands({points}), std::vector<std::string>{"n.points = vec3f[2]{1 2 3 4 5 6}"});
}

TEST_F(VsxWriterTest, AFailedWriteEndsTheInputAndNamesTheField)
{
    // A path longer than the file's buffer goes to the device at once, where it fails.
    const std::string longName(2 << 20, 'n');
    NodePtr n = node("thing", longName.c_str());
    IInput *real = n->createInput(String("r"), AttrType::Real);
    real->setReal(1);
    File file;
    // On Linux /dev/full opens normally and answers each write with "no space left". The ASSERT
    // ends the test where it cannot be opened.
    ASSERT_TRUE(file.open(String("/dev/full"), File::Mode::Write, File::Format::Binary));
    qx::test::LogCapture log;
    EXPECT_FALSE(VsxWriter::writeInput(file, real, false));
    // The list is compared as a whole, so a second error from a later field would fail the test:
    // writing has to stop at assign.path.
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Failed to write value: assign.path (file offset 16, "
                                       "No space left on device)."});
}

TEST_F(VsxWriterTest, InternalTypesIncludeTheirDescendants)
{
    NodePtr uv = node("namedUV", "uv");
    NodePtr derived = node("myImpact", "hit");
    // The base impactInfo has to make this node internal. The list is replaced by an empty one
    // first, so that no other base can account for the result.
    derived->setBases(StringVector());
    derived->bases().push_back(String("impactInfo"));
    NodePtr mesh = node("mesh", "m");
    EXPECT_TRUE(VsxWriter::isInternal(uv.get()));
    EXPECT_TRUE(VsxWriter::isInternal(derived.get()));
    EXPECT_FALSE(VsxWriter::isInternal(mesh.get()));
    EXPECT_FALSE(VsxWriter::isInternal(nullptr));
}

} // namespace
} // namespace qx::vantu_sdk::test
