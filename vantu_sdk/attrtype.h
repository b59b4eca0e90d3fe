#pragma once

#include <cstdint>

namespace qx::vantu_sdk {

// Every attribute type, written once: X(name, name in documents and scene files, group,
// number of vector components). The code of a row is its position.
#define QX_ATTR_TYPES(X)                                                                           \
    X(Null, "null", Other, 0)                                                                      \
    X(Bool, "bool", Scalar, 0)                                                                     \
    X(Int, "int", Scalar, 0)                                                                       \
    X(UInt, "uint", Scalar, 0)                                                                     \
    X(Real, "real", Scalar, 0)                                                                     \
    X(Vec2, "vec2", Vector, 2)                                                                     \
    X(Vec3, "vec3", Vector, 3)                                                                     \
    X(Vec4, "vec4", Vector, 4)                                                                     \
    X(Pos2, "pos2", Vector, 2)                                                                     \
    X(Pos3, "pos3", Vector, 3)                                                                     \
    X(Quat, "quat", Vector, 4)                                                                     \
    X(Rgba, "rgba", Vector, 4)                                                                     \
    X(Mat3, "mat3", Matrix, 0)                                                                     \
    X(Mat4, "mat4", Matrix, 0)                                                                     \
    X(String, "string", Other, 0)                                                                  \
    X(Node, "node", Other, 0)                                                                      \
    X(Buffer, "buffer", Other, 0)                                                                  \
    X(Array, "array", Other, 0)                                                                    \
    X(Object, "object", Other, 0)

// Type of an attribute value. Codes outside 0..18 are invalid.
enum class AttrType : int32_t {
#define QX_ATTR_TYPE_ENUMERATOR(name, docName, group, components) name,
    QX_ATTR_TYPES(QX_ATTR_TYPE_ENUMERATOR)
#undef QX_ATTR_TYPE_ENUMERATOR
};

// Families of types that convert among themselves.
enum class AttrGroup : int32_t { Other, Scalar, Vector, Matrix };

struct AttrTypeInfo {
    const char *name;
    const char *docName;
    AttrGroup group;
    int32_t components;
};

inline constexpr AttrTypeInfo s_attrTypeInfos[] = {
#define QX_ATTR_TYPE_INFO(name, docName, group, components)                                        \
    {#name, docName, AttrGroup::group, components},
    QX_ATTR_TYPES(QX_ATTR_TYPE_INFO)
#undef QX_ATTR_TYPE_INFO
};

inline constexpr uint32_t AttrTypeCount = sizeof(s_attrTypeInfos) / sizeof(s_attrTypeInfos[0]);
static_assert(AttrTypeCount == 19);
static_assert(sizeof(AttrType) == 4);

constexpr bool isValidAttrType(AttrType type)
{
    return static_cast<uint32_t>(type) < AttrTypeCount;
}

// Display name used in messages ("Vec3"); "<unknown>" for an invalid code.
constexpr const char *attrTypeName(AttrType type)
{
    return isValidAttrType(type) ? s_attrTypeInfos[static_cast<uint32_t>(type)].name : "<unknown>";
}

// Lower-case name of node-definition documents and text scene files ("vec3"); the empty text
// for an invalid code.
constexpr const char *attrTypeDocName(AttrType type)
{
    return isValidAttrType(type) ? s_attrTypeInfos[static_cast<uint32_t>(type)].docName : "";
}

// Other for an invalid code.
constexpr AttrGroup attrTypeGroup(AttrType type)
{
    return isValidAttrType(type) ? s_attrTypeInfos[static_cast<uint32_t>(type)].group
                                 : AttrGroup::Other;
}

// Number of doubles of a vector, position, quaternion or colour; 0 for every other type.
constexpr int32_t attrTypeComponents(AttrType type)
{
    return isValidAttrType(type) ? s_attrTypeInfos[static_cast<uint32_t>(type)].components : 0;
}

} // namespace qx::vantu_sdk
