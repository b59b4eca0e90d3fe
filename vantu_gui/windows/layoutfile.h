#pragma once

class QByteArray;
class QIODevice;

namespace qx::gui {

// A window layout file: one byte with the length of the geometry block, the geometry, then the
// window state to the end. A geometry longer than 255 bytes, which that byte cannot hold, is
// written after a zero byte and a four-byte big-endian length; no valid layout has an empty
// geometry, so a file of the short form never reads differently.
//
// Writes both blocks; false when any write was short.
bool writeLayout(QIODevice &device, const QByteArray &geometry, const QByteArray &state);
// Reads both blocks; false when the file ends inside the geometry or holds no state.
bool readLayout(QIODevice &device, QByteArray &geometry, QByteArray &state);

} // namespace qx::gui
