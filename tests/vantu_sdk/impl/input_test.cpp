#include "vantu_sdk/impl/input.h"

#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using impl::AttrData;
using impl::Input;
using interfaces::IInput;
using interfaces::INode;

constexpr double s_nan = std::numeric_limits<double>::quiet_NaN();

AttrData cellOf(const IInput *input)
{
    return static_cast<const Input *>(input)->value();
}

std::string valueText(const IInput *input)
{
    return str(cellOf(input).valueToString());
}

class InputTest : public ::testing::Test {
protected:
    // The changes the scene was told about.
    int changes() const
    {
        int count = 0;
        for (const std::string &line : journal)
            count += line.rfind("changed", 0) == 0;
        return count;
    }

    std::vector<std::string> journal;
    SceneDouble scene{&journal};
    NodePtr node = makeNode(&scene, "box", "n");
};

// --- Setters ----------------------------------------------------------------------------

TEST_F(InputTest, SettersConvertRelatedTypesAndRefuseOthers)
{
    NodePtr other = makeNode(&scene, "box", "other");
    const uint8_t bytes[12] = {};
    BufRef floats;
    floats.ptr = const_cast<uint8_t *>(bytes);
    floats.type = DataType::Float;
    floats.count = 3;
    const Mat3d m3{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const Mat4d m4{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

    struct Case {
        const char *what;
        AttrType type;
        std::function<bool(IInput *)> set;
        bool ok;
        const char *stored;
        LogType level;
        // Null: only the level is checked; "" : nothing is logged.
        const char *message;
    };
    const Case cases[] = {
        {"real into int", AttrType::Int, [](IInput *in) { return in->setReal(2.5); }, true, "2",
         LogType::Warning, "Setting Int 'n.x' to Real [2.5]."},
        {"negative real into int", AttrType::Int, [](IInput *in) { return in->setReal(-2.9); },
         true, "-2", LogType::Warning, "Setting Int 'n.x' to Real [-2.9]."},
        {"nan into int", AttrType::Int, [](IInput *in) { return in->setReal(s_nan); }, true, "0",
         LogType::Warning, nullptr},
        {"huge into int", AttrType::Int, [](IInput *in) { return in->setReal(1e300); }, true,
         "9223372036854775807", LogType::Warning, nullptr},
        {"-huge into int", AttrType::Int, [](IInput *in) { return in->setReal(-1e300); }, true,
         "-9223372036854775808", LogType::Warning, nullptr},
        {"negative real into uint", AttrType::UInt, [](IInput *in) { return in->setReal(-1.5); },
         true, "18446744073709551615u", LogType::Warning, "Setting UInt 'n.x' to Real [-1.5]."},
        {"huge into uint", AttrType::UInt, [](IInput *in) { return in->setReal(1e300); }, true,
         "18446744073709551615u", LogType::Warning, nullptr},
        {"nan into uint", AttrType::UInt, [](IInput *in) { return in->setReal(s_nan); }, true, "0u",
         LogType::Warning, nullptr},
        {"real into bool", AttrType::Bool, [](IInput *in) { return in->setReal(1.5); }, false,
         "false", LogType::Error, "Cannot set Bool 'n.x' to Real [1.5]."},
        {"bool into real", AttrType::Real, [](IInput *in) { return in->setBool(true); }, true, "1f",
         LogType::Warning, "Setting Real 'n.x' to Bool [true]."},
        {"bool into uint", AttrType::UInt, [](IInput *in) { return in->setBool(true); }, true, "1u",
         LogType::Warning, "Setting UInt 'n.x' to Bool [true]."},
        {"int into bool", AttrType::Bool, [](IInput *in) { return in->setInt(-3); }, true, "true",
         LogType::Warning, "Setting Bool 'n.x' to Int [-3]."},
        {"int into uint", AttrType::UInt, [](IInput *in) { return in->setInt(-1); }, true,
         "18446744073709551615u", LogType::Warning, "Setting UInt 'n.x' to Int [-1]."},
        {"int into real", AttrType::Real, [](IInput *in) { return in->setInt(-4); }, true, "-4f",
         LogType::Warning, "Setting Real 'n.x' to Int [-4]."},
        {"uint into int", AttrType::Int,
         [](IInput *in) { return in->setUInt(18446744073709551615ull); }, true, "-1",
         LogType::Warning, "Setting Int 'n.x' to UInt [18446744073709551615]."},
        {"uint into real", AttrType::Real, [](IInput *in) { return in->setUInt(7); }, true, "7f",
         LogType::Warning, "Setting Real 'n.x' to UInt [7]."},
        {"pos3 into rgba", AttrType::Rgba,
         [](IInput *in) {
             return in->setPos3({1, 2, 3});
         },
         true, "rgba(1 2 3 1)", LogType::Warning, "Setting Rgba 'n.x' to Pos3 [1 2 3]."},
        {"vec3 into rgba", AttrType::Rgba,
         [](IInput *in) {
             return in->setVec3({1, 2, 3});
         },
         true, "rgba(1 2 3 0)", LogType::Warning, "Setting Rgba 'n.x' to Vec3 [1 2 3]."},
        {"rgba into vec2", AttrType::Vec2,
         [](IInput *in) {
             return in->setRgba({0.5, 0.25, 1, 1});
         },
         true, "vec2(0.5 0.25)", LogType::Warning, "Setting Vec2 'n.x' to Rgba [0.5 0.25 1 1]."},
        {"pos2 into quat", AttrType::Quat,
         [](IInput *in) {
             return in->setPos2({1, 2});
         },
         true, "quat(1 2 0 0)", LogType::Warning, "Setting Quat 'n.x' to Pos2 [1 2]."},
        {"mat3 into mat4", AttrType::Mat4, [&](IInput *in) { return in->setMat3(m3); }, true,
         "mat4(1 2 3 0 4 5 6 0 7 8 9 0 0 0 0 1)", LogType::Warning,
         "Setting Mat4 'n.x' to Mat3 [1 2 3 4 5 6 7 8 9]."},
        {"mat4 into mat3", AttrType::Mat3, [&](IInput *in) { return in->setMat4(m4); }, true,
         "mat3(1 2 3 5 6 7 9 10 11)", LogType::Warning, nullptr},
        {"real into vec3", AttrType::Vec3, [](IInput *in) { return in->setReal(1.0); }, false,
         "vec3(0 0 0)", LogType::Error, "Cannot set Vec3 'n.x' to Real [1]."},
        {"vec2 into real", AttrType::Real,
         [](IInput *in) {
             return in->setVec2({1, 2});
         },
         false, "0f", LogType::Error, "Cannot set Real 'n.x' to Vec2 [1 2]."},
        {"vec3 into mat3", AttrType::Mat3,
         [](IInput *in) {
             return in->setVec3({1, 2, 3});
         },
         false, "mat3(0 0 0 0 0 0 0 0 0)", LogType::Error,
         "Cannot set Mat3 'n.x' to Vec3 [1 2 3]."},
        {"int into string", AttrType::String, [](IInput *in) { return in->setInt(5); }, false,
         "\"\"", LogType::Error, "Cannot set String 'n.x' to Int [5]."},
        {"real into object", AttrType::Object, [](IInput *in) { return in->setReal(1.0); }, false,
         "", LogType::Error, "Cannot set Object 'n.x' to Real [1]."},
        {"text into int", AttrType::Int, [](IInput *in) { return in->setString("a"); }, false, "0",
         LogType::Error, "Cannot set Int 'n.x' to const Char* [a]."},
        {"no text into int", AttrType::Int,
         [](IInput *in) { return in->setString(static_cast<const char *>(nullptr)); }, false, "0",
         LogType::Error, "Cannot set Int 'n.x' to const Char* [<null>]."},
        {"node into real", AttrType::Real, [&](IInput *in) { return in->setNode(other.get()); },
         false, "0f", LogType::Error, "Cannot set Real 'n.x' to Node."},
        {"buffer into real", AttrType::Real, [&](IInput *in) { return in->setBuffer(floats); },
         false, "0f", LogType::Error,
         "Cannot set Real 'n.x' to  BufRef [type=Float count=3 stride=0 offset=0]."},
        {"same type", AttrType::Real, [](IInput *in) { return in->set(2.5); }, true, "2.5f",
         LogType::Info, ""},
        {"overload forwards", AttrType::Vec3,
         [](IInput *in) {
             return in->set(Vec3d{1, 2, 3});
         },
         true, "vec3(1 2 3)", LogType::Info, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IInput *input = node->createInput(String("x"), c.type);
        journal.clear();
        qx::test::LogCapture log;
        EXPECT_EQ(c.set(input), c.ok);
        EXPECT_EQ(valueText(input), c.stored);
        EXPECT_EQ(input->type(), c.type);
        EXPECT_EQ(changes(), c.ok ? 1 : 0);
        if (c.message && !*c.message) {
            EXPECT_TRUE(log.entries().empty()) << log.lines();
        } else {
            ASSERT_EQ(log.entries().size(), 1u) << log.lines();
            EXPECT_EQ(log.entries()[0].type, c.level);
            if (c.message) {
                EXPECT_EQ(log.entries()[0].text, c.message);
            }
        }
        node->removeInput(String("x"));
    }
}

TEST_F(InputTest, AnAdHocInputTakesTheTypeOfItsFirstValue)
{
    IInput *x = node->createInput(String("x"), AttrType::Null);
    EXPECT_TRUE(journal.empty()); // untyped inputs are announced when typed
    qx::test::LogCapture log;
    ASSERT_TRUE(x->setReal(2.0));
    EXPECT_EQ(x->type(), AttrType::Real);
    EXPECT_EQ(valueText(x), "2f");
    EXPECT_EQ(log.texts(LogType::Info),
              std::vector<std::string>{"Setting ad hoc input 'n.x' to type Real."});
    EXPECT_EQ(journal, (std::vector<std::string>{"added n.x", "changed n.x from Real 0"}));

    // A meta input is typed without being announced.
    IInput *note = node->meta()->createInput(String("note"), AttrType::Null);
    journal.clear();
    ASSERT_TRUE(note->setString("hello"));
    EXPECT_TRUE(note->isMeta());
    EXPECT_EQ(journal, std::vector<std::string>{"changed n._meta.note from String "});

    // Refused strides come after the typing, so the input stays an empty buffer.
    IInput *points = node->createInput(String("points"), AttrType::Null);
    const float values[3] = {1, 2, 3};
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(values));
    view.type = DataType::Float;
    view.count = 3;
    view.stride = 2;
    EXPECT_FALSE(points->setBuffer(view));
    EXPECT_EQ(points->type(), AttrType::Buffer);
    EXPECT_EQ(points->bufferType(), DataType::Null);
}

TEST_F(InputTest, AConversionAlwaysCountsAsAChange)
{
    IInput *x = node->createInput(String("x"), AttrType::Int);
    qx::test::LogCapture log;
    x->setReal(2.5);
    x->setReal(2.5);
    x->setReal(2.0);
    EXPECT_EQ(changes(), 3);
    EXPECT_EQ(log.texts(LogType::Warning).size(), 3u);
    x->setInt(2);
    EXPECT_EQ(changes(), 3);
}

TEST_F(InputTest, EqualValuesAreNoChangeButNaNCanBeReplaced)
{
    IInput *real = node->createInput(String("r"), AttrType::Real);
    IInput *vec = node->createInput(String("v"), AttrType::Vec3);
    struct Step {
        std::function<bool()> set;
        int changes;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Step steps[] = {
        {[&] { return real->setReal(0.0); }, 0},
        {[&] { return real->setReal(s_nan); }, 1},
        {[&] { return real->setReal(s_nan); }, 1},
        {[&] { return real->setReal(1.0); }, 2},
        {[&] { return real->setReal(inf); }, 3},
        {[&] { return real->setReal(inf); }, 3},
        {[&] {
             return vec->setVec3({1, 2, 3});
         },
         4},
        {[&] {
             return vec->setVec3({1 + 1e-13, 2 - 1e-13, 3});
         },
         4},
        {[&] {
             return vec->setVec3({1, 2, 3.001});
         },
         5},
        {[&] {
             return vec->setVec3({s_nan, 2, 3});
         },
         6},
        {[&] {
             return vec->setVec3({s_nan, 2, 3});
         },
         6},
        {[&] {
             return vec->setVec3({1, 2, 3});
         },
         7},
        {[&] {
             return vec->setVec3({inf, 2, 3});
         },
         8},
        {[&] {
             return vec->setVec3({inf, 2, 3});
         },
         8},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(steps[i].set());
        EXPECT_EQ(changes(), steps[i].changes);
    }
    EXPECT_EQ(valueText(real), "inf");
}

TEST_F(InputTest, AVectorOfItsOwnTypeWritesOnlyItsComponents)
{
    IInput *vec = node->createInput(String("v"), AttrType::Vec3);
    qx::test::LogCapture log;
    vec->setVec4({1, 2, 3, 4});
    vec->setVec3({5, 6, 7});
    const Vec4d stored = cellOf(vec).as<Vec4d>();
    EXPECT_EQ(stored.x, 5.0);
    EXPECT_EQ(stored.z, 7.0);
    EXPECT_EQ(stored.w, 4.0);
}

TEST_F(InputTest, StringSetter)
{
    IInput *s = node->createInput(String("s"), AttrType::String);
    ASSERT_TRUE(s->setString(String("text")));
    journal.clear();
    EXPECT_TRUE(s->setString(static_cast<const char *>(nullptr)));
    EXPECT_EQ(journal, std::vector<std::string>{"changed n.s from String text"});
    EXPECT_EQ(valueText(s), "\"\"");
    EXPECT_TRUE(s->setString(""));
    EXPECT_TRUE(s->set("a \"quoted\" text"));
    EXPECT_EQ(valueText(s), "\"a \\\"quoted\\\" text\"");
    EXPECT_EQ(changes(), 2);
}

// --- Buffers ----------------------------------------------------------------------------

class BufferTest : public InputTest {
protected:
    static BufRef view(const float *items, uint64_t count, uint64_t stride = 0, uint64_t offset = 0)
    {
        BufRef ref;
        ref.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(items));
        ref.type = DataType::Float;
        ref.count = count;
        ref.stride = stride;
        ref.offset = offset;
        return ref;
    }
    static std::vector<float> items(const IInput *input)
    {
        const impl::BufferPayload buffer = cellOf(input).as<impl::BufferPayload>();
        const float *data = reinterpret_cast<const float *>(buffer.data);
        return std::vector<float>(data, data + buffer.count);
    }
    static const uint8_t *block(const IInput *input)
    {
        return cellOf(input).as<impl::BufferPayload>().data;
    }
    // The view of its own block that reading a buffer input gives.
    static BufRef ownView(const IInput *input)
    {
        const impl::BufferPayload buffer = cellOf(input).as<impl::BufferPayload>();
        BufRef ref;
        ref.ptr = buffer.data;
        ref.type = buffer.type;
        ref.count = buffer.count;
        ref.stride = typeSize(buffer.type);
        return ref;
    }
};

TEST_F(BufferTest, CopiesTheViewsItems)
{
    const float values[6] = {1, 2, 3, 4, 5, 6};
    IInput *b = node->createInput(String("b"), AttrType::Buffer);
    struct Case {
        uint64_t count, stride, offset;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {3, 4, 0, {1, 2, 3}},
        {3, 0, 0, {1, 2, 3}},
        {3, 8, 0, {1, 3, 5}},
        {2, 4, 8, {3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stride << " " << c.offset);
        const int before = changes();
        ASSERT_TRUE(b->setBuffer(view(values, c.count, c.stride, c.offset)));
        EXPECT_EQ(items(b), c.expected);
        EXPECT_NE(block(b), reinterpret_cast<const uint8_t *>(values));
        EXPECT_EQ(cellOf(b).as<impl::BufferPayload>().size, c.count * 4);
        EXPECT_EQ(changes(), before + 1);
    }
    qx::test::LogCapture log;
    EXPECT_FALSE(b->setBuffer(view(values, 3, 2)));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"cannot use stride=2 with Float buffer (elemSize=4)."});
    EXPECT_EQ(items(b), (std::vector<float>{3, 4}));
}

TEST_F(BufferTest, KeepsItsOwnBlockOnlyWhenTheViewDescribesItAsItIs)
{
    const float values[4] = {1, 2, 3, 4};
    IInput *b = node->createInput(String("b"), AttrType::Buffer);
    ASSERT_TRUE(b->setBuffer(view(values, 4)));
    const uint8_t *own = block(b);

    journal.clear();
    EXPECT_TRUE(b->setBuffer(ownView(b)));
    EXPECT_EQ(block(b), own);
    EXPECT_TRUE(journal.empty());

    // Strided or offset views of the block are copied, not taken as the block itself.
    BufRef everyOther = ownView(b);
    everyOther.count = 2;
    everyOther.stride = 8;
    EXPECT_TRUE(b->setBuffer(everyOther));
    EXPECT_NE(block(b), own);
    EXPECT_EQ(items(b), (std::vector<float>{1, 3}));
    EXPECT_EQ(changes(), 1);

    BufRef tail = ownView(b);
    tail.count = 1;
    tail.offset = 4;
    EXPECT_TRUE(b->setBuffer(tail));
    EXPECT_EQ(items(b), (std::vector<float>{3}));
    EXPECT_EQ(changes(), 2);
}

TEST_F(BufferTest, AnEmptyViewClearsTheItemsButKeepsTheirType)
{
    const float values[2] = {1, 2};
    IInput *b = node->createInput(String("b"), AttrType::Buffer);
    b->setBuffer(view(values, 2));
    journal.clear();
    EXPECT_TRUE(b->setBuffer(BufRef()));
    EXPECT_EQ(block(b), nullptr);
    EXPECT_EQ(b->bufferType(), DataType::Float);
    EXPECT_EQ(changes(), 1);
    EXPECT_TRUE(b->setBuffer(view(values, 0)));
    EXPECT_EQ(changes(), 1);
    EXPECT_STREQ(b->typeString().buf(), "Float[]");
}

TEST_F(BufferTest, ANewBufferDropsTheStashUnlessModifiersAreRunning)
{
    const float values[2] = {1, 2};
    IInput *points = node->createInput(String("points"), AttrType::Buffer);
    node->createInput(String("points_stash"), AttrType::Buffer);
    node->setModifying(true);
    points->setBuffer(view(values, 2));
    EXPECT_TRUE(node->hasInput(String("points_stash"), AttrType::Buffer));
    node->setModifying(false);
    points->setBuffer(view(values, 1));
    EXPECT_FALSE(node->hasInput(String("points_stash"), AttrType::Null));

    IInput *object = node->createInput(String("o"), AttrType::Object);
    IInput *member = object->createInput(String("p"), AttrType::Buffer);
    object->createInput(String("p_stash"), AttrType::Buffer);
    member->setBuffer(view(values, 2));
    EXPECT_EQ(object->inputCount(), 1u);
}

// --- Copies from other inputs and value cells -------------------------------------------

TEST_F(InputTest, CopiesTheStoredValueOfAnotherInput)
{
    IInput *real = node->createInput(String("r"), AttrType::Real);
    real->setReal(1.25);
    IInput *text = node->createInput(String("t"), AttrType::String);
    text->setString("abc");
    const float values[2] = {1, 2};
    BufRef floats;
    floats.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(values));
    floats.type = DataType::Float;
    floats.count = 2;
    IInput *buffer = node->createInput(String("b"), AttrType::Buffer);
    buffer->setBuffer(floats);
    IInput *array = node->createArray(String("a"), AttrType::Real);

    IInput *target = node->createInput(String("x"), AttrType::Int);
    EXPECT_TRUE(target->set(static_cast<const IInput *>(real)));
    EXPECT_EQ(valueText(target), "1");
    EXPECT_FALSE(target->set(static_cast<const IInput *>(array)));
    EXPECT_FALSE(target->set(static_cast<const IInput *>(nullptr)));

    IInput *copyText = node->createInput(String("ct"), AttrType::Null);
    EXPECT_TRUE(copyText->set(static_cast<const IInput *>(text)));
    EXPECT_EQ(valueText(copyText), "\"abc\"");
    IInput *copyBuffer = node->createInput(String("cb"), AttrType::Null);
    EXPECT_TRUE(copyBuffer->set(static_cast<const IInput *>(buffer)));
    EXPECT_EQ(valueText(copyBuffer), valueText(buffer));
    EXPECT_NE(cellOf(copyBuffer).as<impl::BufferPayload>().data,
              cellOf(buffer).as<impl::BufferPayload>().data);
}

