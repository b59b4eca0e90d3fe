/*
 * Runs scene text through the parser and checks what it stores in the scene, what it logs and
 * whether it reports success. Most tests share a fixture whose scene double holds two nodes, "cam"
 * and "b"; cam's typed inputs make an assignment go through conversion, while unknown names make
 * the parser create inputs from the literal. Header, declaration and removal tests use a real
 * Scene instead. Many tests walk a table of cases, opening a log capture before each parse so that
 * the messages compared belong to that case alone. Reading a value back turns the stored data into
 * scene text, so the expected strings also pin the writer's format.
 */
#include "vantu_sdk/impl/vsaparser.h"

#include "foundation/compression.h"
#include "foundation/number.h"
#include "scenedouble.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/scene.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using impl::AttrData;
using impl::BufferPayload;
using interfaces::IInput;
using interfaces::INode;

// The lines of a text, none for null.
std::vector<std::string> lines(const char *text)
{
    // The result has one entry more than the text has line breaks, so a text ending in a break
    // gives a last empty line and an empty text gives one empty line. Null gives an empty list,
    // which is what a capture without messages equals; tables therefore use null, not "", to
    // expect silence.
    std::vector<std::string> out;
    if (!text)
        return out;
    std::string rest = text;
    // The loop step erases the piece just stored together with its break, so find can start from
    // the front again. What is left after the last break is added below, as it has no break to end
    // it.
    for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1))
        out.push_back(rest.substr(0, end));
    out.push_back(rest);
    return out;
}

// A scene double holding a camera "cam" with a few typed inputs, and a node "b" to refer to.
class VsaParserTest : public ::testing::Test {
protected:
    // The input types are part of the expected messages and conversions: "cam.r" has to be Real
    // for "narrowing" and "cannot assign" texts to name the right type. Names missing here, such
    // as "fresh" or "items", are free for the parser to create; adding one of them would change
    // what those tests check.
    void SetUp() override
    {
        scene.addNode(cam.get());
        scene.addNode(other.get());
        cam->createInput(String("r"), AttrType::Real);
        cam->createInput(String("i"), AttrType::Int);
        cam->createInput(String("u"), AttrType::UInt);
        cam->createInput(String("flag"), AttrType::Bool);
        cam->createInput(String("v2"), AttrType::Vec2);
        cam->createInput(String("v3"), AttrType::Vec3);
        cam->createInput(String("color"), AttrType::Rgba);
        cam->createInput(String("m3"), AttrType::Mat3);
        cam->createInput(String("m4"), AttrType::Mat4);
        cam->createInput(String("s"), AttrType::String);
        cam->createInput(String("target"), AttrType::Node);
        cam->createArray(String("children"), AttrType::Node);
        // A buffer input whose definition declares its element type.
        AttrData points = AttrData::make(AttrType::Buffer);
        // Only the element type is set; the rest of the payload is zero-initialised, so the input
        // declares Vec3f without holding any items.
        BufferPayload payload{};
        payload.type = DataType::Vec3f;
        points.store(payload);
        // The cast goes down to the implementation class because the declared element type is put
        // in place with replaceValue on impl::Input.
        static_cast<impl::Input *>(cam->createInput(String("points"), AttrType::Buffer))
            ->replaceValue(points);
        // No element type is stored here, in contrast to "points", so this input can take a buffer
        // of another type, as the rgba8 case shows.
        cam->createInput(String("any"), AttrType::Buffer);
    }

    // The return value is the parser's own verdict: false once an error stops it, true when there
    // were only warnings. The size is passed along with the pointer, so the length does not depend
    // on a terminator.
    bool parse(const std::string &text)
    {
        return impl::parseString(&scene, String(text.data(), text.size()));
    }

    // The stored value of the input at path ("cam.steps[0].focalLen") as scene text; "-"
    // when there is no such input.
    std::string value(const char *path) const
    {
        // The whole path, node name included, is tried on cam first and then on the other node, so
        // one helper serves both "cam.r" and "b.x".
        const IInput *input = cam->findInput(String(path));
        if (!input)
            input = other->findInput(String(path));
        if (!input)
            return "-";
        return str(static_cast<const impl::Input *>(input)->value().valueToString());
    }

    // The scene is declared before the nodes because members are built in order and destroyed in
    // reverse: makeNode receives the scene's address, and the scene has to outlive both nodes.
    SceneDouble scene;
    NodePtr cam = makeNode(&scene, "camera", "cam");
    NodePtr other = makeNode(&scene, "layer", "b");
};

