#pragma once

#include "foundation/bufref.h"
#include "foundation/file.h"
#include "foundation/string.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk::impl {

struct AttrData;

// The value bytes that follow an assign command, by attribute type: Bool one byte, Int i64,
// UInt u64, Real and every vector, point, quaternion, colour and matrix component an f64 in
// storage order, String and Node (the node's name) a length-prefixed text, Buffer its data
// type, count, stride and offset and then the packed items (one-byte components as one
// compressed block). Null, Array, Object and unknown types have no value bytes.

// Writes log "Failed to write value for %s (offset: %llu, error: %s)." with the input path
// (for the buffer fields followed by ".type", ".count", ".stride" or ".offset") and return
// false on a failed write.
bool writeVsxValue(File file, bool value, const String &path);
bool writeVsxValue(File file, long long value, const String &path);
bool writeVsxValue(File file, unsigned long long value, const String &path);
bool writeVsxValue(File file, double value, const String &path);
bool writeVsxValue(File file, const Vec2d &value, const String &path);
bool writeVsxValue(File file, const Vec3d &value, const String &path);
bool writeVsxValue(File file, const Vec4d &value, const String &path);
bool writeVsxValue(File file, const Pos2d &value, const String &path);
bool writeVsxValue(File file, const Pos3d &value, const String &path);
bool writeVsxValue(File file, const Quatd &value, const String &path);
bool writeVsxValue(File file, const Rgbad &value, const String &path);
bool writeVsxValue(File file, const Mat3d &value, const String &path);
bool writeVsxValue(File file, const Mat4d &value, const String &path);
// A String value, or the name of a referenced node.
bool writeVsxValue(File file, const String &value, const String &path);
// Stride and offset are those of the view, written as 32-bit values; the items follow
// packed, and only when there are any.
bool writeVsxValue(File file, const BufRef &value, const String &path);

// Reads the value bytes of type into value (made fresh; a String's text and a Buffer's items
// on the C heap, owned by the cell). A Node value leaves the cell without a node and gives
// the name read in nodeName. A failed read logs "Failed to read value: %s (pos: %llu, err:
// %s)." with the path followed by the type (" (Real)") or the buffer field (".count") and
// returns false with value of type Null.
//
// Counts and lengths come from the file: a buffer whose size overflows, whose bytes are not
// all in the file, or whose compressed block does not hold exactly its count of items is
// refused before anything is allocated for it.
bool readVsxValue(File file, AttrType type, const String &path, AttrData &value, String &nodeName);

} // namespace qx::vantu_sdk::impl