TEST_F(InputTest, StoresValueCells)
{
    Input *real = static_cast<Input *>(node->createInput(String("r"), AttrType::Real));
    AttrData intCell = AttrData::make(AttrType::Int);
    intCell.store<int64_t>(3);
    qx::test::LogCapture log;
    EXPECT_TRUE(real->set(intCell));
    EXPECT_EQ(valueText(real), "3f");
    EXPECT_EQ(log.texts(LogType::Warning),
              std::vector<std::string>{"Setting Real 'n.r' to Int [3]."});

    log.clear();
    AttrData stringCell = AttrData::make(AttrType::String);
    EXPECT_FALSE(real->set(stringCell));
    AttrData arrayCell = AttrData::make(AttrType::Array);
    impl::ChildrenPayload list{};
    list.elemType = AttrType::Rgba;
    arrayCell.store(list);
    EXPECT_FALSE(real->set(arrayCell));
    EXPECT_EQ(log.texts(LogType::Error),
              (std::vector<std::string>{"Cannot change type of Input 'n.r' from Real to String.",
                                        "Input::set does not support type Array on non-null "
                                        "node."}));

    Input *adHoc = static_cast<Input *>(node->createInput(String("a"), AttrType::Null));
    EXPECT_TRUE(adHoc->set(arrayCell));
    EXPECT_TRUE(adHoc->isArray(AttrType::Rgba));
    EXPECT_STREQ(adHoc->typeString().buf(), "Rgba[]");

    // An untyped input takes a cell's type without being announced as ad hoc.
    Input *quiet = static_cast<Input *>(node->createInput(String("q"), AttrType::Null));
    journal.clear();
    log.clear();
    AttrData vecCell = AttrData::make(AttrType::Vec2);
    vecCell.store(Vec2d{1, 2});
    EXPECT_TRUE(quiet->set(vecCell));
    EXPECT_EQ(valueText(quiet), "vec2(1 2)");
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(journal, std::vector<std::string>{"changed n.q from Vec2 0,0"});
    EXPECT_FALSE(quiet->set(AttrData::make(AttrType::Null)));

    // The definition reader's wholesale replacement reports nothing.
    journal.clear();
    AttrData realCell = AttrData::make(AttrType::Real);
    realCell.store(0.75);
    quiet->replaceValue(realCell);
    EXPECT_EQ(valueText(quiet), "0.75f");
    EXPECT_TRUE(journal.empty());
}