// Each literal goes into an input that does not exist yet, so the literal alone decides the type.
// The value is then written back as text, which shows normalisation as well: keywords become lower
// case, commas become spaces and reals gain an "f".
TEST_F(VsaParserTest, ReadsEveryLiteralIntoANewInput)
{
    struct Case {
        const char *literal;
        AttrType type;
        // The expected text is the canonical form, not the input: "1.0e5" is stored as a Real and
        // written as "100000f".
        const char *text;
    };
    // Some rows pin limits. "-1u" wraps to 2^64 - 1, which is 18446744073709551615. The fourth
    // number of VEC3 is dropped, and float[0] ignores its three numbers. The bool buffer is
    // written back in block form, where 3 is the unpacked byte count and 22 the number of
    // hexadecimal digits that follow.
    const Case cases[] = {
        {"true", AttrType::Bool, "true"},
        {"FALSE", AttrType::Bool, "false"},
        {"-7", AttrType::Int, "-7"},
        // Only a lower-case u makes an unsigned value; the text gives the 64 bits.
        {"5u", AttrType::UInt, "5u"},
        {"5U", AttrType::Int, "5"},
        {"-1u", AttrType::UInt, "18446744073709551615u"},
        {"18446744073709551615u", AttrType::UInt, "18446744073709551615u"},
        {"2.5f", AttrType::Real, "2.5f"},
        {"1.0e5", AttrType::Real, "100000f"},
        {"2f", AttrType::Real, "2f"},
        {"-0.125", AttrType::Real, "-0.125f"},
        {R"("plain")", AttrType::String, R"("plain")"},
        {R"("")", AttrType::String, R"("")"},
        // Escaped quotes and backslashes stand for themselves; other backslashes stay.
        {R"("say \"hi\" c:\\ \n")", AttrType::String, R"("say \"hi\" c:\\ \\n")"},
        {"vec2(1 2)", AttrType::Vec2, "vec2(1 2)"},
        {"VEC3(1, 2.5, -3, 9)", AttrType::Vec3, "vec3(1 2.5 -3)"},
        {"vec4(1 2 3 4)", AttrType::Vec4, "vec4(1 2 3 4)"},
        {"pos2(0.5 1)", AttrType::Pos2, "pos2(0.5 1)"},
        {"pos3(1 2 3)", AttrType::Pos3, "pos3(1 2 3)"},
        {"quat(0 0 0 1)", AttrType::Quat, "quat(0 0 0 1)"},
        {"rgba(1 0.5 0 0.25)", AttrType::Rgba, "rgba(1 0.5 0 0.25)"},
        // Three colour components, or a fourth that is no number, give alpha 1.
        {"rgba(1 0.5 0)", AttrType::Rgba, "rgba(1 0.5 0 1)"},
        {"rgba(1 0.5 0 b)", AttrType::Rgba, "rgba(1 0.5 0 1)"},
        {"mat3(1 2 3 4 5 6 7 8 9)", AttrType::Mat3, "mat3(1 2 3 4 5 6 7 8 9)"},
        {"mat4(1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1)", AttrType::Mat4,
         "mat4(1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1)"},
        {"float[2]{1 0.25}", AttrType::Buffer, "float[2]{1 0.25}"},
        {"Vec3f[1]{(1 2 3)}", AttrType::Buffer, "vec3f[1]{1 2 3}"},
        {"int16[3]{-1 0 7}", AttrType::Buffer, "int16[3]{-1 0 7}"},
        {"uint64[1]{18446744073709551615}", AttrType::Buffer, "uint64[1]{18446744073709551615}"},
        {"double[1]{0.1}", AttrType::Buffer, "double[1]{0.1}"},
        {"float[0]{1 2 3}", AttrType::Buffer, "float[0]{}"},
        // Element types without a name in older files: boolean, transform and box items.
        {"bool[3]{1 0 1}", AttrType::Buffer, "bool[3]{.1.3.22.789c636460040000070003}"},
        {"xformf[1]{1 2 3 4 5 6 7 8 9 10}", AttrType::Buffer, "xformf[1]{1 2 3 4 5 6 7 8 9 10}"},
        {"aabbd[1]{0 0 0 1 1 1}", AttrType::Buffer, "aabbd[1]{0 0 0 1 1 1}"},
        {"obbi[1]{1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19}", AttrType::Buffer,
         "obbi[1]{1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.literal);
        // The input left by the previous case has to go first; otherwise its type would stay and
        // the next literal would be converted to it instead of choosing its own. AttrType::Null
        // here asks for the name whatever its type.
        if (cam->hasInput(String("fresh"), AttrType::Null))
            cam->removeInput(String("fresh"));
        qx::test::LogCapture log;
        ASSERT_TRUE(parse(std::string("cam.fresh = ") + c.literal + ";"));
        EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{});
        // The type is asserted before the value is read, so a wrong type stops the test with the
        // literal named by the trace.
        ASSERT_TRUE(cam->hasInput(String("fresh"), c.type));
        EXPECT_EQ(value("cam.fresh"), c.text);
    }
}

