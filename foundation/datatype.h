/*
 * Keeps one table of buffer element types and derives the facts about them from it. QX_DATATYPES
 * is expanded twice, once into the enumerators of DataType and once into the rows of
 * s_dataTypeInfos, so a code is also the index of its row. The lookup functions check the code and
 * then read that row, at compile time where the argument is constant. DataTypeOf goes the other
 * way, from a C++ item type to its code, which is how BufRef::as picks the type of the view it
 * returns.
 */
#pragma once

#include "foundation/mathtypes.h"

#include <cstdint>

namespace qx {

// Every buffer element type, written once: X(name, size, component size, component type,
// name in node-definition documents or nullptr). The code of a row is its position.
#define QX_DATATYPES(X)                                                                            \
    X(Null, 8, 8, Null, nullptr)                                                                   \
    X(Bool, 1, 1, Bool, nullptr)                                                                   \
    X(Char, 1, 1, Char, "char")                                                                    \
    X(Byte, 1, 1, Byte, "byte")                                                                    \
    X(Int16, 2, 2, Int16, "int16")                                                                 \
    X(Int32, 4, 4, Int32, "int32")                                                                 \
    X(Int64, 8, 8, Int64, "int64")                                                                 \
    X(UInt16, 2, 2, UInt16, "uint16")                                                              \
    X(UInt32, 4, 4, UInt32, "uint32")                                                              \
    X(UInt64, 8, 8, UInt64, "uint64")                                                              \
    X(Float, 4, 4, Float, "float")                                                                 \
    X(Double, 8, 8, Double, "double")                                                              \
    X(Ptr, 8, 8, Ptr, nullptr)                                                                     \
    X(Vec2f, 8, 4, Float, "vec2f")                                                                 \
    X(Vec2d, 16, 8, Double, "vec2d")                                                               \
    X(Vec2i, 8, 4, Int32, "vec2i")                                                                 \
    X(Vec2u, 8, 4, UInt32, "vec2u")                                                                \
    X(Vec3f, 12, 4, Float, "vec3f")                                                                \
    X(Vec3d, 24, 8, Double, "vec3d")                                                               \
    X(Vec3i, 12, 4, Int32, "vec3i")                                                                \
    X(Vec3u, 12, 4, UInt32, "vec3u")                                                               \
    X(Vec4f, 16, 4, Float, "vec4f")                                                                \
    X(Vec4d, 32, 8, Double, "vec4d")                                                               \
    X(Vec4i, 16, 4, Int32, "vec4i")                                                                \
    X(Vec4u, 16, 4, UInt32, "vec4u")                                                               \
    X(Pos2f, 8, 4, Float, "pos2f")                                                                 \
    X(Pos2d, 16, 8, Double, "pos2d")                                                               \
    X(Pos2i, 8, 4, Int32, "pos2i")                                                                 \
    X(Pos3f, 12, 4, Float, "pos3f")                                                                \
    X(Pos3d, 24, 8, Double, "pos3d")                                                               \
    X(Pos3i, 12, 4, Int32, "pos3i")                                                                \
    X(Quatf, 16, 4, Float, "quatf")                                                                \
    X(Quatd, 32, 8, Double, "quatd")                                                               \
    X(Rgbf, 12, 4, Float, "rgbf")                                                                  \
    X(Rgbd, 24, 8, Double, "rgbd")                                                                 \
    X(Rgb8, 3, 1, Byte, "rgb8")                                                                    \
    X(Rgbaf, 16, 4, Float, "rgbaf")                                                                \
    X(Rgbad, 32, 8, Double, "rgbad")                                                               \
    X(Rgba8, 4, 1, Byte, "rgba8")                                                                  \
    X(Mat3f, 36, 4, Float, "mat3f")                                                                \
    X(Mat3d, 72, 8, Double, "mat3d")                                                               \
    X(Mat3i, 36, 4, Int32, "mat3i")                                                                \
    X(Mat4f, 64, 4, Float, "mat4f")                                                                \
    X(Mat4d, 128, 8, Double, "mat4d")                                                              \
    X(Mat4i, 64, 4, Int32, "mat4i")                                                                \
    X(Xformf, 40, 4, Float, nullptr)                                                               \
    X(Xformd, 80, 8, Double, nullptr)                                                              \
    X(Xformi, 40, 4, Int32, nullptr)                                                               \
    X(Aabbf, 24, 4, Float, nullptr)                                                                \
    X(Aabbd, 48, 8, Double, nullptr)                                                               \
    X(Aabbi, 24, 4, Int32, nullptr)                                                                \
    X(Obbf, 76, 4, Float, nullptr)                                                                 \
    X(Obbd, 152, 8, Double, nullptr)                                                               \
    X(Obbi, 76, 4, Int32, nullptr)                                                                 \
    X(Hsvf, 12, 4, Float, "hsvf")                                                                  \
    X(Hsvd, 24, 8, Double, "hsvd")                                                                 \
    X(Hslf, 12, 4, Float, "hslf")                                                                  \
    X(Hsld, 24, 8, Double, "hsld")                                                                 \
    X(Argb8, 4, 1, Byte, nullptr)                                                                  \
    X(ColorRef, 4, 1, Byte, nullptr)

// Element type of the items of a typed buffer. Codes outside 0..59 are invalid: they have
// size 0, component type Null and the name "<unknown>".
enum class DataType : int32_t {
// No enumerator gets a value of its own, so codes count up from 0 in row order: Null is 0, Bool 1,
// Float 10, Vec3f 17 and ColorRef 59. A row put in the middle would renumber those after it, and
// codes kept as numbers would then mean other types.
#define QX_DATATYPE_ENUMERATOR(name, size, elemSize, elemType, docName) name,
    QX_DATATYPES(QX_DATATYPE_ENUMERATOR)
#undef QX_DATATYPE_ENUMERATOR
};

// One row of the element-type table.
struct DataTypeInfo {
    const char *name;
    // Bytes of a whole item, 12 for Vec3f; bufref.h checks it against sizeof(T) for the item types
    // used with as.
    uint64_t size;
    // Bytes of one component, 4 for Vec3f. It has to divide size without remainder, or checkBufRef
    // refuses views of the type.
    uint64_t elemSize;
    // Code of a scalar row, and a scalar names itself: Vec3f has Float, and Float has Float. One
    // lookup therefore reaches the scalar, and a second changes nothing.
    DataType elemType;
    const char *docName;
};

// Built from the same list as the enumerators, which keeps row and code in step. Being inline, it
// is one object shared by the sources that include the header, and being constexpr, it can be read
// in a static_assert.
inline constexpr DataTypeInfo s_dataTypeInfos[] = {
#define QX_DATATYPE_INFO(name, size, elemSize, elemType, docName)                                  \
    {#name, size, elemSize, DataType::elemType, docName},
    QX_DATATYPES(QX_DATATYPE_INFO)
#undef QX_DATATYPE_INFO
};

inline constexpr uint32_t DataTypeCount = sizeof(s_dataTypeInfos) / sizeof(s_dataTypeInfos[0]);
// Stops the build when a row is added or removed, so the range of codes, 0 to 59, cannot change
// unnoticed.
static_assert(DataTypeCount == 60);
static_assert(sizeof(DataType) == 4);

constexpr bool isValidDataType(DataType type)
{
    // The cast makes one comparison cover both ends: a code of -1 becomes 4294967295 and fails
    // just as 60 does.
    return static_cast<uint32_t>(type) < DataTypeCount;
}

// Size of one item in bytes; 0 for an invalid code.
constexpr uint64_t typeSize(DataType type)
{
    // The 0 doubles as an error sign, since no row has size 0; checkBufRef relies on that to turn
    // down a view with a bad code.
    return isValidDataType(type) ? s_dataTypeInfos[static_cast<uint32_t>(type)].size : 0;
}

// Size of one component in bytes; 0 for an invalid code.
constexpr uint64_t typeElemSize(DataType type)
{
    // Not 0 for any valid code, which lets typeElemCount use the result both as validity test and
    // as divisor.
    return isValidDataType(type) ? s_dataTypeInfos[static_cast<uint32_t>(type)].elemSize : 0;
}

// Number of components of one item; 0 for an invalid code.
constexpr uint64_t typeElemCount(DataType type)
{
    // Testing the divisor first avoids a division by zero for an invalid code. Mat3f gives 36 / 4
    // = 9, Rgb8 gives 3 / 1 = 3, and a scalar gives 1.
    return typeElemSize(type) ? typeSize(type) / typeElemSize(type) : 0;
}

// Type of one component; Null for an invalid code.
constexpr DataType typeElemType(DataType type)
{
    // A Null result does not by itself mean an invalid code, because the row of Null names Null as
    // well; callers who must tell them apart ask isValidDataType.
    return isValidDataType(type) ? s_dataTypeInfos[static_cast<uint32_t>(type)].elemType
                                 : DataType::Null;
}

// Display name ("Vec3f"); "<unknown>" for an invalid code.
constexpr const char *typeName(DataType type)
{
    return isValidDataType(type) ? s_dataTypeInfos[static_cast<uint32_t>(type)].name : "<unknown>";
}

// Lower-case name by which node-definition documents select the type ("vec3f"); the empty
// text for the 14 types documents cannot name and for invalid codes.
constexpr const char *typeDocName(DataType type)
{
    // Two cases end up as nullptr here, an invalid code and a valid row without a document name,
    // and the next statement treats them alike.
    const char *name =
        isValidDataType(type) ? s_dataTypeInfos[static_cast<uint32_t>(type)].docName : nullptr;
    // Comparing a document's word with the result needs no null check, but the empty text stands
    // for several types, so it cannot identify a code.
    return name ? name : "";
}

// Item type to element type, for typed views. Value types of other modules add their own
// specialisations beside their definitions.
template <class T> struct DataTypeOf;

// The preprocessor splits macro arguments at commas, and angle brackets do not protect them, so
// math::VecT<2, float> would arrive as two arguments. QX_COMMA is still a plain word while the
// arguments are separated and turns into the comma only afterwards.
#define QX_COMMA ,
// Each use makes a full specialisation. The primary template is only declared, so asking for a
// type without one is a compile error rather than a wrong code.
#define QX_DATATYPE_OF(T, code)                                                                    \
    template <> struct DataTypeOf<T> {                                                             \
        static constexpr DataType value = DataType::code;                                          \
    };
// Types are matched exactly: int8_t, a distinct type from char, has no entry here, so a view of
// Char items is taken with char.
QX_DATATYPE_OF(bool, Bool)
QX_DATATYPE_OF(char, Char)
QX_DATATYPE_OF(uint8_t, Byte)
QX_DATATYPE_OF(int16_t, Int16)
QX_DATATYPE_OF(int32_t, Int32)
QX_DATATYPE_OF(int64_t, Int64)
QX_DATATYPE_OF(uint16_t, UInt16)
QX_DATATYPE_OF(uint32_t, UInt32)
QX_DATATYPE_OF(uint64_t, UInt64)
QX_DATATYPE_OF(float, Float)
QX_DATATYPE_OF(double, Double)
QX_DATATYPE_OF(math::VecT<2 QX_COMMA float>, Vec2f)
QX_DATATYPE_OF(math::VecT<2 QX_COMMA double>, Vec2d)
QX_DATATYPE_OF(math::VecT<2 QX_COMMA int32_t>, Vec2i)
QX_DATATYPE_OF(math::VecT<2 QX_COMMA uint32_t>, Vec2u)
QX_DATATYPE_OF(math::VecT<3 QX_COMMA float>, Vec3f)
QX_DATATYPE_OF(math::VecT<3 QX_COMMA double>, Vec3d)
QX_DATATYPE_OF(math::VecT<3 QX_COMMA int32_t>, Vec3i)
QX_DATATYPE_OF(math::VecT<3 QX_COMMA uint32_t>, Vec3u)
QX_DATATYPE_OF(math::VecT<4 QX_COMMA float>, Vec4f)
QX_DATATYPE_OF(math::VecT<4 QX_COMMA double>, Vec4d)
QX_DATATYPE_OF(math::VecT<4 QX_COMMA int32_t>, Vec4i)
QX_DATATYPE_OF(math::VecT<4 QX_COMMA uint32_t>, Vec4u)
QX_DATATYPE_OF(math::PosT<2 QX_COMMA float>, Pos2f)
QX_DATATYPE_OF(math::PosT<2 QX_COMMA double>, Pos2d)
QX_DATATYPE_OF(math::PosT<2 QX_COMMA int32_t>, Pos2i)
QX_DATATYPE_OF(math::PosT<3 QX_COMMA float>, Pos3f)
QX_DATATYPE_OF(math::PosT<3 QX_COMMA double>, Pos3d)
QX_DATATYPE_OF(math::PosT<3 QX_COMMA int32_t>, Pos3i)
QX_DATATYPE_OF(math::QuatT<float>, Quatf)
QX_DATATYPE_OF(math::QuatT<double>, Quatd)
QX_DATATYPE_OF(math::RgbT<float>, Rgbf)
QX_DATATYPE_OF(math::RgbT<double>, Rgbd)
QX_DATATYPE_OF(math::RgbT<uint8_t>, Rgb8)
QX_DATATYPE_OF(math::RgbaT<float>, Rgbaf)
QX_DATATYPE_OF(math::RgbaT<double>, Rgbad)
QX_DATATYPE_OF(math::RgbaT<uint8_t>, Rgba8)
QX_DATATYPE_OF(math::MatT<3 QX_COMMA float>, Mat3f)
QX_DATATYPE_OF(math::MatT<3 QX_COMMA double>, Mat3d)
QX_DATATYPE_OF(math::MatT<3 QX_COMMA int32_t>, Mat3i)
QX_DATATYPE_OF(math::MatT<4 QX_COMMA float>, Mat4f)
QX_DATATYPE_OF(math::MatT<4 QX_COMMA double>, Mat4d)
QX_DATATYPE_OF(math::MatT<4 QX_COMMA int32_t>, Mat4i)
#undef QX_DATATYPE_OF
#undef QX_COMMA

} // namespace qx
