#pragma once

#include "foundation/datatype.h"
#include "foundation/string.h"
#include "vantu_sdk/attrtype.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

class IAttrInfo;
class INode;

// The fifteen plain type tests of attributes, one per AttrType: X(name).
#define QX_ATTR_TYPE_TESTS(X)                                                                      \
    X(Bool)                                                                                        \
    X(Int)                                                                                         \
    X(UInt)                                                                                        \
    X(Real)                                                                                        \
    X(Vec2)                                                                                        \
    X(Vec3)                                                                                        \
    X(Vec4)                                                                                        \
    X(Pos2)                                                                                        \
    X(Pos3)                                                                                        \
    X(Quat)                                                                                        \
    X(Rgba)                                                                                        \
    X(Mat3)                                                                                        \
    X(Mat4)                                                                                        \
    X(String)                                                                                      \
    X(Node)

// What inputs and outputs have in common: identity, metadata and type tests. Objects are
// counted and deleted through the interfaces that extend this one.
class IAttr {
public:
    virtual String name() const = 0;
    virtual AttrType type() const = 0;
    // "Real", "Rgba[]" for an array of colours, "Vec3f[]" for a buffer of Vec3f items.
    virtual String typeString() const = 0;
    // Display text of the value.
    virtual String desc() const = 0;
    virtual String label(const String &language) const = 0;
    virtual String help(const String &language) const = 0;
    // The owning node, or null; not counted for the caller.
    virtual INode *node() const = 0;
    // Node name, then "." and member names, "[i]" for array elements ("mat.layers[0].w").
    virtual String path() const = 0;
    // Position among the container's inputs or outputs.
    virtual uint64_t index() const = 0;
    // Metadata from the node definitions, or null; not counted for the caller.
    virtual IAttrInfo *info() const = 0;
    // Counts the new record (null allowed) and releases the old one.
    virtual void setInfo(IAttrInfo *info) = 0;
    virtual bool isInput() const = 0;
    virtual bool isOutput() const = 0;

#define QX_IATTR_TYPE_TEST(name) virtual bool is##name() const = 0;
    QX_ATTR_TYPE_TESTS(QX_IATTR_TYPE_TEST)
#undef QX_IATTR_TYPE_TEST
    // A buffer whose items are of that type; Null accepts any item type.
    virtual bool isBuffer(DataType type) const = 0;
    // An array whose elements are of that type; Null accepts any element type.
    virtual bool isArray(AttrType elemType) const = 0;
    // An element of an array that isArray(elemType) accepts.
    virtual bool isArrayElement(AttrType elemType) const = 0;
    virtual bool isObject() const = 0;
    virtual bool isObjectArray() const = 0;

protected:
    ~IAttr() = default;
};

} // namespace qx::vantu_sdk::interfaces
