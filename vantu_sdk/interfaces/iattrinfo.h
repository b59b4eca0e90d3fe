#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

class IEnumItem;
class INode;

// Metadata of an input or output from the node definitions: default value, hard and soft
// limits, display hints, labels and help texts, enum items and accepted node types.
class IAttrInfo : public qx::IRefCounted {
public:
    virtual bool isEnum() const = 0;
    virtual uint64_t numEnumItems() const = 0;
    // Null when index is not below the count. No reference is taken for the caller.
    virtual IEnumItem *enumItemAt(unsigned long long index) const = 0;
    // The first item with that integer value; null when none.
    virtual IEnumItem *findEnumItem(long long value) const = 0;
    // The first item whose real value is within 1e-12 of value; null when none.
    virtual IEnumItem *findEnumItem(double value) const = 0;
    // The first item whose text equals value ignoring ASCII case; null when none.
    virtual IEnumItem *findEnumItem(String value) const = 0;
    // The metadata's own list (shared, not a copy).
    virtual StringVector accepted() const = 0;
    virtual bool accepts(String typeName) const = 0;
    // Whether the node is of one of the accepted types or derives from one; false for null.
    virtual bool accepts(const INode *node) const = 0;
    virtual uint64_t precision() const = 0;
    virtual double step() const = 0;
    virtual bool realtime() const = 0;
    virtual String units() const = 0;
    // The text for language, else for the user-interface language, else English, else empty.
    virtual String label(String language) const = 0;
    virtual String help(String language) const = 0;

    // Typed reads of the five value cells: out first takes the type's default; false when
    // the stored type cannot be read as that type.
#define QX_IATTRINFO_GETTER(T, family) virtual bool family(T &out) const = 0;
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_GETTER, value)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_GETTER, hardMin)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_GETTER, hardMax)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_GETTER, softMin)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_GETTER, softMax)
#undef QX_IATTRINFO_GETTER

    // Typed writes, converted into the cell's own type; false, with the cell unchanged, when
    // the value cannot be converted. Node and buffer values cannot be set here.
#define QX_IATTRINFO_SETTER(T, family) virtual bool family(const T &value) = 0;
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_SETTER, setValue)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_SETTER, setHardMin)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_SETTER, setHardMax)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_SETTER, setSoftMin)
    QX_ATTR_VALUE_TYPES(QX_IATTRINFO_SETTER, setSoftMax)
#undef QX_IATTRINFO_SETTER
};

} // namespace qx::vantu_sdk::interfaces