// --- Identity, metadata and hash --------------------------------------------------------

TEST_F(InputTest, IdentityPathsAndTypeNames)
{
    IInput *a = node->createInput(String("a"), AttrType::Object);
    IInput *b = a->createInput(String("b"), AttrType::Real);
    IInput *c = node->createArray(String("c"), AttrType::Rgba);
    IInput *c0 = c->appendElement();
    IInput *d = node->createArray(String("d"), AttrType::Object);
    IInput *w = d->appendElement()->createInput(String("w"), AttrType::Real);
    IInput *buffer = node->createInput(String("buf"), AttrType::Buffer);
    uint32_t item = 7;
    BufRef one;
    one.ptr = reinterpret_cast<uint8_t *>(&item);
    one.type = DataType::UInt32;
    one.count = 1;
    buffer->setBuffer(one);

    struct Case {
        const IInput *input;
        const char *path, *typeString;
        uint64_t index;
    };
    const Case cases[] = {
        {a, "n.a", "Object", 0},   {b, "n.a.b", "Real", 0},    {c, "n.c", "Rgba[]", 1},
        {c0, "n.c[0]", "Rgba", 0}, {w, "n.d[0].w", "Real", 0}, {d, "n.d", "Object[]", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(c.input->path().buf(), c.path);
        EXPECT_STREQ(c.input->typeString().buf(), c.typeString);
        EXPECT_EQ(c.input->index(), c.index);
    }
    EXPECT_TRUE(c0->isArrayElement(AttrType::Rgba));
    EXPECT_FALSE(c0->isArrayElement(AttrType::Real));
    EXPECT_TRUE(d->isObjectArray());
    EXPECT_TRUE(c0->isRgba());
    EXPECT_FALSE(c0->isVec4());
    EXPECT_TRUE(buffer->isBuffer(DataType::Null));
    EXPECT_STREQ(buffer->typeString().buf(), "UInt32[]");
    EXPECT_FALSE(buffer->isBuffer(DataType::Float));
    EXPECT_STREQ(node->createInput(String("n"), AttrType::Null)->typeString().buf(), "Null");

    InputPtr orphan(new Input(nullptr, nullptr, String("color"), AttrType::Real, AttrType::Null));
    EXPECT_EQ(orphan->refCount(), 1);
    EXPECT_STREQ(orphan->path().buf(), ".color");
    qx::test::LogCapture log;
    EXPECT_EQ(orphan->index(), 0u);
    EXPECT_EQ(
        log.texts(LogType::Error),
        std::vector<std::string>{"Input::index() called on orphan input '.color', returning 0."});
    EXPECT_EQ(orphan->precision(), 3u);
    EXPECT_EQ(orphan->step(), 1.0);
    EXPECT_STREQ(orphan->label(String("en")).buf(), "color");
    EXPECT_STREQ(orphan->help(String("en")).buf(), "");
    EXPECT_FALSE(orphan->accepts(String("xform")));
}

TEST_F(InputTest, FlagsSetAtConstructionAndKeptByClones)
{
    NodePtr texform = makeNode(&scene, "uvTransform", "t");
    StringVector bases;
    bases.push_back(String("texform"));
    texform->setBases(bases);
    auto *uv = static_cast<Input *>(texform->createInput(String("uvCoord"), AttrType::Vec2));
    auto *upper = static_cast<Input *>(node->createInput(String("UVCoord"), AttrType::Vec2));
    EXPECT_TRUE(uv->onTexform());
    EXPECT_TRUE(uv->isUvCoord());
    EXPECT_FALSE(upper->onTexform());
    EXPECT_FALSE(upper->isUvCoord());
    // A clone keeps the flags of its source, whatever node it goes to.
    InputPtr cloned(uv->clone(node.get(), nullptr));
    EXPECT_STREQ(cloned->path().buf(), "n.uvCoord");
    EXPECT_TRUE(cloned->onTexform());
    EXPECT_TRUE(cloned->isUvCoord());
}

TEST_F(InputTest, LabelsHelpAndAcceptedTypesComeFromMetadata)
{
    IInput *base = node->createInput(String("baseColor"), AttrType::Rgba);
    auto *record = new impl::AttrInfo(AttrType::Rgba);
    base->setInfo(record);
    EXPECT_STREQ(base->label(String("en")).buf(), "Base Color");
    record->labels().set(String("en"), String("Colour"));
    record->helps().set(String("en"), String("The colour."));
    EXPECT_STREQ(base->label(String("de")).buf(), "Colour");
    EXPECT_STREQ(base->help(String("en")).buf(), "The colour.");

    IInput *children = node->createArray(String("children"), AttrType::Node);
    auto *accepting = new impl::AttrInfo(AttrType::Node);
    children->setInfo(accepting);
    accepting->accepted().push_back(String("xform"));
    IInput *element = children->appendElement();
    // Elements without a record of their own ask their array's.
    EXPECT_EQ(element->accepted().get(), children->accepted().get());
    EXPECT_TRUE(element->accepts(String("xform")));
    EXPECT_FALSE(element->accepts(String("box")));
    NodePtr xform = makeNode(&scene, "xform", "x");
    EXPECT_TRUE(element->accepts(xform.get()));
    EXPECT_FALSE(base->accepts(xform.get()));
    EXPECT_STREQ(element->label(String("en")).buf(), "[0]");
    EXPECT_EQ(base->info(), record);
    base->setInfo(nullptr);
    EXPECT_EQ(base->info(), nullptr);
}

TEST_F(InputTest, MetaInputsLiveUnderTheNodesMetaObject)
{
    IInput *color = node->createInput(String("color"), AttrType::Rgba);
    IInput *layers = node->createArray(String("layers"), AttrType::Object);
    for (int i = 0; i < 3; ++i)
        layers->appendElement();
    IInput *o = node->createInput(String("o"), AttrType::Object);
    IInput *member = o->createInput(String("m"), AttrType::Real);
    journal.clear();

    IInput *note = color->meta(String("note"), AttrType::String);
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note->path().buf(), "n._meta.color.note");
    EXPECT_TRUE(note->isMeta());
    EXPECT_EQ(color->meta(String("note"), AttrType::String), note);
    EXPECT_STREQ(color->meta(String(""), AttrType::String)->path().buf(), "n._meta.color");
    EXPECT_STREQ(layers->input(uint64_t(2))->meta(String(""), AttrType::Null)->path().buf(),
                 "n._meta.layers");
    EXPECT_STREQ(member->meta(String("x"), AttrType::Int)->path().buf(), "n._meta.o.m.x");
    EXPECT_TRUE(journal.empty());

    InputPtr orphan(new Input(nullptr, nullptr, String("c"), AttrType::Real, AttrType::Null));
    EXPECT_EQ(orphan->meta(String("note"), AttrType::String), nullptr);
}

