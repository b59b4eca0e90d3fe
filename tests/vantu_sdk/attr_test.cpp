/*
 * Exercises the public Input, Output and InputVector handles against the implementation objects
 * behind them. The tests ask empty handles for their neutral answers, follow the reference count
 * as handles are copied and dropped, and read texts, connections and buffers through them. Raw
 * pointers are kept beside the handles, so that identity and counts can be compared directly.
 * Where a call may complain, a log capture is opened just before it, and its position decides
 * which messages are counted.
 */
#include "vantu_sdk/attr.h"

#include "evalsource.h"
#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/inputvector.h"
#include "vantu_sdk/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::IOutput;

// The count is a member of the implementation class, so the interface pointer is cast down without
// a check. It must point to an impl::Input.
int refs(const IInput *input)
{
    return static_cast<const impl::Input *>(input)->refCount();
}

// The same questions through the common base, as attribute lists ask them.
void expectNeutral(const Attr &attr)
{
    EXPECT_STREQ(attr.name().buf(), "");
    EXPECT_EQ(attr.type(), AttrType::Null);
    EXPECT_STREQ(attr.typeString().buf(), "Null");
    EXPECT_STREQ(attr.desc().buf(), "");
    EXPECT_FALSE(attr.info());
    EXPECT_STREQ(attr.label(String("en")).buf(), "");
    EXPECT_STREQ(attr.help(String("en")).buf(), "(no help available)");
    EXPECT_FALSE(attr.node());
    EXPECT_STREQ(attr.path().buf(), "");
    EXPECT_FALSE(attr.isBool() || attr.isInt() || attr.isUInt() || attr.isReal() || attr.isVec2() ||
                 attr.isVec3() || attr.isVec4() || attr.isPos2() || attr.isPos3() ||
                 attr.isQuat() || attr.isRgba() || attr.isMat3() || attr.isMat4() ||
                 attr.isString() || attr.isNode());
    EXPECT_FALSE(attr.isBuffer(DataType::Null) || attr.isArray(AttrType::Null) ||
                 attr.isArrayElement(AttrType::Null) || attr.isObject() || attr.isObjectArray());
}

TEST(AttrHandleTest, EmptyHandlesAnswerNeutralValues)
{
    Input input;
    Output output;
    expectNeutral(input);
    expectNeutral(output);
    EXPECT_TRUE(input.isInput());
    EXPECT_FALSE(input.isOutput());
    EXPECT_FALSE(output.isInput());
    EXPECT_TRUE(output.isOutput());

    // Opened after the neutral questions, so their messages are not examined. From here on,
    // index() is expected to log an error for each empty handle.
    qx::test::LogCapture log;
    EXPECT_EQ(input.index(), 0u);
    EXPECT_EQ(output.index(), 0u);
    EXPECT_EQ(log.texts(LogType::Error),
              (std::vector<std::string>{"index() called on orphan Input, returning 0",
                                        "index() called on orphan Output, returning 0"}));
    // Cleared so that the last check of the test can show that the remaining calls fail silently.
    log.clear();
    EXPECT_STREQ(input.asString(false, nullptr).buf(), "");
    EXPECT_FALSE(input.setString(String("x")));
    input = String("x");
    EXPECT_FALSE(input.input(String("a")));
    EXPECT_FALSE(input[String("a")]);
    // The cast selects the const operator[], which looks a member up without adding one; the line
    // before uses the other overload.
    EXPECT_FALSE(static_cast<const Input &>(input)[String("a")]);
    EXPECT_FALSE(input.meta(String("note"), AttrType::String));
    EXPECT_FALSE(input.createInput(String("a"), AttrType::Real));
    EXPECT_FALSE(input.hasInput(String("a"), AttrType::Null));
    input.removeInput(String("a"));
    EXPECT_FALSE(input.connect(output));
    input.disconnect();
    EXPECT_FALSE(input.connected());
    EXPECT_FALSE(input.output());
    const BufRefT<math::VecT<3, uint32_t>> view =
        input.asBufferT<math::VecT<3, uint32_t>>(false, nullptr);
    EXPECT_EQ(view.ptr, nullptr);
    EXPECT_EQ(view.count, 0u);
    // The stride comes from the requested type, three values of 4 bytes, and is set even though
    // there is no data.
    EXPECT_EQ(view.stride, 12u);
    EXPECT_STREQ(output.asString(nullptr).buf(), "");
    EXPECT_TRUE(log.entries().empty());
}

