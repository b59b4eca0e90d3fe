#pragma once

#include "foundation/datatype.h"
#include "foundation/string.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/interfaces/iattr.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu_sdk {

// What the Input and Output handles have in common, so that code listing or editing
// attributes treats both alike. An empty handle answers neutral values: empty texts, Null,
// false, null handles.
class Attr {
public:
    virtual ~Attr() = default;

    virtual String name() const = 0;
    virtual AttrType type() const = 0;
    // "Null" for an empty handle.
    virtual String typeString() const = 0;
    virtual String desc() const = 0;
    virtual AttrInfo info() const = 0;
    virtual String label(const String &language) const = 0;
    // "(no help available)" for an empty handle.
    virtual String help(const String &language) const = 0;
    // Tell the handle's kind, also when it is empty.
    virtual bool isInput() const = 0;
    virtual bool isOutput() const = 0;
    virtual Node node() const = 0;
    virtual String path() const = 0;
    // An empty handle logs an error and answers 0.
    virtual uint64_t index() const = 0;
#define QX_ATTR_HANDLE_TYPE_TEST(name) virtual bool is##name() const = 0;
    QX_ATTR_TYPE_TESTS(QX_ATTR_HANDLE_TYPE_TEST)
#undef QX_ATTR_HANDLE_TYPE_TEST
    virtual bool isBuffer(DataType type) const = 0;
    virtual bool isArray(AttrType elemType) const = 0;
    virtual bool isArrayElement(AttrType elemType) const = 0;
    virtual bool isObject() const = 0;
    virtual bool isObjectArray() const = 0;
};

} // namespace qx::vantu_sdk
