/*
 * Checks the table that describes each DataType by size, component size, component count,
 * component type and names. A few rows are compared with values written out by hand, then all 60
 * codes are tested for agreement among their own fields. Codes outside the table have to give
 * neutral answers instead of reading past it. Finally, math records are compared with the sizes of
 * the types they map to.
 */
#include "foundation/datatype.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

using qx::DataType;

namespace {

// Makes any integer a DataType, including values that name no enumerator, which the tests of
// invalid codes need.
DataType code(int32_t value)
{
    return static_cast<DataType>(value);
}

} // namespace

TEST(DataType, RowsHaveTheirCodeSizesAndComponents)
{
    struct Case {
        DataType type;
        // Written as a number so that inserting or moving an enumerator shows up as a failure.
        int32_t code;
        uint64_t size;
        uint64_t elemSize;
        uint64_t elemCount;
        DataType elemType;
        const char *name;
        // Empty for types that have no such name, as for Bool or Ptr.
        const char *docName;
    };
    const Case cases[] = {
        {DataType::Null, 0, 8, 8, 1, DataType::Null, "Null", ""},
        {DataType::Bool, 1, 1, 1, 1, DataType::Bool, "Bool", ""},
        {DataType::Char, 2, 1, 1, 1, DataType::Char, "Char", "char"},
        {DataType::UInt16, 7, 2, 2, 1, DataType::UInt16, "UInt16", "uint16"},
        {DataType::Double, 11, 8, 8, 1, DataType::Double, "Double", "double"},
        {DataType::Ptr, 12, 8, 8, 1, DataType::Ptr, "Ptr", ""},
        {DataType::Vec2u, 16, 8, 4, 2, DataType::UInt32, "Vec2u", "vec2u"},
        {DataType::Vec3f, 17, 12, 4, 3, DataType::Float, "Vec3f", "vec3f"},
        {DataType::Pos3i, 30, 12, 4, 3, DataType::Int32, "Pos3i", "pos3i"},
        {DataType::Quatd, 32, 32, 8, 4, DataType::Double, "Quatd", "quatd"},
        {DataType::Rgb8, 35, 3, 1, 3, DataType::Byte, "Rgb8", "rgb8"},
        {DataType::Rgba8, 38, 4, 1, 4, DataType::Byte, "Rgba8", "rgba8"},
        {DataType::Mat4d, 43, 128, 8, 16, DataType::Double, "Mat4d", "mat4d"},
        {DataType::Xformf, 45, 40, 4, 10, DataType::Float, "Xformf", ""},
        {DataType::Aabbi, 50, 24, 4, 6, DataType::Int32, "Aabbi", ""},
        {DataType::Obbd, 52, 152, 8, 19, DataType::Double, "Obbd", ""},
        {DataType::Hsld, 57, 24, 8, 3, DataType::Double, "Hsld", "hsld"},
        {DataType::ColorRef, 59, 4, 1, 4, DataType::Byte, "ColorRef", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int32_t>(c.type), c.code);
        // Size is component size times component count: Xformf has 10 components of 4 bytes, 40 in
        // all, and Obbd 19 of 8, which makes 152.
        EXPECT_EQ(qx::typeSize(c.type), c.size);
        EXPECT_EQ(qx::typeElemSize(c.type), c.elemSize);
        EXPECT_EQ(qx::typeElemCount(c.type), c.elemCount);
        EXPECT_EQ(qx::typeElemType(c.type), c.elemType);
        EXPECT_STREQ(qx::typeName(c.type), c.name);
        EXPECT_STREQ(qx::typeDocName(c.type), c.docName);
    }
}

TEST(DataType, TableIsConsistent)
{
    // A set drops duplicates, so a name used twice leaves fewer than 60 entries at the end.
    std::set<std::string> names;
    int docNames = 0;
    // Codes run from 0 to 59; a type added at the end needs this bound and both totals below
    // raised to match.
    for (int32_t value = 0; value < 60; ++value) {
        const DataType type = code(value);
        SCOPED_TRACE(qx::typeName(type));
        names.insert(qx::typeName(type));
        EXPECT_EQ(qx::typeSize(type), qx::typeElemSize(type) * qx::typeElemCount(type));
        // A component is itself a one-component type of the component's size.
        const DataType elemType = qx::typeElemType(type);
        EXPECT_EQ(qx::typeElemCount(elemType), 1u);
        EXPECT_EQ(qx::typeSize(elemType), qx::typeElemSize(type));
        const std::string docName = qx::typeDocName(type);
        if (!docName.empty()) {
            ++docNames;
            std::string lower = qx::typeName(type);
            // The cast matters because tolower is undefined for negative char values.
            for (char &ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(docName, lower);
        }
    }
    EXPECT_EQ(names.size(), 60u);
    // The other 14 types have an empty name here.
    EXPECT_EQ(docNames, 46);
}

TEST(DataType, CodesOutsideTheTableAreInvalid)
{
    // 60 is the first code past the end, and -1 catches a test that checks only the upper bound.
    for (int32_t value : {60, 61, 1000, -1}) {
        SCOPED_TRACE(value);
        const DataType type = code(value);
        EXPECT_FALSE(qx::isValidDataType(type));
        EXPECT_EQ(qx::typeSize(type), 0u);
        EXPECT_EQ(qx::typeElemSize(type), 0u);
        EXPECT_EQ(qx::typeElemCount(type), 0u);
        EXPECT_EQ(qx::typeElemType(type), DataType::Null);
        // Even an invalid code yields a real string, so callers may print the name without a null
        // check.
        EXPECT_STREQ(qx::typeName(type), "<unknown>");
        EXPECT_STREQ(qx::typeDocName(type), "");
    }
}

namespace {

// Each math value record maps to the element type of its own size.
template <class T>
void expectSizeMatches()
{
    // The type name is added because this line is shared by all instantiations and would not show
    // which one failed.
    EXPECT_EQ(qx::typeSize(qx::DataTypeOf<T>::value), sizeof(T))
        << qx::typeName(qx::DataTypeOf<T>::value);
}

// Padding in a record would make sizeof larger than the table says: VecT<3, double> has to be
// exactly 24 bytes.
TEST(DataType, MathRecordsMapToTypesOfTheirSize)
{
    using namespace qx::math;
    expectSizeMatches<VecT<2, float>>();
    expectSizeMatches<VecT<3, double>>();
    expectSizeMatches<VecT<4, uint32_t>>();
    expectSizeMatches<PosT<3, int32_t>>();
    expectSizeMatches<QuatT<double>>();
    expectSizeMatches<RgbT<uint8_t>>();
    expectSizeMatches<RgbaT<float>>();
    expectSizeMatches<MatT<3, float>>();
    expectSizeMatches<MatT<4, double>>();
}

} // namespace