// The assigned inputs exist with fixed types, so these cases show which conversions are silent,
// which warn and which are refused. A refused one makes the parse fail. The cases share one cam
// and run in order, so an input may still hold the value of an earlier row.
TEST_F(VsaParserTest, ConvertsValuesToTheInputsType)
{
    struct Case {
        const char *statement;
        const char *path;
        // A "-" skips the value check. It does not claim that the input is missing: after a
        // refused assignment cam.flag still exists.
        const char *text;
        const char *warning;
        const char *error;
    };
    // Positions are line and column, counted from 1, of the semicolon that ends the statement:
    // "cam.i = 2.5f;" has 13 characters and reports (1,13). A mat3 put into a mat4 gets a 0 after
    // each row of three and a last row 0 0 0 1; the way back drops components 4, 8 and 12 and the
    // last four, which leaves 1 2 3 5 6 7 9 10 11.
    const Case cases[] = {
        {"cam.r = true;", "cam.r", "1f", nullptr, nullptr},
        {"cam.i = false;", "cam.i", "0", nullptr, nullptr},
        {"cam.r = -3;", "cam.r", "-3f", nullptr, nullptr},
        {"cam.u = 7;", "cam.u", "7u", nullptr, nullptr},
        {"cam.i = 7u;", "cam.i", "7", nullptr, nullptr},
        // Reals round half away from zero into integers, with a warning.
        {"cam.i = 2.5f;", "cam.i", "3", "TYPE WARNING (1,13): narrowing Real to Int @ cam.i.",
         nullptr},
        {"cam.i = -2.5f;", "cam.i", "-3", "TYPE WARNING (1,14): narrowing Real to Int @ cam.i.",
         nullptr},
        {"cam.u = 3.49f;", "cam.u", "3u", "TYPE WARNING (1,14): narrowing Real to UInt @ cam.u.",
         nullptr},
        {"cam.flag = 5;", "cam.flag", "true",
         "TYPE WARNING (1,13): narrowing Int to Bool @ cam.flag.", nullptr},
        {"cam.flag = 1.5f;", "cam.flag", "-", nullptr,
         "TYPE ERROR (1,16): cannot assign Real to Bool @ cam.flag."},
        // Vectors keep their payload: added components are 0, alpha included.
        {"cam.color = vec3(1 2 3);", "cam.color", "rgba(1 2 3 0)", nullptr, nullptr},
        {"cam.v3 = rgba(1 2 3 4);", "cam.v3", "vec3(1 2 3)",
         "TYPE WARNING (1,23): narrowing Rgba to Vec3 @ cam.v3.", nullptr},
        {"cam.v2 = pos2(4 5);", "cam.v2", "vec2(4 5)", nullptr, nullptr},
        {"cam.m4 = mat3(1 2 3 4 5 6 7 8 9);", "cam.m4", "mat4(1 2 3 0 4 5 6 0 7 8 9 0 0 0 0 1)",
         nullptr, nullptr},
        {"cam.m3 = mat4(1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16);", "cam.m3",
         "mat3(1 2 3 5 6 7 9 10 11)", "TYPE WARNING (1,54): narrowing Mat4 to Mat3 @ cam.m3.",
         nullptr},
        {"cam.r = \"1\";", "cam.r", "-", nullptr,
         "TYPE ERROR (1,12): cannot assign String to Real @ cam.r."},
        {"cam.s = 1;", "cam.s", "-", nullptr,
         "TYPE ERROR (1,10): cannot assign Int to String @ cam.s."},
        {"cam.r = vec2(1 2);", "cam.r", "-", nullptr,
         "TYPE ERROR (1,18): cannot assign Vec2 to Real @ cam.r."},
        {"cam.r = {1 2};", "cam.r", "-", nullptr,
         "TYPE ERROR (1,14): cannot assign Object to Real @ cam.r."},
        // Buffers go only into buffer inputs, of the declared element type when there is one.
        {"cam.points = float[1]{1};", "cam.points", "-", nullptr,
         "TYPE ERROR (1,25): cannot assign Float[] to Vec3f[] @ cam.points."},
        {"cam.points = 1f;", "cam.points", "-", nullptr,
         "TYPE ERROR (1,16): cannot assign Real to Vec3f[] @ cam.points."},
        {"cam.any = rgba8[1]{.1.4.24.789cfbdfc0f01f00067f027f};", "cam.any",
         "rgba8[1]{.1.4.24.789cfbdfc0f01f00067f027f}", nullptr, nullptr},
        {"cam.r = float[1]{1};", "cam.r", "-", nullptr,
         "TYPE ERROR (1,20): cannot assign Buffer to Real @ cam.r."},
        // Arrays take no value; the message shows the literal's short text.
        {"cam.children = \"a rather long text literal\";", "cam.children", "-", nullptr,
         "TYPE ERROR (1,44): cannot assign \"a rather long text ... to Node[] @ cam.children."},
        {"cam.children = float[2]{1 2};", "cam.children", "-", nullptr,
         "TYPE ERROR (1,29): cannot assign float[] to Node[] @ cam.children."},
        {"cam.children = vec3(1 2 3);", "cam.children", "-", nullptr,
         "TYPE ERROR (1,27): cannot assign vec3 to Node[] @ cam.children."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        qx::test::LogCapture log;
        // Warnings do not make the parse fail, so the expected result depends on the error column
        // alone.
        EXPECT_EQ(parse(c.statement), c.error == nullptr);
        if (std::strcmp(c.text, "-") != 0) {
            EXPECT_EQ(value(c.path), c.text);
        }
        // Both lists are compared whole, so a message too many fails the case just as a missing
        // one does.
        EXPECT_EQ(log.texts(LogType::Warning), lines(c.warning));
        EXPECT_EQ(log.texts(LogType::Error), lines(c.error));
    }
}

// Covers the two ways to write a buffer body, a list of numbers and a compressed block, with
// counts that fit, fall short, overshoot or are impossible. Inputs are new each time, so the
// element type comes from the literal.
TEST_F(VsaParserTest, ReadsBufferBodies)
{
    // A byte stream in the hexadecimal block form that the writer produces.
    const uint8_t bytes[] = {7, 0, 255};
    // With the hexadecimal flag set, the count of the result is the number of digits, not of
    // compressed bytes; the block header needs that digit count.
    const ds::Vector<uint8_t> hex = compress(bytes, 3, true, Compression::Zlib);
    const std::string hexText(reinterpret_cast<const char *>(hex.data), hex.count);
    // The block reads as compression, unpacked length, digit count and digits, each part led by a
    // point. The error cases below change one part at a time to reach one particular check.
    const std::string block = ".1.3." + std::to_string(hex.count) + "." + hexText;

    struct Case {
        // Element counts in the "Too few elements" warnings are whole elements: VEC3F[2] with four
        // numbers reports 1, yet the fourth number is kept and only the last two components become
        // 0.
        std::string literal;
        // The value read back as text; empty when nothing is stored.
        std::string text;
        // Warnings can come with success: 1000 does not fit a byte and is stored as 1000 - 3 * 256
        // = 232.
        std::vector<std::string> warnings;
        const char *error;
    };
    // Body errors are placed at the closing brace. In the byte[4] case 12 characters of "cam.fresh
    // = " and 8 of "byte[4]{" come before the block, so column 51 holds only while the block is 30
    // characters long; other sample bytes or another compressed length would shift these columns.
    // The limits of 7 and 5 components equal the lengths of "{0 1 2}" and "{1 2}", braces counted,
    // so float[5] passes with zeros added and float[6] does not.
    const Case cases[] = {
        {"float[3]{1 2}",
         "float[3]{1 2 0}",
         {"Too few elements (2) for float[3] buffer, remainder set to zero."},
         nullptr},
        {"VEC3F[2]{1 2 3 4}",
         "vec3f[2]{1 2 3 4 0 0}",
         {"Too few elements (1) for VEC3F[2] buffer, remainder set to zero."},
         nullptr},
        {"int32[2]{1 2 3}", "", {}, "BUFFER ERROR (1,27): Cannot add 3 @ index 2 of int32[2].."},
        {"float[2]{1 b}", "", {}, "PARSE ERROR (1,25): Failed to read 'float' buffer.."},
        {"byte[2]{1 1000}", "", {"Narrowed 1000 to UInt8 (232)."}, nullptr},
        {"float[]{}", "", {}, "PARSE ERROR (1,21): invalid buffer element count: []."},
        {"float[*]{}", "", {}, "PARSE ERROR (1,22): invalid buffer element count: [*]."},
        {"float[ 1 ]{1}", "", {}, "PARSE ERROR (1,25): invalid buffer element count: [ 1 ]."},
        {"byte[3]{" + block + "}", "byte[3]{" + block + "}", {}, nullptr},
        {"BYTE[3]{" + block + "}", "byte[3]{" + block + "}", {}, nullptr},
        {"byte[4]{" + block + "}",
         "",
         {},
         "PARSE ERROR (1,51): decompressed length mismatch, expected 4, found 3."},
        {"byte[3]{.1.3}", "", {}, "PARSE ERROR (1,25): invalid compressed byte array."},
        {"byte[3]{.2.3.4.abcd}",
         "",
         {},
         "Invalid compression specified (only zlib is currently supported).\n"
         "PARSE ERROR (1,32): invalid compressed byte array."},
        {"byte[3]{.9.3.4.abcd}",
         "",
         {},
         "Invalid compression strategy specified: 9.\n"
         "PARSE ERROR (1,32): invalid compressed byte array."},
        {"byte[3]{.1.3.99." + hexText + "}",
         "",
         {},
         "PARSE ERROR (1,51): invalid compressed byte array."},
        {"byte[3]{.1.4." + std::to_string(hex.count) + "." + hexText + "}",
         "",
         {},
         "PARSE ERROR (1,51): decompressed length mismatch, expected 3, found 4."},
        // A short stream cannot inflate to millions of bytes: refused before allocating.
        {"byte[4000000]{.1.4000000.4.789c}",
         "",
         {},
         "BUFFER ERROR (1,44): Cannot allocate byte[4000000]: the text holds at most 10312 "
         "bytes."},
        // Counts the literal could not fill even with one character per component are refused
        // before their block is allocated.
        {"vec3u[300000000]{0 1 2}",
         "",
         {},
         "BUFFER ERROR (1,35): Cannot allocate vec3u[300000000]: the text holds at most 7 "
         "components."},
        {"float[6]{1 2}",
         "",
         {},
         "BUFFER ERROR (1,25): Cannot allocate float[6]: the text holds at most 5 components."},
        {"float[5]{1 2}",
         "float[5]{1 2 0 0 0}",
         {"Too few elements (2) for float[5] buffer, remainder set to zero."},
         nullptr},
        // Impossible sizes are refused before anything is allocated.
        {"float[4000000000000]{}",
         "",
         {},
         "BUFFER ERROR (1,34): Cannot allocate float[4000000000000] (more than 4294967296 "
         "bytes)."},
        {"mat4d[1152921504606846976]{}",
         "",
         {},
         "BUFFER ERROR (1,40): Cannot allocate mat4d[1152921504606846976] (more than "
         "4294967296 bytes)."},
        {"float[99999999999999999999]{}",
         "",
         {},
         "PARSE ERROR (1,41): invalid buffer element count: [99999999999999999999]."},
    };
    // The last rows try three kinds of huge count. 1152921504606846976 is 2^60, and at 128 bytes
    // for sixteen doubles the size is 2^67, which a plain 64-bit product would wrap to 0, so the
    // limit has to be tested without that product. Twenty nines exceed 2^64 - 1 and already fail
    // as a count, hence the different message.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.literal);
        if (cam->hasInput(String("fresh"), AttrType::Null))
            cam->removeInput(String("fresh"));
        qx::test::LogCapture log;
        EXPECT_EQ(parse("cam.fresh = " + c.literal + ";"), c.error == nullptr);
        // An empty text skips the comparison. For the narrowed byte the parse succeeds and the
        // warning is what pins the value.
        if (!c.text.empty()) {
            EXPECT_EQ(value("cam.fresh"), c.text);
        }
        EXPECT_EQ(log.texts(LogType::Warning), c.warnings);
        EXPECT_EQ(log.texts(LogType::Error), lines(c.error));
    }
}