class AttrHandleNodeTest : public ::testing::Test {
protected:
    SceneDouble scene;
    // Declared after the scene, so the node is destroyed first while the scene it was made with
    // still exists.
    NodePtr node = makeNode(&scene, "box", "n");
};

TEST_F(AttrHandleNodeTest, HandlesForwardAndCount)
{
    IInput *raw = node->createInput(String("baseColor"), AttrType::Rgba);
    auto *info = new impl::AttrInfo();
    raw->setInfo(info);
    {
        Input color(raw);
        // The node holds one reference and each handle adds one: 2 with color, 3 with copy, and
        // back to 1 after the block.
        EXPECT_EQ(refs(raw), 2);
        Input copy = color;
        EXPECT_EQ(refs(raw), 3);
        EXPECT_STREQ(copy.name().buf(), "baseColor");
        EXPECT_STREQ(copy.typeString().buf(), "Rgba");
        // The info object was given no label, so the text is made from the name: "baseColor"
        // becomes "Base Color".
        EXPECT_STREQ(copy.label(String("en")).buf(), "Base Color");
        EXPECT_STREQ(copy.path().buf(), "n.baseColor");
        EXPECT_TRUE(copy.isRgba());
        EXPECT_EQ(copy.info().get(), info);
        EXPECT_EQ(copy.node().get(), node.get());
        EXPECT_EQ(copy.index(), 0u);
        EXPECT_TRUE(copy.meta(String("note"), AttrType::String).isString());
    }
    EXPECT_EQ(refs(raw), 1);
    // The handle returned by copy.node() was a temporary, and it must have given its reference
    // back.
    EXPECT_EQ(node->refCount(), 1);

    Input object(node->createInput(String("o"), AttrType::Object));
    // Reading through a const reference selects the lookup that does not create members, which the
    // empty input count below confirms.
    const Input &constObject = object;
    EXPECT_FALSE(constObject[String("extra")]); // looks only
    EXPECT_EQ(object.get()->inputCount(), 0u);
    Input extra = object[String("extra")]; // adds an untyped member
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra.type(), AttrType::Null);
    EXPECT_TRUE(constObject[String("extra")]);
    EXPECT_TRUE(object.hasInput(String("extra"), AttrType::Null));
    // Assigning a text writes the value into the member and does not make the handle point
    // elsewhere. The member had no type before and can be read as a text afterwards.
    extra = String("text");
    EXPECT_STREQ(extra.asString(false, nullptr).buf(), "text");
    EXPECT_TRUE(object.createInput(String("w"), AttrType::Real).isReal());
    object.removeInput(String("extra"));
    EXPECT_FALSE(object.hasInput(String("extra"), AttrType::Null));
    // The removed member lives on in the handle, detached from its container's list.
    EXPECT_EQ(refs(extra.get()), 1);
    EXPECT_STREQ(extra.asString(false, nullptr).buf(), "text");
}

TEST_F(AttrHandleNodeTest, TextsAndConnectionsThroughHandles)
{
    SourceRecord record;
    NodePtr source = makeSource(&scene, "src", record);
    Output label(source->createOutput(String("label"), AttrType::String));
    Output silent(source->createOutput(String("silent"), AttrType::String));
    // The record holds the answers of the source node. One is given for label and none for silent,
    // so the two outputs show both outcomes.
    record.answerText(label.get(), "evaluated");
    EXPECT_STREQ(label.asString(nullptr).buf(), "evaluated");
    EXPECT_STREQ(silent.asString(nullptr).buf(), ""); // the procedure has no answer
    EXPECT_EQ(label.index(), 0u);
    EXPECT_EQ(label.node().get(), source.get());

    Input text(node->createInput(String("text"), AttrType::String));
    // A value is stored before connecting, so that the two reads below can differ: with true the
    // connection is followed, with false the stored text is returned.
    text.setString(String("stored"));
    ASSERT_TRUE(text.connect(label));
    EXPECT_TRUE(text.connected());
    EXPECT_EQ(text.output().get(), label.get());
    EXPECT_STREQ(text.asString(true, nullptr).buf(), "evaluated");
    EXPECT_STREQ(text.asString(false, nullptr).buf(), "stored");
    text.disconnect();
    // Disconnecting from the input side has to clear the output's side of the link too.
    EXPECT_FALSE(label.get()->connected());

    Input number(node->createInput(String("number"), AttrType::Real));
    qx::test::LogCapture log;
    EXPECT_STREQ(number.asString(false, nullptr).buf(), "");
    // A number is not turned into text: the read gives an empty string and an error that names the
    // type and the input.
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Cannot read Real 'number' as String."});
}

