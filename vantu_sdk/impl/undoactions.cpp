#include "vantu_sdk/impl/undoactions.h"

#include <cmath>

namespace qx::vantu_sdk::impl {

const String s_undoAddPrefix("$undo_add$");
const String s_redoAddPrefix("$redo_add$");
const String s_undoRemovePrefix("$undo_remove$");
const String s_redoRemovePrefix("$redo_remove$");

String removeUndoPrefixes(const String &name)
{
    return name.removeFirst(s_undoAddPrefix)
        .removeFirst(s_redoAddPrefix)
        .removeFirst(s_undoRemovePrefix)
        .removeFirst(s_redoRemovePrefix);
}

namespace {

int channelByte(double value)
{
    const double scaled = std::round(value * 255.0);
    if (!(scaled > 0.0))
        return 0;
    return scaled >= 255.0 ? 255 : int(scaled);
}

} // namespace

String colourDesc(const Rgbad &colour)
{
    return String::format("%d,%d,%d", channelByte(colour.r), channelByte(colour.g),
                          channelByte(colour.b));
}

} // namespace qx::vantu_sdk::impl