// Builds one list of 150000 numbers, with difficult spellings spread through it, and reads it at
// the exact count, with too many, with too few and with a bad last number. Each stored float is
// compared with what parseFloat gives for the same piece, so the fast reading of long lists may
// not differ from the single reader by even one bit.
TEST_F(VsaParserTest, ReadsLongBufferBodiesInParts)
{
    // Lists of a megabyte and more are read in parts: every number lands in its place, in
    // every form a number may take, and the errors name the piece and index a reading from
    // the start would name.
    // Hard cases for the float reader, which rounds through a double: halfway and double
    // rounding cases, subnormals, the range's ends, long mantissas and the other forms.
    std::vector<std::string> forms = {
        "-0.123457", "1e5", "-0", ".5", "7.", "0.1234567890123456789", "+2", "1e-3", "12",
        "-.5E1", "123456.5", "-8.000001", "0.1", "-0.0", "-.0", "0.", "00000.5",
        "0000000000000000000001.5", "16777217", "1677721.7", "1.000000059604644775390625",
        "1.00000005960464477539062500001", "0.50000001", "9999999.9999999", "-9999999.9999999",
        "1234567.7654321", "3.4028235e38", "3.4028236e38", "1e39", "-1e39", "1.4e-45", "7e-46",
        "1e-46", "1.17549435e-38", "4.9406564584124654e-324", "2.4703282292062328e-324",
        "1.7976931348623157e308", "1.7976931348623159e308", "1e-400", "9007199254740993",
        "9007199254740992.5", "123456789012345678901234567890", "0.000000000000000000001",
        "nan", "-nan", "inf", "-inf", "INF", "1.5f"};
    // Every count of digits up to nine before the point and seventeen after it, signed and
    // not.
    for (int whole = 0; whole <= 9; ++whole)
        for (int decimals = -1; decimals <= 17; ++decimals) {
            // An odd number of whole digits gets a minus sign. With whole = 3 and decimals = 2 the
            // digit formulas give "-471" and then ".07", so the text is "-471.07".
            std::string text = whole % 2 ? "-" : "";
            for (int d = 0; d < whole; ++d)
                text += char('1' + (whole * 7 + d * 3) % 9);
            // A count of -1 means no point at all, while 0 leaves a trailing point as in "471.";
            // both are forms a number may take.
            if (decimals >= 0)
                text += ".";
            for (int d = 0; d < decimals; ++d)
                text += char('0' + (decimals * 5 + d * 7) % 10);
            // With no digits on either side the text would be empty or a lone point, which is no
            // number, so those two combinations are left out.
            if (whole + std::max(decimals, 0) > 0)
                forms.push_back(text);
        }
    // Halfway between two floats, to fifteen significant digits: a double off by its last bit
    // often rounds them to the other float.
    for (int i = 0; i < 240; ++i) {
        // The fractional parts of multiples of the golden ratio spread evenly over 0 to 1, giving
        // varied mantissas that are the same on each run.
        const double fraction = i * 0.6180339887498949 - std::floor(i * 0.6180339887498949);
        // The exponent runs from -10 to 20, so the floats lie between 2^-10 and 2^21.
        const auto below = float(std::ldexp(1.0 + fraction, i % 31 - 10));
        // The middle of two neighbouring floats needs one bit more than a float's 24, so a double
        // holds it exactly; the rounding happens only when it is printed.
        const double halfway =
            (double(below) + double(std::nextafter(below, HUGE_VALF))) / 2.0;
        // Counts the digits before the point so that the total comes to fifteen: 12.3 has a
        // logarithm of about 1.09, which gives 2 whole digits and 13 decimals. Below 1 the leading
        // zero counts as one digit.
        const int wholeDigits = halfway < 1.0 ? 1 : int(std::log10(halfway)) + 1;
        char text[64];
        std::snprintf(text, sizeof(text), "%.*f", 15 - wholeDigits, halfway);
        forms.emplace_back(text);
    }
    std::vector<std::string> pieces;
    // Every 97th piece is one of the forms, and the rest are plain numbers such as "1.25". That
    // makes 1547 places for 477 forms, so each form turns up at least three times at different
    // spots in the list, including different distances from where a part may begin.
    for (int i = 0; i < 150000; ++i)
        pieces.push_back(i % 97 == 0 ? forms[size_t(i / 97) % forms.size()]
                                     : std::to_string(i) + ".25");
    auto join = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += (i ? " " : "") + pieces[i % pieces.size()];
        return text;
    };
    const std::string all = join(pieces.size());
    const std::string count = std::to_string(pieces.size());

    struct Case {
        const char *name;
        std::string literal;
        std::vector<std::string> warnings;
        // Holds only a fragment of the expected message, because the column in it depends on the
        // length of a text of about a megabyte. An empty string means that the parse should
        // succeed.
        std::string error;
    };
    std::string bad = all;
    // Replaces everything after the last space, thus the last piece alone, so the reader has to
    // get through the whole list before it fails.
    bad.replace(bad.rfind(' ') + 1, std::string::npos, "b");
    const Case cases[] = {
        {"exact", "float[" + count + "]{" + all + "}", {}, ""},
        {"one more",
         "float[" + count + "]{" + all + " 3 4}",
         {},
         "Cannot add 3 @ index " + count + " of float[" + count + "]."},
        {"five fewer",
         "float[" + std::to_string(pieces.size() + 5) + "]{" + all + "}",
         {"Too few elements (" + count + ") for float[" + std::to_string(pieces.size() + 5) +
          "] buffer, remainder set to zero."},
         ""},
        {"a bad last piece", "float[" + count + "]{" + bad + "}", {}, "Failed to read 'float'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (cam->hasInput(String("fresh"), AttrType::Null))
            cam->removeInput(String("fresh"));
        qx::test::LogCapture log;
        EXPECT_EQ(parse("cam.fresh = " + c.literal + ";"), c.error.empty());
        EXPECT_EQ(log.texts(LogType::Warning), c.warnings);
        const std::vector<std::string> errors = log.texts(LogType::Error);
        if (!c.error.empty()) {
            // Exactly one error is expected: a list read in parts must not report the same failure
            // once for each part.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
            // A refused literal leaves no buffer to compare, so the item checks are skipped.
            continue;
        }
        // The streamed operand is evaluated only when the check fails, so errors[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(errors.empty()) << errors[0];
        BufRef view;
        ASSERT_TRUE(cam->findInput(String("fresh"))->get(view, false, nullptr));
        // The count may exceed the number of pieces, since the "five fewer" case declares five
        // items more than it lists. Those five are compared with 0 in the loop below.
        ASSERT_GE(view.count, pieces.size());
        int wrong = 0;
        for (size_t i = 0; i < view.count; ++i) {
            float got;
            // The item is copied out byte by byte because the view hands out untyped memory.
            std::memcpy(&got, view.item(i), sizeof(got));
            // As the reader of single numbers reads the piece.
            float expected = 0.0f;
            if (i < pieces.size()) {
                EXPECT_TRUE(parseFloat(String(pieces[i].c_str()), expected)) << pieces[i];
            }
            // Comparing bytes instead of values tells -0 from 0 and lets a nan match itself, which
            // == would not do. The counter goes up only on a mismatch and stops the reports after
            // three, so a broken reader does not print 150000 lines.
            if (std::memcmp(&got, &expected, sizeof(got)) != 0 && ++wrong <= 3)
                ADD_FAILURE() << "item " << i << " '" << pieces[i % pieces.size()] << "' read as "
                              << got;
        }
    }

    // Unsigned indices: short ones read directly, longer ones with every form.
    std::string indices;
    std::vector<uint32_t> expected;
    // 300000 numbers fill 100000 items of three components. The unsigned product wraps at 2^32 and
    // the shift by 0 to 30 bits then varies the number of digits. The first number is the largest
    // one, 4294967295, written with two zeros in front, so a reader that limits the length to ten
    // characters would fail at once.
    for (uint32_t i = 0; i < 300000; ++i) {
        // Every count of digits up to ten, some with leading zeros.
        const uint32_t value = i % 101 == 0 ? 4294967295u - i
                               : i % 3 == 1 ? uint32_t(i * 2654435761u) >> (i % 31)
                                            : i * 13;
        indices += (i ? " " : "") + (i % 7 == 0 ? "00" : std::string()) + std::to_string(value);
        expected.push_back(value);
    }
    qx::test::LogCapture log;
    ASSERT_TRUE(parse("cam.idx = vec3u[100000]{" + indices + "};"));
    BufRef view;
    ASSERT_TRUE(cam->findInput(String("idx"))->get(view, false, nullptr));
    ASSERT_EQ(view.count, 100000u);
    // The components lie packed one after another, so the whole block can be compared with the
    // plain list of expected values.
    EXPECT_EQ(std::memcmp(view.ptr, expected.data(), expected.size() * sizeof(uint32_t)), 0);
}

