#pragma once

#include "foundation/string.h"
#include "vantu_sdk/attrtype.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

class IInput;

// Holder of child inputs: a node for its top-level inputs, an Object input for its members
// and an Array input for its elements. Returned inputs are borrowed: the caller gets no
// reference. Name lookups ignore ASCII letter case; hasInput by name on a node compares
// exactly.
class IInputContainer {
public:
    // The existing child of that name and exactly that type, else a new one.
    virtual IInput *createInput(const String &name, AttrType type) = 0;
    // The existing array of that name and element type, else a new empty one.
    virtual IInput *createArray(const String &name, AttrType elemType) = 0;
    // Whether the child exists and, unless type is Null, has that type.
    virtual bool hasInput(uint64_t index, AttrType type) const = 0;
    virtual bool hasInput(const String &name, AttrType type) const = 0;
    virtual uint64_t inputCount() const = 0;
    virtual IInput *input(uint64_t index) = 0;
    virtual IInput *input(uint64_t index) const = 0;
    // Creates an untyped (ad hoc) child when none of that name exists.
    virtual IInput *input(const String &name) = 0;
    // Looks only; never creates.
    virtual IInput *input(const String &name) const = 0;
    virtual bool removeInput(uint64_t index) = 0;
    virtual bool removeInput(const String &name) = 0;
    virtual bool clearInputs() = 0;

protected:
    ~IInputContainer() = default;
};

} // namespace qx::vantu_sdk::interfaces
