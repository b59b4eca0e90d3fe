#include "vantu_sdk/impl/storedvalue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qx::vantu_sdk::test {
namespace {

using impl::AttrData;
using impl::BufferPayload;
using impl::StoredValue;

// A cell of type whose first used bytes hold a pattern that differs per byte and per seed;
// the rest stays zero, as every cell keeps it.
AttrData patterned(AttrType type, size_t used, unsigned char seed)
{
    AttrData cell = AttrData::make(type);
    for (size_t i = 0; i < used; ++i)
        cell.payload[i] = static_cast<unsigned char>(seed + 7 * i + 1);
    return cell;
}

bool sameCell(const AttrData &a, const AttrData &b)
{
    return a.type == b.type && std::memcmp(a.payload, b.payload, sizeof(a.payload)) == 0;
}

struct Case {
    AttrType type;
    size_t used;
};
// The bytes each type's payload may use; a matrix and a buffer use more than the inline part.
const Case s_cases[] = {
    {AttrType::Null, 0},
    {AttrType::Bool, 1},
    {AttrType::Int, 8},
    {AttrType::UInt, 8},
    {AttrType::Real, 8},
    {AttrType::Vec2, 32},
    {AttrType::Vec3, 32},
    {AttrType::Vec4, 32},
    {AttrType::Pos2, 32},
    {AttrType::Pos3, 32},
    {AttrType::Quat, 32},
    {AttrType::Rgba, 32},
    {AttrType::Mat3, 72},
    {AttrType::Mat4, 128},
    {AttrType::String, 8},
    {AttrType::Node, 8},
    {AttrType::Buffer, sizeof(BufferPayload)},
    {AttrType::Array, 32},
    {AttrType::Object, 32},
};

TEST(StoredValueTest, EveryTypeKeepsItsWholePayload)
{
    for (const Case &c : s_cases) {
        SCOPED_TRACE(attrTypeName(c.type));
        const AttrData cell = patterned(c.type, c.used, 3);
        StoredValue slot(cell);
        EXPECT_EQ(slot.type(), c.type);
        EXPECT_TRUE(sameCell(slot.cell(), cell));

        // Into every other type and back: no payload of the type before shows through.
        for (const Case &other : s_cases) {
            SCOPED_TRACE(attrTypeName(other.type));
            const AttrData next = patterned(other.type, other.used, 11);
            slot = next;
            EXPECT_TRUE(sameCell(slot.cell(), next));
            slot = cell;
            EXPECT_TRUE(sameCell(slot.cell(), cell));
        }
    }
}

TEST(StoredValueTest, CopiesOfLargeValuesAreIndependent)
{
    const Mat4d m{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    AttrData cell = AttrData::make(AttrType::Mat4);
    cell.store(m);
    StoredValue original(cell);
    StoredValue copy(original);
    StoredValue assigned(AttrData::make(AttrType::Int));
    assigned = original;

    Mat4d changed = m;
    changed.m[15] = -1;
    copy.store(changed);
    assigned.zero();
    EXPECT_EQ(original.as<Mat4d>().m[15], 16);
    EXPECT_EQ(copy.as<Mat4d>().m[15], -1);
    EXPECT_EQ(assigned.as<Mat4d>().m[0], 0);
    EXPECT_EQ(original.as<Mat4d>().m[0], 1);
}

TEST(StoredValueTest, BufferFieldsPastTheInlinePartAreStored)
{
    StoredValue slot(AttrData::make(AttrType::Buffer));
    BufferPayload buffer{};
    buffer.count = 3;
    buffer.size = 12;
    buffer.type = DataType::Float;
    buffer.offset = 40;
    slot.store(buffer);
    const BufferPayload read = slot.cell().as<BufferPayload>();
    EXPECT_EQ(read.count, 3u);
    EXPECT_EQ(read.size, 12u);
    EXPECT_EQ(read.type, DataType::Float);
    EXPECT_EQ(read.offset, 40u);
}

TEST(StoredValueTest, ReleaseAndTextFollowTheCell)
{
    AttrData cell = AttrData::make(AttrType::String);
    char *text = static_cast<char *>(std::malloc(4));
    std::memcpy(text, "abc", 4);
    cell.store(text);
    StoredValue slot(cell);
    EXPECT_STREQ(slot.text(), "abc");
    slot.free();
    EXPECT_EQ(slot.type(), AttrType::String);
    EXPECT_STREQ(slot.text(), "");
    EXPECT_EQ(StoredValue(AttrData::make(AttrType::Int)).text(), nullptr);
}

} // namespace
} // namespace qx::vantu_sdk::test