// Reads each text three ways and demands equal bytes, warnings and errors. The in-memory run
// serves as the reference for the two file runs, and the plain list checks that the reference
// itself is right.
TEST_F(VsaParserTest, ListsReadInPlaceReadLikeListsReadAsTheyGo)
{
    // Long lists are read where they stand in the text; read from a file a chunk at a time
    // they become normalised texts first. All must give the same values and the same
    // messages, placed at the same lines, whatever separates the numbers.
    std::string plain, odd;
    // Brackets, parentheses, commas and line breaks count as nothing more than separators inside a
    // list. The odd text starts "0, 1.25" and later reads "4.25) 5[6.25]7.25", while the plain
    // text has the same numbers with single spaces.
    const char *const separators[] = {" ", ", ", "\n  ", "\t", " (", ") ", "[", "]", "\r\n"};
    const int count = 40000;
    for (int i = 0; i < count; ++i) {
        // Every fifth number is written without decimals, so integers and decimals alternate in
        // one float list.
        const std::string number = std::to_string(i % 977) + (i % 5 ? ".25" : "");
        plain += (i ? " " : "") + number;
        odd += (i ? separators[i % 9] : "") + number;
    }
    // A number in the middle made bad: a "b" after its last digit.
    std::string bad = odd;
    // Starts in the middle, so the bad number is well past the beginning of the list. Requiring a
    // space behind the digit makes the "b" end that number rather than touch a bracket or a line
    // break.
    size_t end = bad.size() / 2;
    while (!std::isdigit(static_cast<unsigned char>(bad[end - 1])) || bad[end] != ' ')
        ++end;
    bad.insert(end, "b");
    std::vector<uint8_t> bytes(50000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 2654435761u >> 13);
    const ds::Vector<uint8_t> hex = compress(bytes.data(), bytes.size(), true, Compression::Zlib);
    const std::string block = ".1." + std::to_string(bytes.size()) + "." +
                              std::to_string(hex.count) + "." +
                              std::string(reinterpret_cast<const char *>(hex.data), hex.count);
    const std::string n = std::to_string(count);

    struct Case {
        const char *name;
        std::string text;
        bool ok;
    };
    // The count in "more than the text could hold" comes from the length of the plain text,
    // although the odd text is much longer. If the in-memory run measured the raw text, it would
    // accept the count and only warn, so the limit has to be taken from the normalised length in
    // all three runs.
    const Case cases[] = {
        {"separators and line breaks", "cam.fresh = float[" + n + "]{" + odd + "};", true},
        {"two lists",
         "cam.first = float[" + n + "]{" + odd + "};\ncam.fresh = float[" + n + "]{" + odd + "};",
         true},
        {"a bad number", "cam.fresh =\nfloat[" + n + "]{\n" + bad + "\n};", false},
        {"one more", "cam.fresh = float[" + n + "]{" + odd + " 7};", false},
        {"three fewer", "cam.fresh = float[" + std::to_string(count + 3) + "]{" + odd + "};", true},
        // Separators before the brace may leave a space at the end of the normalised text.
        {"more than the text could hold",
         "cam.fresh = float[" + std::to_string(plain.size() + 4) + "]{" + odd + " , };", false},
        {"a compressed block",
         "cam.fresh = byte[" + std::to_string(bytes.size()) + "]{" + block + "};", true},
        {"an object", "cam.children = {" + odd + "};", false},
        {"no statement", "{" + odd + "}", false},
    };
    qx::test::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<uint8_t> first;
    // The fresh input is removed before each run, not just each case; otherwise a run that stored
    // nothing would show the buffer of the run before and pass by mistake.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In memory, from a file held whole (whose lists give their memory back once read),
        // and from a file read a chunk at a time.
        std::vector<std::string> warnings[3], errors[3];
        std::vector<uint8_t> read[3];
        for (int run = 0; run < 3; ++run) {
            if (cam->hasInput(String("fresh"), AttrType::Null))
                cam->removeInput(String("fresh"));
            qx::test::LogCapture log;
            if (run == 0) {
                EXPECT_EQ(parse(c.text), c.ok);
            } else {
                // The text is written anew for each file run, and the File closes at the end of
                // the block before the next one writes.
                scratch.put("scene.vsa", c.text);
                File file;
                ASSERT_TRUE(file.open(String(scratch.path("scene.vsa").c_str()), File::Mode::Read,
                                      File::Format::Text));
                // UINT64_MAX lets a file of any size be held whole, and 0 lets none, which forces
                // reading by chunks. The lexer refers to the open file, so the file is declared
                // first and outlives it.
                impl::FileLexer lexer(file, run == 1 ? UINT64_MAX : 0);
                impl::VsaParser parser;
                EXPECT_EQ(parser.parse(&scene, &lexer), c.ok);
            }
            warnings[run] = log.texts(LogType::Warning);
            errors[run] = log.texts(LogType::Error);
            BufRef view;
            const IInput *fresh = cam->findInput(String("fresh"));
            // Failed cases leave no input or no buffer, and then the byte list stays empty in all
            // runs and compares equal. The bytes are copied at once because the next run removes
            // the input.
            if (fresh && fresh->get(view, false, nullptr))
                read[run].assign(view.ptr, view.ptr + view.count * typeSize(view.type));
        }
        for (int run = 1; run < 3; ++run) {
            SCOPED_TRACE(run);
            EXPECT_EQ(warnings[0], warnings[run]);
            EXPECT_EQ(errors[0], errors[run]);
            EXPECT_EQ(read[0], read[run]);
        }
        // Checking the first run is enough, as the loop above has already compared the others with
        // it.
        EXPECT_EQ(errors[0].empty(), c.ok);
        // Only the first case that stored something is kept: the one with separators and line
        // breaks, whose numbers match the plain list.
        if (first.empty())
            first = read[0];
    }
    // The numbers are those of the plain list, and the bad one is placed at the closing brace,
    // three lines on from the opening one.
    qx::test::LogCapture log;
    ASSERT_TRUE(parse("cam.fresh = float[" + n + "]{" + plain + "};"));
    BufRef view;
    ASSERT_TRUE(cam->findInput(String("fresh"))->get(view, false, nullptr));
    EXPECT_EQ(first, std::vector<uint8_t>(view.ptr, view.ptr + view.count * sizeof(float)));
    const size_t lineBreaks = size_t(std::count(bad.begin(), bad.end(), '\n'));
    EXPECT_FALSE(parse("cam.fresh =\nfloat[" + n + "]{\n" + bad + "\n};"));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"PARSE ERROR (" + std::to_string(lineBreaks + 4) +
                                       ",1): Failed to read 'float' buffer.."});
}

