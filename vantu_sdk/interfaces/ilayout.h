#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/attrtype.h"

#include <cstdint>

namespace qx::vantu_sdk {

// Kinds of layout items.
enum class LayoutType : int32_t {
    Invalid = 0,
    Layout = 1,
    Header = 2,
    Input = 3,
    Object = 4,
    ObjectArray = 5,
    Separator = 6,
};

namespace interfaces {

// One item of a node type's layout tree: the root, a titled group, an input, an object input
// with the layout of its members, or a separator. Built once from the node definitions and
// only read afterwards, by editors and the documentation writer.
class ILayout : public qx::IRefCounted {
public:
    virtual LayoutType type() const = 0;
    // Input, Object and ObjectArray items carry the input's name, relative to the node or to
    // the enclosing object; headers their English title; the root "layout".
    virtual String name() const = 0;
    // The text for lang, else for the user-interface language, else English, else empty.
    virtual String label(String lang) const = 0;
    // Whether a group starts expanded.
    virtual bool expand() const = 0;
    virtual AttrType attrType() const = 0;
    virtual AttrType arrayType() const = 0;
    virtual uint64_t numLayouts() const = 0;
    // Child i, borrowed; null when i is not below numLayouts().
    virtual ILayout *layout(uint64_t i) const = 0;

    virtual bool isInvalid() const = 0;
    virtual bool isLayout() const = 0;
    virtual bool isHeader() const = 0;
    virtual bool isInput() const = 0;
    virtual bool isObject() const = 0;
    virtual bool isObjectArray() const = 0;
    virtual bool isSeparator() const = 0;
};

} // namespace interfaces
} // namespace qx::vantu_sdk