TEST_F(AttrHandleNodeTest, BufferViewsAreResliced)
{
    const int32_t ints[6] = {0, 1, 2, 3, 4, 5};
    BufRef view;
    // The view's pointer is not const, so the cast is needed to pass constant data.
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<int32_t *>(ints));
    view.type = DataType::Int32;
    view.count = 6;
    Input indices(node->createInput(String("indices"), AttrType::Buffer));
    ASSERT_TRUE(indices.get()->setBuffer(view));
    // Six integers of 4 bytes are 24 bytes, and a triangle takes 12, so the view has 2 elements.
    // The second is made of the values 3, 4 and 5, hence z is 5.
    const auto triangles = indices.asBufferT<math::VecT<3, uint32_t>>(false, nullptr);
    EXPECT_EQ(triangles.type, DataType::Vec3u);
    EXPECT_EQ(triangles.count, 2u);
    EXPECT_EQ(triangles.stride, 12u);
    EXPECT_EQ(triangles[1].z, 5u);

    const float floats[6] = {1, 2, 3, 4, 5, 6};
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(floats));
    view.type = DataType::Vec3f;
    // The count is in elements of the view's type: two vectors cover the six floats.
    view.count = 2;
    Input points(node->createInput(String("points"), AttrType::Buffer));
    ASSERT_TRUE(points.get()->setBuffer(view));
    // Float and integer vectors have the same size of 12 bytes, so count and stride stay as they
    // were.
    const auto same = points.asBufferT<math::VecT<3, uint32_t>>(false, nullptr);
    EXPECT_EQ(same.count, 2u);
    EXPECT_EQ(same.stride, 12u);

    Input real(node->createInput(String("real"), AttrType::Real));
    qx::test::LogCapture log;
    const auto none = real.asBufferT<math::VecT<4, float>>(false, nullptr);
    EXPECT_EQ(none.ptr, nullptr);
    EXPECT_EQ(none.count, 0u);
    // An input that is not a buffer gives an empty view, with the stride of the requested type:
    // four floats of 4 bytes.
    EXPECT_EQ(none.stride, 16u);
}

// Records the order in which the list gives up its inputs.
class RecordingInput final : public impl::Input {
public:
    // The list of released names is held by reference and must outlive the input.
    RecordingInput(const char *name, std::vector<std::string> &released)
        : Input(nullptr, nullptr, String(name), AttrType::Real, AttrType::Null),
          m_released(released)
    {
    }
    void decRef() override
    {
        // The test keeps one reference of its own, so a count of 2 means that the reference being
        // dropped is the last one from outside the test. The name is recorded before the base
        // call, which lowers the count.
        if (refCount() == 2)
            m_released.push_back(str(name()));
        Input::decRef();
    }

private:
    std::vector<std::string> &m_released;
};

TEST(InputVectorTest, CopiesShareTheListAndTheLastReleasesItFromTheBack)
{
    std::vector<std::string> released;
    // The test owns the first reference of each raw object, so both outlive the list and their
    // counts can still be read.
    auto *first = new RecordingInput("first", released);
    auto *second = new RecordingInput("second", released);
    {
        InputVector vector;
        EXPECT_TRUE(vector.empty());
        vector.push_back(Input(first));
        vector.push_back(Input(second));
        InputVector copy = vector;
        // An empty handle is a valid element. Pushed into the copy, it makes the original grow to
        // 3 as well, since both use one list.
        copy.push_back(Input());
        EXPECT_EQ(vector.size(), 3u);
        EXPECT_EQ(vector[1].get(), second);
        // One reference is the test's and one the list's; the second vector adds none.
        EXPECT_EQ(first->refCount(), 2);
    }
    // The list is given up from the back. The empty third element has nothing to release, so
    // "second" is recorded before "first".
    EXPECT_EQ(released, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(first->refCount(), 1);
    // The test's own references go last, after the counts have been read.
    first->decRef();
    second->decRef();
}

} // namespace
} // namespace qx::vantu_sdk::test