// One text goes through the path forms: fields, indices, nested indices and appending with [*].
// Missing inputs and elements are created on the way, and the type of a new container follows from
// the step behind it, an Object for a field and an array for an index.
TEST_F(VsaParserTest, WalksPathsCreatingInputsAndElements)
{
    qx::test::LogCapture log;
    // The two [*] lines append elements 0 and 1, and [0] then overwrites the first, which gives 3
    // and 2. Paths that name b are written in full and do not move the "with" node, so the last
    // line, which starts with a point, still lands on cam.
    ASSERT_TRUE(parse("with cam:\n"
                      "  .steps[0].focalLen = 50f;\n"
                      "  .steps[2].xform.sca = vec3(1 2 3);\n"
                      "  .grid[1][2] = 4;\n"
                      "  .items[*] = 1f;\n"
                      "  .items[*] = 2f;\n"
                      "  .items[0] = 3f;\n"
                      "  b.opacity = 0.5f;\n"
                      "  b.extra.deep = \"x\";\n"
                      "  .bufs[1] = float[1]{2};\n"));
    EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{});
    EXPECT_EQ(log.texts(LogType::Info), std::vector<std::string>{"Updated layer input from "
                                                                 "'opacity' to "
                                                                 "'surfaceOpacity'."});

    const IInput *steps = cam->input(String("steps"));
    ASSERT_TRUE(steps && steps->isArray(AttrType::Object));
    // Index 2 after index 0 fills the gap, so element 1 exists although no statement names it.
    EXPECT_EQ(steps->inputCount(), 3u);
    EXPECT_EQ(value("cam.steps[0].focalLen"), "50f");
    EXPECT_EQ(value("cam.steps[2].xform.sca"), "vec3(1 2 3)");
    EXPECT_EQ(value("cam.grid[1][2]"), "4");
    EXPECT_EQ(cam->input(String("grid"))->inputCount(), 2u);
    EXPECT_EQ(value("cam.items[0]"), "3f");
    EXPECT_EQ(value("cam.items[1]"), "2f");
    EXPECT_EQ(cam->input(String("items"))->inputCount(), 2u);
    EXPECT_EQ(value("b.surfaceOpacity"), "0.5f");
    // The old name is replaced, not kept beside the new one.
    EXPECT_FALSE(other->hasInput(String("opacity"), AttrType::Null));
    EXPECT_EQ(value("b.extra.deep"), "\"x\"");
    // Buffer elements that have no element type yet take the one assigned to a sibling.
    const IInput *bufs = cam->input(String("bufs"));
    ASSERT_TRUE(bufs && bufs->isArray(AttrType::Buffer));
    EXPECT_EQ(bufs->input(uint64_t(0))->bufferType(), DataType::Float);
    EXPECT_EQ(value("cam.bufs[1]"), "float[1]{2}");
    EXPECT_TRUE(cam->dirtyFlag());
}

