#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"

#include <QString>

#include <initializer_list>

namespace qx::gui::test {

// A string list from C texts.
inline StringVector names(std::initializer_list<const char *> texts)
{
    StringVector result;
    for (const char *text : texts)
        result.push_back(String(text));
    return result;
}

// The SDK's UTF-8 text as Qt text.
inline QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

} // namespace qx::gui::test
