#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>

namespace qx {

// The text of one component of a buffer item as text files and text buffers hold it;
// the null string for component types without a text form (Null, Ptr).
String componentText(DataType elemType, const uint8_t *component);

// The items of a checked view as one packed run of count * itemSize bytes: the view's own
// memory when it is packed already, else a copy gathered into scratch.
const uint8_t *packedItems(const BufRef &view, uint64_t itemSize, ds::Vector<uint8_t> &scratch);

} // namespace qx
