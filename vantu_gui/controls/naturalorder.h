#pragma once

#include "foundation/string.h"

namespace qx::gui {

// Names in the order people read them: a run of digits counts by its value, so x5_2 comes
// before x5_14 and grp9 before grp99; other characters compare ignoring ASCII letter case;
// a name comes before the longer names it begins. Names that differ only in letter case or in
// leading zeros are then ordered byte-wise, so that the order is total and a sort repeatable.
// Bytes from 0x80 up (non-ASCII UTF-8) come after ASCII. Three-way: -1, 0 or 1.
int naturalCompare(const char *a, const char *b);
inline int naturalCompare(const String &a, const String &b)
{
    return naturalCompare(a.buf(), b.buf());
}
inline bool naturalLess(const String &a, const String &b)
{
    return naturalCompare(a.buf(), b.buf()) < 0;
}

} // namespace qx::gui