// Each row is a whole text with the single message it should log, or null where it should succeed.
// The rows share one scene, so a row must not rely on an input that an earlier row may have
// created.
TEST_F(VsaParserTest, ReportsStatementErrors)
{
    struct Case {
        const char *text;
        const char *error;
    };
    // A BAD TOKEN column is that of the found token's last character: "# note" covers columns 12
    // to 17 and is reported at 17. INVALID TOKEN gives the number of characters before the bad
    // one, so "a @" reports 2. As a scalar "1e5" is refused although "1.0e5" is a Real; in a
    // buffer list both forms are read.
    const Case cases[] = {
        {"", nullptr},
        {"cam.r = 1f;\n# a note\ncam.i = 2;", nullptr},
        // Text cut off inside a string where a statement would start ends the file quietly.
        {"cam.r = 1f;\n\"unterminated", nullptr},
        {"a @", "INVALID TOKEN (1,2): '@'"},
        {"cam.r = (1 x);", "INVALID PAREN LIST TOKEN (1,11): 'x'"},
        // A lone identifier is no statement.
        {"x;", "PARSE ERROR (0,0): unrecognized token 'x'.."},
        {"cam.r 1f;", "PARSE ERROR (1,5): unrecognized token '1f'.."},
        {"cam.r = ;", "BAD TOKEN (1,9): expected '(scalar|buffer|reference)', found ';'."},
        {"cam.r = vec3(1 2);",
         "BAD TOKEN (1,18): expected '(scalar|buffer|reference)', found ';'."},
        {"cam.r = 1e5;", "BAD TOKEN (1,12): expected '(scalar|buffer|reference)', found ';'."},
        {"cam.r = 1f", "BAD TOKEN (1,10): expected ';', found 'EOF'."},
        {"cam.r = \"open", "BAD TOKEN (1,13): expected '(scalar|buffer|reference)', found "
                           "'UNEXPECTED EOF while parsing STRING'."},
        {"cam.target | b;", "BAD TOKEN (1,14): expected '=', found 'b'."},
        {"cam.target |= 1;", "BAD TOKEN (1,15): expected '(null|path)', found '1'."},
        {"cam.r = 1f # note\n;", "BAD TOKEN (1,17): expected ';', found '# note'."},
        {".r = 1f;", "PARSE ERROR (1,8): 'with' node not set (input: .r)."},
        {"with nobody:\n.r = 1f;", "PARSE ERROR (2,8): 'with' node not set (input: .r)."},
        {"x.r = 1f;", "PARSE ERROR (1,9): node 'x.r' not found ."},
        {"cam.items[] = 1f;", "PARSE ERROR (1,17): invalid input array index: []."},
        // An index far beyond the elements is refused instead of appending them all.
        {"cam.items[4000000000] = 1f;",
         "PARSE ERROR (1,27): invalid input array index: [4000000000]."},
        {"cam.r.x = 1f;", "TYPE ERROR (1,13): cannot assign Object to Real @ cam.r."},
        {"cam.r[0] = 1f;", "TYPE ERROR (1,14): cannot assign Array to Real @ cam.r."},
        {"cam.children[0].x = 1f;",
         "TYPE ERROR (1,23): cannot assign Object[] to Node[] @ cam.children."},
        {"cam.children.x = 1f;",
         "TYPE ERROR (1,20): cannot assign Object to Node[] @ cam.children."},
        {"cam.children[0] = 1f;",
         "TYPE ERROR (1,21): cannot assign Real[] to Node[] @ cam.children."},
        {"cam.points.x = 1f;", "TYPE ERROR (1,18): cannot assign Object to Vec3f[] @ cam.points."},
        // Braces and brackets literals always end in a type error.
        {"cam.newObject = {1};", "TYPE ERROR (1,20): cannot assign {1} to Object @ cam.newObject."},
        {"cam.newArray = [1];", "TYPE ERROR (1,19): cannot assign [1] to Null[] @ cam.newArray."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qx::test::LogCapture log;
        EXPECT_EQ(parse(c.text), c.error == nullptr);
        EXPECT_EQ(log.texts(LogType::Error), lines(c.error));
    }

    // A path nesting thousands of arrays is refused before anything is created.
    std::string deep = "cam.deep";
    // The path has 8 characters plus 5000 times 3, and " = 1;" adds 5, so the semicolon stands at
    // column 15013. The levels are the 5000 indices plus the input itself.
    for (int i = 0; i < 5000; ++i)
        deep += "[0]";
    qx::test::LogCapture log;
    EXPECT_FALSE(parse(deep + " = 1;"));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"PARSE ERROR (1,15013): input path nested too deeply "
                                       "(5001 levels)."});
    EXPECT_FALSE(cam->hasInput(String("deep"), AttrType::Null));
}

// A declaration whose name is already taken reuses that node. The way it ends matters: "layer b;"
// leaves the current node alone, so ".i = 5" still goes to cam, whereas a colon, as in "with b:",
// makes b the current node.
TEST_F(VsaParserTest, DeclarationsOfExistingNodesSelectThem)
{
    qx::test::LogCapture log;
    // The declared type is not compared with the node's.
    ASSERT_TRUE(parse("anything cam:\n  .r = 4f;\nlayer b;\n  .i = 5;\nwith b:\n  .x = 1;"));
    EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{});
    EXPECT_EQ(value("cam.r"), "4f");
    EXPECT_EQ(value("cam.i"), "5");
    EXPECT_EQ(value("b.x"), "1");
}

TEST_F(VsaParserTest, KeepsWhatCameBeforeAnError)
{
    // The stream scans three tokens ahead: the bad character is met while the second
    // statement is being read, so only the first one is applied.
    qx::test::LogCapture log;
    EXPECT_FALSE(parse("cam.r = 7f; cam.i = 9;\n  @"));
    EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{"INVALID TOKEN (2,2): '@'"});
    EXPECT_EQ(value("cam.r"), "7f");
    // The second statement was complete in the text but never applied, so the Int input still
    // gives 0.
    EXPECT_EQ(value("cam.i"), "0");
}

// References are looked up by name once the text has been read. A name that is not found costs a
// warning and leaves the input empty, and the parse still succeeds.
TEST_F(VsaParserTest, ResolvesNodeReferencesAfterTheText)
{
    qx::test::LogCapture log;
    ASSERT_TRUE(parse("cam.children[*] = b;\n"
                      "cam.children[*] = cam2;\n"
                      "cam.target = b;\n"
                      "cam.target = null;\n"
                      "cam.other = b;\n"
                      "cam.missing = nobody;\n"));
    EXPECT_EQ(log.texts(LogType::Warning),
              (std::vector<std::string>{"Cannot assign nonexistent node cam2 to cam.children[1].",
                                        "Cannot assign nonexistent node nobody to cam.missing."}));
    // Each appended element keeps its own reference; a later statement on the same input
    // replaces the earlier one.
    EXPECT_EQ(cam->input(String("children"))->inputCount(), 2u);
    EXPECT_EQ(value("cam.children[0]"), "b");
    // The element was appended even though its node does not exist, so the array keeps its length
    // and later indices keep their meaning.
    EXPECT_EQ(value("cam.children[1]"), "null");
    EXPECT_EQ(value("cam.target"), "null");
    EXPECT_EQ(value("cam.other"), "b");
    // The input is created even when its reference cannot be resolved.
    EXPECT_TRUE(cam->hasInput(String("missing"), AttrType::Null));
}