TEST_F(InputTest, OnlyInputsBelowTheMetaObjectAreMeta)
{
    // Names that merely contain the meta object's name: a material called "gold_metal" keeps
    // its inputs in the hash, in the renderer's edits and in the panels' notices.
    NodePtr gold = makeNode(&scene, "lambert", "gold_metal");
    IInput *split = node->createArray(String("a_m"), AttrType::Real);
    struct Case {
        const char *path;
        IInput *input;
    };
    const Case cases[] = {
        {"gold_metal.color", gold->createInput(String("color"), AttrType::Real)},
        {"n.o_meta", node->createInput(String("o_meta"), AttrType::Real)},
        {"n.a_meta",
         static_cast<Input *>(split)->create(String("eta"), AttrType::Real, AttrType::Null, false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(c.input->path().buf(), c.path);
        EXPECT_FALSE(c.input->isMeta());
        const uint64_t before = c.input->hash(StringVector());
        ASSERT_TRUE(c.input->setReal(0.5));
        EXPECT_NE(c.input->hash(StringVector()), before);
    }
    // Below the meta object, at any depth, under any node name.
    IInput *note = gold->findInput(String("color"))->meta(String("note"), AttrType::String);
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note->path().buf(), "gold_metal._meta.color.note");
    EXPECT_TRUE(note->isMeta());
    EXPECT_TRUE(gold->meta()->isMeta());
    InputPtr copy(static_cast<const Input *>(gold->meta())->clone(node.get(), nullptr));
    EXPECT_TRUE(copy->isMeta());
    EXPECT_TRUE(copy->input(String("color"))->input(String("note"))->isMeta());
}

TEST_F(InputTest, HashesContentNotIdentity)
{
    NodePtr other = makeNode(&scene, "box", "m");
    auto realHash = [&](const char *name, double value) {
        IInput *input = other->createInput(String(name), AttrType::Real);
        input->setReal(value);
        const uint64_t hash = input->hash(StringVector());
        other->removeInput(String(name));
        return hash;
    };
    EXPECT_EQ(realHash("a", 0.1), realHash("a", 0.1000000000001));
    EXPECT_NE(realHash("a", 0.1), realHash("a", 0.2));
    EXPECT_NE(realHash("a", 0.1), realHash("b", 0.1));
    IInput *i1 = other->createInput(String("one"), AttrType::Int);
    i1->setInt(1);
    const uint64_t intHash = i1->hash(StringVector());
    other->removeInput(String("one"));
    EXPECT_NE(intHash, realHash("one", 1.0));

    IInput *skipped = node->createInput(String("skipped"), AttrType::Real);
    StringVector skip;
    skip.push_back(String("skipped"));
    EXPECT_EQ(skipped->hash(skip), 0u);
    EXPECT_NE(skipped->hash(StringVector()), 0u);
    EXPECT_EQ(node->meta()->hash(StringVector()), 0u);

    // A material's preview settings do not count; an object's members do, unless skipped.
    NodePtr material = makeNode(&scene, "lambert", "mat");
    StringVector bases;
    bases.push_back(String("material"));
    material->setBases(bases);
    IInput *preview = material->createInput(String("preview"), AttrType::Object);
    IInput *size = preview->createInput(String("size"), AttrType::Real);
    EXPECT_EQ(size->hash(StringVector()), 0u);
    const uint64_t before = preview->hash(StringVector());
    size->setReal(5.0);
    EXPECT_EQ(preview->hash(StringVector()), before);

    IInput *o = node->createInput(String("o"), AttrType::Object);
    IInput *member = o->createInput(String("x"), AttrType::Real);
    const uint64_t objectBefore = o->hash(StringVector());
    member->setReal(5.0);
    EXPECT_NE(o->hash(StringVector()), objectBefore);
    StringVector skipX;
    skipX.push_back(String("x"));
    const uint64_t withoutX = o->hash(skipX);
    member->setReal(6.0);
    EXPECT_EQ(o->hash(skipX), withoutX);

    IInput *link = node->createInput(String("link"), AttrType::Node);
    const uint64_t empty = link->hash(StringVector());
    link->setNode(other.get());
    EXPECT_NE(link->hash(StringVector()), empty);
    link->setNode(nullptr);
}

// --- Defaults and limits ----------------------------------------------------------------

TEST_F(InputTest, DefaultsAndLimitsComeFromTheMetadataRecord)
{
    IInput *real = node->createInput(String("r"), AttrType::Real);
    double d = -1.0;
    EXPECT_FALSE(real->defaultVal(d));
    EXPECT_EQ(d, 0.0);
    Rgbad colour{5, 5, 5, 5};
    EXPECT_FALSE(real->hardMax(colour));
    EXPECT_EQ(colour.a, 1.0);
    EXPECT_EQ(colour.r, 0.0);
    Mat3d m{};
    EXPECT_FALSE(real->softMin(m));
    EXPECT_EQ(m.m[0], 1.0);

    EXPECT_TRUE(real->setDefaultVal(0.5));
    ASSERT_NE(real->info(), nullptr);
    EXPECT_TRUE(real->defaultVal(d));
    EXPECT_EQ(d, 0.5);
    long long i = -1;
    EXPECT_TRUE(real->defaultVal(i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(real->setHardMin(-2.0));
    EXPECT_TRUE(real->setSoftMax(10.0));
    EXPECT_TRUE(real->hardMin(d));
    EXPECT_EQ(d, -2.0);
    EXPECT_TRUE(real->softMax(d));
    EXPECT_EQ(d, 10.0);
    EXPECT_FALSE(real->setDefaultVal(String("text")));
    EXPECT_EQ(valueText(real), "0f"); // defaults are not applied to the value

    IInput *untyped = node->createInput(String("u"), AttrType::Null);
    EXPECT_TRUE(untyped->setDefaultVal(String("abc")));
    EXPECT_EQ(untyped->type(), AttrType::Null);
    String s;
    EXPECT_TRUE(untyped->defaultVal(s));
    EXPECT_STREQ(s.buf(), "abc");
}

TEST_F(InputTest, DefaultsAreSharedWithClonesAndElementsAskTheirArray)
{
    NodePtr proto = makeNode(&scene, "box", "box");
    proto->createInput(String("size"), AttrType::Real)->setSoftMax(4.0);
    NodePtr first(proto->clone(&scene, String("b1")));
    NodePtr second(proto->clone(&scene, String("b2")));
    first->input(String("size"))->setSoftMax(8.0);
    double d = 0.0;
    second->input(String("size"))->softMax(d);
    EXPECT_EQ(d, 8.0);
    proto->input(String("size"))->softMax(d);
    EXPECT_EQ(d, 8.0);

    IInput *list = node->createArray(String("list"), AttrType::Real);
    // Array defaults come from the definitions: a record made for the input would be an
    // Array record, which holds no number.
    EXPECT_FALSE(list->setDefaultVal(0.25));
    list->setInfo(new impl::AttrInfo(AttrType::Real));
    list->setDefaultVal(0.25);
    for (int i = 0; i < 4; ++i)
        list->appendElement();
    IInput *element = list->input(uint64_t(3));
    EXPECT_TRUE(element->defaultVal(d));
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(valueText(element), "0.25f"); // appended elements start from the default
    element->setDefaultVal(0.75);
    EXPECT_TRUE(element->defaultVal(d));
    EXPECT_EQ(d, 0.75);
    list->input(uint64_t(2))->defaultVal(d);
    EXPECT_EQ(d, 0.25);

    IInput *object = node->createInput(String("o"), AttrType::Object);
    object->setDefaultVal(0.5);
    IInput *member = object->createInput(String("m"), AttrType::Real);
    EXPECT_FALSE(member->defaultVal(d));
    EXPECT_EQ(d, 0.0);
}

// --- Children ---------------------------------------------------------------------------

TEST_F(InputTest, ChildLookupsAndTheirMessages)
{
    IInput *object = node->createInput(String("o"), AttrType::Object);
    IInput *color = object->createInput(String("color"), AttrType::Rgba);
    object->createInput(String("b"), AttrType::Real);
    object->createInput(String("c"), AttrType::Real);
    IInput *real = node->createInput(String("r"), AttrType::Real);
    const IInput *constObject = object;

    qx::test::LogCapture log;
    EXPECT_EQ(object->input(uint64_t(5)), nullptr);
    EXPECT_FALSE(object->hasInput(uint64_t(5), AttrType::Null));
    EXPECT_EQ(object->input(~uint64_t(0)), nullptr);
    EXPECT_EQ(constObject->input(String("Color")), color);
    EXPECT_FALSE(object->removeInput(String("Color")));
    EXPECT_EQ(object->inputCount(), 3u);
    EXPECT_EQ(log.texts(LogType::Error),
              (std::vector<std::string>{"Index 5 out of range for Object 'o' (count=3).",
                                        "Index 5 out of range for Object 'o' (count=3)."}));

    log.clear();
    EXPECT_EQ(real->input(uint64_t(1)), nullptr);
    EXPECT_EQ(static_cast<const IInput *>(real)->input(String("x")), nullptr);
    EXPECT_FALSE(real->removeInput(String("x")));
    EXPECT_FALSE(real->clearInputs());
    EXPECT_EQ(real->input(String("x")), nullptr);
    EXPECT_EQ(log.lines(),
              "[ERROR] Cannot retrieve index 1 from (non-array, non-object) Real 'r'.\n"
              "[ERROR] Cannot retrieve 'x' from (non-array, non-object) Real 'r'.\n"
              "[ERROR] Cannot remove 'x' from (non-array, non-object) Real 'r'.\n"
              "[ERROR] Cannot clear (non-array, non-object) Real 'r'.\n"
              "[ERROR] Cannot retrieve 'x' from (non-array, non-object) Real 'r'.\n"
              "[INFO] Creating ad hoc input 'x'.\n"
              "[ERROR] Cannot retrieve 'x' from (non-array, non-object) Real 'r'.\n"
              "[ERROR] Cannot create Null 'x' in (non-object) Real 'r'.\n");

    log.clear();
    EXPECT_EQ(real->createArray(String("y"), AttrType::Vec2), nullptr);
    IInput *array = node->createArray(String("arr"), AttrType::Real);
    EXPECT_EQ(array->createInput(String("y"), AttrType::Real), nullptr);
    EXPECT_EQ(
        log.texts(LogType::Error),
        (std::vector<std::string>{"Cannot retrieve 'y' from (non-array, non-object) Real 'r'.",
                                  "Cannot create array<Vec2> 'y' in (non-object) Real 'r'.",
                                  "Cannot create Real 'y' in (non-object) Array 'arr'."}));
}

TEST_F(InputTest, CreatingMembers)
{
    IInput *object = node->createInput(String("o"), AttrType::Object);
    IInput *a = object->createInput(String("a"), AttrType::Int);
    journal.clear();
    EXPECT_EQ(object->createInput(String("a"), AttrType::Int), a);
    EXPECT_TRUE(journal.empty());
    IInput *aReal = object->createInput(String("a"), AttrType::Real);
    EXPECT_NE(aReal, a);
    EXPECT_EQ(journal, std::vector<std::string>{"added n.o.a"});
    EXPECT_EQ(object->input(String("a")), a);

    journal.clear();
    IInput *x = object->createInput(String("x"), AttrType::Null);
    EXPECT_TRUE(journal.empty());
    x->setReal(1.0);
    x->setReal(2.0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "added n.o.x"), 1);

    IInput *vec2s = object->createArray(String("v"), AttrType::Vec2);
    EXPECT_EQ(object->createArray(String("v"), AttrType::Vec2), vec2s);
    IInput *vec3s = object->createArray(String("v"), AttrType::Vec3);
    EXPECT_NE(vec3s, vec2s);
    EXPECT_EQ(vec3s->arrayType(), AttrType::Vec3);

    qx::test::LogCapture log;
    IInput *adHoc = object->input(String("fresh"));
    ASSERT_NE(adHoc, nullptr);
    EXPECT_EQ(adHoc->type(), AttrType::Null);
    EXPECT_EQ(log.texts(LogType::Info), std::vector<std::string>{"Creating ad hoc input 'fresh'."});
}

TEST_F(InputTest, RemovingAnElementRenamesTheOnesAfterIt)
{
    IInput *list = node->createArray(String("list"), AttrType::Real);
    for (int i = 0; i < 3; ++i)
        list->appendElement()->setReal(double(i));
    IInput *last = list->input(uint64_t(2));
    journal.clear();
    ASSERT_TRUE(list->removeInput(uint64_t(1)));
    EXPECT_EQ(journal, std::vector<std::string>{"removed n.list[1] (1 refs)"});
    ASSERT_EQ(list->inputCount(), 2u);
    EXPECT_EQ(list->input(uint64_t(1)), last);
    EXPECT_STREQ(last->name().buf(), "[1]");
    EXPECT_STREQ(last->path().buf(), "n.list[1]");
    EXPECT_EQ(valueText(last), "2f");
    IInput *appended = list->appendElement();
    EXPECT_STREQ(appended->path().buf(), "n.list[2]");
    EXPECT_EQ(node->findInput(String("n.list[1]")), last);
    EXPECT_TRUE(list->removeInput(String("[0]")));
    EXPECT_STREQ(list->input(uint64_t(0))->path().buf(), "n.list[0]");
    EXPECT_FALSE(list->removeInput(String("[5]")));

    // Members of an object element follow their element's new name.
    IInput *steps = node->createArray(String("steps"), AttrType::Object);
    steps->appendElement()->createInput(String("time"), AttrType::Real);
    steps->appendElement();
    steps->removeInput(uint64_t(0));
    EXPECT_STREQ(steps->input(uint64_t(0))->input(String("time"))->path().buf(), "n.steps[0].time");
}

TEST_F(InputTest, AppendingElements)
{
    IInput *list = node->createArray(String("list"), AttrType::Vec3);
    journal.clear();
    IInput *first = list->appendElement();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name().buf(), "[0]");
    EXPECT_TRUE(first->isVec3());
    first->setVec3({1, 2, 3});
    list->appendElement();
    list->appendElement();
    journal.clear();
    IInput *fourth = list->appendElement();
    EXPECT_STREQ(fourth->name().buf(), "[3]");
    EXPECT_EQ(valueText(fourth), "vec3(0 0 0)");
    EXPECT_EQ(journal, std::vector<std::string>{"added n.list[3]"});
    EXPECT_TRUE(list->containsElement(fourth));
    EXPECT_FALSE(list->containsElement(list));

    // Object elements copy the first element's members, reset to their defaults.
    IInput *steps = node->createArray(String("steps"), AttrType::Object);
    IInput *step = steps->appendElement();
    IInput *time = step->createInput(String("time"), AttrType::Real);
    time->setDefaultVal(0.5);
    time->setReal(0.9);
    step->createArray(String("points"), AttrType::Real)->appendElement();
    journal.clear();
    IInput *second = steps->appendElement();
    EXPECT_EQ(valueText(second->input(String("time"))), "0.5f");
    EXPECT_EQ(second->input(String("points"))->inputCount(), 0u);
    EXPECT_EQ(journal, std::vector<std::string>{"added n.steps[1]"});

    qx::test::LogCapture log;
    IInput *object = node->createInput(String("o"), AttrType::Object);
    EXPECT_EQ(object->appendElement(), nullptr);
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Cannot append to (non-array) Object 'o'."});
}

TEST_F(InputTest, ClearingChildren)
{
    IInput *steps = node->createArray(String("steps"), AttrType::Object);
    IInput *step = steps->appendElement();
    IInput *time = step->createInput(String("time"), AttrType::Real);
    auto *record = new impl::AttrInfo(AttrType::Real);
    time->setInfo(record);
    time->setDefaultVal(0.5);
    step->createInput(String("name"), AttrType::String)->setString("first");
    step->createArray(String("points"), AttrType::Real)->appendElement();
    for (int i = 0; i < 3; ++i)
        steps->appendElement();
    time->setReal(0.9);
    journal.clear();
    ASSERT_TRUE(steps->clearInputs());
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "removed n.steps[3] (1 refs)", "removed n.steps[2] (1 refs)",
                           "removed n.steps[1] (1 refs)", "changed n.steps[0].time from Real 0.9",
                           "changed n.steps[0].name from String first",
                           "removed n.steps[0].points[0] (1 refs)"}));
    ASSERT_EQ(steps->inputCount(), 1u);
    EXPECT_EQ(valueText(time), "0.5f");
    EXPECT_EQ(valueText(step->input(String("name"))), "\"\"");
    EXPECT_EQ(step->input(String("points"))->inputCount(), 0u);

    IInput *empty = node->createArray(String("empty"), AttrType::Object);
    EXPECT_TRUE(empty->clearInputs());
    EXPECT_EQ(empty->inputCount(), 0u);

    IInput *list = node->createArray(String("list"), AttrType::Int);
    for (int i = 0; i < 3; ++i)
        list->appendElement();
    journal.clear();
    EXPECT_TRUE(list->clearInputs());
    EXPECT_EQ(journal,
              (std::vector<std::string>{"removed n.list[2] (1 refs)", "removed n.list[1] (1 refs)",
                                        "removed n.list[0] (1 refs)"}));
}

