/*
 * Checks BufRef, a view of memory made of pointer, type code, count, byte stride and byte offset,
 * and the typed view that as<T>() makes from it. The local structs get their type codes from
 * DataTypeOf specialisations, which as<T>() looks up. One test compares only the computed fields,
 * the next reads and writes memory through the typed view, and the last two cover checkBufRef,
 * which validates a view and fills in a zero stride.
 */
#include "foundation/bufref.h"

#include "foundation/string.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Three floats without padding, 12 bytes, which is the stride expected below.
struct Vec3f {
    float x, y, z;
};
struct Vec2f {
    float x, y;
};
// Three bytes with an alignment of one, so an item may start at any address.
struct Rgb8 {
    uint8_t r, g, b;
};

} // namespace

namespace qx {
// These specialisations must stand in namespace qx and come before the first as<T>() for their
// type.
template <> struct DataTypeOf<Vec3f> {
    static constexpr DataType value = DataType::Vec3f;
};
template <> struct DataTypeOf<Vec2f> {
    static constexpr DataType value = DataType::Vec2f;
};
template <> struct DataTypeOf<Rgb8> {
    static constexpr DataType value = DataType::Rgb8;
};
} // namespace qx

using qx::BufRef;
using qx::DataType;

// The fields of a typed view, comparable whatever its item type.
struct Shape {
    DataType type;
    uint64_t count, stride, offset;
    bool operator==(const Shape &) const = default;
};

// Each instantiation has the same signature, so a plain function pointer in the case table can
// choose the item type.
template <class T> Shape shapeAs(const BufRef &view)
{
    const qx::BufRefT<T> typed = view.as<T>();
    return {typed.type, typed.count, typed.stride, typed.offset};
}

// GoogleTest finds this through the namespace of Shape and prints named fields instead of raw
// bytes.
void PrintTo(const Shape &s, std::ostream *os)
{
    *os << qx::typeName(s.type) << " count " << s.count << " stride " << s.stride << " offset "
        << s.offset;
}

// Between types of equal size the view keeps count, stride and offset. Otherwise the bytes are cut
// anew and the stride becomes the new item size: ten floats are 40 bytes, which hold three Vec3f
// of 12, and the last 4 bytes are left out.
TEST(BufRef, AsKeepsOrReslicesTheView)
{
    uint8_t block[256] = {};
    struct Case {
        const char *name;
        Shape view;
        Shape (*as)(const BufRef &);
        Shape want;
    };
    // One past the last valid code, so the type has size zero and the view covers no bytes.
    const DataType invalid = static_cast<DataType>(60);
    // clang-format off
    const Case cases[] = {
        {"Float x9 as Vec3f",          {DataType::Float, 9, 0, 0},  shapeAs<Vec3f>, {DataType::Vec3f, 3, 12, 0}},
        {"Float x10 rounds down",      {DataType::Float, 10, 0, 0}, shapeAs<Vec3f>, {DataType::Vec3f, 3, 12, 0}},
        {"Pos3f keeps its stride",     {DataType::Pos3f, 5, 16, 0}, shapeAs<Vec3f>, {DataType::Vec3f, 5, 16, 0}},
        {"Rgbf keeps its offset",      {DataType::Rgbf, 2, 0, 8},   shapeAs<Vec3f>, {DataType::Vec3f, 2, 0, 8}},
        {"Vec3i is reinterpreted",     {DataType::Vec3i, 4, 0, 0},  shapeAs<Vec3f>, {DataType::Vec3f, 4, 0, 0}},
        {"Vec4f x2 as Vec2f",          {DataType::Vec4f, 2, 0, 0},  shapeAs<Vec2f>, {DataType::Vec2f, 4, 8, 0}},
        {"offset stays in bytes",      {DataType::Float, 6, 0, 4},  shapeAs<Vec2f>, {DataType::Vec2f, 3, 8, 4}},
        {"Vec3f x2 as float",          {DataType::Vec3f, 2, 0, 0},  shapeAs<float>, {DataType::Float, 6, 4, 0}},
        {"invalid type has no items",  {invalid, 5, 0, 0},          shapeAs<Vec3f>, {DataType::Vec3f, 0, 12, 0}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BufRef view{block, c.view.type, c.view.count, c.view.stride, c.view.offset};
        EXPECT_EQ(c.as(view), c.want);
    }
}

TEST(BufRef, TypedViewReadsTheSameBytes)
{
    float values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const BufRef floats{reinterpret_cast<uint8_t *>(values), DataType::Float, 9};
    const auto vectors = floats.as<Vec3f>();
    ASSERT_EQ(vectors.count, 3u);
    // Item 1 starts at byte 12, which is values[3].
    EXPECT_EQ(vectors[1].x, 4.0f);
    EXPECT_EQ(vectors[2].z, 9.0f);
    // The view being const does not protect the bytes it refers to; this writes into values[1].
    vectors[0].y = 20.0f;
    EXPECT_EQ(values[1], 20.0f);

    // Items of 3 bytes with one byte of padding after each, starting after a 4-byte header.
    uint8_t pixels[12] = {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 0, 4, 5, 6, 0};
    const BufRef colours{pixels, DataType::Rgb8, 2, 4, 4};
    // The offset of 4 plus one stride of 4 gives byte 8.
    EXPECT_EQ(colours.item(1), pixels + 8);
    const auto typed = colours.as<Rgb8>();
    EXPECT_EQ(typed[1].g, 5);
    EXPECT_EQ(typed[0].r, 1);
}

TEST(BufRef, CheckReportsTheFirstFault)
{
    uint8_t block[64] = {};
    struct Case {
        BufRef view;
        bool ok;
        const char *message;
    };
    // The null pointer is reported first: the second row also has an invalid type and a zero
    // count.
    const Case cases[] = {
        {{nullptr, DataType::Float, 1}, false, "BufRef 'ptr' is null."},
        {{nullptr, static_cast<DataType>(99), 0}, false, "BufRef 'ptr' is null."},
        {{block, DataType::Float, 0}, false, "BufRef 'count' is zero."},
        {{block, static_cast<DataType>(60), 2}, false, "BufRef typeSize is zero."},
        {{block, DataType::Vec3f, 2}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // A copy, because checkBufRef takes the view by reference and may set its stride.
        BufRef view = c.view;
        uint64_t size = 0, elemSize = 0, elemCount = 0;
        qx::String message("");
        EXPECT_EQ(qx::checkBufRef(view, size, elemSize, elemCount, message), c.ok);
        EXPECT_STREQ(message.buf(), c.message);
    }
}

TEST(BufRef, CheckGivesSizesAndFillsAZeroStride)
{
    uint8_t block[64] = {};
    struct Case {
        uint64_t stride, wantStride;
    };
    for (const Case &c : {Case{0, 12}, Case{16, 16}}) {
        SCOPED_TRACE(c.stride);
        BufRef view{block, DataType::Vec3f, 2, c.stride};
        uint64_t size = 0, elemSize = 0, elemCount = 0;
        qx::String message;
        ASSERT_TRUE(qx::checkBufRef(view, size, elemSize, elemCount, message));
        EXPECT_EQ(size, 12u);
        EXPECT_EQ(elemSize, 4u);
        EXPECT_EQ(elemCount, 3u);
        // A zero stride becomes the packed item size, 3 components of 4 bytes, while 16 is kept.
        EXPECT_EQ(view.stride, c.wantStride);
    }
}