TEST(VsaParserHeaderTest, KeepsCommentsAndReadsVersionAndTime)
{
    Scene scene;
    // The comment list is read through the implementation class, hence the cast.
    auto *impl = static_cast<impl::Scene *>(scene.get());
    qx::test::LogCapture log;
    // The text consists of comments only, which is a valid scene without statements.
    ASSERT_TRUE(impl::parseString(scene.get(), String("# vantu scene\n"
                                                      "# version: 20181004\n"
                                                      "# time: 2021-03-19T10:20:30+0100\n"
                                                      "#time:\n"
                                                      "# version: abc\n")));
    // The later "abc" line only warns and leaves the version read before it. In the same way the
    // "#time:" line without a value keeps the earlier time, and it does so without a warning.
    EXPECT_EQ(scene->fileVersion(), 20181004u);
    EXPECT_EQ(str(scene->fileTime()), "2021-03-19T10:20:30+0100");
    EXPECT_EQ(log.texts(LogType::Warning),
              std::vector<std::string>{"Failed to parse VSA version comment: # version: abc"});
    const StringVector comments = impl->fileComments();
    // All five comment lines are kept, including the two that gave no version or time.
    ASSERT_EQ(comments.count(), 5u);
    EXPECT_EQ(str(comments[0]), "# vantu scene");
    EXPECT_EQ(str(comments[3]), "#time:");
}

TEST_F(VsaParserTest, ResolvesConnectionsAfterTheText)
{
    // The fixture has no outputs, so both are made here; "b.out" is the one that can be connected
    // and "cam.self" the one that must be refused.
    other->createOutput(String("out"), AttrType::Real);
    cam->createOutput(String("self"), AttrType::Real);
    qx::test::LogCapture log;
    // The operator "|=" records a connection to an output, or to none with null. Each kind of bad
    // target has its own line: a missing node, a missing output, a path that is too long, a path
    // without a node, and an output that the input cannot connect to. None of them makes the parse
    // fail.
    ASSERT_TRUE(parse("cam.r |= b.out;\n"
                      "cam.i |= b.out;\n"
                      "cam.i |= null;\n"
                      "cam.v2 |= nobody.out;\n"
                      "cam.v3 |= b.nothing;\n"
                      "cam.u |= b.out.more;\n"
                      "cam.flag |= .out;\n"
                      "cam.m3 |= cam.self;\n"
                      "cam.later |= b.out;\n"
                      "cam.later = 2f;\n"));
    EXPECT_EQ(log.texts(LogType::Warning),
              (std::vector<std::string>{
                  "Cannot connect nonexistent node nobody to cam.v2.",
                  "Cannot connect nonexistent output b.nothing to cam.v3.",
                  "Invalid output: b.out.more.",
                  "Invalid output: .out.",
                  "Failed to connect 'cam.m3' to 'cam.self'.",
              }));
    // A later statement for the same input replaces the earlier one; connections are made
    // after every value has been stored.
    EXPECT_TRUE(cam->input(String("r"))->connected());
    // The null statement replaced the connection asked for one line earlier.
    EXPECT_FALSE(cam->input(String("i"))->connected());
    // This input is first named by its connection and gets a value one statement later; it ends up
    // with both, so storing the value does not drop the connection.
    EXPECT_TRUE(cam->input(String("later"))->connected());
    EXPECT_EQ(value("cam.later"), "2f");
}

TEST(VsaParserSceneTest, RemoveStatementsRemoveNodesByName)
{
    Scene scene;
    qx::test::LogCapture log;
    ASSERT_TRUE(scene->loadDefs(String()));
    // Drops whatever loading the definitions logged, so the final check concerns the parsed text
    // alone.
    log.clear();
    // The third line declares a box named "remove", while the fourth, "remove" followed by a name
    // and a semicolon, is a removal. Only node a may disappear.
    ASSERT_TRUE(impl::parseString(scene.get(), String("box a;\n"
                                                      "box b;\n"
                                                      "box remove;\n"
                                                      "remove a;\n")));
    EXPECT_EQ(scene->findNode(String("a")), nullptr);
    EXPECT_NE(scene->findNode(String("b")), nullptr);
    // "remove" names a node where it is not followed by a name and a semicolon.
    EXPECT_NE(scene->findNode(String("remove")), nullptr);
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
}

// Follows node types and nodes through one text: a type is defined, given an input, used for a
// node and defined again. No definitions are loaded, yet "camera cam" still makes a node, so a
// declaration does not need a known type.
TEST(VsaParserSceneTest, DeclaresDefinesAndSelectsNodes)
{
    Scene scene;
    qx::test::LogCapture log;
    ASSERT_TRUE(impl::parseString(scene.get(), String("define lens;\n"
                                                      "with lens:\n"
                                                      "  .focalLen = 50f;\n"
                                                      "lens front:\n"
                                                      "  .fStop = 2.8f;\n"
                                                      "camera cam;\n"
                                                      "cam.lens = front;\n"
                                                      "camera cam:\n"
                                                      "  .near = 0.1f;\n"
                                                      "define lens;\n"
                                                      "define cam;\n"
                                                      "define x:\n"
                                                      "  .y = 1;\n")));
    // Defining lens a second time logs an error but does not stop the text, as the parse above
    // returned true and the statements after it took effect. "define cam;" is accepted because cam
    // is a node, not a type.
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Cannot redefine existing node type 'lens'."});

    // The defined type's prototype took the input, so the node made from it has it too.
    INode *lens = scene->findDef(String("lens"));
    ASSERT_TRUE(lens);
    EXPECT_TRUE(lens->hasInput(String("focalLen"), AttrType::Real));
    INode *front = scene->findNode(String("front"));
    ASSERT_TRUE(front);
    EXPECT_EQ(str(front->type()), "lens");
    EXPECT_TRUE(front->hasInput(String("focalLen"), AttrType::Real));
    EXPECT_TRUE(front->hasInput(String("fStop"), AttrType::Real));

    // A second declaration takes the existing node; "define" before a colon is a type name.
    INode *cam = scene->findNode(String("cam"));
    ASSERT_TRUE(cam);
    EXPECT_TRUE(cam->hasInput(String("near"), AttrType::Real));
    INodePtr target = nullptr;
    // The reference is read back as a node pointer and compared by address, so it must be the node
    // itself and not another one with the same name.
    ASSERT_TRUE(cam->input(String("lens"))->get(target, false, nullptr));
    EXPECT_EQ(target, front);
    INode *x = scene->findNode(String("x"));
    ASSERT_TRUE(x);
    EXPECT_EQ(str(x->type()), "define");
    // The nodes are front, cam and x. The lens type does not count as a node, and neither does the
    // type made by "define cam;".
    EXPECT_EQ(scene->nodeCount(), 3u);
}

} // namespace
} // namespace qx::vantu_sdk::test