TEST_F(InputTest, NodeInputsLeadToTheInputsOfTheirNode)
{
    NodePtr lamp = makeNode(&scene, "lamp", "lamp");
    IInput *power = lamp->createInput(String("power"), AttrType::Real);
    IInput *link = node->createInput(String("link"), AttrType::Node);
    const IInput *constLink = link;
    qx::test::LogCapture log;
    EXPECT_EQ(constLink->input(String("power")), nullptr);
    EXPECT_EQ(constLink->input(uint64_t(0)), nullptr);
    EXPECT_TRUE(log.entries().empty());

    link->setNode(lamp.get());
    EXPECT_EQ(link->input(String("power")), power);
    EXPECT_EQ(link->input(uint64_t(0)), power);
    EXPECT_TRUE(link->hasInput(String("power"), AttrType::Real));
    EXPECT_EQ(link->inputCount(), 0u);
    EXPECT_FALSE(link->removeInput(uint64_t(0)));
    EXPECT_EQ(lamp->inputCount(), 1u);
    // A name the node lacks goes through the node's own creating lookup.
    EXPECT_TRUE(link->hasInput(String("colour"), AttrType::Null));
    EXPECT_FALSE(link->hasInput(String("colour2"), AttrType::Real));
    EXPECT_EQ(lamp->inputCount(), 3u);
    link->setNode(nullptr);
}

