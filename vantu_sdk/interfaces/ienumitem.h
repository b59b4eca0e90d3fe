#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {

// One choice of an enum input: its position and its value as an integer, a real and a text,
// with a label and a help text per language.
class IEnumItem : public qx::IRefCounted {
public:
    // Position in the input's list from 0; -1 until the item is added to a list.
    virtual int64_t index() const = 0;
    virtual bool isValid() const = 0;
    virtual int64_t intValue() const = 0;
    virtual double realValue() const = 0;
    virtual String strValue() const = 0;
    // The text for lang, else for the user-interface language, else English, else empty.
    virtual String label(const String &lang) const = 0;
    virtual String help(const String &lang) const = 0;
};

} // namespace qx::vantu_sdk::interfaces
