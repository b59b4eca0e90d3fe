#pragma once

#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>

namespace qx::vantu_sdk::impl {

// The built-in node-definition document (vantu_sdk.vnd): the bytes of its text, inflated from
// the stream stored in the program on the first call and kept until exit. Empty when the
// stream cannot be inflated (logged once).
const ds::Vector<uint8_t> &vantuNodeDefs();

// The same document as one NUL-terminated string, made once from vantuNodeDefs(); every call
// hands out that same string.
String vantuNodeDefsJson();

} // namespace qx::vantu_sdk::impl