// --- Resetting, emptying and cloning ----------------------------------------------------

TEST_F(InputTest, ZeroInputResetsToDefaults)
{
    IInput *object = node->createInput(String("o"), AttrType::Object);
    IInput *real = object->createInput(String("r"), AttrType::Real);
    real->setDefaultVal(0.5);
    real->setReal(3.0);
    IInput *quat = object->createInput(String("q"), AttrType::Quat);
    quat->setQuat({1, 2, 3, 4});
    IInput *array = object->createArray(String("a"), AttrType::Real);
    for (int i = 0; i < 3; ++i)
        array->appendElement();
    impl::zeroInput(object);
    EXPECT_EQ(valueText(real), "0.5f");
    EXPECT_EQ(valueText(quat), "quat(0 0 0 1)");
    EXPECT_EQ(array->inputCount(), 0u);
    EXPECT_EQ(array->arrayType(), AttrType::Real);
}

TEST_F(InputTest, ClearElemsKeepsTypesAndMembers)
{
    const float values[2] = {1, 2};
    BufRef floats;
    floats.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(values));
    floats.type = DataType::Float;
    floats.count = 2;
    Input *object = static_cast<Input *>(node->createInput(String("o"), AttrType::Object));
    IInput *buffer = object->createInput(String("b"), AttrType::Buffer);
    buffer->setBuffer(floats);
    IInput *array = object->createArray(String("a"), AttrType::Int);
    array->appendElement();
    journal.clear();
    object->clearElems();
    EXPECT_EQ(object->inputCount(), 2u);
    EXPECT_EQ(buffer->bufferType(), DataType::Float);
    EXPECT_EQ(cellOf(buffer).as<impl::BufferPayload>().count, 0u);
    EXPECT_EQ(array->inputCount(), 0u);
    EXPECT_TRUE(journal.empty());
}

