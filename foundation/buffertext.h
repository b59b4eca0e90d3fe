#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qx {

// The text of one component of a buffer item as text files and text buffers hold it;
// the null string for component types without a text form (Null, Ptr).
String componentText(DataType elemType, const uint8_t *component);

// Appends to out the texts of the components of items begin to end - 1 of a checked view, as
// componentText gives them, each after a single space but the view's very first component.
// False, appending nothing, for component types without a text form.
bool appendComponentTexts(std::string &out, const BufRef &view, uint64_t begin, uint64_t end);

// The same text of all the view's items handed to sink a piece at a time, in order; long
// views are formatted on several threads. False, calling sink never, for component types
// without a text form; also false as soon as sink returns false.
bool forEachTextPiece(const BufRef &view, const std::function<bool(const std::string &)> &sink);

// The items of a checked view as one packed run of count * itemSize bytes: the view's own
// memory when it is packed already, else a copy gathered into scratch.
const uint8_t *packedItems(const BufRef &view, uint64_t itemSize, ds::Vector<uint8_t> &scratch);

} // namespace qx