TEST_F(InputTest, ClonesAreDeepCopiesWithSharedMetadata)
{
    IInput *object = node->createInput(String("o"), AttrType::Object);
    IInput *text = object->createInput(String("t"), AttrType::String);
    text->setString("abc");
    text->setDefaultVal(String("def"));
    NodePtr lamp = makeNode(&scene, "lamp", "lamp");
    object->createInput(String("link"), AttrType::Node)->setNode(lamp.get());

    SceneDouble target;
    NodePtr copyNode = makeNode(&target, "box", "copy");
    qx::test::LogCapture log;
    InputPtr copy(static_cast<const Input *>(object)->clone(copyNode.get(), nullptr));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Failed to find node 'lamp' in cloned scene."});
    EXPECT_STREQ(copy->path().buf(), "copy.o");
    IInput *copiedText = copy->input(String("t"));
    EXPECT_STREQ(copiedText->path().buf(), "copy.o.t");
    EXPECT_EQ(valueText(copiedText), "\"abc\"");
    EXPECT_NE(cellOf(copiedText).text(), cellOf(text).text());
    EXPECT_EQ(copiedText->info(), text->info());
    EXPECT_EQ(valueText(copy->input(String("link"))), "null");

    target.addNode(lamp.get());
    log.clear();
    InputPtr resolved(static_cast<const Input *>(object)->clone(copyNode.get(), nullptr));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(cellOf(resolved->input(String("link"))).as<INode *>(), lamp.get());

    InputPtr homeless(static_cast<const Input *>(object)->clone(nullptr, nullptr));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Trying to clone node '' which has no scene."});
}

} // namespace
} // namespace qx::vantu_sdk::test
